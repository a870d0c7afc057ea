import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';

interface Toast {
  id: number;
  message: string;
}

const ToastContext = createContext<(message: string, durationMs?: number) => void>(() => {});

export const useToast = () => useContext(ToastContext);

let nextId = 1;

/** Toasts in the bottom-right corner, three at most. */
export function ToastHost({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const show = useCallback((message: string, durationMs = 4000) => {
    const id = nextId++;
    setToasts((current) => [...current, { id, message }]);
    setTimeout(() => setToasts((current) => current.filter((t) => t.id !== id)), durationMs);
  }, []);
  const value = useMemo(() => show, [show]);
  return (
    <ToastContext.Provider value={value}>
      {children}
      <ol className="cv-toasts" aria-live="polite">
        {toasts.slice(-3).map((toast) => (
          <li key={toast.id}>{toast.message}</li>
        ))}
      </ol>
    </ToastContext.Provider>
  );
}
