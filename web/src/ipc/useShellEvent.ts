import { useEffect, useRef } from 'react';
import { shellObject, type ShellEvent } from './shell';

/**
 * Subscribes the calling component to a native event for as long as it is
 * mounted. The latest handler always runs; only a change of event name
 * subscribes anew.
 */
export function useShellEvent<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): void {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;

  useEffect(() => {
    const shell = shellObject();
    if (!shell) return;
    let unmounted = false;
    let unsubscribe: (() => void) | null = null;

    shell
      .listen(event, (delivered) => handlerRef.current(delivered as ShellEvent<T>))
      .then(
        (unlisten) => {
          // The component may have gone before the shell confirmed the
          // subscription; then nobody would ever call this function.
          if (unmounted) unlisten();
          else unsubscribe = unlisten;
        },
        (error: unknown) => {
          console.error(`[ipc] failed to listen for "${event}":`, error);
        },
      );

    return () => {
      unmounted = true;
      unsubscribe?.();
    };
  }, [event]);
}
