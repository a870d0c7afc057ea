// For the life of the window: each observation deleted on the phone and
// taken back by this computer is said in a toast, and the lists of
// observations out on the phone read again. The companion client loads
// after the first paint, as the frame's other companion work does.
import { useEffect } from 'react';
import { useToast } from '../../shared/toasts';
import { invalidateCache } from '../../data/dataCache';
import { reclaimToast } from './reclaimNotice';

export function useCheckoutReclaimToasts(enabled: boolean): void {
  const toast = useToast();
  useEffect(() => {
    if (!enabled) return undefined;
    let alive = true;
    let stop: (() => void) | null = null;
    import('../companion').then(
      ({ subscribeCheckoutReclaimed }) => {
        if (!alive) return;
        stop = subscribeCheckoutReclaimed((payload) => {
          toast(reclaimToast(payload));
          invalidateCache('checkedOutObservations');
        });
      },
      (error: unknown) => console.warn('[useCheckoutReclaimToasts] subscription failed:', error),
    );
    return () => {
      alive = false;
      stop?.();
    };
  }, [enabled, toast]);
}
