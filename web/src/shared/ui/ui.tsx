// Small pieces that screens share: the confirmation dialog that a flow
// awaits, and the menu parts styled once.
import * as AlertDialog from '@radix-ui/react-alert-dialog';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useCallback, useRef, useState, type ReactNode } from 'react';

/** The words of a confirmation: its title, message and buttons. */
export interface ConfirmText {
  title: string;
  message: string;
  confirm: string;
  /** The button that backs out; "Cancel" unless given. */
  cancel?: string;
  danger: boolean;
}

/**
 * A question a flow awaits: `ask(question)` shows it and resolves true or
 * false once `settle` is called; a newer question answers an older one false.
 */
export function useAwaitedQuestion<Q>() {
  const [question, setQuestion] = useState<Q | null>(null);
  const resolver = useRef<((ok: boolean) => void) | null>(null);
  const ask = useCallback(
    (next: Q) =>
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
  return { question, ask, settle };
}

/** `ask(text)` opens the dialog and resolves true on the confirm button, false on Cancel or Escape. */
export function useConfirm() {
  const { question: text, ask, settle } = useAwaitedQuestion<ConfirmText>();
  const dialog = (
    <AlertDialog.Root open={text !== null} onOpenChange={(open) => !open && settle(false)}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="cv-overlay" />
        <AlertDialog.Content className="cv-dialog" data-danger={text?.danger ? 'true' : undefined}>
          <AlertDialog.Title>{text?.title}</AlertDialog.Title>
          <AlertDialog.Description>{text?.message}</AlertDialog.Description>
          <div className="cv-dialog-buttons">
            <AlertDialog.Cancel className="cv-button">{text?.cancel ?? 'Cancel'}</AlertDialog.Cancel>
            <AlertDialog.Action className={text?.danger ? 'cv-button cv-danger' : 'cv-button cv-primary'} onClick={() => settle(true)}>
              {text?.confirm}
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
  return { ask, dialog };
}

export function MenuContent({ children, label, align = 'end' }: { children: ReactNode; label?: string; align?: 'start' | 'end' }) {
  return (
    <DropdownMenu.Portal>
      <DropdownMenu.Content className="cv-menu" align={align} sideOffset={4} aria-label={label} collisionPadding={8}>
        {label && <DropdownMenu.Label className="cv-menu-label">{label}</DropdownMenu.Label>}
        {children}
      </DropdownMenu.Content>
    </DropdownMenu.Portal>
  );
}

export function MenuItem({ children, onSelect, disabled, danger }: { children: ReactNode; onSelect: () => void; disabled?: boolean; danger?: boolean }) {
  return (
    <DropdownMenu.Item className={danger ? 'cv-menu-item cv-danger-text' : 'cv-menu-item'} disabled={disabled} onSelect={onSelect}>
      {children}
    </DropdownMenu.Item>
  );
}

export const studentName = (student: { name?: unknown } | null | undefined) => String(student?.name ?? '');
