// Teacher logs: the derived state, the transitions run against the real
// repository over the in-memory backend, and the shared wording.
import { beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { memoryStorage } from '../../data/testing/memoryStorage';
import {
  authorRoleWord,
  createTeacherLogLoader,
  deriveTeacherLogState,
  discardLogMessage,
  discardTeacherLog,
  finishTeacherLog,
  formatLogDateRange,
  incidentCountText,
  listedLogDateRange,
  loadTeacherLogs,
  markNoneReported,
  noneReportedMessage,
  reopenForIncidents,
  TEACHER_LOGS_LOAD_FAILED,
  TeacherLogTransitionError,
  type TeacherLogList,
} from './teacherLogs';

beforeEach(() => localStorage.clear());

beforeAll(() => {
  (globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'America/New_York';
});

describe('derived state', () => {
  test.each([
    [null, 0, 'out'],
    [null, 1, 'entering'],
    ['entering', 0, 'entering'],
    ['finished', 0, 'entering'],
    ['finished', 3, 'finished'],
    ['none_reported', 0, 'none_reported'],
    ['none_reported', 2, 'none_reported'],
    ['garbled', 0, 'out'],
    ['garbled', 2, 'entering'],
  ])('status %s with %i incidents is %s', (roundStatus, count, state) => {
    expect(deriveTeacherLogState({ roundStatus }, count)).toBe(state);
  });
});

async function storedLog() {
  const { storage } = memoryStorage();
  const id = await storage.indirectAbc.createSession({
    studentId: 'st1',
    authorName: 'Ms T',
    authorRole: '',
    sourceForm: 'corvane-form',
    enteredBy: 'self',
    enteredAt: '2025-10-06T15:30:00.000Z',
    roundStatus: null,
  });
  const repo = storage.indirectAbc;
  const state = async () => {
    const { logs, counts } = await loadTeacherLogs(repo, 'st1', true);
    const log = logs.find((l) => l.id === id);
    return log ? deriveTeacherLogState(log, counts.get(id)?.count ?? 0) : 'gone';
  };
  const addIncident = () => repo.createEntry({ sessionId: id, studentId: 'st1', incidentDate: '2025-10-07', setting: '', antecedentCategories: [], consequenceCategories: [], behavior: 'x', behaviorIds: ['b1'] });
  return { storage, repo, id, state, addIncident };
}

describe('transitions', () => {
  test('a printed log is out, one incident makes it entering without a status write, finish makes it finished', async () => {
    const { repo, id, state, addIncident } = await storedLog();
    expect(await state()).toBe('out');
    await expect(finishTeacherLog(repo, id, 'out', 0)).rejects.toThrow(TeacherLogTransitionError);
    await addIncident();
    expect(await state()).toBe('entering');
    expect((await repo.getSession(id))?.roundStatus).toBeNull();
    await finishTeacherLog(repo, id, 'entering', 1);
    expect(await state()).toBe('finished');
    await reopenForIncidents(repo, id, 'finished');
    expect((await repo.getSession(id))?.roundStatus).toBe('entering');
  });

  test('a finished log whose incidents were all deleted shows as entering', async () => {
    const { repo, id, state, addIncident } = await storedLog();
    const entry = await addIncident();
    await finishTeacherLog(repo, id, 'entering', 1);
    await repo.deleteEntry(entry);
    expect(await state()).toBe('entering');
  });

  test('none reported is offered only while out and has no way back but discarding', async () => {
    const { repo, id, state, addIncident } = await storedLog();
    await markNoneReported(repo, id, 'out');
    expect(await state()).toBe('none_reported');
    await expect(reopenForIncidents(repo, id, 'none_reported')).rejects.toThrow(TeacherLogTransitionError);
    await expect(markNoneReported(repo, id, 'entering')).rejects.toThrow(TeacherLogTransitionError);
    await addIncident();
    await discardTeacherLog(repo, id);
    expect(await state()).toBe('gone');
    expect(await repo.listEntriesForStudent('st1')).toEqual([]);
  });

  test('with the switch off nothing is loaded and the stored logs stay', async () => {
    const { repo } = await storedLog();
    expect((await loadTeacherLogs(repo, 'st1', false)).logs).toEqual([]);
    expect(await repo.listSessionsForStudent('st1')).toHaveLength(1);
  });

  test('only the latest load is applied; a failed load empties the lists', async () => {
    const applied: [TeacherLogList, string | null][] = [];
    const load = createTeacherLogLoader((list, error) => applied.push([list, error]));
    let release: () => void = () => {};
    const slow = {
      listSessionsForStudent: () => new Promise<Record<string, unknown>[]>((resolve) => (release = () => resolve([{ id: 'old' }]))),
      listSessionCountsForStudent: async () => [],
    };
    const fast = { listSessionsForStudent: async () => [{ id: 'new' }], listSessionCountsForStudent: async () => [] };
    const first = load(slow, 'st1', true);
    await load(fast, 'st1', true);
    release();
    await first;
    expect(applied.map(([list]) => list.logs.map((l) => l.id))).toEqual([['new']]);
    await load(undefined, 'st1', true);
    expect(applied.at(-1)).toEqual([{ logs: [], counts: new Map() }, TEACHER_LOGS_LOAD_FAILED]);
  });
});

describe('wording', () => {
  test.each([
    ['2025-10-07', '2025-10-10', null, 'Oct 7 to 10'],
    ['2025-10-28', '2025-11-03', null, 'Oct 28 to Nov 3'],
    ['2025-10-07', '2025-10-07', null, 'Oct 7'],
    ['2024-12-30', '2025-01-02', null, 'Dec 30 to Jan 2'],
    ['2025-10-07T00:00:00Z', '2025-10-09T00:00:00.000Z', null, 'Oct 7 to 9'],
    ['2025-10-07', null, null, 'Oct 7'],
    ['', '2025-10-10', null, 'Oct 10'],
    [null, null, '2025-10-06T15:30:00.000Z', 'Oct 6'],
    [null, null, '2025-10-07T02:00:00.000Z', 'Oct 6'],
    ['not a date', null, null, ''],
    [null, null, null, ''],
  ])('%s – %s (fallback %s) reads %s', (start, end, fallback, text) => {
    expect(formatLogDateRange(start, end, fallback)).toBe(text);
  });

  test('a list fills an empty end from the incidents and falls back to when the log was stored', () => {
    const counts = { sessionId: 'l', count: 2, dateMin: '2025-10-08', dateMax: '2025-10-09', topSettingKey: null };
    expect(listedLogDateRange({ dateRangeStart: '2025-10-07', dateRangeEnd: '', enteredAt: '2025-10-01' }, counts)).toBe('Oct 7 to 9');
    expect(listedLogDateRange({ dateRangeStart: null, dateRangeEnd: null, enteredAt: '2025-10-01' }, null)).toBe('Oct 1');
  });

  test.each([
    [0, "The form is removed from Ada's FBA Workspace and Sessions. This can't be undone. If the paper comes back later, enter it as a new form."],
    [1, "The form and its 1 incident are deleted. This can't be undone."],
    [5, "The form and its 5 incidents are deleted. This can't be undone."],
  ])('discarding with %i incidents says so', (count, message) => {
    expect(discardLogMessage(count, '  Ada  Lovelace')).toBe(message);
  });

  test('counts, role words and the none-reported text', () => {
    expect([0, 1, 2].map(incidentCountText)).toEqual(['0 incidents', '1 incident', '2 incidents']);
    expect(authorRoleWord('general-ed')).toBe('General Ed');
    expect(authorRoleWord('specialist')).toBe('Specialist');
    expect(noneReportedMessage({ sourceForm: 'other' })).toBe('Use this when the teacher reports no incidents for these dates. The form counts as finished.');
    expect(noneReportedMessage({ sourceForm: 'corvane-form' })).toMatch(/counts as finished\. On forms printed from Corvane, look for the teacher's tick in the no-incidents box near Dates\.$/);
  });
});
