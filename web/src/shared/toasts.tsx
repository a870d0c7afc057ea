import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import './toasts.css';

/** A button on a toast, such as "Undo"; the toast closes when it runs. */
export interface ToastAction {
  label: string;
  run: () => void;
}

interface Toast {
  id: number;
  message: string;
  action?: ToastAction;
}

/** Shows a toast; the answer takes it away early (a notice that no longer holds). */
type ShowToast = (message: string, durationMs?: number, action?: ToastAction) => () => void;

const ToastContext = createContext<ShowToast>(() => () => {});

export const useToast = () => useContext(ToastContext);

let nextId = 1;

/**
 * Toasts in the bottom-right corner, three at most. A toast sits over what is
 * beneath it without taking its clicks (only a toast's own button does), and
 * fades while the pointer is over it, so that a button it covers can be seen
 * and pressed.
 */
export function ToastHost({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const list = useRef<HTMLOListElement>(null);
  const [pointerOver, setPointerOver] = useState(false);
  const shown = toasts.length > 0;
  useEffect(() => {
    if (!shown) {
      setPointerOver(false);
      return undefined;
    }
    const onMove = (event: PointerEvent) => {
      const items = [...(list.current?.querySelectorAll('li:not([data-action])') ?? [])];
      setPointerOver(
        items.some((item) => {
          const r = item.getBoundingClientRect();
          return event.clientX >= r.left && event.clientX <= r.right && event.clientY >= r.top && event.clientY <= r.bottom;
        }),
      );
    };
    window.addEventListener('pointermove', onMove, { passive: true });
    return () => window.removeEventListener('pointermove', onMove);
  }, [shown]);
  // Timers still waiting when the host goes away are dropped with it.
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);
  const show = useCallback((message: string, durationMs = 4000, action?: ToastAction) => {
    const id = nextId++;
    setToasts((current) => [...current, { id, message, action }]);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setToasts((current) => current.filter((t) => t.id !== id));
    }, durationMs);
    timers.current.add(timer);
    return () => {
      clearTimeout(timer);
      timers.current.delete(timer);
      setToasts((current) => current.filter((t) => t.id !== id));
    };
  }, []);
  const runAction = (toast: Toast) => {
    setToasts((current) => current.filter((t) => t.id !== toast.id));
    toast.action?.run();
  };
  const value = useMemo(() => show, [show]);
  return (
    <ToastContext.Provider value={value}>
      {children}
      <ol ref={list} className="cv-toasts" aria-live="polite" data-pointer-over={pointerOver || undefined}>
        {toasts.slice(-3).map((toast) => (
          <li key={toast.id} data-action={toast.action ? true : undefined}>
            {toast.message}
            {toast.action && (
              <button type="button" onClick={() => runAction(toast)}>
                {toast.action.label}
              </button>
            )}
          </li>
        ))}
      </ol>
    </ToastContext.Provider>
  );
}
