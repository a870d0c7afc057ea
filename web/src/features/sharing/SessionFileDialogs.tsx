// The two dialogs of session files: sharing sessions as one password-sealed
// ".corvane" file, and importing such a file. A typed password stays in its
// field only: it is never logged, stored or shown elsewhere, and a cancelled
// save panel leaves both fields as they were.
import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { IOA_ENABLED } from '../../shared/buildFlags';
import type { SessionRecord } from '../../data/records/session';
import { isDemoMode } from '../../data/runtime';
import { storage } from '../../data/storage';
import { saveExport } from '../../shared/exportSaving';
import { DEMO_IMPORT_REFUSED, exportSessions, importFailureText, MATCHING_OBSERVATION, type SaveExport } from './sessionFile';
import { importSessionFile, type ImportResult, type ImportStorage } from './sessionFileImport';
import '../settings/settings.css';
import './sharing.css';

const MATCH_NOTICE_MS = 2000;

function PasswordToggle({ shown, onToggle }: { shown: boolean; onToggle: () => void }) {
  return (
    <button type="button" className="cv-button cv-share-eye" aria-label={shown ? 'Hide password' : 'Show password'} aria-pressed={shown} onClick={onToggle}>
      {shown ? 'Hide' : 'Show'}
    </button>
  );
}

function DialogFrame({ open, busy, title, description, onClose, children }: { open: boolean; busy: boolean; title: string; description: string; onClose: () => void; children: ReactNode }) {
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && !busy && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-dialog-overlay" />
        <Dialog.Content className="cv-confirm cv-share-dialog">
          <Dialog.Title className="cv-confirm-title">{title}</Dialog.Title>
          <Dialog.Description className="cv-share-description">{description}</Dialog.Description>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** The failure of the last attempt, then Cancel and the action, which reads busy while it runs. */
function DialogFooter(props: { errorId: string; error: string | null; busy: boolean; disabled: boolean; action: string; busyAction: string; onClose: () => void }) {
  const { errorId, error, busy, disabled, action, busyAction, onClose } = props;
  return (
    <>
      {error && (
        <p id={errorId} className="cv-field-error" role="alert">
          {error}
        </p>
      )}
      <div className="cv-confirm-actions">
        <button type="button" className="cv-button" disabled={busy} onClick={onClose}>
          Cancel
        </button>
        <button type="submit" className="cv-button cv-button-primary" disabled={disabled} aria-busy={busy}>
          {busy ? busyAction : action}
        </button>
      </div>
    </>
  );
}

export interface ShareSessionsDialogProps {
  open: boolean;
  sessions: readonly SessionRecord[];
  /** The student whose name the file takes. */
  studentName: string;
  onClose: () => void;
  /** The file was saved; the dialog has closed. */
  onSaved?: (filePath: string | undefined) => void;
  /** A session shared from its results screen carries no `source`. */
  withoutSource?: boolean;
  save?: SaveExport;
}

export function ShareSessionsDialog({ open, sessions, studentName, onClose, onSaved, withoutSource, save = saveExport }: ShareSessionsDialogProps) {
  const id = useId();
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [shown, setShown] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const confirmField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    setPassword('');
    setConfirmation('');
    setShown(false);
    setError(null);
  }, [open]);

  const submit = async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      const outcome = await exportSessions({ sessions: [...sessions], studentName, password, confirmation, save, withoutSource });
      if (outcome.status === 'failed') setError(outcome.message);
      else if (outcome.status === 'saved') {
        onClose();
        onSaved?.(outcome.filePath);
      }
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const type = shown ? 'text' : 'password';
  return (
    <DialogFrame open={open} busy={busy} title={sessions.length === 1 ? 'Share Session' : 'Share Sessions'} description="Set a password to encrypt the exported file." onClose={onClose}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <div className="cv-field">
          <label htmlFor={`${id}-password`}>Password</label>
          <div className="cv-share-secret">
            <input
              id={`${id}-password`}
              type={type}
              value={password}
              placeholder="At least 8 characters"
              autoComplete="new-password"
              autoFocus
              onChange={(e) => {
                setPassword(e.target.value);
                setError(null);
              }}
              onKeyDown={(e) => {
                // Enter goes on to the confirmation; Enter there exports.
                if (e.key !== 'Enter') return;
                e.preventDefault();
                confirmField.current?.focus();
              }}
            />
            <PasswordToggle shown={shown} onToggle={() => setShown((s) => !s)} />
          </div>
        </div>
        <div className="cv-field">
          <label htmlFor={`${id}-confirm`}>Confirm Password</label>
          <input
            ref={confirmField}
            id={`${id}-confirm`}
            type={type}
            value={confirmation}
            placeholder="Re-enter password"
            autoComplete="new-password"
            aria-invalid={error ? true : undefined}
            aria-describedby={error ? `${id}-error` : undefined}
            onChange={(e) => {
              setConfirmation(e.target.value);
              setError(null);
            }}
          />
        </div>
        <DialogFooter errorId={`${id}-error`} error={error} busy={busy} disabled={busy} action="Export" busyAction="Exporting..." onClose={onClose} />
      </form>
    </DialogFrame>
  );
}

export interface ImportSessionDialogProps {
  open: boolean;
  onClose: () => void;
  /** The file was imported; the dialog has closed. */
  onImported: (result: ImportResult) => void;
  storage?: ImportStorage;
  isDemo?: boolean;
  agreementEnabled?: boolean;
}

export function ImportSessionDialog({ open, onClose, onImported, storage: store = storage, isDemo = isDemoMode(), agreementEnabled = IOA_ENABLED }: ImportSessionDialogProps) {
  const id = useId();
  const [file, setFile] = useState<File | null>(null);
  const [password, setPassword] = useState('');
  const [shown, setShown] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const picker = useRef<HTMLInputElement>(null);
  const passwordField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    setFile(null);
    setPassword('');
    setShown(false);
    setError(null);
    setNotice(null);
  }, [open]);

  const submit = async () => {
    if (isDemo || running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      const result = await importSessionFile(file, password, { storage: store, isDemo, agreementEnabled });
      if (result.matchingObservation) {
        setNotice(MATCHING_OBSERVATION);
        await new Promise((resolve) => setTimeout(resolve, MATCH_NOTICE_MS));
      }
      onClose();
      onImported(result);
    } catch (failure) {
      setError(importFailureText(failure));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  return (
    <DialogFrame open={open} busy={busy} title="Import Session" description="Choose a .corvane file and enter its password." onClose={onClose}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        {isDemo && (
          <p className="cv-field-error" role="alert">
            {DEMO_IMPORT_REFUSED}
          </p>
        )}
        <div className="cv-field">
          <span id={`${id}-file-label`}>Session File</span>
          <div className="cv-share-file">
            <input
              ref={picker}
              id={`${id}-file`}
              type="file"
              accept=".corvane"
              hidden
              disabled={isDemo || busy}
              onChange={(e) => {
                setFile(e.target.files?.[0] ?? null);
                setError(null);
                passwordField.current?.focus();
              }}
            />
            <button type="button" className="cv-button" aria-describedby={`${id}-file-name`} aria-labelledby={`${id}-file-label ${id}-choose`} id={`${id}-choose`} disabled={isDemo || busy} autoFocus={!isDemo} onClick={() => picker.current?.click()}>
              Choose file
            </button>
            <span id={`${id}-file-name`} className="cv-share-file-name cv-wrap">
              {file ? file.name : 'No file selected'}
            </span>
          </div>
        </div>
        <div className="cv-field">
          <label htmlFor={`${id}-password`}>Password</label>
          <div className="cv-share-secret">
            <input
              ref={passwordField}
              id={`${id}-password`}
              type={shown ? 'text' : 'password'}
              value={password}
              placeholder="Enter file password"
              autoComplete="off"
              aria-invalid={error ? true : undefined}
              aria-describedby={error ? `${id}-error` : undefined}
              onChange={(e) => {
                setPassword(e.target.value);
                setError(null);
              }}
            />
            <PasswordToggle shown={shown} onToggle={() => setShown((s) => !s)} />
          </div>
        </div>
        {notice && (
          <p className="cv-share-notice" role="status">
            {notice}
          </p>
        )}
        <DialogFooter errorId={`${id}-error`} error={error} busy={busy} disabled={isDemo || busy} action="Import" busyAction="Importing..." onClose={onClose} />
      </form>
    </DialogFrame>
  );
}
