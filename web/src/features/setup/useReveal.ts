// A popover that opens below the fold is scrolled into view, so the observer
// sees what the click or key just opened.
import { useEffect, useRef } from 'react';

export function useReveal<T extends HTMLElement>(open: boolean) {
  const ref = useRef<T>(null);
  useEffect(() => {
    if (open) ref.current?.scrollIntoView?.({ block: 'nearest' });
  }, [open]);
  return ref;
}
