// The crash slot: the one copy of the running recording that survives a crash
// or a quit. Every recording screen keeps it current through `useCrashSlotSave`.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { SessionConfig } from '../../domain/recording/recordingScreen';
import { saveRecordingSlot } from './recovery';

export const SLOT_SAVE_DELAY_MS = 1000;
export const SLOT_BLOCK_SEC = 30;

export { clearCrashSlot, loadCrashSlot, saveCrashSlot } from './crashSlotStore';

export interface CrashSlotSaveOptions {
  /** The screen's content of this moment (without the configuration, which is merged in). */
  build: () => Record<string, unknown>;
  config: SessionConfig;
  finished: boolean;
  /** Whole seconds of recording time: a save also runs as it enters each new 30-second block. */
  elapsed: number;
  /** The values whose change schedules a save. */
  deps: readonly unknown[];
  /** The write itself; by default the slot, guarded so that an unanswered leftover is not overwritten. */
  save?: (content: Record<string, unknown>) => Promise<unknown>;
}

/**
 * Saves the screen's content to the slot a second after each change, at least
 * once per 30 seconds of recording, at once at the finish and when the page is
 * hidden or unloaded with a save pending.
 */
export function useCrashSlotSave({ build, config, finished, elapsed, deps, save = saveRecordingSlot }: CrashSlotSaveOptions) {
  const [saveError, setSaveError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef({ build, config, save });
  latest.current = { build, config, save };

  const runSave = useCallback(() => {
    if (timer.current !== null) {
      clearTimeout(timer.current);
      timer.current = null;
    }
    const { build: content, config: cfg, save: write } = latest.current;
    const value = { ...content(), config: cfg, timestamp: Date.now() };
    return Promise.resolve()
      .then(() => write(value))
      .then(() => setSaveError(null))
      .catch((err: unknown) => {
        console.error('Session auto-save failed:', err);
        setSaveError(err instanceof Error ? err.message : String(err));
      });
  }, []);

  const cancelPending = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);

  const block = Math.floor(elapsed / SLOT_BLOCK_SEC);
  useEffect(() => {
    if (finished) return;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => void runSave(), SLOT_SAVE_DELAY_MS);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [finished, block, runSave, config, ...deps]);

  // The finish is written at once, with the content of that moment.
  useEffect(() => {
    if (finished) void runSave();
  }, [finished, runSave]);

  useEffect(() => {
    const flush = () => {
      if (timer.current !== null) void runSave();
    };
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') flush();
    };
    window.addEventListener('pagehide', flush);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('pagehide', flush);
      document.removeEventListener('visibilitychange', onVisibility);
      cancelPending();
    };
  }, [runSave, cancelPending]);

  return { cancelPending, saveError, saveNow: runSave };
}
