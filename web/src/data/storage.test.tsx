import { act, cleanup, render } from '@testing-library/react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { invalidateAllCaches, invalidateCache, loadCached, subscribeCache, useCacheInvalidation, useCachedQuery } from './dataCache';
import { createStorage } from './storage';
import type { StorageRuntime } from './runtime';

type Call = { command: string; args: Record<string, unknown> };

/** A runtime whose native side is a table of answers; every call is recorded. */
function recordingRuntime(answer: (command: string, args: Record<string, unknown>) => unknown = () => null) {
  const calls: Call[] = [];
  let demo = false;
  const runtime: StorageRuntime = {
    callInvoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
      calls.push({ command, args });
      return (await answer(command, args)) as T;
    },
    getIsDemo: () => demo,
  };
  return { runtime, calls, setDemo: (value: boolean) => (demo = value) };
}

beforeEach(() => invalidateAllCaches());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('sessions.update sends only what changed', () => {
  const stored = {
    id: 's1',
    studentId: 'st1',
    notes: 'old',
    date: '2026-01-02',
    observationEntries: [{ t: 1 }],
    narrativeEntries: '[{"n":1}]',
    logEntries: [],
    sessionDigest: 'd',
    sessionDigestKey: 'k',
  };

  test.each([
    ['a plain member', { date: '2026-02-03' }, ['date']],
    ['notes bring the three entry lists', { notes: 'new' }, ['notes', 'observationEntries', 'narrativeEntries', 'logEntries']],
    ['a digest clears its key', { sessionDigest: 'e' }, ['sessionDigest', 'sessionDigestKey']],
    ['a digest with its key keeps the key', { sessionDigest: 'e', sessionDigestKey: 'k2' }, ['sessionDigest', 'sessionDigestKey']],
    ['the id never travels', { id: 'other', date: 'x' }, ['date']],
  ])('%s', async (_label, changes, keys) => {
    const { runtime, calls, setDemo } = recordingRuntime((command) => (command === 'get_session' ? stored : null));
    setDemo(true);
    await createStorage(runtime).sessions.update('s1', changes);
    const update = calls.find((call) => call.command === 'update_session')!;
    expect(update.args.id).toBe('s1');
    expect(update.args.isDemo).toBe(true);
    expect(Object.keys(update.args.updates as object).sort()).toEqual([...keys].sort());
    if ('sessionDigest' in changes && !('sessionDigestKey' in changes)) {
      expect((update.args.updates as Record<string, unknown>).sessionDigestKey).toBeNull();
    }
  });

  test('the entry lists are rebuilt by role from the stored observation entries', async () => {
    const { runtime, calls } = recordingRuntime((command) => (command === 'get_session' ? stored : null));
    await createStorage(runtime).sessions.update('s1', { notes: 'new' });
    const updates = calls.at(-1)!.args.updates as Record<string, unknown>;
    // The stored entry has no role, so it stays only among the observation entries.
    expect(updates.observationEntries).toEqual([{ t: 1, tags: [] }]);
    expect(updates.narrativeEntries).toEqual([]);
    expect(updates.logEntries).toEqual([]);
  });

  test('a missing session sends no update', async () => {
    const { runtime, calls } = recordingRuntime();
    await createStorage(runtime).sessions.update('gone', { notes: 'x' });
    expect(calls.map((call) => call.command)).toEqual(['get_session']);
  });
});

describe('the demo write guard', () => {
  test.each([
    ['demo on: nothing is sent', true, {}, null],
    ['demo on with seed: sent to the demo database', true, { seed: true }, true],
    ['demo on, live chosen: sent to the live database', true, { isDemo: false }, false],
    ['demo off: sent to the live database', false, {}, false],
    ['demo off, demo chosen without seed: nothing is sent', false, { isDemo: true }, null],
  ])('%s', async (_label, demo, options, sentTo) => {
    const { runtime, calls, setDemo } = recordingRuntime();
    setDemo(demo);
    const id = await createStorage(runtime).sessions.save({ studentId: 'st1' }, options);
    expect(id).toMatch(/^[0-9a-f-]{36}$/);
    const create = calls.find((call) => call.command === 'create_session');
    if (sentTo === null) expect(create).toBeUndefined();
    else expect(create?.args).toMatchObject({ id, studentId: 'st1', isDemo: sentTo });
  });

  test('an indirect ABC entry without behaviours fails before anything is sent, in demo mode too', async () => {
    const { runtime, calls, setDemo } = recordingRuntime();
    setDemo(true);
    await expect(createStorage(runtime).indirectAbc.createEntry({ behaviorIds: [] })).rejects.toThrow(
      'createEntry: behaviorIds must be non-empty',
    );
    expect(calls).toEqual([]);
  });
});

describe('repository arguments', () => {
  test('a group without order sends order null', async () => {
    const { runtime, calls } = recordingRuntime();
    await createStorage(runtime).groups.save({ name: 'Room 4' });
    expect(calls[0].args).toMatchObject({ name: 'Room 4', order: null, isDemo: false });
  });

  test('the live adapter reads the live database while demo mode is on', async () => {
    const { runtime, calls, setDemo } = recordingRuntime();
    setDemo(true);
    const storage = createStorage(runtime);
    await storage.realAdapter.get('settings:appZoom');
    await storage.get('prefs:theme');
    expect(calls.map((call) => call.args.isDemo)).toEqual([false, true]);
  });

  test('a checked-out record is found in the demo database while demo mode is off', async () => {
    const { runtime } = recordingRuntime((command, args) => (args.isDemo ? { token: 't' } : null));
    await expect(createStorage(runtime).checkedOutObservations.getByToken('t')).resolves.toEqual({
      record: { token: 't' },
      isDemo: true,
    });
  });

  test('the schema version falls back to 1 when the shell interface is unusable', async () => {
    window.__CORVANE_SHELL__ = { listen: async () => () => {} } as never;
    vi.resetModules();
    const { createStorage: fresh } = await import('./storage');
    await expect(fresh(recordingRuntime().runtime).metadata.schemaVersion()).resolves.toBe(1);
    delete window.__CORVANE_SHELL__;
  });

  test('deleting audit entries with two failures keeps the others and names the two', async () => {
    const entries = ['a', 'b', 'c', 'd', 'e'].map((id) => ({ key: `refine-audit-log:${id}`, value: { id, timestamp: id } }));
    const { runtime, calls } = recordingRuntime((command, args) => {
      if (command === 'list_settings') return entries;
      if (command === 'delete_setting' && ['refine-audit-log:b', 'refine-audit-log:d'].includes(args.key as string)) {
        throw new Error('locked');
      }
      return null;
    });
    await expect(createStorage(runtime).refineAuditLog.deleteAll()).rejects.toThrow(
      'refineAuditLog: failed to delete 2 entries (b, d)',
    );
    expect(calls.filter((call) => call.command === 'delete_setting')).toHaveLength(5);
  });
});

describe('the data cache', () => {
  test('two components asking for students at once make one call', async () => {
    const { runtime, calls } = recordingRuntime((command) => (command === 'list_students' ? [{ id: 'st1', name: 'Ada' }] : null));
    const storage = createStorage(runtime);
    function Roster() {
      const students = useCachedQuery('students', () => storage.students.list()) as { name: string }[] | undefined;
      return <p>{students ? students.map((s) => s.name).join(',') : 'loading'}</p>;
    }
    const view = render(
      <>
        <Roster />
        <Roster />
      </>,
    );
    await act(async () => {});
    expect(view.container.textContent).toBe('AdaAda');
    expect(calls.filter((call) => call.command === 'list_students')).toHaveLength(1);
  });

  test.each([
    ['students.save', (s: ReturnType<typeof createStorage>) => s.students.save({ name: 'x' }), ['students', 'archivedStudents']],
    ['groups.delete', (s: ReturnType<typeof createStorage>) => s.groups.delete('g'), ['groups', 'students']],
    ['students.archive', (s: ReturnType<typeof createStorage>) => s.students.archive('x'), ['students', 'archivedStudents', 'sessions', 'sessionSummaries']],
    ['sessions.importRecord', (s: ReturnType<typeof createStorage>) => s.sessions.importRecord({ id: 's1' } as never), ['sessions', 'sessionSummaries']],
    // A records import brings students the roster shows at once.
    ['students.importRecord', (s: ReturnType<typeof createStorage>) => s.students.importRecord({ id: 'st-1', name: 'Ada' }), ['students', 'archivedStudents']],
    ['rooms.create', (s: ReturnType<typeof createStorage>) => s.rooms.create({}), []],
  ])('%s notifies exactly its keys', async (_label, write, keys) => {
    const { runtime } = recordingRuntime();
    const notified: string[] = [];
    const all = ['students', 'archivedStudents', 'groups', 'sessions', 'sessionSummaries'] as const;
    const stops = all.map((key) => subscribeCache(key, () => notified.push(key)));
    await write(createStorage(runtime));
    stops.forEach((stop) => stop());
    expect(notified.sort()).toEqual([...keys].sort());
  });

  test('listeners of changes hear writes and mode switches, not a screen loading the records', async () => {
    const { runtime } = recordingRuntime(() => [{ id: 'a', name: 'Ana' }]);
    const storage = createStorage(runtime);
    const changes = vi.fn();
    function Listener() {
      useCacheInvalidation('students', changes);
      return null;
    }
    render(<Listener />);
    await loadCached('students', () => storage.students.list());
    expect(changes).not.toHaveBeenCalled();
    await storage.students.save({ name: 'Bo' });
    expect(changes).toHaveBeenCalledTimes(1);
    invalidateAllCaches();
    expect(changes).toHaveBeenCalledTimes(2);
  });

  test('the session summaries are read once for every screen and again after a session changes', async () => {
    const rows = [{ studentId: 'a', count: 1 }];
    const read = vi.fn(async () => rows);
    const loader = () => loadCached('sessionSummaries', read);
    invalidateAllCaches();
    await Promise.all([loader(), loader()]);
    await loader();
    expect(read).toHaveBeenCalledTimes(1);
    const { runtime } = recordingRuntime();
    await createStorage(runtime).sessions.archive('s1');
    await loader();
    expect(read).toHaveBeenCalledTimes(2);
  });

  test('a failed session update sends no notice', async () => {
    const { runtime } = recordingRuntime((command) => {
      if (command === 'get_session') return { id: 's1' };
      throw { code: 'Locked', message: 'busy' };
    });
    const notice = vi.fn();
    const stop = subscribeCache('sessions', notice);
    await expect(createStorage(runtime).sessions.update('s1', { date: 'x' })).rejects.toEqual({ code: 'Locked', message: 'busy' });
    stop();
    expect(notice).not.toHaveBeenCalled();
  });

  test('a roster load under way when the mode switches is repeated against the new database', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const { runtime, calls, setDemo } = recordingRuntime(async (_command, args) => {
      if (!args.isDemo) await gate;
      return [{ name: args.isDemo ? 'Demo student' : 'Live student' }];
    });
    const storage = createStorage(runtime);
    const loading = loadCached('students', () => storage.students.list());
    setDemo(true);
    invalidateAllCaches();
    release();
    await expect(loading).resolves.toEqual([{ name: 'Demo student' }]);
    expect(calls.map((call) => call.args.isDemo)).toEqual([false, true]);
  });
});

describe('settings-backed families', () => {
  test('counters sort by label with unlabelled first; archived ones are not active', async () => {
    const rows = [
      { key: 'custom-counters:b', value: { key: 'b', label: 'Blurts' } },
      { key: 'custom-counters:n', value: { key: 'n' } },
      { key: 'custom-counters:a', value: { key: 'a', label: 'Asks', archived_at: '2026-01-01' } },
      { key: 'custom-counters:e', value: '' },
    ];
    const { runtime } = recordingRuntime((command) => (command === 'list_settings' ? rows : null));
    const counters = createStorage(runtime).customCounters;
    expect((await counters.list()).map((c) => c.key)).toEqual(['n', 'a', 'b']);
    expect((await counters.listActive()).map((c) => c.key)).toEqual(['n', 'b']);
  });

  test("a room's drafts come newest first and finished records are kept apart", async () => {
    const rows = [
      { key: 'consultation-sessions:1', value: { id: '1', roomId: 'r', _draft: true, createdAt: '2026-01-01' } },
      { key: 'consultation-sessions:2', value: { id: '2', roomId: 'r', _draft: true, createdAt: '2026-03-01' } },
      { key: 'consultation-sessions:3', value: { id: '3', roomId: 'r', date: '2026-02-01' } },
      { key: 'consultation-sessions:4', value: { id: '4', roomId: 'other', _draft: true, createdAt: '2026-04-01' } },
    ];
    const { runtime } = recordingRuntime((command) => (command === 'list_settings' ? rows : null));
    const records = createStorage(runtime).consultationSessions;
    expect((await records.getDraftForRoom('r'))?.id).toBe('2');
    expect((await records.listForRoom('r')).map((r) => r.id)).toEqual(['3']);
  });
});

test('a failing cached query logs, stays empty and loads again on the next notice', async () => {
  const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  let fail = true;
  const loader = vi.fn(async () => {
    if (fail) throw new Error('Command list_groups not found');
    return ['g'];
  });
  function Groups() {
    const groups = useCachedQuery('groups', loader);
    return <p>{groups ? groups.join(',') : 'none'}</p>;
  }
  const view = render(<Groups />);
  await act(async () => {});
  expect(view.container.textContent).toBe('none');
  expect(consoleError).toHaveBeenCalledWith('[dataCache] query failed for groups:', expect.any(Error));
  view.rerender(<Groups />);
  await act(async () => {});
  expect(loader).toHaveBeenCalledTimes(1);
  fail = false;
  await act(async () => invalidateCache('groups'));
  expect(view.container.textContent).toBe('g');
});

describe('a read begun ahead of the screen', () => {
  test('one that fails is read again by the screen, whose own failure is the one reported', async () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    let rejectAhead!: (error: Error) => void;
    const ahead = loadCached('groups', () => new Promise<string[]>((_, reject) => (rejectAhead = reject)));
    ahead.catch(() => undefined);
    const own = vi.fn(async () => ['own read']);
    function Groups() {
      const groups = useCachedQuery('groups', own);
      return <p>{groups ? groups.join(',') : 'none'}</p>;
    }
    const view = render(<Groups />);
    await act(async () => {});
    expect(own).not.toHaveBeenCalled();
    await act(async () => rejectAhead(new Error('not yet')));
    expect(own).toHaveBeenCalledTimes(1);
    expect(view.container.textContent).toBe('own read');
    expect(consoleError).not.toHaveBeenCalled();
  });

  test('one that ends between the screen’s render and its effects is shown', async () => {
    let resolveAhead!: (rows: string[]) => void;
    void loadCached('groups', () => new Promise<string[]>((resolve) => (resolveAhead = resolve)));
    const own = vi.fn(async () => ['own read']);
    function Groups() {
      const groups = useCachedQuery('groups', own);
      return <p>{groups ? groups.join(',') : 'none'}</p>;
    }
    // The read ends while the screen renders; outside act the effects run
    // later, as in the page, so its notice goes out before anyone listens.
    function Ender() {
      resolveAhead(['ahead']);
      return null;
    }
    const actEnvironment = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    const host = document.createElement('div');
    const root = createRoot(host);
    try {
      root.render(
        <>
          <Groups />
          <Ender />
        </>,
      );
      await vi.waitFor(() => expect(host.textContent).toBe('ahead'));
      expect(own).not.toHaveBeenCalled();
    } finally {
      root.unmount();
      (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = actEnvironment;
    }
  });
});
