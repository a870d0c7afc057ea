// The question before a returned observation is discarded for good.
import * as AlertDialog from '@radix-ui/react-alert-dialog';

export const DISCARD_TEXTS = {
  title: 'Discard this observation?',
  message: 'Deletes the copy on this computer. Corvane also asks the phone to delete its copy. If it remains on the phone, remove it there. This cannot be undone.',
  confirm: 'Discard',
} as const;

export function DiscardConfirm({ onConfirm, onClose, onCloseAutoFocus }: { onConfirm: () => void; onClose: () => void; onCloseAutoFocus?: (event: Event) => void }) {
  return (
    <AlertDialog.Root open onOpenChange={(open) => !open && onClose()}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="cv-attach-overlay" />
        <AlertDialog.Content className="cv-discard-confirm" onCloseAutoFocus={onCloseAutoFocus}>
          <AlertDialog.Title asChild>
            <h2>{DISCARD_TEXTS.title}</h2>
          </AlertDialog.Title>
          <AlertDialog.Description asChild>
            <p>{DISCARD_TEXTS.message}</p>
          </AlertDialog.Description>
          <div className="cv-attach-actions">
            <AlertDialog.Cancel className="cv-phone-action">Cancel</AlertDialog.Cancel>
            <AlertDialog.Action className="cv-phone-action cv-phone-action-danger" onClick={onConfirm}>
              {DISCARD_TEXTS.confirm}
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
