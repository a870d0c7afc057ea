// A question that must be answered before something that cannot be undone.
import * as AlertDialog from '@radix-ui/react-alert-dialog';

export function ConfirmDialog({
  open,
  title,
  message,
  confirmLabel,
  danger,
  onConfirm,
  onCancel,
  cancelLabel = 'Cancel',
  onDismiss,
}: {
  open: boolean;
  title: string;
  message: string;
  confirmLabel: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  /** The second button's text, when it is a choice of its own rather than a way out. */
  cancelLabel?: string;
  /** Escape without choosing; by default the same as the second button. */
  onDismiss?: () => void;
}) {
  return (
    <AlertDialog.Root open={open} onOpenChange={(next) => !next && (onDismiss ?? onCancel)()}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="cv-dialog-overlay cv-dialog-overlay-top" />
        <AlertDialog.Content className="cv-confirm">
          <AlertDialog.Title className="cv-confirm-title">{title}</AlertDialog.Title>
          <AlertDialog.Description className="cv-confirm-message">{message}</AlertDialog.Description>
          <div className="cv-confirm-actions">
            <AlertDialog.Cancel
              className="cv-button"
              onClick={(event) => {
                if (!onDismiss) return;
                // A choice of its own: the caller closes the dialog, and Escape stays a way out.
                event.preventDefault();
                onCancel();
              }}
            >
              {cancelLabel}
            </AlertDialog.Cancel>
            <AlertDialog.Action className={danger ? 'cv-button cv-button-danger' : 'cv-button cv-button-primary'} onClick={onConfirm}>
              {confirmLabel}
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
