// The layout a table picks by its own width. Widening switches at once;
// narrowing marks the current layout as leaving and switches a moment later,
// unless the user prefers reduced motion.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { layoutForWidth, nextLayout, type TableLayout } from '../../domain/rooms/roomLogic';

const LEAVE_MS = 160;
const ORDER: TableLayout[] = ['minimal', 'compact', 'full'];

export function useTableLayout(ref: RefObject<HTMLElement | null>): { layout: TableLayout; leaving: boolean } {
  const [layout, setLayout] = useState<TableLayout>('full');
  const [leaving, setLeaving] = useState(false);
  const current = useRef<TableLayout>('full');
  const measured = useRef(false);
  const pending = useRef<{ target: TableLayout; timer: ReturnType<typeof setTimeout> } | null>(null);

  useEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const apply = (next: TableLayout) => {
      current.current = next;
      setLayout(next);
      setLeaving(false);
    };
    const cancelPending = () => {
      if (pending.current) clearTimeout(pending.current.timer);
      pending.current = null;
      setLeaving(false);
    };
    const onWidth = (width: number) => {
      if (!measured.current && width > 0) {
        measured.current = true;
        apply(layoutForWidth(width));
        return;
      }
      const next = nextLayout(current.current, width);
      if (next === current.current) {
        cancelPending();
        return;
      }
      if (ORDER.indexOf(next) > ORDER.indexOf(current.current)) {
        cancelPending();
        apply(next);
        return;
      }
      if (pending.current?.target === next) return;
      cancelPending();
      if (window.matchMedia?.('(prefers-reduced-motion: reduce)').matches) {
        apply(next);
        return;
      }
      setLeaving(true);
      pending.current = {
        target: next,
        timer: setTimeout(() => {
          pending.current = null;
          apply(next);
        }, LEAVE_MS),
      };
    };
    const observer = new ResizeObserver((entries) => onWidth(entries[0]?.contentRect.width ?? 0));
    observer.observe(element);
    return () => {
      observer.disconnect();
      if (pending.current) clearTimeout(pending.current.timer);
    };
  }, [ref]);

  return { layout, leaving };
}
