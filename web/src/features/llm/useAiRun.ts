// A screen's view of the run manager: the running or last run of its origin,
// whether any run is running, and stopping it.
import { useCallback, useSyncExternalStore } from 'react';
import { aiRunManager, type AiRun, type AiRunManager } from './aiRunManager';

export interface AiRunView {
  /** The running or last ended run of the origin. */
  run: AiRun | null;
  /** Whether any run (of any origin) is running. */
  busy: boolean;
  stop: () => void;
  dismiss: () => void;
}

export function useAiRun(origin: string, manager: AiRunManager = aiRunManager): AiRunView {
  const run = useSyncExternalStore(manager.subscribe, () => manager.runOf(origin));
  const busy = useSyncExternalStore(manager.subscribe, () => manager.isRunning());
  const stop = useCallback(() => manager.stop(), [manager]);
  const dismiss = useCallback(() => manager.dismiss(origin), [manager, origin]);
  return { run, busy, stop, dismiss };
}
