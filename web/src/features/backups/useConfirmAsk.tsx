// A confirmation that a flow awaits, drawn above the Settings dialog.
import { useCallback, useRef, useState, type ReactNode } from 'react';
import { ConfirmDialog } from '../settings/ConfirmDialog';

export interface ConfirmQuestion {
  title: string;
  message: string;
  confirmLabel: string;
  danger?: boolean;
}

export type AskConfirm = (question: ConfirmQuestion) => Promise<boolean>;

export function useConfirmAsk(): { askConfirm: AskConfirm; confirmDialog: ReactNode } {
  const [question, setQuestion] = useState<ConfirmQuestion | null>(null);
  const resolver = useRef<((ok: boolean) => void) | null>(null);
  const askConfirm = useCallback<AskConfirm>(
    (next) =>
      new Promise<boolean>((resolve) => {
        resolver.current?.(false);
        resolver.current = resolve;
        setQuestion(next);
      }),
    [],
  );
  const settle = (ok: boolean) => {
    resolver.current?.(ok);
    resolver.current = null;
    setQuestion(null);
  };
  const confirmDialog = (
    <ConfirmDialog
      open={question !== null}
      title={question?.title ?? ''}
      message={question?.message ?? ''}
      confirmLabel={question?.confirmLabel ?? ''}
      danger={question?.danger}
      onConfirm={() => settle(true)}
      onCancel={() => settle(false)}
    />
  );
  return { askConfirm, confirmDialog };
}
