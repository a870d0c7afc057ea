// Quitting the application writes the FBA write-up first: what was typed
// just before the quit is stored before the native side is asked to end. A
// write that fails keeps the application open once, saying so; a quit asked
// again after that leaves without it.
import { useEffect } from 'react';
import { registerPendingSave } from '../../../shared/pendingSave';
import type { FbaWriteUpSaver } from './fbaWriteUpSaver';

export const QUIT_SAVE_FAILED =
  "Couldn't save the FBA write-up, so Corvane stayed open. Check that Corvane can reach its data, then quit again; quitting again leaves without the latest changes.";

export function useWriteUpFlushOnQuit(saver: FbaWriteUpSaver, notify: (message: string, ms: number) => void): void {
  useEffect(() => {
    let failedOnce = false;
    return registerPendingSave({
      hasPendingSave: () => saver.hasPending(),
      requestClose: (continuation) =>
        void saver.flush().then((written) => {
          if (written || failedOnce) return continuation({ dialogShown: failedOnce });
          failedOnce = true;
          notify(QUIT_SAVE_FAILED, 8000);
        }),
    });
  }, [saver, notify]);
}
