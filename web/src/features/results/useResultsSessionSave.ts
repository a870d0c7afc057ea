// The results screen's writes: the one save of a finished recording when its
// results first show, and every later correction as a partial update of that
// stored session. Corrections wait for the first save and never overtake one
// another: they run through the student's queue, which every screen writing
// that student's sessions shares, or through the screen's own queue.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { SessionRecord } from '../../data/records/session';
import type { SessionsRepository } from '../../data/repositories/sessions';
import { storageRuntime, type Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { patchStoredEntries, type QueueRuntime, runInStudentQueue } from '../abc';
import { clearRecordingSlot } from '../recording';

export interface ResultsSessionSaveOptions {
  /** Opened on a stored session from the history: nothing is saved on opening. */
  openedFromHistory: boolean;
  /** The session's agreement code (for the agreement partner, looked up elsewhere). */
  sessionCode?: string | null;
  /** The stored session's id when opened from the history. */
  storedSessionId?: string | null;
  studentId?: string | null;
  /** Called with the stored session that `loadSavedSession` read. */
  onLoaded?: (session: SessionRecord) => void;
  /** Called once the finished recording has been saved, with its id. */
  onInitialSave?: (id: string, record: SessionRecord) => void;
}

/** What the hook writes through; the application's storage unless a test passes its own. */
export interface ResultsSaveDeps {
  sessions: Pick<SessionsRepository, 'save' | 'get' | 'update'>;
  clearSlot: () => Promise<unknown>;
  runtime: QueueRuntime;
}

export const NOT_DURABLE_MESSAGE = 'Session is not available for a durable update';
export const INITIAL_SAVE_FAILED_MESSAGE = 'Initial session save failed';
export const SESSION_GONE_MESSAGE = 'This session is no longer stored, so the correction could not be saved.';

interface InitialOutcome {
  id: string | null;
  error: unknown;
  failed: boolean;
}

const defaultDeps = (): ResultsSaveDeps => ({ sessions: storage.sessions, clearSlot: clearRecordingSlot, runtime: storageRuntime });

export function useResultsSessionSave(session: SessionRecord | null, options: ResultsSessionSaveOptions, given?: Partial<ResultsSaveDeps>) {
  const deps = useRef<ResultsSaveDeps>({ ...defaultDeps(), ...given });
  const { openedFromHistory, storedSessionId = null, studentId = null } = options;
  const onLoaded = useRef(options.onLoaded);
  onLoaded.current = options.onLoaded;
  const onInitialSave = useRef(options.onInitialSave);
  onInitialSave.current = options.onInitialSave;

  const [sessionId, setSessionId] = useState<string | null>(openedFromHistory ? storedSessionId : null);
  const [saveError, setSaveError] = useState(false);
  const idRef = useRef<string | null>(openedFromHistory ? storedSessionId : null);
  // The first save runs once per screen, however often the effects run.
  const initial = useRef<Promise<InitialOutcome> | null>(null);
  const settle = useRef<((outcome: InitialOutcome) => void) | null>(null);
  if (initial.current === null) {
    initial.current = openedFromHistory
      ? Promise.resolve({ id: storedSessionId, error: null, failed: false })
      : new Promise<InitialOutcome>((resolve) => (settle.current = resolve));
  }
  const screenQueue = useRef<Promise<unknown>>(Promise.resolve());
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const flagError = useCallback(() => {
    if (live.current) setSaveError(true);
  }, []);

  const first = useRef(session);
  useEffect(() => {
    const resolve = settle.current;
    if (!resolve) return;
    settle.current = null;
    const record = first.current;
    const { sessions, clearSlot } = deps.current;
    void (async () => {
      try {
        if (!record) throw new Error('There is no recording to save.');
        const id = await sessions.save(record);
        idRef.current = id;
        if (live.current) setSessionId(id);
        resolve({ id, error: null, failed: false });
        onInitialSave.current?.(id, record);
        try {
          await clearSlot();
        } catch (error) {
          console.error('Failed to clear recovery slot:', error);
        }
      } catch (error) {
        console.error('Failed to save session:', error);
        flagError();
        resolve({ id: null, error, failed: true });
      }
    })();
  }, [flagError]);

  /** Runs a write after every earlier one of the student (or of this screen when it has no student). */
  const enqueue = useCallback(
    <T>(operation: () => Promise<T>): Promise<T> => {
      if (studentId) return runInStudentQueue(deps.current.runtime, studentId, operation);
      const run = screenQueue.current.then(operation, operation);
      screenQueue.current = run.catch(() => undefined);
      return run;
    },
    [studentId],
  );

  /**
   * A partial update of the stored row. The repository changes nothing when
   * the row has been deleted meanwhile; that must not read as saved.
   */
  const updateStored = useCallback(async (id: string, changes: Row) => {
    if ((await deps.current.sessions.update(id, changes)) === undefined) throw new Error(SESSION_GONE_MESSAGE);
  }, []);

  /** The id to write to, once the first save has settled; throws what the durable form reports. */
  const durableId = useCallback(async (): Promise<string> => {
    const outcome = await initial.current!;
    if (outcome.failed) throw outcome.error ?? new Error(INITIAL_SAVE_FAILED_MESSAGE);
    const id = outcome.id ?? idRef.current;
    if (!id) throw new Error(NOT_DURABLE_MESSAGE);
    return id;
  }, []);

  // Every write joins the queue when it is issued, and only inside the queue
  // waits for the first save: so writes land in the order they were issued.
  const saveUpdateOrThrow = useCallback(
    (changes: Row): Promise<void> =>
      enqueue(async () => {
        const id = await durableId();
        await updateStored(id, changes);
      }).catch((error: unknown) => {
        console.error('Failed to update session:', error);
        flagError();
        throw error;
      }),
    [durableId, enqueue, flagError, updateStored],
  );

  const saveUpdate = useCallback(
    (changes: Row): Promise<void> =>
      enqueue(async () => {
        const outcome = await initial.current!;
        if (outcome.failed) {
          // The screen already says the session was not saved; an update has nothing to land on.
          console.debug('saveUpdate: initial save had failed:', outcome.error);
          return;
        }
        const id = await durableId();
        await updateStored(id, changes);
      }).catch((error: unknown) => {
        console.error('Failed to update session:', error);
        flagError();
      }),
    [durableId, enqueue, flagError, updateStored],
  );

  /**
   * One ABC entry patched as stored: the stored entries are read inside the
   * queue, the entry with that id is changed and the whole list written back.
   * Answers whether anything was written; fails (and flags the screen) when
   * the entry is no longer stored or the write fails.
   */
  const patchAbcEntry = useCallback(
    (entryId: string, patch: (entry: Row) => Row | null): Promise<boolean> =>
      enqueue(async () => {
        const id = await durableId();
        const stored = (await deps.current.sessions.get(id)) as Row | null;
        if (!stored) throw new Error(NOT_DURABLE_MESSAGE);
        const entries = Array.isArray(stored.abcEntries) ? (stored.abcEntries as Row[]) : [];
        if (!entries.some((e) => e && e.id === entryId)) throw new Error(`The entry ${entryId} is not in the stored session.`);
        const next = patchStoredEntries(entries, entryId, patch);
        if (next === null) return false;
        await updateStored(id, { abcEntries: next });
        return true;
      }).catch((error: unknown) => {
        console.error('Failed to patch entry:', error);
        flagError();
        throw error;
      }),
    [durableId, enqueue, flagError, updateStored],
  );

  /** The whole entry as the screen holds it, put in place of the stored one. */
  const saveEntryPatch = useCallback(
    (entry: Row): Promise<void> =>
      patchAbcEntry(String(entry.id), () => ({ ...entry, _isDraft: false })).then(
        () => undefined,
        () => undefined,
      ),
    [patchAbcEntry],
  );

  /** The stored row as it is after every write issued before this read. */
  const readSavedRow = useCallback(
    (): Promise<SessionRecord | null> => enqueue(async () => deps.current.sessions.get(await durableId()) as Promise<SessionRecord | null>),
    [durableId, enqueue],
  );

  const loadSavedSession = useCallback(
    async (id: string): Promise<SessionRecord | null> => {
      try {
        const record = (await deps.current.sessions.get(id)) as SessionRecord | null;
        if (!record) throw new Error(`Session ${id} was not found.`);
        idRef.current = id;
        if (live.current) setSessionId(id);
        onLoaded.current?.(record);
        return record;
      } catch (error) {
        console.error('Failed to load saved session:', error);
        flagError();
        return null;
      }
    },
    [flagError],
  );

  return { saveError, sessionId, saveUpdate, saveUpdateOrThrow, patchAbcEntry, saveEntryPatch, readSavedRow, loadSavedSession };
}

export type ResultsSessionSave = ReturnType<typeof useResultsSessionSave>;
