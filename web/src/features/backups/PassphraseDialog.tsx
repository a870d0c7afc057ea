// The passphrase dialog of backups and restores. `askPassphrase` opens it and
// resolves with the passphrase, or null when the user cancels:
//   - mode "set": a new passphrase typed twice, at least 12 characters;
//   - mode "enter": the passphrase of an existing file, checked by `verify`
//     before the dialog closes; `verify` answers nothing for success, a text
//     to show under the field (the dialog stays open), or throws (the dialog
//     closes and the promise rejects with that error).
// The typed text lives only in the dialog's fields and is emptied on close.
import * as Dialog from '@radix-ui/react-dialog';
import { useCallback, useEffect, useId, useRef, useState, type ReactNode, type RefObject } from 'react';
import { codePointLength } from './backupFormat';
import '../settings/settings.css';
import './backups.css';

export type PassphraseVerify = (passphrase: string) => Promise<string | void | undefined | null>;

export type PassphraseRequest = { mode: 'set' } | { mode: 'enter'; verify: PassphraseVerify };

export type AskPassphrase = (request: PassphraseRequest) => Promise<string | null>;

export const MIN_PASSPHRASE_LENGTH = 12;
export const TOO_SHORT = 'Use at least 12 characters.';
export const NO_MATCH = 'The passphrases do not match.';

const TEXTS = {
  set: {
    title: 'Choose a passphrase for this backup',
    description:
      "The backup is encrypted with this passphrase. You will need it to restore on another computer, or if this computer's keychain is reset. Corvane cannot recover it.",
  },
  enter: {
    title: "Enter the backup's passphrase",
    description:
      "Corvane couldn't open this file with this computer's key. If you saved it with a passphrase, enter that passphrase. Otherwise choose a different backup.",
  },
} as const;

interface Pending {
  request: PassphraseRequest;
  resolve: (passphrase: string | null) => void;
  reject: (error: unknown) => void;
}

type FieldError = { field: 'passphrase' | 'confirm'; message: string } | null;

/** The dialog and the function that opens it; place `passphraseDialog` once in the tree. */
export function usePassphraseDialog(): { askPassphrase: AskPassphrase; passphraseDialog: ReactNode } {
  const [pending, setPending] = useState<Pending | null>(null);
  const [passphrase, setPassphrase] = useState('');
  const [confirm, setConfirm] = useState('');
  const [error, setError] = useState<FieldError>(null);
  const [busy, setBusy] = useState(false);
  // Each opening gets its own token: a verify that answers after the dialog
  // was cancelled (or opened again) belongs to nobody.
  const opening = useRef(0);
  const current = useRef<Pending | null>(null);

  const reset = () => {
    setPassphrase('');
    setConfirm('');
    setError(null);
    setBusy(false);
  };

  const close = useCallback((settle: (open: Pending) => void) => {
    const open = current.current;
    current.current = null;
    opening.current += 1;
    setPending(null);
    reset();
    if (open) settle(open);
  }, []);

  const askPassphrase = useCallback<AskPassphrase>(
    (request) =>
      new Promise<string | null>((resolve, reject) => {
        // A second request replaces a dialog still open: that one counts as cancelled.
        close((open) => open.resolve(null));
        const next = { request, resolve, reject };
        current.current = next;
        setPending(next);
      }),
    [close],
  );

  const cancel = () => close((open) => open.resolve(null));

  const submit = () => {
    const open = current.current;
    if (!open) return;
    if (open.request.mode === 'set') {
      if (codePointLength(passphrase) < MIN_PASSPHRASE_LENGTH) return setError({ field: 'passphrase', message: TOO_SHORT });
      if (passphrase !== confirm) return setError({ field: 'confirm', message: NO_MATCH });
      const chosen = passphrase;
      return close((settled) => settled.resolve(chosen));
    }
    if (busy) return;
    const typed = passphrase;
    const mine = opening.current;
    setBusy(true);
    setError(null);
    open.request.verify(typed).then(
      (message) => {
        if (opening.current !== mine) return;
        if (typeof message === 'string' && message !== '') {
          setBusy(false);
          setError({ field: 'passphrase', message });
          return;
        }
        close((settled) => settled.resolve(typed));
      },
      (thrown: unknown) => {
        if (opening.current !== mine) return;
        close((settled) => settled.reject(thrown));
      },
    );
  };

  const passphraseDialog = pending ? (
    <PassphraseForm
      mode={pending.request.mode}
      passphrase={passphrase}
      confirm={confirm}
      error={error}
      busy={busy}
      onPassphrase={(text) => {
        setPassphrase(text);
        setError(null);
      }}
      onConfirm={(text) => {
        setConfirm(text);
        setError(null);
      }}
      onSubmit={submit}
      onCancel={cancel}
    />
  ) : null;

  return { askPassphrase, passphraseDialog };
}

function PassphraseForm({
  mode,
  passphrase,
  confirm,
  error,
  busy,
  onPassphrase,
  onConfirm,
  onSubmit,
  onCancel,
}: {
  mode: 'set' | 'enter';
  passphrase: string;
  confirm: string;
  error: FieldError;
  busy: boolean;
  onPassphrase: (text: string) => void;
  onConfirm: (text: string) => void;
  onSubmit: () => void;
  onCancel: () => void;
}) {
  const id = useId();
  const texts = TEXTS[mode];
  const passphraseError = error?.field === 'passphrase' ? error.message : null;
  const confirmError = error?.field === 'confirm' ? error.message : null;
  const passphraseField = useRef<HTMLInputElement>(null);
  // The field is disabled while a passphrase is checked and so loses the
  // keyboard; a refused passphrase hands it back, selected for retyping.
  useEffect(() => {
    if (busy || !passphraseError) return;
    passphraseField.current?.focus();
    passphraseField.current?.select();
  }, [busy, passphraseError]);
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-dialog-overlay cv-dialog-overlay-top" />
        <Dialog.Content className="cv-confirm cv-passphrase">
          <Dialog.Title className="cv-confirm-title">{texts.title}</Dialog.Title>
          <Dialog.Description className="cv-confirm-message">{texts.description}</Dialog.Description>
          <form
            noValidate
            onSubmit={(event) => {
              event.preventDefault();
              onSubmit();
            }}
          >
            <PasswordField
              inputRef={passphraseField}
              id={`${id}-passphrase`}
              label="Passphrase"
              autoFocus
              autoComplete={mode === 'set' ? 'new-password' : 'current-password'}
              disabled={busy}
              value={passphrase}
              error={passphraseError}
              onChange={onPassphrase}
            />
            {mode === 'set' && (
              <PasswordField
                id={`${id}-confirm`}
                label="Confirm passphrase"
                autoComplete="new-password"
                value={confirm}
                error={confirmError}
                onChange={onConfirm}
              />
            )}
            <div className="cv-confirm-actions">
              <button type="button" className="cv-button" disabled={busy} onClick={onCancel}>
                Cancel
              </button>
              <button type="submit" className="cv-button cv-button-primary" aria-busy={busy || undefined}>
                {mode === 'set' ? 'Save backup' : busy ? (
                  <>
                    <span className="cv-spinner" aria-hidden="true" /> Unlocking
                  </>
                ) : (
                  'Unlock'
                )}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function PasswordField({
  inputRef,
  id,
  label,
  autoFocus,
  autoComplete,
  disabled,
  value,
  error,
  onChange,
}: {
  inputRef?: RefObject<HTMLInputElement | null>;
  id: string;
  label: string;
  autoFocus?: boolean;
  autoComplete: string;
  disabled?: boolean;
  value: string;
  error: string | null;
  onChange: (text: string) => void;
}) {
  return (
    <div className="cv-passphrase-field">
      <label htmlFor={id}>{label}</label>
      <input
        ref={inputRef}
        id={id}
        type="password"
        autoFocus={autoFocus}
        autoComplete={autoComplete}
        disabled={disabled}
        value={value}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? `${id}-error` : undefined}
        onChange={(event) => onChange(event.target.value)}
      />
      {error && (
        <p id={`${id}-error`} role="alert" className="cv-passphrase-error">
          {error}
        </p>
      )}
    </div>
  );
}
