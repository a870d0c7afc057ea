// A way out of a screen that waits for typing still on its way. In the
// desktop window the keys reach the page one at a time, each once the page has
// taken the one before, while a click goes ahead of the keys still queued: a
// field typed into quickly and left at once by a click would lose its last
// characters. A way out pressed while a field of its screen is being typed
// into keeps the focus in that field, so that the keys still coming land there,
// and goes once the typing has been quiet for a moment.
import { useCallback, useEffect, useMemo, useRef, type MouseEvent } from 'react';

/** How long the keys must have been quiet before a way out goes. */
export const TYPING_QUIET_MS = 400;
/** A way out never waits longer than this, however long the keys keep coming. */
export const TYPING_WAIT_MAX_MS = 4000;

export interface TypingSettle {
  /** For the field, or the screen around its fields: each key they take. */
  onKeyDown: () => void;
  /** For the way out's mouse press: the focus stays in a field being typed into. */
  holdFocus: (event: MouseEvent) => void;
  /** Runs `action` once the typing has settled: at once when nothing was typed just now. */
  whenSettled: (action: () => void) => void;
}

const isTextEntry = (el: Element | null) => !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || (el as HTMLElement).isContentEditable);

/** `area` is the field itself, or the screen whose fields are watched. */
export function useTypingSettle(area: { readonly current: HTMLElement | null }): TypingSettle {
  const lastKeyAt = useRef<number | null>(null);
  const waiting = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (waiting.current !== null) clearTimeout(waiting.current);
    },
    [],
  );
  const quietFor = () => (lastKeyAt.current === null ? Infinity : Date.now() - lastKeyAt.current);

  const onKeyDown = useCallback(() => {
    lastKeyAt.current = Date.now();
  }, []);
  const holdFocus = useCallback(
    (event: MouseEvent) => {
      const active = document.activeElement;
      if (quietFor() < TYPING_QUIET_MS && isTextEntry(active) && !!area.current?.contains(active)) event.preventDefault();
    },
    [area],
  );
  const whenSettled = useCallback((action: () => void) => {
    // A second press while waiting is the same way out.
    if (waiting.current !== null) return;
    const began = Date.now();
    const check = () => {
      waiting.current = null;
      const quiet = quietFor();
      if (quiet >= TYPING_QUIET_MS || Date.now() - began >= TYPING_WAIT_MAX_MS) action();
      else waiting.current = setTimeout(check, TYPING_QUIET_MS - quiet);
    };
    check();
  }, []);
  return useMemo(() => ({ onKeyDown, holdFocus, whenSettled }), [onKeyDown, holdFocus, whenSettled]);
}
