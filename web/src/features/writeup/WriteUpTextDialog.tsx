// A session's write-up read as plain text, with a button that saves it as a
// text file. A failed save is said in the dialog, which stays open.
import * as Dialog from '@radix-ui/react-dialog';
import { useState } from 'react';
import { isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { type saveExport } from '../../shared/exportSaving';
import { exportWriteUpText, writeUpLine, writeUpPlainText } from './writeUpText';
import './writeup.css';

export const EXPORT_AS_TEXT = 'Export as text';

export interface WriteUpTextDialogProps {
  /** The session whose write-up is shown; null keeps the dialog closed. */
  session: Row | null;
  onClose: () => void;
  save?: typeof saveExport;
}

export function WriteUpTextDialog({ session, onClose, save }: WriteUpTextDialogProps) {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const text = session ? writeUpPlainText(session) : '';
  const title = session && isText(session.writeUpTitle) && session.writeUpTitle.trim() !== '' ? session.writeUpTitle.trim() : 'Write-up';

  const close = () => {
    setError(null);
    onClose();
  };

  const exportText = async () => {
    if (!session) return;
    setBusy(true);
    setError(null);
    try {
      const outcome = await exportWriteUpText(session, save);
      if (!outcome.cancelled && outcome.error) setError(outcome.error);
    } catch (failure) {
      console.error('[write-up] text export failed:', failure);
      setError('Export failed. Try again.');
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog.Root open={session !== null} onOpenChange={(open) => !open && !busy && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-dialog-overlay" />
        <Dialog.Content className="cv-confirm cv-writeup-text-dialog" aria-label="Write-up">
          <Dialog.Title className="cv-confirm-title">{title}</Dialog.Title>
          <Dialog.Description className="cv-writeup-line">{session ? writeUpLine(session, text) : ''}</Dialog.Description>
          {error && (
            <p className="cv-field-error" role="alert">
              {error}
            </p>
          )}
          <div className="cv-writeup-text" tabIndex={0} aria-label="Write-up text">
            {text}
          </div>
          <div className="cv-confirm-actions">
            <button type="button" className="cv-button" disabled={busy} onClick={close}>
              Close
            </button>
            <button type="button" className="cv-button cv-primary" disabled={busy} aria-busy={busy} onClick={() => void exportText()}>
              {EXPORT_AS_TEXT}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
