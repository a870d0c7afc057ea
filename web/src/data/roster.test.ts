// The roster repositories over the in-memory backend, in the live and the
// demo database: every reply has its record's shape, and the backend refuses
// what the native commands refuse, with the same texts.
import { beforeEach, describe, expect, test } from 'vitest';
import { handleInMemoryCommand } from './inMemoryBackend';
import {
  checkedOutObservationSchema,
  fbaClaimsSchema,
  groupSchema,
  plannedObservationSchema,
  portraitSchema,
  roomSchema,
  studentAbcTagsSchema,
  studentDefinitionSchema,
  studentSchema,
  studentWithInterventionsSchema,
} from './records/roster';
import { figureDefinitionSchema } from './records/figure';
import { fixtureFigure, fixtureLine, fixtureRow } from './records/figure.fixture';
import { memoryStorage } from './testing/memoryStorage';

type Row = Record<string, unknown>;

const namespaceKeys = (demo: boolean) => Object.keys(localStorage).filter((key) => key.startsWith(demo ? 'obs-demo:' : 'obs:'));

beforeEach(() => localStorage.clear());

describe.each([
  ['live', false],
  ['demo', true],
])('round trips in the %s database', (_name, demo) => {
  const other = () => namespaceKeys(!demo);

  test('students and interventions', async () => {
    const { storage } = memoryStorage(demo);
    const groupId = await storage.groups.save({ name: 'Reading' });
    const id = await storage.students.save({ name: 'carl', school: 'North', groupId, groupOrder: 2 });
    await storage.students.save({ id: 'b', name: 'Bob' });
    await storage.students.save({ id: 'a', name: 'ada' });
    const listed = await storage.students.list();
    expect(listed.map((s) => s.name)).toEqual(['ada', 'Bob', 'carl']);
    for (const student of listed) studentSchema.parse(student);
    expect(Object.keys(listed[0]).sort()).toEqual(Object.keys(studentSchema.shape).sort());

    const phaseId = await storage.students.addIntervention(id, { phase: 'CICO', startDate: '2026-02-01' });
    await storage.students.addIntervention(id, { phase: 'Baseline' });
    await storage.students.updateIntervention(id, phaseId, { notes: 5, color: 'red' });
    await storage.students.update(id, { name: 'Carla', fbaWriteUp: { b: 1, a: 2 } });
    const student = studentWithInterventionsSchema.parse(await storage.students.get(id));
    expect(student.name).toBe('Carla');
    expect(JSON.stringify(student.fbaWriteUp)).toBe('{"a":2,"b":1}');
    expect((student.interventions as { phase: string; notes: unknown }[]).map((i) => [i.phase, i.notes])).toEqual([
      ['Baseline', null],
      ['CICO', '5'],
    ]);
    await storage.students.removeIntervention(id, phaseId);
    expect((await storage.students.get(id))?.interventions).toHaveLength(1);

    await storage.students.update('b', { archivedAt: '2026-01-01 00:00:00' });
    expect(await storage.students.list()).toHaveLength(2);
    expect((await storage.students.listArchived()).map((s) => s.id)).toEqual(['b']);

    const imported = { ...student, name: 'Carla Imported', updatedAt: '2020-01-01 00:00:00', extra: true };
    await storage.students.importRecord(imported);
    const back = await storage.students.get(id);
    expect(back).toMatchObject({ name: 'Carla Imported', updatedAt: '2020-01-01 00:00:00' });
    expect(back).not.toHaveProperty('extra');
    expect(await storage.students.get('nobody')).toBeNull();
    expect(other()).toEqual([]);
  });

  test('groups', async () => {
    const { storage } = memoryStorage(demo);
    await storage.groups.save({ id: 'g1', name: 'Reading' });
    await storage.groups.save({ id: 'g2', name: 'Math', order: 5 });
    await storage.groups.save({ id: 'g3', name: 'Early', order: -3 });
    await storage.groups.save({ id: 'g4', name: 'Late' });
    const groups = await storage.groups.list();
    for (const group of groups) groupSchema.parse(group);
    expect(groups.map((g) => [g.id, g.order])).toEqual([
      ['g3', -3],
      ['g1', 0],
      ['g2', 5],
      ['g4', 6],
    ]);
    await storage.groups.update('g1', { sortOrder: 4, name: 'Phonics' });
    expect(await storage.groups.get('g1')).toMatchObject({ name: 'Phonics', order: 4 });
    await storage.students.save({ id: 's1', name: 'Ada', groupId: 'g1', groupOrder: 7 });
    await storage.groups.delete('g1');
    expect(await storage.students.get('s1')).toMatchObject({ groupId: null, groupOrder: 7 });
    expect(await storage.groups.get('g1')).toBeNull();
    expect(other()).toEqual([]);
  });

  test('rooms', async () => {
    const { storage } = memoryStorage(demo);
    const reply = await storage.rooms.create({ id: 'r1', label: '4B', classSize: 20 });
    expect(Object.keys(reply)).toEqual(['classSize', 'createdAt', 'id', 'label', 'updatedAt']);
    const created = roomSchema.parse(reply);
    expect(created.createdAt).toBe(created.updatedAt);
    expect(created.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    await new Promise((resolve) => setTimeout(resolve, 2));
    await storage.rooms.create({ id: 'r2', label: '5A' });
    await new Promise((resolve) => setTimeout(resolve, 2));
    await storage.rooms.update('r1', { notes: 'by the window', classSize: null, id: 'hijack', createdAt: '1999' });
    const rooms = await storage.rooms.list();
    expect(rooms.map((r) => r.id)).toEqual(['r1', 'r2']);
    expect(rooms[0]).toMatchObject({ id: 'r1', createdAt: created.createdAt, classSize: null, label: '4B' });
    await storage.rooms.delete('r2');
    expect(await storage.rooms.get('r2')).toBeNull();
    expect(other()).toEqual([]);
  });

  test('portraits and figures', async () => {
    const { storage } = memoryStorage(demo);
    await storage.students.save({ id: 's1', name: 'Ada' });
    await storage.students.save({ id: 's2', name: 'Bob' });
    await storage.portraits.save('s1', { text: 'first' });
    await storage.portraits.save('s1', { text: 'second', pinned: true });
    expect(portraitSchema.parse(await storage.portraits.get('s1'))).toEqual({ pinned: true, text: 'second' });
    await storage.portraits.delete('s1');
    expect(await storage.portraits.get('s1')).toBeNull();

    const figure = {
      ...fixtureFigure([
        fixtureRow('t1', [fixtureLine('l1', 'Hitting', { sessionIds: ['x1'] })]),
        fixtureRow('t2', [fixtureLine('l2', 'Hitting', { sessionIds: ['y1'] })], { studentId: 's2' }),
      ], { id: 'f1' }),
      unknownMember: true,
    };
    await storage.figures.save(figure);
    const stored = figureDefinitionSchema.parse(await storage.figures.get('f1'));
    expect(stored).not.toHaveProperty('unknownMember');
    expect(await storage.figures.listByParticipant('s2')).toHaveLength(1);
    expect(await storage.figures.listByCaseFile('s1')).toHaveLength(1);
    await expect(storage.figures.save({ ...figure, v: 3 })).rejects.toThrow('unknown FigureDefinition version: 3');
    await storage.figures.delete('f1');
    expect(await storage.figures.get('f1')).toBeNull();
    expect(other()).toEqual([]);
  });

  test('planned observations, in object and array form', async () => {
    const { storage } = memoryStorage(demo);
    await storage.students.save({ id: 's1', name: 'a' });
    await storage.students.save({ id: 's2', name: 'B' });
    await storage.plannedObservations.save({ id: 'p1', studentId: 's1', studentName: 'a', method: 'ABC', targetMinutes: 20, addToCalendar: true });
    await storage.plannedObservations.save({ id: 'p2', studentId: 's1', studentName: 'a', method: 'ABC', sortOrder: 4 });
    await storage.plannedObservations.save({ id: 'p3', studentId: 's1', studentName: 'a', method: 'ABC' });
    await storage.plannedObservations.save({ id: 'p4', studentId: 's2', studentName: 'B', method: 'ABC' });
    const mine = await storage.plannedObservations.listForStudent('s1');
    for (const plan of mine) plannedObservationSchema.parse(plan);
    expect(mine.map((p) => p.sortOrder)).toEqual([0, 4, 5]);
    expect(Object.keys(mine[0])).toHaveLength(18);
    expect(mine[0]).toMatchObject({ status: 'planned', completedSessionId: null, createdAt: mine[0].updatedAt });

    await storage.plannedObservations.update('p1', { status: 'completed', completedSessionId: 'x1' });
    expect((await storage.plannedObservations.listAll()).map((p) => p.studentName)).toEqual(['B', 'a', 'a']);

    const values = [...Object.values({ ...mine[2], rationale: 'array form' })];
    const asArray = ['id', 'studentId', 'studentName', 'method', 'activity', 'targetMinutes', 'timeOfDay', 'timeEnd', 'daysOfWeek',
      'scheduledDate', 'rationale', 'sortOrder', 'status', 'completedSessionId', 'calendarEventId', 'deadlineDate', 'createdAt', 'updatedAt']
      .map((key) => ({ ...mine[2], rationale: 'array form' })[key]);
    expect(values).toHaveLength(18);
    await storage.plannedObservations.importRecord(asArray as unknown as Row);
    await storage.plannedObservations.importRecord({ ...mine[1], createdAt: '2001-01-01 00:00:00', rationale: 'object form' });
    const back = await storage.plannedObservations.listForStudent('s1');
    expect(back.find((p) => p.id === 'p2')).toMatchObject({ createdAt: '2001-01-01 00:00:00', rationale: 'object form' });
    expect(back.find((p) => p.id === 'p3')).toMatchObject({ rationale: 'array form' });
    await storage.plannedObservations.delete('p1');
    expect(await storage.plannedObservations.listForStudent('s1')).toHaveLength(2);
    expect(other()).toEqual([]);
  });

  test('checked-out observations', async () => {
    const { storage } = memoryStorage(demo);
    await storage.students.save({ id: 's1', name: 'Ada' });
    await storage.checkedOutObservations.create({ token: 't1', studentId: 's1', label: 'Math', manifest: { b: 1, a: 2 } });
    const found = await storage.checkedOutObservations.getByToken('t1');
    expect(found?.isDemo).toBe(demo);
    const record = checkedOutObservationSchema.parse(found?.record);
    expect(record).toMatchObject({ status: 'checked-out', issuedPacketSha: null, reviewedAt: null });
    expect(JSON.stringify(record.manifest)).toBe('{"a":2,"b":1}');
    await storage.checkedOutObservations.updateStatus('t1', 'returned', { returnedSessionId: 'x9', returnedManifestSha: 'abc' });
    await storage.checkedOutObservations.markReviewedBySessionId('x9');
    const [listed] = await storage.checkedOutObservations.listForStudent('s1');
    expect(listed).toMatchObject({ status: 'returned', returnedManifestSha: 'abc' });
    expect(listed.reviewedAt).not.toBeNull();
    await expect(storage.checkedOutObservations.updateStatus('t1', 'Returned')).rejects.toThrow('invalid checkout status: Returned');
    expect(await storage.checkedOutObservations.listAll()).toHaveLength(1);
    expect(other()).toEqual([]);
  });

  test('definitions, ABC tags and FBA claims', async () => {
    const { storage } = memoryStorage(demo);
    await storage.students.save({ id: 's1', name: 'Ada' });
    await storage.studentData.saveDefinition({ id: 'd1', studentId: 's1', scope: 'case', content: { b: 1, a: 2 } });
    await storage.studentData.saveDefinition({ id: 'd2', studentId: 's1', scope: 'other', content: null });
    expect(await storage.studentData.listDefinitionsForStudent('s1')).toHaveLength(2);
    const scoped = await storage.studentData.listDefinitionsForStudent('s1', 'case');
    expect(scoped.map((d) => studentDefinitionSchema.parse(d))).toHaveLength(1);
    expect(JSON.stringify(scoped[0].content)).toBe('{"a":2,"b":1}');

    await storage.studentData.saveAbcTags({ id: 't1', studentId: 's1', content: { tags: ['x'] } });
    await storage.studentData.saveAbcTags({ id: 't1', studentId: 's1', content: { tags: ['y'] } });
    const tags = await storage.studentData.listAbcTagsForStudent('s1');
    expect(tags.map((t) => studentAbcTagsSchema.parse(t).content)).toEqual([{ tags: ['y'] }]);

    await storage.studentData.setStudentFbaClaim('s1', 'Elopement', 'escape');
    await storage.studentData.setStudentFbaClaim('s1', 'Yelling', '');
    await storage.studentData.setStudentFbaClaim('s1', 'Elopement', null);
    expect(fbaClaimsSchema.parse(await storage.studentData.getStudentFbaClaims('s1'))).toEqual({ Yelling: '' });
    expect(await storage.studentData.getStudentFbaClaims('nobody')).toEqual({});
    expect(other()).toEqual([]);
  });
});

const call = (command: string, args: Row = {}) => handleInMemoryCommand(command, args);

describe('refusals, with the native texts', () => {
  beforeEach(async () => {
    await call('create_student', { id: 's1', name: 'Ada' });
    await call('create_student', { id: 's2', name: 'Bob' });
    await call('create_group', { id: 'g1', name: 'Reading', order: 1 });
    await call('create_planned_observation', { id: 'p1', studentId: 's1', studentName: 'Ada', method: 'ABC', targetMinutes: 20 });
  });

  const plan = {
    id: 'p9',
    studentId: 's1',
    studentName: 'Ada',
    method: 'ABC',
    sortOrder: 0,
    status: 'planned',
    createdAt: '2026-01-01 00:00:00',
    updatedAt: '2026-01-01 00:00:00',
  };
  const without = (record: Row, key: string) => Object.fromEntries(Object.entries(record).filter(([k]) => k !== key));
  /** The plan in the import's array form, with `extra` more elements. */
  const planArray = (extra: number) => [
    ...['p9', 's1', 'Ada', 'ABC', null, 20, null, null, null, null, null, 0, 'planned', null, null, null, 'a', 'b'],
    ...Array.from({ length: extra }, () => null),
  ];

  test.each<[string, string, Row, string]>([
    ['a fractional group order in a student update', 'update_student', { id: 's1', updates: { groupOrder: 1.5, grade: '3' } },
      '`groupOrder` must be a whole number or null, not floating point `1.5`. Send it as an integer.'],
    ['a text group order in a student update', 'update_student', { id: 's1', updates: { groupOrder: '3' } },
      '`groupOrder` must be a whole number or null, not string "3". Send it as an integer.'],
    ['a boolean group order in a student update', 'update_student', { id: 's1', updates: { groupOrder: true } },
      '`groupOrder` must be a whole number or null, not boolean `true`. Send it as an integer.'],
    ['a text group order argument', 'create_student', { id: 's3', name: 'C', groupOrder: '2' },
      'invalid args `groupOrder` for command `create_student`: invalid type: string "2", expected i64'],
    ['a fractional group order argument', 'create_student', { id: 's3', name: 'C', groupOrder: 1.5 },
      'invalid args `groupOrder` for command `create_student`: invalid type: floating point `1.5`, expected i64'],
    ['a text sort order of a group', 'update_group', { id: 'g1', updates: { sort_order: '2' } },
      '`sort_order` must be a whole number or null, not string "2". Send it as an integer.'],
    ['a fractional group order argument', 'create_group', { id: 'g2', name: 'X', order: 0.5 },
      'invalid args `order` for command `create_group`: invalid type: floating point `0.5`, expected i64'],
    ['fractional plan minutes', 'update_planned_observation', { id: 'p1', updates: { targetMinutes: 30.5 } },
      '`targetMinutes` must be a whole number or null, not floating point `30.5`. Send it as an integer.'],
    ['a list as plan order', 'update_planned_observation', { id: 'p1', updates: { sortOrder: [1] } },
      '`sortOrder` must be a whole number or null, not sequence. Send it as an integer.'],
    ['text plan minutes argument', 'create_planned_observation', { id: 'p2', studentId: 's1', studentName: 'Ada', method: 'ABC', targetMinutes: '30' },
      'invalid args `targetMinutes` for command `create_planned_observation`: invalid type: string "30", expected i64'],
    ['an imported plan with fractional minutes', 'import_planned_observation', { observation: { ...plan, targetMinutes: 30.5 } },
      'invalid args `observation` for command `import_planned_observation`: invalid type: floating point `30.5`, expected i64'],
    ['an imported plan without status', 'import_planned_observation', { observation: without(plan, 'status') },
      'invalid args `observation` for command `import_planned_observation`: missing field `status`'],
    ['an imported plan without id and status', 'import_planned_observation', { observation: without(without(plan, 'status'), 'id') },
      'invalid args `observation` for command `import_planned_observation`: missing field `id`'],
    ['an imported plan with a null status', 'import_planned_observation', { observation: { ...plan, status: null } },
      'invalid args `observation` for command `import_planned_observation`: invalid type: null, expected a string'],
    ['a one-element plan array', 'import_planned_observation', { observation: ['p1'] },
      'invalid args `observation` for command `import_planned_observation`: invalid length 1, expected struct PlannedObservation with 18 elements'],
    ['a nineteen-element plan array', 'import_planned_observation', { observation: planArray(1) },
      'invalid args `observation` for command `import_planned_observation`: invalid length 19, expected fewer elements in array'],
    ['a plan that is a text', 'import_planned_observation', { observation: 'p1' },
      'invalid args `observation` for command `import_planned_observation`: invalid type: string "p1", expected struct PlannedObservation'],
    ['an imported student without updatedAt', 'import_student', { student: { id: 's3', name: 'C', createdAt: 'a' } },
      'invalid args `student` for command `import_student`: missing field `updatedAt`'],
    ['an imported student without name and updatedAt', 'import_student', { student: { id: 's3', createdAt: 'a' } },
      'invalid args `student` for command `import_student`: missing field `name`'],
    ['an imported student with a fractional group order', 'import_student',
      { student: { id: 's3', name: 'C', createdAt: 'a', updatedAt: 'b', groupOrder: 3.5 } },
      'invalid args `student` for command `import_student`: invalid type: floating point `3.5`, expected i64'],
    ['a definition moved to a student that does not exist', 'set_student_definition',
      { id: 'd1', studentId: 'ghost', scope: 'case', content: { v: 9 } }, 'FOREIGN KEY constraint failed'],
    ['a student id in use', 'create_student', { id: 's1', name: 'Other' }, 'UNIQUE constraint failed: students.id'],
    ['a student in a group that does not exist', 'create_student', { id: 's3', name: 'C', groupId: 'nope' }, 'FOREIGN KEY constraint failed'],
    ['a plan of a student that does not exist', 'create_planned_observation', { id: 'p3', studentId: 'ghost', studentName: 'G', method: 'ABC' },
      'FOREIGN KEY constraint failed'],
    ['updates that are not an object', 'update_student', { id: 's1', updates: [] }, 'updates must be a JSON object'],
    ['a student update with nothing known', 'update_student', { id: 's1', updates: { id: 'x', createdAt: 'y', colour: 1 } },
      'update_student: no recognized fields in updates'],
    ['a room that is not an object', 'create_room', { id: 'r1', data: 'room' }, 'data must be a JSON object'],
    ['a figure without participants', 'save_figure', { figure: { id: 'f1', filingStudentId: 's1' } }, 'figure.participantStudentIds must be an array'],
    ['a figure with an empty participant', 'save_figure', { figure: { id: 'f1', filingStudentId: 's1', participantStudentIds: ['s1', ''] } },
      'figure.participantStudentIds must contain only non-empty strings'],
  ])('%s', async (_label, command, args, message) => {
    await call('set_student_definition', { id: 'd1', studentId: 's1', scope: 'case', content: { v: 1 } });
    await call('set_student_abc_tags', { id: 't1', studentId: 's1', content: { v: 1 } });
    const before = JSON.stringify(Object.entries(localStorage).sort());
    await expect(call(command, args)).rejects.toThrow(message);
    // A refusal changes nothing.
    expect(JSON.stringify(Object.entries(localStorage).sort())).toBe(before);
  });

  test.each([
    ['definition', 'set_student_definition', 'get_student_definitions', { scope: 'case' }],
    ['ABC tag set', 'set_student_abc_tags', 'get_student_abc_tags', {}],
  ])('a %s saved under an id in use moves to the new student', async (_what, save, list, extra) => {
    await call(save, { id: 'x1', studentId: 's1', content: { v: 1 }, ...extra });
    await call(save, { id: 'x1', studentId: 's2', content: { v: 9 }, ...extra });
    expect(await call(list, { studentId: 's1' })).toEqual([]);
    expect(await call(list, { studentId: 's2' })).toEqual([{ id: 'x1', studentId: 's2', content: { v: 9 }, ...extra }]);
  });

  test('a group order that is no whole number is passed over and the rename still goes in', async () => {
    await call('update_group', { id: 'g1', updates: { name: 'Phonics', order: 2.5 } });
    expect(await call('get_group', { id: 'g1' })).toMatchObject({ name: 'Phonics', order: 1 });
    await call('update_group', { id: 'g1', updates: { sortOrder: true, sort_order: [3] } });
    expect(await call('get_group', { id: 'g1' })).toMatchObject({ name: 'Phonics', order: 1 });
  });

  test('the owner may still change its definition, and null still clears integer members', async () => {
    await call('set_student_definition', { id: 'd1', studentId: 's1', scope: 'case', content: { v: 1 } });
    await call('set_student_definition', { id: 'd1', studentId: 's1', scope: 'case', content: { v: 2 } });
    expect(await call('get_student_definitions', { studentId: 's1' })).toEqual([{ id: 'd1', studentId: 's1', scope: 'case', content: { v: 2 } }]);
    expect(await call('get_student_definitions', { studentId: 's2' })).toEqual([]);
    await call('update_planned_observation', { id: 'p1', updates: { targetMinutes: null } });
    expect(((await call('list_planned_observations_for_student', { studentId: 's1' })) as Row[])[0].targetMinutes).toBeNull();
  });

  test('an update of a room never moves its identity, and heals one that drifted', async () => {
    const created = (await call('create_room', { id: 'r1', data: { label: '4B', id: 'other', createdAt: '1999' } })) as Row;
    expect(created).toMatchObject({ id: 'r1' });
    expect(created.createdAt).not.toBe('1999');
    localStorage.setItem('obs:rooms:r1', JSON.stringify({ ...created, id: 'old' }));
    await call('update_room', { id: 'r1', updates: { id: 'hijack', createdAt: '1999', label: '4C' } });
    expect(await call('get_room', { id: 'r1' })).toMatchObject({ id: 'r1', createdAt: created.createdAt, label: '4C' });
  });

  test('JSON members come back with their members in byte order at every depth', async () => {
    await call('set_setting', { key: 'corvane:settings', value: { b: { z: 1, y: [{ d: 1, c: 2 }] }, a: 1, É: 0, Z: 0 } });
    expect(JSON.stringify(await call('get_setting', { key: 'corvane:settings' }))).toBe('{"Z":0,"a":1,"b":{"y":[{"c":2,"d":1}],"z":1},"É":0}');
  });
});
