// The results screen's saves against the in-memory backend: one first save,
// the recovery slot cleared after it, corrections that wait for it and keep
// their order across screens of one student, and the failure paths.
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionRecord } from '../../data/records/session';
import type { Row, StorageRuntime } from '../../data/runtime';
import { memoryStorage } from '../../data/testing/memoryStorage';
import { buildSessionRecord } from '../../domain/recording/sessionRecord';
import { INITIAL_SAVE_FAILED_MESSAGE, NOT_DURABLE_MESSAGE, SESSION_GONE_MESSAGE, useResultsSessionSave, type ResultsSaveDeps, type ResultsSessionSaveOptions } from './useResultsSessionSave';

// The in-memory backend is one per page, so every test stores under ids of its own.
let A = '';
let B = '';
beforeEach(() => {
  A = crypto.randomUUID();
  B = crypto.randomUUID();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const START = Date.parse('2026-03-02T09:00:00.000Z');
const recording = (studentId = 's1') =>
  buildSessionRecord({
    config: { studentName: 'Ada', studentId, behaviors: [{ name: 'Out of seat' }], method: 'PARTIAL_INTERVAL', totalMin: 1, intervalSec: 20, totalIntervals: 3 },
    elapsed: 60,
    startTime: START,
    endTime: START + 60_000,
    pauses: [],
    data: [[true], [false], [null]],
  });

/** The in-memory backend, with the calls the test holds back until it lets them go. */
function backend() {
  const memory = memoryStorage();
  const log: string[] = [];
  const gates = new Map<string, Promise<void>>();
  const runtime: StorageRuntime = {
    ...memory.runtime,
    callInvoke: async <T,>(command: string, args?: Row) => {
      const gate = gates.get(`${command}:${String(args?.id ?? '')}`) ?? gates.get(command);
      if (gate) await gate;
      if (command === 'create_session' || command === 'update_session') log.push(`${command}:${String(args?.id)}`);
      return memory.runtime.callInvoke<T>(command, args);
    },
  };
  const hold = (key: string) => {
    let release!: () => void;
    gates.set(key, new Promise<void>((r) => (release = r)));
    return () => {
      gates.delete(key);
      release();
    };
  };
  return { memory, runtime, log, hold };
}

async function storageWith(runtime: StorageRuntime) {
  const { createStorage } = await import('../../data/storage');
  return createStorage(runtime);
}

async function mount(session: SessionRecord | null, options: ResultsSessionSaveOptions, deps: Partial<ResultsSaveDeps>) {
  const hook = renderHook(() => useResultsSessionSave(session, options, deps));
  return hook;
}

describe('the first save', () => {
  it('saves a finished recording once, keeps its id and clears the recovery slot', async () => {
    const { runtime, log } = backend();
    const store = await storageWith(runtime);
    const clearSlot = vi.fn(async () => undefined);
    const session = recording();
    const hook = await mount(session, { openedFromHistory: false, studentId: 's1' }, { sessions: store.sessions, clearSlot, runtime });
    hook.rerender();
    await waitFor(() => expect(hook.result.current.sessionId).not.toBeNull());
    hook.rerender();
    const id = hook.result.current.sessionId!;
    expect(log.filter((l) => l.startsWith('create_session'))).toEqual([`create_session:${id}`]);
    expect(clearSlot).toHaveBeenCalledTimes(1);
    expect((await store.sessions.get(id))?.data).toEqual([[true], [false], [null]]);
    expect(hook.result.current.saveError).toBe(false);
  });

  it('saves nothing for a session opened from the history', async () => {
    const { runtime, log } = backend();
    const store = await storageWith(runtime);
    const clearSlot = vi.fn(async () => undefined);
    const hook = await mount({ ...recording(), id: A }, { openedFromHistory: true, storedSessionId: A, studentId: 's1' }, { sessions: store.sessions, clearSlot, runtime });
    await act(async () => undefined);
    expect(log).toEqual([]);
    expect(clearSlot).not.toHaveBeenCalled();
    expect(hook.result.current.sessionId).toBe(A);
  });

  it('a failed save sets the flag, logs it, keeps the slot, and skips later updates', async () => {
    const { runtime, log } = backend();
    const store = await storageWith(runtime);
    const failing = { ...store.sessions, save: vi.fn(async () => Promise.reject(new Error('disk full'))) };
    const clearSlot = vi.fn(async () => undefined);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    const hook = await mount(recording(), { openedFromHistory: false, studentId: 's1' }, { sessions: failing, clearSlot, runtime });
    await waitFor(() => expect(hook.result.current.saveError).toBe(true));
    expect(errors).toHaveBeenCalledWith('Failed to save session:', expect.objectContaining({ message: 'disk full' }));
    expect(clearSlot).not.toHaveBeenCalled();

    await act(() => hook.result.current.saveUpdate({ sessionNotes: 'later' }));
    expect(debug).toHaveBeenCalledWith('saveUpdate: initial save had failed:', expect.objectContaining({ message: 'disk full' }));
    expect(log).toEqual([]);

    // The durable form and the row read fail with the first save's own error.
    await expect(hook.result.current.saveUpdateOrThrow({ sessionNotes: 'x' })).rejects.toThrow('disk full');
    expect(errors).toHaveBeenCalledWith('Failed to update session:', expect.objectContaining({ message: 'disk full' }));
    await expect(hook.result.current.readSavedRow()).rejects.toThrow('disk full');
  });

  it('a failed save without an error of its own reads as the initial save failing', async () => {
    const { runtime } = backend();
    const store = await storageWith(runtime);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const failing = { ...store.sessions, save: () => Promise.reject(undefined) };
    const hook = await mount(recording(), { openedFromHistory: false }, { sessions: failing, clearSlot: async () => undefined, runtime });
    await waitFor(() => expect(hook.result.current.saveError).toBe(true));
    await expect(hook.result.current.readSavedRow()).rejects.toThrow(INITIAL_SAVE_FAILED_MESSAGE);
  });

  it('a failed slot clear is logged and the save still stands', async () => {
    const { runtime } = backend();
    const store = await storageWith(runtime);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const hook = await mount(recording(), { openedFromHistory: false }, { sessions: store.sessions, clearSlot: () => Promise.reject(new Error('locked')), runtime });
    await waitFor(() => expect(errors).toHaveBeenCalledWith('Failed to clear recovery slot:', expect.anything()));
    expect(hook.result.current.saveError).toBe(false);
    expect(hook.result.current.sessionId).not.toBeNull();
  });
});

describe('corrections', () => {
  it('an update issued before the first save has landed waits for it and writes to the new id', async () => {
    const { runtime, log, hold } = backend();
    const store = await storageWith(runtime);
    const release = hold('create_session');
    const hook = await mount(recording(), { openedFromHistory: false, studentId: 's1' }, { sessions: store.sessions, clearSlot: async () => undefined, runtime });
    let done = false;
    const update = hook.result.current.saveUpdate({ sessionNotes: 'corrected' }).then(() => (done = true));
    await new Promise((r) => setTimeout(r, 10));
    expect(done).toBe(false);
    expect(log).toEqual([]);
    release();
    await act(() => update);
    const id = hook.result.current.sessionId!;
    expect(log).toEqual([`create_session:${id}`, `update_session:${id}`]);
    expect((await store.sessions.get(id))?.sessionNotes).toBe('corrected');
  });

  it('a session without an id fails the durable form and flags the plain one', async () => {
    const { runtime } = backend();
    const store = await storageWith(runtime);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const hook = await mount(recording(), { openedFromHistory: true, storedSessionId: null }, { sessions: store.sessions, clearSlot: async () => undefined, runtime });
    await expect(hook.result.current.saveUpdateOrThrow({ sessionNotes: 'x' })).rejects.toThrow(NOT_DURABLE_MESSAGE);
    await act(() => hook.result.current.saveUpdate({ sessionNotes: 'x' }));
    expect(errors).toHaveBeenCalledWith('Failed to update session:', expect.objectContaining({ message: NOT_DURABLE_MESSAGE }));
    expect(hook.result.current.saveError).toBe(true);
  });

  it('a failed update is logged, flags the screen and is passed on by the durable form', async () => {
    const { runtime, memory } = backend();
    const store = await storageWith(runtime);
    await memory.storage.sessions.save({ ...recording(), id: A });
    const refusing = { ...store.sessions, update: () => Promise.reject(new Error('locked')) };
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const hook = await mount(null, { openedFromHistory: true, storedSessionId: A, studentId: 's1' }, { sessions: refusing, clearSlot: async () => undefined, runtime });
    await expect(hook.result.current.saveUpdateOrThrow({ sessionNotes: 'x' })).rejects.toThrow('locked');
    expect(errors).toHaveBeenCalledWith('Failed to update session:', expect.objectContaining({ message: 'locked' }));
    await waitFor(() => expect(hook.result.current.saveError).toBe(true));
  });

  it('a correction to a session deleted meanwhile is not reported as saved', async () => {
    const { runtime, memory } = backend();
    const store = await storageWith(runtime);
    await memory.storage.sessions.save({ ...recording(), id: A });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const hook = await mount(null, { openedFromHistory: true, storedSessionId: A, studentId: 's1' }, { sessions: store.sessions, clearSlot: async () => undefined, runtime });
    await store.sessions.delete(A);
    await expect(hook.result.current.saveUpdateOrThrow({ sessionNotes: 'x' })).rejects.toThrow(SESSION_GONE_MESSAGE);
    await hook.result.current.saveUpdate({ sessionNotes: 'y' });
    expect(errors).toHaveBeenCalledWith('Failed to update session:', expect.objectContaining({ message: SESSION_GONE_MESSAGE }));
    await waitFor(() => expect(hook.result.current.saveError).toBe(true));
  });

  it('tells the screen once the finished recording has been saved, with its id', async () => {
    const { runtime } = backend();
    const store = await storageWith(runtime);
    const saved = vi.fn();
    const hook = await mount(recording(), { openedFromHistory: false, studentId: 's1', onInitialSave: saved }, { sessions: store.sessions, clearSlot: async () => undefined, runtime });
    await waitFor(() => expect(hook.result.current.sessionId).not.toBeNull());
    expect(saved).toHaveBeenCalledTimes(1);
    expect(saved).toHaveBeenCalledWith(hook.result.current.sessionId, expect.objectContaining({ method: 'PARTIAL_INTERVAL' }));
  });

  it('two screens of one student write in the order issued, even when the first write is slower', async () => {
    const { runtime, memory, log, hold } = backend();
    const store = await storageWith(runtime);
    await memory.storage.sessions.save({ ...recording(), id: A });
    await memory.storage.sessions.save({ ...recording(), id: B });
    const deps = { sessions: store.sessions, clearSlot: async () => undefined, runtime };
    const first = await mount(null, { openedFromHistory: true, storedSessionId: A, studentId: 's1' }, deps);
    const second = await mount(null, { openedFromHistory: true, storedSessionId: B, studentId: 's1' }, deps);
    const release = hold(`get_session:${A}`);
    const a = first.result.current.saveUpdate({ sessionNotes: 'first' });
    const b = second.result.current.saveUpdate({ sessionNotes: 'second' });
    await new Promise((r) => setTimeout(r, 10));
    // The second screen's write waits behind the first one's.
    expect(log).toEqual([]);
    release();
    await act(() => Promise.all([a, b]));
    expect(log).toEqual([`update_session:${A}`, `update_session:${B}`]);

    // Another student's write does not wait behind this student's queue.
    const other = await mount(null, { openedFromHistory: true, storedSessionId: B, studentId: 's2' }, deps);
    const hold2 = hold(`get_session:${A}`);
    const slow = first.result.current.saveUpdate({ sessionNotes: 'third' });
    await act(() => other.result.current.saveUpdate({ sessionNotes: 'other' }));
    expect(log.at(-1)).toBe(`update_session:${B}`);
    hold2();
    await act(() => slow);
  });

  it('a screen without a student keeps its own writes in order', async () => {
    const { runtime, memory, log, hold } = backend();
    const store = await storageWith(runtime);
    await memory.storage.sessions.save({ ...recording(''), id: A });
    const hook = await mount(null, { openedFromHistory: true, storedSessionId: A }, { sessions: store.sessions, clearSlot: async () => undefined, runtime });
    const release = hold(`update_session:${A}`);
    const one = hook.result.current.saveUpdate({ sessionNotes: 'one' });
    const two = hook.result.current.saveUpdate({ sessionNotes: 'two' });
    await new Promise((r) => setTimeout(r, 10));
    release();
    await act(() => Promise.all([one, two]));
    expect(log).toEqual([`update_session:${A}`, `update_session:${A}`]);
    expect((await store.sessions.get(A))?.sessionNotes).toBe('two');
  });

  it('an entry patch replaces only that entry, clears its draft flag and keeps a concurrent write', async () => {
    const { runtime, memory } = backend();
    const store = await storageWith(runtime);
    const entries = [
      { id: 'e1', elapsed: 5, behaviors: ['Out of seat'], antecedent: { tags: [], text: 'asked' }, consequence: { tags: [], text: '' }, _isDraft: true },
      { id: 'e2', elapsed: 9, behaviors: ['Out of seat'], antecedent: { tags: [], text: '' }, consequence: { tags: [], text: 'ignored' } },
    ];
    await memory.storage.sessions.save({ ...recording(), id: A, method: 'ABC', data: [], abcEntries: entries });
    const hook = await mount(null, { openedFromHistory: true, storedSessionId: A, studentId: 's1' }, { sessions: store.sessions, clearSlot: async () => undefined, runtime });
    const notes = hook.result.current.saveUpdate({ sessionNotes: 'kept' });
    const patch = hook.result.current.saveEntryPatch({ ...entries[0], antecedent: { tags: [], text: 'asked twice' } });
    await act(() => Promise.all([notes, patch]));
    const stored = (await store.sessions.get(A)) as Row;
    const saved = stored.abcEntries as Row[];
    expect(saved.map((e) => e.id)).toEqual(['e1', 'e2']);
    expect(saved[0]).toMatchObject({ antecedent: { text: 'asked twice' }, _isDraft: false });
    expect(saved[1]).toMatchObject({ consequence: { text: 'ignored' } });
    expect(stored.sessionNotes).toBe('kept');
    expect(hook.result.current.saveError).toBe(false);
  });

  it('an ABC entry patch works on the stored entry and writes nothing when it changes nothing', async () => {
    const { runtime, memory, log } = backend();
    const store = await storageWith(runtime);
    const entries = [{ id: 'e1', elapsed: 5, behaviors: ['Out of seat'], antecedent: { tags: ['Told no'], text: 'asked' }, consequence: { tags: [], text: '' } }];
    await memory.storage.sessions.save({ ...recording(), id: A, method: 'ABC', data: [], abcEntries: entries });
    const hook = await mount(null, { openedFromHistory: true, storedSessionId: A, studentId: 's1' }, { sessions: store.sessions, clearSlot: async () => undefined, runtime });
    // Meanwhile the stored entry gained a consequence tag that the screen never saw.
    await memory.storage.sessions.update(A, { abcEntries: [{ ...entries[0], consequence: { tags: ['Help given'], text: '' } }] });
    log.length = 0;
    const retime = (entry: Row) => (entry.elapsed === 12 ? null : { ...entry, elapsed: 12, _timeEdited: true });
    expect(await act(() => hook.result.current.patchAbcEntry('e1', retime))).toBe(true);
    expect(await act(() => hook.result.current.patchAbcEntry('e1', retime))).toBe(false);
    expect(log).toEqual([`update_session:${A}`]);
    const saved = ((await store.sessions.get(A)) as Row).abcEntries as Row[];
    expect(saved[0]).toMatchObject({ elapsed: 12, _timeEdited: true, consequence: { tags: ['Help given'] } });
  });

  it('an entry patch for an entry that is not stored fails and flags the screen', async () => {
    const { runtime, memory } = backend();
    const store = await storageWith(runtime);
    await memory.storage.sessions.save({ ...recording(), id: A, method: 'ABC', data: [], abcEntries: [] });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const hook = await mount(null, { openedFromHistory: true, storedSessionId: A, studentId: 's1' }, { sessions: store.sessions, clearSlot: async () => undefined, runtime });
    await act(() => hook.result.current.saveEntryPatch({ id: 'gone' }));
    expect(errors).toHaveBeenCalledWith('Failed to patch entry:', expect.anything());
    expect(hook.result.current.saveError).toBe(true);
  });

  it('reads the stored row after earlier writes, and loads another stored session', async () => {
    const { runtime, memory } = backend();
    const store = await storageWith(runtime);
    await memory.storage.sessions.save({ ...recording(), id: A });
    const loaded = vi.fn();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const hook = await mount(null, { openedFromHistory: true, storedSessionId: A, studentId: 's1', onLoaded: loaded }, { sessions: store.sessions, clearSlot: async () => undefined, runtime });
    void hook.result.current.saveUpdate({ sessionNotes: 'before the read' });
    const row = await act(() => hook.result.current.readSavedRow());
    expect(row?.sessionNotes).toBe('before the read');

    const again = await act(() => hook.result.current.loadSavedSession(A));
    expect(again?.id).toBe(A);
    expect(loaded).toHaveBeenCalledWith(expect.objectContaining({ id: A }));
    expect(await act(() => hook.result.current.loadSavedSession('missing'))).toBeNull();
    expect(errors).toHaveBeenCalledWith('Failed to load saved session:', expect.anything());
    expect(hook.result.current.saveError).toBe(true);
  });
});
