// The discard question and the attach dialog of "Needs attention". They live
// outside the phone menu's popover, which closes as a dialog takes the focus,
// and give the focus back to where the practitioner was (the phone button).
import { createContext, useContext, useRef, useState, type ReactNode, type RefObject } from 'react';
import { useToast } from '../../shared/toasts';
import { AttachOrphanDialog } from './AttachOrphanDialog';
import { discardRetainedBundle } from './attentionActions';
import { DiscardConfirm } from './DiscardConfirm';
import type { AttentionRow } from './retainedRows';

interface AttentionDialogsValue {
  askDiscard: (row: AttentionRow) => void;
  askAttach: (row: AttentionRow) => void;
}

const AttentionDialogsContext = createContext<AttentionDialogsValue | null>(null);
export const useAttentionDialogs = () => useContext(AttentionDialogsContext);

type Open = { kind: 'discard' | 'attach'; row: AttentionRow } | null;

export function AttentionDialogs({ returnFocus, children }: { returnFocus?: RefObject<HTMLElement | null>; children: ReactNode }) {
  const toast = useToast();
  const [open, setOpen] = useState<Open>(null);
  const value = useRef<AttentionDialogsValue>({ askDiscard: (row) => setOpen({ kind: 'discard', row }), askAttach: (row) => setOpen({ kind: 'attach', row }) });
  const close = () => setOpen(null);
  const backToButton = (event: Event) => {
    if (!returnFocus?.current) return;
    event.preventDefault();
    returnFocus.current.focus();
  };
  return (
    <AttentionDialogsContext.Provider value={value.current}>
      {children}
      {open?.kind === 'discard' && (
        <DiscardConfirm onClose={close} onCloseAutoFocus={backToButton} onConfirm={() => void discardRetainedBundle(open.row.token, (message) => toast(message))} />
      )}
      {open?.kind === 'attach' && <AttachOrphanDialog row={open.row} onClose={close} onCloseAutoFocus={backToButton} />}
    </AttentionDialogsContext.Provider>
  );
}
