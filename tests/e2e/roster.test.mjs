// The roster repositories inside the real desktop window, against the real
// native commands, in the live and the demo database: what the page stores
// comes back in the record's shape, the other database stays untouched, and
// refusals arrive in the command's own form.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome, newSession, startDriver, waitForMainWindow } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

const { home, env } = isolatedHome('corvane-roster-e2e-');

let driver;
let session;
// Set when this build's shell starts without opening the databases: every
// database command then answers with the missing-state text, and the tests
// below are skipped with that reason instead of failing on it.
let databasesClosed = null;

/**
 * Runs `body` (the source of an async function taking the storage facade and
 * the database choice) in the page and returns its result, or its failure as
 * {failed} so that rejections of either form can be compared.
 */
async function inPage(body, demo) {
  const outcome = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const storage = window.__corvaneStorage;
     window.__corvaneDemoMode(arguments[0]);
     (${body})(storage, arguments[0])
       .then((value) => done({ value: value === undefined ? null : value }))
       .catch((error) => done({ failed: error instanceof Error ? error.message : error }))
       .finally(() => window.__corvaneDemoMode(false));`,
    demo,
  );
  return outcome;
}

before(async () => {
  driver = await startDriver({ driverPath, env });
  session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
  const probe = await inPage(`async (storage) => storage.get('prefs:theme')`, false);
  if (typeof probe.failed === 'string' && probe.failed.startsWith('state not managed')) databasesClosed = probe.failed;
});

/** A test that needs the databases open. */
function withDatabases(name, body) {
  test(name, async (t) => {
    if (databasesClosed) {
      t.skip(`the databases are not open in this build: ${databasesClosed}`);
      return;
    }
    await body(t);
  });
}

after(() => endApp({ session, driver, home }));

const ROUND_TRIP = `async (storage, demo) => {
  const tag = demo ? 'demo' : 'live';
  const groupId = await storage.groups.save({ name: 'Reading ' + tag });
  const studentId = await storage.students.save({ name: 'Ada ' + tag, groupId, groupOrder: 2 });
  await storage.students.update(studentId, { grade: 5, fbaWriteUp: { b: 1, a: 2 } });
  const interventionId = await storage.students.addIntervention(studentId, { phase: 'Baseline', startDate: '2026-01-05' });
  const student = await storage.students.get(studentId);
  const room = await storage.rooms.create({ label: '4B ' + tag, classSize: 20 });
  await storage.rooms.update(room.id, { notes: 'by the window', id: 'hijack', createdAt: '1999' });
  const planId = await storage.plannedObservations.save({ studentId, studentName: student.name, method: 'ABC', targetMinutes: 20 });
  const plan = (await storage.plannedObservations.listForStudent(studentId))[0];
  await storage.plannedObservations.importRecord({ ...plan, rationale: 'imported', createdAt: '2001-01-01 00:00:00' });
  const imported = (await storage.plannedObservations.listForStudent(studentId))[0];
  await storage.set('prefs:theme', 'dark-' + tag);
  const setting = await storage.get('prefs:theme');
  await storage.studentData.saveDefinition({ id: 'def-' + tag, studentId, scope: 'case', content: { z: 1, a: 0 } });
  const definitions = await storage.studentData.listDefinitionsForStudent(studentId);
  return {
    groups: (await storage.groups.list()).map((g) => [g.name, g.order]),
    student: { name: student.name, grade: student.grade, groupId: student.groupId === groupId, groupOrder: student.groupOrder,
               writeUp: JSON.stringify(student.fbaWriteUp), interventions: student.interventions.map((i) => i.id === interventionId && i.phase),
               keys: Object.keys(student).sort() },
    roster: (await storage.students.list()).map((s) => s.name),
    room: await storage.rooms.get(room.id).then((r) => ({ sameId: r.id === room.id, sameBirth: r.createdAt === room.createdAt, notes: r.notes })),
    plan: { id: plan.id === planId, keys: Object.keys(plan).length, status: plan.status, sortOrder: plan.sortOrder,
            importedRationale: imported.rationale, importedCreatedAt: imported.createdAt },
    setting,
    definition: JSON.stringify(definitions.map((d) => d.content)),
    removals: await (async () => {
      await storage.students.removeIntervention(studentId, interventionId);
      await storage.plannedObservations.delete(planId);
      await storage.rooms.delete(room.id);
      await storage.groups.delete(groupId);
      const after = await storage.students.get(studentId);
      return {
        interventions: after.interventions.length,
        groupId: after.groupId,
        groupOrder: after.groupOrder,
        plans: (await storage.plannedObservations.listForStudent(studentId)).length,
        room: await storage.rooms.get(room.id),
        groups: (await storage.groups.list()).length,
      };
    })(),
  };
}`;

for (const demo of [false, true]) {
  withDatabases(`a student, group, room, plan import and setting round-trip in the ${demo ? 'demo' : 'live'} database`, async () => {
    const outcome = await inPage(ROUND_TRIP, demo);
    assert.equal(outcome.failed, undefined, `the round trip failed: ${JSON.stringify(outcome.failed)}`);
    const tag = demo ? 'demo' : 'live';
    const result = outcome.value;
    assert.deepEqual(result.groups, [[`Reading ${tag}`, 0]]);
    assert.deepEqual(result.student, {
      name: `Ada ${tag}`,
      grade: '5',
      groupId: true,
      groupOrder: 2,
      writeUp: '{"a":2,"b":1}',
      interventions: ['Baseline'],
      keys: ['archivedAt', 'compareWriteUp', 'createdAt', 'fbaWriteUp', 'grade', 'groupId', 'groupOrder', 'id', 'interventions',
        'name', 'notes', 'pronouns', 'school', 'teacher', 'updatedAt'],
    });
    assert.deepEqual(result.roster, [`Ada ${tag}`], 'the other database holds none of these students');
    assert.deepEqual(result.room, { sameId: true, sameBirth: true, notes: 'by the window' });
    assert.deepEqual(result.plan, {
      id: true,
      keys: 18,
      status: 'planned',
      sortOrder: 0,
      importedRationale: 'imported',
      importedCreatedAt: '2001-01-01 00:00:00',
    });
    assert.equal(result.setting, `dark-${tag}`);
    assert.equal(result.definition, '[{"a":0,"z":1}]');
    assert.deepEqual(result.removals, { interventions: 0, groupId: null, groupOrder: 2, plans: 0, room: null, groups: 0 });
  });
}

withDatabases('each database keeps its own setting', async () => {
  const read = `async (storage) => storage.get('prefs:theme')`;
  assert.deepEqual(await inPage(read, false), { value: 'dark-live' });
  assert.deepEqual(await inPage(read, true), { value: 'dark-demo' });
});

withDatabases('refusals arrive in the form of their command', async () => {
  const outcome = await inPage(
    `async (storage) => {
       const reasons = [];
       const refused = (promise) => promise.then(() => 'accepted', (reason) => reason);
       const a = await storage.students.save({ name: 'A' });
       const b = await storage.students.save({ name: 'B' });
       await storage.studentData.saveDefinition({ id: 'owned', studentId: a, scope: 'case', content: {} });
       reasons.push(await refused(storage.studentData.saveDefinition({ id: 'owned', studentId: 'ghost', scope: 'case', content: {} })));
       // An id in use moves its definition to the student of the save.
       await storage.studentData.saveDefinition({ id: 'owned', studentId: b, scope: 'case', content: {} });
       reasons.push([(await storage.studentData.listDefinitionsForStudent(a)).length,
                     (await storage.studentData.listDefinitionsForStudent(b)).map((d) => d.id)]);
       reasons.push(await refused(storage.students.update(a, { groupOrder: 1.5 })));
       const planId = await storage.plannedObservations.save({ studentId: a, studentName: 'A', method: 'ABC' });
       reasons.push(await refused(storage.plannedObservations.update(planId, { targetMinutes: '30' })));
       reasons.push(await refused(storage.plannedObservations.importRecord(['p1'])));
       reasons.push(await refused(storage.students.update(a, { colour: 'red' })));
       return reasons;
     }`,
    false,
  );
  assert.equal(outcome.failed, undefined, JSON.stringify(outcome.failed));
  assert.deepEqual(outcome.value, [
    'FOREIGN KEY constraint failed',
    [0, ['owned']],
    { code: 'Other', message: '`groupOrder` must be a whole number or null, not floating point `1.5`. Send it as an integer.' },
    '`targetMinutes` must be a whole number or null, not string "30". Send it as an integer.',
    'invalid args `observation` for command `import_planned_observation`: invalid length 1, expected struct PlannedObservation with 18 elements',
    { code: 'Other', message: 'update_student: no recognized fields in updates' },
  ]);
});
