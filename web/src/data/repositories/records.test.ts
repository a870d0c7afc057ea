// The session, indirect ABC and interview repositories driven against the
// in-memory backend, as a plain browser runs them.
import { beforeEach, describe, expect, test } from 'vitest';
import { handleInMemoryCommand } from '../inMemoryBackend';
import type { StorageRuntime } from '../runtime';
import { createStorage } from '../storage';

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
      { studentId: 'st1', count: 1, lastDate: '2024-03-01', lastMethod: 'ABC', methods: ['ABC'] },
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
