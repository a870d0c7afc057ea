// The restart behind every surface that offers an update: the sidebar's card
// and chip and Settings' About row. A failure is logged and said in a toast;
// the surface stays disabled while the restart runs.
import { useState } from 'react';
import { useToast } from '../../shared/toasts';
import { restartToUpdate } from './quitGuard';

export type RestartSurface = 'card' | 'chip' | 'settings';

const FAILURE_LOG: Record<RestartSurface, string> = {
  card: '[sidebar] restart to update failed:',
  chip: '[sidebar] restart to update failed:',
  settings: '[settings] Restart to update failed:',
};

export function useRestartToUpdate() {
  const toast = useToast();
  const [restarting, setRestarting] = useState(false);
  const restart = async (surface: RestartSurface) => {
    setRestarting(true);
    try {
      await restartToUpdate(surface);
    } catch (error) {
      console.error(FAILURE_LOG[surface], error);
      toast('Update failed. Try again.');
    } finally {
      setRestarting(false);
    }
  };
  return { restarting, restart };
}
