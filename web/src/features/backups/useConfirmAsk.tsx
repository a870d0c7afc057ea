// A confirmation that a flow awaits, drawn above the Settings dialog.
import type { ReactNode } from 'react';
import { useAwaitedQuestion } from '../../shared/ui/ui';
import { ConfirmDialog } from '../../shared/ui/ConfirmDialog';

export interface ConfirmQuestion {
  title: string;
  message: string;
  confirmLabel: string;
  danger?: boolean;
}

export type AskConfirm = (question: ConfirmQuestion) => Promise<boolean>;

export function useConfirmAsk(): { askConfirm: AskConfirm; confirmDialog: ReactNode } {
  const { question, ask: askConfirm, settle } = useAwaitedQuestion<ConfirmQuestion>();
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
