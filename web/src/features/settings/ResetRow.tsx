// A row whose button resets something that cannot be undone: it asks first,
// then says whether the reset happened.
import { useState } from 'react';
import { ConfirmDialog } from '../../shared/ui/ConfirmDialog';
import { Row } from '../../shared/ui/controls';

export function ResetRow({
  label,
  hint,
  disabled,
  question,
  run,
  done,
  failed,
  notify,
  danger,
}: {
  label: string;
  hint: string;
  disabled?: boolean;
  question: { title: string; message: string; confirmLabel: string };
  run: () => Promise<unknown>;
  done: string;
  failed: string;
  notify: (message: string) => void;
  /** In the danger colour, named by the row's label for assistive technology. */
  danger?: boolean;
}) {
  const [asking, setAsking] = useState(false);
  return (
    <>
      <Row label={label} hint={hint}>
        <button
          type="button"
          className={danger ? 'cv-button-danger-text' : undefined}
          aria-label={danger ? label : undefined}
          disabled={disabled}
          onClick={() => setAsking(true)}
        >
          Reset…
        </button>
      </Row>
      <ConfirmDialog
        open={asking}
        title={question.title}
        message={question.message}
        confirmLabel={question.confirmLabel}
        danger
        onCancel={() => setAsking(false)}
        onConfirm={() => {
          setAsking(false);
          run().then(
            () => notify(done),
            () => notify(failed),
          );
        }}
      />
    </>
  );
}
