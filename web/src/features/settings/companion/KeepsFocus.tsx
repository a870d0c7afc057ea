// Keeps the keyboard where it was when a row swaps its controls.
import { useLayoutEffect, useRef, type ReactNode } from 'react';

/**
 * When the control that had the keyboard focus goes away with a change of the
 * row, the focus moves to the new row's first control (or the row itself)
 * instead of falling back to the page.
 */
export function KeepsFocus({ changeKey, className, children }: { changeKey: string; className?: string; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const hadFocus = useRef(false);
  useLayoutEffect(() => {
    const element = box.current;
    if (!element || !hadFocus.current) return;
    const active = document.activeElement;
    if (active && active !== document.body && element.contains(active)) return;
    const next = element.querySelector<HTMLElement>('button:not(:disabled)') ?? element;
    next.focus();
  }, [changeKey]);
  return (
    <div
      ref={box}
      tabIndex={-1}
      className={className}
      onFocus={() => (hadFocus.current = true)}
      onBlur={(event) => {
        // Focus leaving for another place on the page, not for nowhere.
        if (event.relatedTarget && !box.current?.contains(event.relatedTarget as Node)) hadFocus.current = false;
      }}
    >
      {children}
    </div>
  );
}
