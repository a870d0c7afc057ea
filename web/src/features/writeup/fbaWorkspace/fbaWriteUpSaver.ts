// Writing the FBA write-up to the student. A change waits for typing to pause,
// then the whole value is written in one update, so the stored write-up is
// always one complete value. Writes of a student go one after another, and a
// workspace opened again reads only after the writes still under way, so what
// was typed just before leaving is what it opens with. A failed write keeps
// its value and is tried again with the next change or flush.
import type { FbaWriteUp } from './fbaWriteUpRecord';

export type SaveState = 'Saved' | 'Saving…' | 'Save failed';

/** Typing pauses this long before what was typed is written. */
export const FBA_WRITE_UP_SAVE_DELAY_MS = 800;

const chains = new Map<string, Promise<unknown>>();

/** Resolves once every write of the student begun so far has settled. */
export function writesSettled(studentId: string): Promise<void> {
  return (chains.get(studentId) ?? Promise.resolve()).then(
    () => undefined,
    () => undefined,
  );
}

function queued<T>(studentId: string, write: () => Promise<T>): Promise<T> {
  const next = writesSettled(studentId).then(write);
  chains.set(studentId, next);
  return next;
}

export interface FbaWriteUpSaver {
  /** Holds the new value and writes it once typing pauses. */
  change: (value: FbaWriteUp) => void;
  /** Writes the held value now; false when the write failed. */
  flush: () => Promise<boolean>;
  /** A change is held that is not written yet. */
  hasPending: () => boolean;
  state: () => SaveState;
  subscribe: (listener: () => void) => () => void;
}

export function createFbaWriteUpSaver(
  studentId: string,
  write: (studentId: string, value: FbaWriteUp) => Promise<unknown>,
  delayMs: number = FBA_WRITE_UP_SAVE_DELAY_MS,
): FbaWriteUpSaver {
  let pending: FbaWriteUp | null = null;
  let state: SaveState = 'Saved';
  let timer: ReturnType<typeof setTimeout> | null = null;
  const listeners = new Set<() => void>();
  const setState = (next: SaveState) => {
    if (next === state) return;
    state = next;
    for (const listener of [...listeners]) listener();
  };

  const flush = async (): Promise<boolean> => {
    if (timer) clearTimeout(timer);
    timer = null;
    const value = pending;
    if (!value) return true;
    try {
      await queued(studentId, () => write(studentId, value));
    } catch {
      setState('Save failed');
      return false;
    }
    // What was typed while this write was under way waits for its own.
    if (pending === value) {
      pending = null;
      setState('Saved');
    }
    return true;
  };

  return {
    change: (value) => {
      pending = value;
      setState('Saving…');
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => void flush(), delayMs);
    },
    flush,
    hasPending: () => pending !== null,
    state: () => state,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
