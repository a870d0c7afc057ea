import { beforeEach, expect, test } from 'vitest';
import { handleInMemoryCommand as call } from './inMemoryBackend';

beforeEach(() => localStorage.clear());

test('the same id in the live and the demo namespace are two records', async () => {
  await call('create_session', { id: 's1', date: 'live', isDemo: false });
  await call('create_session', { id: 's1', date: 'demo', isDemo: true });
  expect(await call('get_session', { id: 's1' })).toEqual({ id: 's1', date: 'live' });
  expect(await call('get_session', { id: 's1', isDemo: true })).toEqual({ id: 's1', date: 'demo' });
  expect(Object.keys(localStorage).sort()).toEqual(['obs-demo:sessions:s1', 'obs:sessions:s1']);
  await expect(call('create_session', { id: 's1' })).rejects.toThrow('UNIQUE constraint failed: sessions.id');
});

test('sessions list newest first and, without a student, for every student', async () => {
  await call('create_session', { id: 'a', studentId: 'x', date: '2026-01-01' });
  await call('create_session', { id: 'b', studentId: 'y', date: '2026-03-01' });
  await call('create_session', { id: 'c', studentId: 'x', date: '2026-02-01', archivedAt: '2026-02-02' });
  const ids = async (command: string, args: Record<string, unknown>) => ((await call(command, args)) as { id: string }[]).map((s) => s.id);
  expect(await ids('list_sessions_for_student', {})).toEqual(['b', 'a']);
  expect(await ids('list_sessions_for_student', { studentId: 'x', includeArchived: true })).toEqual(['c', 'a']);
  expect(await ids('list_sessions', { archivedOnly: true })).toEqual(['c']);
});

test.each<[string, Record<string, unknown>, Record<string, string>]>([
  ['live', {}, { st1: '3|2024-03-05T08:00:00.000Z|ABC|ABC,FREQUENCY', st3: '1|2024-01-01|MOMENTARY_TIME|MOMENTARY_TIME' }],
  ['live asked for', { isDemo: false }, { st1: '3|2024-03-05T08:00:00.000Z|ABC|ABC,FREQUENCY', st3: '1|2024-01-01|MOMENTARY_TIME|MOMENTARY_TIME' }],
  ['demo', { isDemo: true }, { st2: '2|2023-05-05|ANECDOTAL|ANECDOTAL' }],
])('session summaries as the native grouped read gives them: %s', async (_name, args, expected) => {
  const seeds: [string, string, string, string, boolean, boolean][] = [
    ['a1', '2024-03-01T10:00:00.000Z', 'FREQUENCY', 'st1', false, false],
    ['a2', '2024-03-05T08:00:00.000Z', 'ABC', 'st1', false, false],
    ['a3', '2024-03-02', 'FREQUENCY', 'st1', false, false],
    ['a4', '2024-09-09T09:00:00.000Z', 'DURATION', 'st1', false, true],
    ['b1', '2024-04-01', 'LATENCY', 'st2', false, true],
    ['c1', '2024-01-01', 'MOMENTARY_TIME', 'st3', false, false],
    ['d1', '2023-05-05', 'ANECDOTAL', 'st2', true, false],
    ['d2', '2023-05-04', 'ANECDOTAL', 'st2', true, false],
  ];
  for (const [id, date, method, studentId, isDemo, archived] of seeds) {
    await call('create_session', { id, date, method, studentId, studentName: 'Ada', isDemo });
    if (archived) await call('archive_session', { id, isDemo });
  }
  type Summary = { studentId: string; count: number; lastDate: string; lastMethod: string; methods: string[] };
  const rows = (await call('list_student_session_summaries', args)) as Summary[];
  expect(Object.fromEntries(rows.map((r) => [r.studentId, `${r.count}|${r.lastDate}|${r.lastMethod}|${r.methods.join(',')}`]))).toEqual(expected);
  // The newest of each summary is the session the full list puts first.
  const full = (await call('list_sessions', args)) as { studentId: string; date: string; method: string }[];
  for (const row of rows) {
    const first = full.find((s) => s.studentId === row.studentId)!;
    expect([row.lastDate, row.lastMethod, row.count]).toEqual([first.date, first.method, full.filter((s) => s.studentId === row.studentId).length]);
  }
});

test('the newest session of a summary breaks ties by creation, then by the larger id', async () => {
  const seeds: [string, string, string, string][] = [
    ['a1', '2024-03-05', 'st1', '2024-03-05 09:00:00'],
    ['a2', '2024-03-05', 'st1', '2024-03-05 08:00:00'],
    ['a3', '2024-03-05T08:00:00.000Z', 'st2', '2024-01-01 00:00:00'],
    ['a4', '2024-03-05', 'st2', '2024-03-09 00:00:00'],
    ['c1', '2024-03-05', 'st3', '2024-03-05 09:00:00'],
    ['c2', '2024-03-05', 'st3', '2024-03-05 09:00:00'],
  ];
  for (const [id, date, studentId, createdAt] of seeds) await call('create_session', { id, date, method: 'ABC', studentId, studentName: 'Ada', createdAt });
  const rows = (await call('list_student_session_summaries', {})) as { studentId: string; lastSessionId: string; lastCreatedAt: string }[];
  expect(Object.fromEntries(rows.map((r) => [r.studentId, `${r.lastSessionId}|${r.lastCreatedAt}`]))).toEqual({
    st1: 'a1|2024-03-05 09:00:00',
    st2: 'a3|2024-01-01 00:00:00',
    st3: 'c2|2024-03-05 09:00:00',
  });
});

test('a caseload without sessions has no summaries', async () => {
  expect(await call('list_student_session_summaries', {})).toEqual([]);
});

test('groups: the next order follows the largest; a fractional order is passed over and text refused', async () => {
  await call('create_group', { id: 'g0', name: 'A', order: 0 });
  await call('create_group', { id: 'g4', name: 'B', order: 4 });
  await call('create_group', { id: 'g5', name: 'C' });
  const g5 = (await call('get_group', { id: 'g5' })) as { order: number; updatedAt: string };
  expect(g5.order).toBe(5);
  await call('update_group', { id: 'g5', updates: { order: 2.5 } });
  expect(await call('get_group', { id: 'g5' })).toEqual(g5);
  await expect(call('update_group', { id: 'g5', updates: { order: '2' } })).rejects.toThrow(
    '`order` must be a whole number or null, not string "2". Send it as an integer.',
  );
  expect(await call('get_group', { id: 'g5' })).toEqual(g5);
});

test('planned observations keep a list as text and refuse a fractional number', async () => {
  await call('create_student', { id: 'x', name: 'Ada' });
  await call('create_planned_observation', { id: 'p', studentId: 'x', studentName: 'Ada', method: 'ABC' });
  await call('update_planned_observation', { id: 'p', updates: { daysOfWeek: [1, 3], activity: 5 } });
  await expect(call('update_planned_observation', { id: 'p', updates: { targetMinutes: 12.5 } })).rejects.toThrow(
    '`targetMinutes` must be a whole number or null, not floating point `12.5`. Send it as an integer.',
  );
  expect(await call('list_planned_observations_for_student', { studentId: 'x' })).toEqual([
    expect.objectContaining({ targetMinutes: null, daysOfWeek: '[1,3]', activity: '5', status: 'planned', sortOrder: 0 }),
  ]);
});

test('unarchiving a student restores only the sessions archived with it', async () => {
  await call('create_student', { id: 'x', name: 'Ada' });
  await call('create_session', { id: 'early', studentId: 'x', archivedAt: '2020-01-01T00:00:00.000Z' });
  await call('create_session', { id: 'open', studentId: 'x' });
  await call('archive_student', { id: 'x' });
  await call('unarchive_student', { id: 'x' });
  const sessions = (await call('list_sessions', { includeArchived: true })) as { id: string; archivedAt: unknown }[];
  expect(Object.fromEntries(sessions.map((s) => [s.id, s.archivedAt ?? null]))).toEqual({
    early: '2020-01-01T00:00:00.000Z',
    open: null,
  });
});

test.each([
  ['revoked', {}, null],
  ['returned', { returnedSessionId: 's' }, 'checked-out observation not found: t'],
  ['misplaced', {}, 'invalid checkout status: misplaced'],
])('an unknown checkout set to %s', async (status, extra, failure) => {
  const outcome = call('update_checked_out_status', { token: 't', status, ...extra });
  if (failure) await expect(outcome).rejects.toThrow(failure);
  else await expect(outcome).resolves.toBeNull();
});

test('settings share the namespace: a prefix lists settings, the empty prefix everything', async () => {
  await call('set_setting', { key: 'settings:appZoom', value: 1.25 });
  await call('set_setting', { key: 'prefs:theme', value: 'dark' });
  await call('create_student', { id: 'x', name: 'Ada' });
  expect(await call('list_settings', { prefix: 'settings:' })).toEqual([{ key: 'settings:appZoom', value: 1.25 }]);
  const all = (await call('list_settings', { prefix: '' })) as { key: string }[];
  expect(all.map((row) => row.key).sort()).toEqual(['prefs:theme', 'settings:appZoom', 'students:x']);
});

test('students sort by case-folded name and update only recognised fields', async () => {
  for (const [id, name] of [['1', 'bea'], ['2', 'Al'], ['3', 'Çem'], ['4', 'Cy']]) await call('create_student', { id, name });
  const names = ((await call('list_students', {})) as { name: string }[]).map((s) => s.name);
  expect(names).toEqual(['Al', 'bea', 'Cy', 'Çem']);
  await expect(call('update_student', { id: '1', updates: { shoeSize: 4 } })).rejects.toThrow(
    'update_student: no recognized fields in updates',
  );
});

test('the schema version is 29 and unknown commands are refused', async () => {
  await expect(call('get_db_schema_version')).resolves.toBe(29);
  await expect(call('get_system_info')).rejects.toThrow(
    'inMemoryBackend: unhandled command "get_system_info" (Phase 0 spike covers sessions only)',
  );
  await expect(call('toString')).rejects.toThrow('unhandled command "toString"');
});

test('deleting a student counts and removes what belongs to it', async () => {
  await call('create_student', { id: 'x', name: 'Ada' });
  await call('create_session', { id: 's', studentId: 'x' });
  await call('create_intervention', { id: 'i', studentId: 'x' });
  await call('save_portrait', { studentId: 'x', content: { a: 1 } });
  await call('set_setting', { key: 'abcTagSets:student:x', value: [] });
  await call('set_setting', { key: 'refine-audit-log:r', value: { id: 'r', sessionId: 's' } });
  const counts = await call('delete_student', { id: 'x' });
  expect(counts).toMatchObject({ sessions: 1, interventions: 1, portraits: 1, plannedObservations: 0 });
  expect(Object.keys(localStorage)).toEqual([]);
});
