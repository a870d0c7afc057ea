import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';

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

type ShowToast = (message: string, durationMs?: number, action?: ToastAction) => void;

const ToastContext = createContext<ShowToast>(() => {});

export const useToast = () => useContext(ToastContext);

let nextId = 1;

/** Toasts in the bottom-right corner, three at most. */
export function ToastHost({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const show = useCallback((message: string, durationMs = 4000, action?: ToastAction) => {
    const id = nextId++;
    setToasts((current) => [...current, { id, message, action }]);
    setTimeout(() => setToasts((current) => current.filter((t) => t.id !== id)), durationMs);
  }, []);
  const runAction = (toast: Toast) => {
    setToasts((current) => current.filter((t) => t.id !== toast.id));
    toast.action?.run();
  };
  const value = useMemo(() => show, [show]);
  return (
    <ToastContext.Provider value={value}>
      {children}
      <ol className="cv-toasts" aria-live="polite">
        {toasts.slice(-3).map((toast) => (
          <li key={toast.id}>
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
