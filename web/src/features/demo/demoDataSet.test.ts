// The demo caseload written through the storage facade over the in-memory
// backend (real records in jsdom's local storage), bound to the demo database
// as demo mode binds it.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Row } from '../../data/runtime';
import { bindStorage, type Storage } from '../../data/storage';
import { memoryStorage } from '../../data/testing/memoryStorage';
import {
  CLASSROOM_COUNTS,
  CLASSROOM_ENGAGED,
  DEMO_CLASSROOM_ID,
  DEMO_ESCAPE_ABC_IDS,
  DEMO_ROOM_ID,
  DEMO_TEACHER_LOG_IDS,
  aroundSchoolDay,
  clearDemoData,
  otherWeekdays,
  schoolDayOf,
  seedDemoData,
  type SeededIds,
} from './demoDataSet';
import { ESCAPE_BEHAVIORS } from './demoFixtures';

const CASE_KEYS = ['case_0012', 'case_0070', 'case_0062', 'case_0229', 'case_0050'] as const;

/** The page-wide flag stays off: only the binding may send these writes to the demo database. */
function demoFacade(): Storage {
  return bindStorage(memoryStorage(false).storage, true);
}

const liveKeys = () => Object.keys(localStorage).filter((key) => key.startsWith('obs:'));

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

async function sessionsOf(storage: Storage, ids: SeededIds) {
  const all: Row[] = [];
  for (const id of Object.values(ids)) all.push(...((await storage.students.sessions(id)) as Row[]));
  return all;
}

describe('seeding the demo set', () => {
  test('writes six students, thirty sessions, a room with its observation, two teacher logs and six plans, none of it live', async () => {
    const storage = demoFacade();
    const ids = await seedDemoData(storage, { clear: true });

    expect(Object.keys(ids).sort()).toEqual(['heroEscapeId', ...CASE_KEYS].sort());
    expect(await storage.students.list({ includeArchived: true })).toHaveLength(6);
    const sessions = await storage.sessions.list({ includeArchived: true });
    expect(sessions).toHaveLength(30);

    const perStudent = Object.fromEntries(
      await Promise.all(Object.entries(ids).map(async ([key, id]) => [key, ((await storage.students.sessions(id)) as Row[]).length])),
    );
    expect(perStudent).toEqual({ heroEscapeId: 4, case_0012: 4, case_0070: 12, case_0062: 4, case_0229: 3, case_0050: 3 });

    const methods = new Map<string, number>();
    for (const s of sessions) methods.set(String(s.method), (methods.get(String(s.method)) ?? 0) + 1);
    expect(Object.fromEntries(methods)).toEqual({
      ABC: 4,
      PARTIAL_INTERVAL: 1,
      ANECDOTAL: 1,
      FREQUENCY: 4,
      MOMENTARY_TIME: 12,
      WHOLE_INTERVAL: 2,
      DURATION: 3,
      LATENCY: 3,
    });

    const events = sessions.flatMap((s) => (s.frequencyEvents as Row[] | null) ?? []);
    expect(events.filter((e) => e.subject === 'target')).toHaveLength(43);
    expect(events.filter((e) => e.subject === 'peer')).toHaveLength(5);

    expect((await storage.rooms.list()).map((r) => r.id)).toEqual([DEMO_ROOM_ID]);
    expect((await storage.consultationSessions.listForRoom(DEMO_ROOM_ID)).map((r) => r.id)).toEqual([DEMO_CLASSROOM_ID]);

    const logs = await storage.indirectAbc.listSessionsForStudent(ids.heroEscapeId);
    expect(logs.map((l) => [l.id, l.roundStatus ?? null]).sort()).toEqual([
      [DEMO_TEACHER_LOG_IDS.finished, 'finished'],
      [DEMO_TEACHER_LOG_IDS.out, null],
    ]);
    expect(await storage.indirectAbc.listEntriesForStudent(ids.heroEscapeId)).toHaveLength(5);
    expect(await storage.plannedObservations.listAll()).toHaveLength(6);

    expect(liveKeys()).toEqual([]);
  });

  test('every seeded record reads back through its repository', async () => {
    const storage = demoFacade();
    const ids = await seedDemoData(storage);

    const hero = await storage.students.get(ids.heroEscapeId);
    expect(hero).toMatchObject({ grade: '3', school: 'Demo Elementary', pronouns: 'he/him/his' });
    expect(hero?.interventions.map((i) => [i.phase, i.startDate, i.endDate, i.notes])).toEqual([['Baseline', '2025-10-01', null, 'No intervention in place.']]);

    // Leo's sessions pass from baseline to the token board: one intervention per phase.
    const leo = await storage.students.get(ids.case_0070);
    expect(leo?.interventions.map((i) => [i.phase, i.notes])).toEqual([
      ['Baseline', 'No intervention in place; baseline observation.'],
      ['Token board', 'Token board in place.'],
    ]);
    expect(leo?.interventions[0].startDate).toBe('2025-09-17');

    for (const listed of await sessionsOf(storage, ids)) {
      const read = await storage.sessions.get(String(listed.id));
      expect(read, `session ${String(listed.id)}`).toMatchObject({ id: listed.id, studentId: listed.studentId, method: listed.method, date: listed.date });
    }

    const first = (await storage.sessions.get(DEMO_ESCAPE_ABC_IDS[0])) as Row;
    expect(first.abcEntries).toHaveLength(6);
    expect(first.writeUpStatus).toBe('draft');
    expect(first.writeUpTemplateId).toBe('classroom-observation');
    expect(String(first.writeUpPlainText).split('\n\n')).toHaveLength(4);
    expect(JSON.parse(String(first.writeUpDraft)).content).toHaveLength(4);
    const second = (await storage.sessions.get(DEMO_ESCAPE_ABC_IDS[1])) as Row;
    expect((second.abcEntries as Row[]).filter((e) => (e.behaviors as string[]).length === 2)).toHaveLength(2);

    const escape = (await storage.students.sessions(ids.heroEscapeId)) as Row[];
    const interval = escape.find((s) => s.method === 'PARTIAL_INTERVAL')!;
    expect(interval.data).toHaveLength(60);
    expect(JSON.parse(String(interval.writeUpTitle))).toEqual({ mode: 'custom', text: 'Baseline probe, reading' });
    const narrative = escape.find((s) => s.method === 'ANECDOTAL')!;
    expect((narrative.narrativeEntries as Row[]).map((e) => e.id)).toEqual(Array.from({ length: 12 }, (_, i) => `demo-narr-${i + 1}`));

    const room = await storage.rooms.get(DEMO_ROOM_ID);
    expect(room).toMatchObject({ label: 'Room 14', gradeLevel: '3', school: 'Demo Elementary', classSize: 22 });
    const observation = (await storage.consultationSessions.get(DEMO_CLASSROOM_ID)) as Row;
    const counted = (observation.events as Row[]).reduce<Record<string, number>>((acc, e) => ({ ...acc, [String(e.counterKey)]: (acc[String(e.counterKey)] ?? 0) + 1 }), {});
    expect(counted).toEqual(CLASSROOM_COUNTS);
    const times = (observation.events as Row[]).map((e) => e.t as number);
    expect(times).toEqual([...times].sort((a, b) => a - b));
    expect((observation.sweeps as Row[]).map((s) => [s.scheduledT, s.recordedT, s.engaged])).toEqual(
      CLASSROOM_ENGAGED.map((engaged, i) => [i * 300, i * 300 + 2, engaged]),
    );
    expect(observation._draft).toBe(false);

    expect(await storage.get(`caseBehaviors:${ids.heroEscapeId}`)).toEqual([{ definitionId: 'off-task' }, { definitionId: 'out-of-seat' }]);
    // Each target names one of the student's own definitions, so it resolves to its name and wording.
    const own = (await storage.get(`library:custom:${ids.heroEscapeId}`)) as Row[];
    expect(own.map((d) => [d.id, d.name, d.definition])).toEqual(ESCAPE_BEHAVIORS.map((b, i) => [['off-task', 'out-of-seat'][i], b.name, b.definition]));
    expect(await storage.indirectAbc.getSession(DEMO_TEACHER_LOG_IDS.finished)).toMatchObject({ dateRangeStart: '2025-10-07', dateRangeEnd: '2025-10-10', authorRole: 'general-ed' });
    for (let n = 1; n <= 5; n++) {
      expect(await storage.indirectAbc.getEntry(`${DEMO_TEACHER_LOG_IDS.finished}-entry-${n}`)).toMatchObject({ sessionId: DEMO_TEACHER_LOG_IDS.finished, behavior: '', severity: null });
    }
    expect(await storage.indirectAbc.getSession(DEMO_TEACHER_LOG_IDS.out)).toMatchObject({ dateRangeStart: '2025-10-21', roundStatus: null });

    for (const id of Object.values(ids)) expect(await storage.plannedObservations.listForStudent(id)).toHaveLength(1);
  });

  test('a reset clears what was added and keeps the counts; a second seeding with fresh ids replaces the room', async () => {
    const storage = demoFacade();
    await seedDemoData(storage);
    await storage.students.save({ name: 'Added in demo' });
    await storage.groups.save({ name: 'Added group' });
    const extra = await storage.rooms.create({ label: 'Room 9' });

    await seedDemoData(storage, { clear: true });
    expect(await storage.students.list({ includeArchived: true })).toHaveLength(6);
    expect(await storage.sessions.list({ includeArchived: true })).toHaveLength(30);
    expect(await storage.groups.list()).toEqual([]);
    expect(await storage.rooms.get(extra.id)).toBeNull();

    await seedDemoData(storage, { freshSessionIds: true });
    expect(await storage.students.list({ includeArchived: true })).toHaveLength(12);
    expect(await storage.sessions.list({ includeArchived: true })).toHaveLength(60);
    expect((await storage.rooms.list()).map((r) => r.id)).toEqual([DEMO_ROOM_ID]);
    expect(await storage.consultationSessions.listForRoom(DEMO_ROOM_ID)).toHaveLength(1);

    await clearDemoData(storage);
    expect(await storage.students.list({ includeArchived: true })).toEqual([]);
    expect(await storage.rooms.list()).toEqual([]);
    expect(await storage.plannedObservations.listAll()).toEqual([]);
  });

  test('seeding stops at the first failing write and reports it', async () => {
    const { storage, runtime } = memoryStorage(true);
    const failing = bindStorage(
      (await import('../../data/storage')).createStorage({
        ...runtime,
        callInvoke: async <T,>(command: string, args?: Row) => {
          if (command === 'create_room') throw new Error('disk full');
          return runtime.callInvoke<T>(command, args);
        },
      }),
      true,
    );
    await expect(seedDemoData(failing)).rejects.toThrow('disk full');
    expect(await storage.students.list({ includeArchived: true })).toHaveLength(6);
  });
});

describe('planned observations', () => {
  // 2026-03-02 is a Monday.
  const cases: { today: string; schoolDay: string; around: string; others: string }[] = [
    { today: '2026-03-02', schoolDay: 'Mon', around: 'Mon,Wed', others: 'Tue,Wed,Thu' },
    { today: '2026-03-04', schoolDay: 'Wed', around: 'Mon,Wed,Fri', others: 'Mon,Tue,Thu' },
    { today: '2026-03-06', schoolDay: 'Fri', around: 'Wed,Fri', others: 'Mon,Tue,Wed' },
    { today: '2026-03-07', schoolDay: 'Mon', around: 'Mon,Wed', others: 'Tue,Wed,Thu' },
    { today: '2026-03-08', schoolDay: 'Mon', around: 'Mon,Wed', others: 'Tue,Wed,Thu' },
  ];
  const names = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

  test.each(cases)('on $today the school day is $schoolDay', ({ today, schoolDay, around, others }) => {
    const [y, m, d] = today.split('-').map(Number);
    const day = schoolDayOf(new Date(y, m - 1, d, 8, 0));
    expect(names[day]).toBe(schoolDay);
    expect(aroundSchoolDay(day)).toBe(around);
    expect(otherWeekdays(day)).toBe(others);
  });

  test('a Sunday seeding plans the weekday ones as on Monday, with one plan overdue and one due in two days', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 2, 8, 16, 0));
    const storage = demoFacade();
    const ids = await seedDemoData(storage);
    const plan = async (key: keyof SeededIds) => (await storage.plannedObservations.listForStudent(ids[key]))[0];

    expect(await plan('heroEscapeId')).toMatchObject({ method: 'ABC', activity: 'Independent Work', targetMinutes: 15, scheduledDate: '2026-03-08', timeOfDay: '13:30' });
    expect(await plan('case_0070')).toMatchObject({ method: 'MOMENTARY_TIME', scheduledDate: '2026-03-08', timeOfDay: '10:00' });
    expect(await plan('case_0012')).toMatchObject({ method: 'FREQUENCY', daysOfWeek: 'Mon,Wed', deadlineDate: '2026-03-10' });
    expect(await plan('case_0050')).toMatchObject({ method: 'LATENCY', daysOfWeek: 'Mon,Wed', deadlineDate: '2026-03-05' });
    expect(await plan('case_0062')).toMatchObject({ method: 'WHOLE_INTERVAL', daysOfWeek: 'Tue,Wed,Thu', deadlineDate: '2026-03-13' });
    expect(await plan('case_0229')).toMatchObject({ method: 'DURATION', daysOfWeek: 'Tue,Wed,Thu', deadlineDate: '2026-03-20' });

    const observation = (await storage.consultationSessions.get(DEMO_CLASSROOM_ID)) as Row;
    expect(observation.date).toBe('2026-03-04');
    expect(new Date(String(observation.startTime)).getHours()).toBe(9);
    expect(new Date(String(observation.startTime)).getMinutes()).toBe(40);
  });
});
