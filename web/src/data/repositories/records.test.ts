// The session, indirect ABC and interview repositories driven against the
// in-memory backend, as a plain browser runs them.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { handleInMemoryCommand } from '../inMemoryBackend';
import type { StorageRuntime } from '../runtime';
import { createStorage } from '../storage';
import { memoryStorage } from '../testing/memoryStorage';

type Repo = ReturnType<typeof createStorage>['indirectAbc'];

function inMemory(demo = false) {
  const calls: string[] = [];
  const runtime: StorageRuntime = {
    callInvoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
      calls.push(command);
      return (await handleInMemoryCommand(command, { isDemo: demo, ...args })) as T;
    },
    getIsDemo: () => demo,
  };
  return { storage: createStorage(runtime), calls };
}

beforeEach(() => localStorage.clear());

describe('indirect ABC repository', () => {
  test('rounds and incidents are written, merged and counted', async () => {
    const { storage } = inMemory();
    const round = await storage.indirectAbc.createSession({ studentId: 'st1', authorName: 'Ms T', enteredAt: '2024-03-01' });
    for (const [setting, date] of [
      ['recess', '2024-03-02'],
      ['recess', '2024-03-03'],
      ['', '2024-03-01'],
    ]) {
      await storage.indirectAbc.createEntry({ sessionId: round, studentId: 'st1', setting, incidentDate: date, behaviorIds: ['b1'] });
    }
    await storage.indirectAbc.setRoundStatus(round, 'finished');
    await storage.indirectAbc.updateSession(round, { summaryStops: 'a break' });
    const stored = (await storage.indirectAbc.getSession(round)) as Record<string, unknown>;
    expect(stored).toMatchObject({ authorName: 'Ms T', roundStatus: 'finished', summaryStops: 'a break' });

    const [counts] = (await storage.indirectAbc.listSessionCountsForStudent('st1')) as Record<string, unknown>[];
    expect(counts).toEqual({ sessionId: round, count: 3, dateMin: '2024-03-01', dateMax: '2024-03-03', topSettingKey: 'recess' });

    const entries = (await storage.indirectAbc.listEntriesForSession(round)) as { id: string; updatedAt: string }[];
    expect(entries).toHaveLength(3);
    await storage.indirectAbc.updateEntry(entries[0].id, { severity: 'high', updatedAt: '1999-01-01' });
    const changed = (await storage.indirectAbc.getEntry(entries[0].id)) as Record<string, unknown>;
    expect(changed.severity).toBe('high');
    expect(changed.updatedAt).not.toBe('1999-01-01');

    await storage.indirectAbc.deleteSession(round);
    expect(await storage.indirectAbc.listEntriesForStudent('st1')).toEqual([]);
  });

  test.each([
    ['createEntry with no behaviours', (s: ReturnType<typeof createStorage>) => s.indirectAbc.createEntry({ behaviorIds: [] }), 'createEntry: behaviorIds must be non-empty'],
    ['updateEntry clearing behaviours', (s: ReturnType<typeof createStorage>) => s.indirectAbc.updateEntry('e1', { behaviorIds: [] }), 'updateEntry: behaviorIds must be non-empty when provided'],
    ['setRoundStatus of no round', (s: ReturnType<typeof createStorage>) => s.indirectAbc.setRoundStatus('none', 'finished'), 'setRoundStatus: no session none'],
  ])('%s is refused', async (_name, run, message) => {
    await expect(run(inMemory().storage)).rejects.toThrow(message);
  });

  test('demo mode writes nothing unless seeding, but still clears a student', async () => {
    const { storage, calls } = inMemory(true);
    const id = await storage.indirectAbc.createSession({ id: 'r1', studentId: 'st1' });
    expect(id).toBe('r1');
    await storage.indirectAbc.setRoundStatus('r1', 'finished');
    expect(calls).toEqual([]);
    await storage.indirectAbc.createSession({ id: 'r2', studentId: 'st1' }, { seed: true });
    expect(await storage.indirectAbc.listSessionsForStudent('st1')).toHaveLength(1);
    await storage.indirectAbc.deleteSessionsForStudent('st1');
    expect(await storage.indirectAbc.listSessionsForStudent('st1')).toEqual([]);
  });
});

describe('indirect ABC round writes made together', () => {
  // The in-memory backend answers at once; a pause before every read and
  // write lets two changes of one round interleave as they can on a real page.
  const paused = ['get_indirect_abc_session', 'update_indirect_abc_session', 'create_indirect_abc_entry'];

  test.each([
    ['a status change and a snapshot addition', (r: Repo, id: string) => r.setRoundStatus(id, 'finished'), (r: Repo, id: string) => r.changeSession(id, (s) => ({ ...s, formSnapshot: { added: [{ id: 'gym' }] } })), { roundStatus: 'finished', formSnapshot: { added: [{ id: 'gym' }] } }],
    ['a status change and a patch', (r: Repo, id: string) => r.setRoundStatus(id, 'finished'), (r: Repo, id: string) => r.updateSession(id, { sourceDocument: 'Week 2 sheet' }), { roundStatus: 'finished', sourceDocument: 'Week 2 sheet' }],
    ['two patches', (r: Repo, id: string) => r.updateSession(id, { dateRangeEnd: '2025-10-10' }), (r: Repo, id: string) => r.updateSession(id, { sourceDocument: 'Week 2 sheet' }), { dateRangeEnd: '2025-10-10', sourceDocument: 'Week 2 sheet' }],
  ])('%s both persist', async (_name, first, second, expected) => {
    const { storage } = memoryStorage(false, paused);
    const id = await storage.indirectAbc.createSession({ studentId: 'st1', authorName: 'Ms T', enteredAt: '2025-10-06', roundStatus: null, formSnapshot: null });
    await Promise.all([first(storage.indirectAbc, id), second(storage.indirectAbc, id)]);
    expect(await storage.indirectAbc.getSession(id)).toMatchObject({ authorName: 'Ms T', ...expected });
  });

  test('an incident saved together with finishing its round: both are stored', async () => {
    const { storage } = memoryStorage(false, paused);
    const id = await storage.indirectAbc.createSession({ studentId: 'st1', authorName: 'Ms T', enteredAt: '2025-10-06', roundStatus: 'entering' });
    await Promise.all([
      storage.indirectAbc.createEntry({ sessionId: id, studentId: 'st1', incidentDate: '2025-10-07', setting: '', antecedentCategories: [], consequenceCategories: [], behavior: 'x', behaviorIds: ['b1'] }),
      storage.indirectAbc.setRoundStatus(id, 'finished'),
      storage.indirectAbc.changeSession(id, (s) => ({ ...s, sourceDocument: 'sheet' })),
    ]);
    expect(await storage.indirectAbc.getSession(id)).toMatchObject({ roundStatus: 'finished', sourceDocument: 'sheet' });
    expect(await storage.indirectAbc.listEntriesForSession(id)).toHaveLength(1);
  });
});

describe('interview repository', () => {
  test('create fills the defaults and a patch keeps the other members', async () => {
    const { storage } = inMemory();
    const id = await storage.interviews.create({ studentId: 'st1', audioPath: '/a/interview_x.wav' });
    await storage.interviews.update(id, { status: 'transcribed', segments: [{ text: 'hello' }] });
    const stored = (await storage.interviews.get(id)) as Record<string, unknown>;
    expect(stored).toMatchObject({ studentId: 'st1', audioPath: '/a/interview_x.wav', status: 'transcribed', proseRaw: null });
    expect(stored.segments).toEqual([{ text: 'hello' }]);
    expect('direction' in stored).toBe(false);

    await storage.interviews.update('none', { status: 'x' });
    expect(await storage.interviews.get('none')).toBeNull();
    await storage.interviews.deleteForStudent('st1');
    expect(await storage.interviews.listForStudent('st1')).toEqual([]);
  });
});

describe('session repository', () => {
  test('save, read back, update, archive and delete', async () => {
    const { storage } = inMemory();
    const id = await storage.sessions.save({ studentId: 'st1', date: '2024-03-01', method: 'ABC', abcEntries: null });
    const read = await storage.sessions.get(id);
    expect(read?.abcEntries).toEqual([]);
    await storage.sessions.update(id, { phase: 'Baseline' });
    expect((await storage.sessions.get(id))?.phase).toBe('Baseline');
    expect(await storage.sessions.studentSummaries()).toEqual([
      { studentId: 'st1', count: 1, lastDate: '2024-03-01', lastMethod: 'ABC', lastSessionId: id, lastCreatedAt: read?.createdAt, methods: ['ABC'] },
    ]);
    await storage.sessions.archive(id);
    expect(await storage.sessions.list()).toEqual([]);
    expect(await storage.sessions.studentSummaries()).toEqual([]);
    expect((await storage.sessions.listArchived('st1')).map((s) => s.id)).toEqual([id]);
    await storage.sessions.unarchive(id);
    await storage.sessions.delete(id);
    expect(await storage.sessions.get(id)).toBeNull();
  });
});

describe('frequency sessions read back with their count matrix', () => {
  const events = [
    { id: 'e1', behaviorIndex: 0, behaviorName: 'Out of seat', elapsed: 3, subject: 'target', timestamp: '2024-03-01T09:00:03Z', source: 'keyboard' },
    { id: 'e2', behaviorIndex: 1, behaviorName: 'Calling out', elapsed: 14, subject: 'target', timestamp: '2024-03-01T09:00:14Z', source: 'companion' },
    { id: 'e3', behaviorIndex: 0, behaviorName: 'Out of seat', elapsed: 15, subject: 'target', timestamp: '2024-03-01T09:00:15Z', source: 'keyboard' },
    { id: 'e4', behaviorIndex: 0, behaviorName: 'Out of seat', elapsed: 20, subject: 'peer', timestamp: '2024-03-01T09:00:20Z', source: 'keyboard' },
    { id: 'e5', behaviorIndex: 1, behaviorName: 'Calling out', elapsed: 40, subject: 'target', timestamp: '2024-03-01T09:00:40Z', source: 'keyboard' },
  ];
  // As the completion view saves it: the events are the record, the matrix empty.
  const recorded = {
    studentId: 'st1',
    date: '2024-03-01T09:00:00Z',
    method: 'FREQUENCY',
    behaviors: [{ name: 'Out of seat' }, 'Calling out'],
    frequencyEvents: events,
    data: [],
    peerData: null,
    intervalSec: null,
    observationDuration: 40.6,
    duration: 52,
    peerEnabled: true,
  };
  const targetRows = [
    [1, 1],
    [1, 0],
    [0, 1],
  ];
  const peerRows = [
    [0, 0],
    [1, 0],
    [0, 0],
  ];

  test('every read derives the matrix in 15-second rows over the observed seconds', async () => {
    const { storage } = inMemory();
    const id = await storage.sessions.save(recorded);
    // What is stored keeps the empty matrix: derivation happens on the way out only.
    expect(((await handleInMemoryCommand('get_session', { id })) as Record<string, unknown>).data).toEqual([]);

    const read = await storage.sessions.get(id);
    expect(read?.data).toEqual(targetRows);
    expect(read?.peerData).toEqual(peerRows);
    for (const list of [await storage.sessions.list(), (await storage.students.sessions('st1')) as Record<string, unknown>[]]) {
      expect(list.map((s) => [s.data, s.peerData])).toEqual([[targetRows, peerRows]]);
    }
    await storage.sessions.archive(id);
    expect((await storage.sessions.listArchived('st1'))[0].data).toEqual(targetRows);
  });

  test('an imported session is stored by its events and read back with its matrix', async () => {
    const { storage } = inMemory();
    await storage.sessions.importRecord({ ...recorded, id: 'imp', data: [[9, 9]], peerData: [[9, 9]] });
    const stored = (await handleInMemoryCommand('get_session', { id: 'imp' })) as Record<string, unknown>;
    expect([stored.data, stored.peerData]).toEqual([[], null]);
    expect(await storage.sessions.get('imp')).toMatchObject({ data: targetRows, peerData: peerRows });
  });

  test.each([
    ['an observation of exactly 0 s has no rows', { observationDuration: 0 }, [], peerRows.slice(0, 0)],
    ['without peer counting the peer matrix is null', { peerEnabled: false, peerData: [[4]] }, targetRows, null],
    ['a recorded interval length sets the rows', { intervalSec: 20 }, [[2, 1], [0, 0], [0, 1]], [[0, 0], [1, 0], [0, 0]]],
    // The last event marks the window's end, and an event at the end lies outside it.
    ['without times the last event closes the window', { observationDuration: null, duration: null }, [[1, 1], [1, 0], [0, 0]], peerRows],
    ['an alias-free stored method of another kind is left alone', { method: 'PARTIAL_INTERVAL', data: [[true]] }, [[true]], null],
  ])('%s', async (_name, change, data, peerData) => {
    const { storage } = inMemory();
    const id = await storage.sessions.save({ ...recorded, ...change });
    expect(await storage.sessions.get(id)).toMatchObject({ data, peerData });
  });

  test('a FREQUENCY session without an event list keeps its stored matrix', async () => {
    const { storage } = inMemory();
    const id = await storage.sessions.save({ ...recorded, frequencyEvents: null, data: [[2, 0]] });
    expect((await storage.sessions.get(id))?.data).toEqual([[2, 0]]);
  });

  test('a matrix too large to build is logged, and the session is still read as stored', async () => {
    const { storage } = inMemory();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      const behaviors = Array.from({ length: 200 }, (_v, i) => `B${i}`);
      await storage.sessions.save({ ...recorded, id: 'huge', date: '2024-03-02', behaviors, intervalSec: 1, observationDuration: 3600, duration: 3600 });
      const small = await storage.sessions.save({ ...recorded, date: '2024-03-01' });
      const list = await storage.sessions.list();
      expect(list.map((s) => s.id)).toEqual(['huge', small]);
      expect(list[0]).toMatchObject({ data: [], peerData: null, observationEntries: [] });
      expect(list[1].data).toEqual(targetRows);
      expect(errors).toHaveBeenCalledWith('[frequency/hydrate] cannot derive matrix for session huge', expect.any(Error));
    } finally {
      errors.mockRestore();
    }
  });
});
