// The records transfer of Privacy & Data in the real window under Xvfb, with
// real X input: the whole database exported through "Export records" and
// the desktop's save panel, a refusal of Corvane's own data folder shown in
// the dialog, then the file imported under a second data folder through the
// open panel and the confirmation, which says how many records the import
// adds and replaces; the roster shows the students at once, the records read
// back the same, and a second import changes nothing. An empty file is told
// as such, a file listing a student twice is refused before anything is
// asked, and a file one of whose records the database refuses leaves
// nothing of itself behind.
// Screenshots go to CORVANE_SCREENSHOTS when set.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { answerPanel } from './recording.mjs';
import { buttonClicker, endApp, isolatedHome, newSession, pollPage, removeTestHome, screenshotAfterPaint, startDriver, storageCaller, waitForMainWindow } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

async function openApp(prefix) {
  const { home, env } = isolatedHome(prefix);
  const driver = await startDriver({ driverPath, env });
  const session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
  const poll = (script, what, ms = 30_000) => pollPage(session, script, what, ms);
  const click = buttonClicker(poll);
  const toast = (text) =>
    poll(`return [...document.querySelectorAll('.cv-toasts li')].some((t) => t.textContent.includes(${JSON.stringify(text)}))`, `the notice ${text}`);
  const openPrivacy = async () => {
    await click('Settings');
    await poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
    await click('Privacy & Data');
    await poll(`return document.querySelector('[role=region][aria-label="Privacy & Data"]') !== null`, 'Privacy & Data');
    await poll(`return [...document.querySelectorAll('h3')].some((h) => h.textContent === 'Transfer records')`, 'Transfer records');
  };
  return { home, session, poll, click, toast, openPrivacy, inPage: storageCaller(session), end: () => endApp({ session, driver, home }) };
}

/** Every student (with interventions) and every session, as the page reads them. */
const DUMP = `async (storage) => {
  const students = await storage.students.list({ includeArchived: true });
  const full = await Promise.all(students.map((s) => storage.students.get(s.id)));
  const sessions = await storage.sessions.list({ includeArchived: true });
  const groups = await storage.groups.list();
  const byId = (a, b) => (a.id < b.id ? -1 : 1);
  return { students: full.sort(byId), sessions: sessions.sort(byId), groups: groups.map((g) => ({ id: g.id, name: g.name, order: g.order })) };
}`;

test('records exported from one data folder import into another, and a second import changes nothing', async () => {
  const out = mkdtempSync(join(tmpdir(), 'corvane-records-'));
  const file = join(out, 'caseload.json');
  let exported;
  let written;

  const first = await openApp('corvane-records-a-');
  try {
    const groupId = await first.inPage(`async (storage) => storage.groups.save({ name: 'Reading group' })`);
    const ada = await first.inPage(`async (storage, groupId) => storage.students.save({ name: 'Ada Lee', groupId })`, groupId);
    const ben = await first.inPage(`async (storage) => storage.students.save({ name: 'Ben “Benny” Ode' })`);
    await first.inPage(`async (storage, id) => storage.students.addIntervention(id, { phase: 'Token board', startDate: '2026-02-01' })`, ada);
    for (const [studentId, name, n] of [[ada, 'Ada Lee', 3], [ben, 'Ben “Benny” Ode', 2]]) {
      for (let i = 0; i < n; i++) {
        await first.inPage(
          `async (storage, studentId, studentName, i) => storage.sessions.save({ studentId, studentName, date: '2026-03-0' + (i + 1), method: 'PARTIAL_INTERVAL', behaviors: [{ name: 'Calling out' }], intervalSec: 10, intervalCount: 3, data: [[true], [false], [i % 2 === 0]] })`,
          studentId, name, i,
        );
      }
    }
    // One record of every other kind the file carries.
    await first.inPage(`async (storage, id) => {
      await storage.portraits.save(id, { text: 'Ada joins in when tasks are short.', pinned: true });
      await storage.plannedObservations.save({ studentId: id, studentName: 'Ada Lee', method: 'ABC', activity: 'Recess' });
      const round = await storage.indirectAbc.createSession({ studentId: id, authorName: 'Ms. Ortega', authorRole: 'teacher', sourceForm: 'paper', enteredBy: 'me', enteredAt: '2026-02-03T09:00:00.000Z', roundStatus: 'entering', behaviors: [{ id: 'b1', name: 'Calling out', definition: null }] });
      await storage.indirectAbc.createEntry({ sessionId: round, studentId: id, incidentDate: '2026-02-04', setting: 'math', antecedentCategories: ['demand'], consequenceCategories: ['attention'], behavior: 'Calling out', behaviorIds: ['b1'] });
      await storage.studentData.saveDefinition({ id: 'def-1', studentId: id, scope: 'behavior', content: { name: 'Calling out' } });
      await storage.studentData.saveAbcTags({ id: 'tags-1', studentId: id, content: ['demand'] });
      await storage.studentData.setStudentFbaClaim(id, 'Calling out', 'attention');
      await storage.refineAuditLog.append({ id: 'ra-1', sessionId: 's', timestamp: '2026-02-05T08:00:00.000Z', studentId: id, userId: 'me', rawText: 'raw', refinedText: 'refined' });
      await storage.customCounters.save({ key: 'custom_hand_raise', label: 'Hand raise', kind: 'other', definition: '', hotkey: 'h', target_range: null, archived_at: null });
      const room = await storage.rooms.create({ label: 'Room 7', teacher: 'Ms. Ortega' });
      await storage.consultationSessions.save({ roomId: room.id, date: '2026-02-10', startTime: '09:00', endTime: null, plannedSeconds: 1200, observedSeconds: 0, durationSeconds: null, setting: 'whole class', teacher: '', rosterCount: 24, sweepIntervalSeconds: 60, counters: [], events: [], sweeps: [], formatSet: null, formatLog: [], notes: [], contextNotes: '', linkedStudentIds: [id], _draft: false });
      await storage.set('definitions:global', { items: [{ id: 'd1', name: 'Calling out' }] });
      await storage.set('functionOverrides:student:' + id, { b1: 'escape' });
      // The case's target behaviours, from the student's own definitions, and
      // the student's other records kept as settings rows.
      await storage.set('library:custom:' + id, [
        { id: 'def-calling-out', name: 'Calling out', definition: 'Speaks without being called on.' },
        { id: 'def-elopement', name: 'Elopement', definition: 'Leaves the classroom without permission.' },
      ]);
      await storage.set('caseBehaviors:' + id, [{ definitionId: 'def-elopement' }, { definitionId: 'def-calling-out' }]);
      await storage.set('retagLog:student:' + id, [{ id: 'rt-1', entryId: 'e1', part: 'antecedent', oldTag: 'Task demand', oldTagId: 'demand', newTag: 'Hard task', newTagId: 'hard-task', mode: 'replace', index: 0, entryTimestamp: 42, createdAt: 1767600000000 }]);
      await storage.set('indirectAbc:formTemplate:' + id, { studentId: id, templateVersion: 1, activityOptions: ['Math'], antecedentOptions: ['Asked to start'], consequenceOptions: ['Redirected'] });
      await storage.set('activitySets:student:' + id, [{ id: 'set-ada', name: 'Ada\u2019s day', activities: [{ id: 'a1', label: 'Reading', abbr: 'RD' }] }]);
      await storage.set('activitySets:selected:' + id, 'set-ada');
    }`, ada);
    exported = await first.inPage(DUMP);
    assert.equal(exported.sessions.length, 5);

    await first.openPrivacy();
    await first.click('Export…');
    await first.poll(`return document.querySelector('.cv-records-export h2')?.textContent === 'Export records'`, 'the Export records dialog');
    await screenshotAfterPaint(first.session, 'records-export-dialog');
    await first.click('Save JSON…', `document.querySelector('.cv-records-export')`);
    await answerPanel('Save', file);
    await first.toast('Raw data export saved. This JSON contains identifiable student records.');
    await first.poll(`return document.querySelector('.cv-records-export') === null`, 'the dialog to close');
    assert.ok(existsSync(file), 'the file is where the panel said');
    assert.equal(statSync(file).mode & 0o777, 0o600, 'only its owner may read it');
    assert.deepEqual(readdirSync(out).filter((name) => name.startsWith('.corvane-export-')), [], 'no staging file left');
    const text = readFileSync(file, 'utf8');
    written = JSON.parse(text);
    assert.equal(text, JSON.stringify(written, null, 2), 'the file is its records as JSON indented by two spaces, nothing more');
    assert.equal(written.app, 'corvane');
    assert.deepEqual(written.scope, { type: 'database' });
    assert.deepEqual(written.data.students.map((s) => s.name).sort(), ['Ada Lee', 'Ben “Benny” Ode']);
    assert.equal(written.data.sessions.length, 5);
    assert.deepEqual(
      written.data.studentSettings.map((row) => row.key).sort(),
      ['activitySets:selected:', 'activitySets:student:', 'caseBehaviors:', 'indirectAbc:formTemplate:', 'retagLog:student:'].map((prefix) => prefix + ada),
      "the student's records kept as settings rows travel with the file",
    );
    assert.deepEqual(written.data.studentSettings.find((row) => row.key === 'caseBehaviors:' + ada).value, [{ definitionId: 'def-elopement' }, { definitionId: 'def-calling-out' }]);
    assert.equal(await first.inPage(`async (storage) => storage.realAdapter.get('settings:raw_export_last_directory')`), out);

    // Corvane's own data folder is refused, in the dialog, and nothing is written there.
    const dataRoot = join(first.home, 'data');
    const appFolder = readdirSync(dataRoot).map((name) => join(dataRoot, name)).find((folder) => existsSync(join(folder, 'corvane.db')));
    await first.click('Export…');
    await first.click('Save JSON…', `document.querySelector('.cv-records-export')`);
    await answerPanel('Save', join(appFolder, 'inside.json'));
    await first.poll(
      `return document.querySelector('.cv-records-export [role=alert]')?.textContent === 'That folder is where Corvane keeps its own records and backups. Choose a different folder.'`,
      'the refusal in the dialog',
    );
    await screenshotAfterPaint(first.session, 'records-export-refused');
    assert.ok(!existsSync(join(appFolder, 'inside.json')));
    await first.click('Cancel', `document.querySelector('.cv-records-export')`);
    await first.poll(`return document.querySelector('.cv-records-export') === null`, 'the dialog to close on Cancel');
  } catch (error) {
    await screenshotAfterPaint(first.session, 'records-export-failure').catch(() => {});
    throw error;
  } finally {
    await first.end();
  }

  const second = await openApp('corvane-records-b-');
  try {
    await second.openPrivacy();
    // An empty file is told as such.
    const empty = join(out, 'empty.json');
    writeFileSync(empty, '');
    await second.click('Import…');
    await answerPanel('Open', empty, { location: true });
    await second.toast('Import failed: the file is empty. Nothing was imported.');

    // A file listing a student twice: refused before anything is asked.
    const twice = join(out, 'twice.json');
    writeFileSync(twice, JSON.stringify({ ...written, data: { ...written.data, students: [...written.data.students, written.data.students[0]] } }));
    await second.click('Import…');
    await answerPanel('Open', twice, { location: true });
    await second.toast(`Import failed: the file lists the student "${written.data.students[0].id}" more than once`);
    assert.equal(await second.session.execute(`return document.querySelector('[role=alertdialog]')`), null, 'nothing was asked');

    // A file one of whose last records the database refuses (a plan for a
    // student it does not hold): everything written before it is undone.
    const refusedLate = join(out, 'refused-late.json');
    const orphanPlan = { ...written.data.plannedObservations[0], id: 'plan-of-nobody', studentId: 'nobody' };
    writeFileSync(refusedLate, JSON.stringify({ ...written, data: { ...written.data, plannedObservations: [...written.data.plannedObservations, orphanPlan] } }));
    await second.click('Import…');
    await answerPanel('Open', refusedLate, { location: true });
    await second.poll(`return document.querySelector('[role=alertdialog] h2')?.textContent === 'Import raw data?'`, 'the confirmation');
    await second.click('Import', `document.querySelector('[role=alertdialog]')`);
    await second.toast('Import failed and was undone: nothing from the file was imported.');
    const untouched = await second.inPage(DUMP);
    assert.deepEqual(untouched, { students: [], sessions: [], groups: [] }, 'nothing of the file stayed');

    // Every record of the file, one for each chosen function.
    const recordCount = Object.entries(written.data).reduce(
      (n, [name, list]) => n + (name === 'studentFbaClaims' ? list.reduce((m, c) => m + Object.keys(c.fbaClaims ?? {}).length, 0) : list.length),
      0,
    );
    // The counts of what the import adds and replaces, as the confirmation says them.
    const importOnce = async (check, screenshot) => {
      await second.click('Import…');
      await answerPanel('Open', file, { location: true });
      await second.poll(`return document.querySelector('[role=alertdialog] h2')?.textContent === 'Import raw data?'`, 'the confirmation');
      const question = await second.session.execute(`return document.querySelector('[role=alertdialog] p').textContent`);
      const said = question.match(
        /^This raw export contains 2 student\(s\) and 5 session\(s\)\. Importing adds (\d+) new record\(s\) to the current database and replaces (\d+) existing record\(s\) with the file's version\. If anything fails, nothing is imported\.$/,
      );
      assert.ok(said, question);
      check(Number(said[1]), Number(said[2]));
      if (screenshot) await screenshotAfterPaint(second.session, 'records-import-confirmation');
      await second.click('Import', `document.querySelector('[role=alertdialog]')`);
      await second.toast('Raw data imported: 2 student(s), 5 session(s).');
    };
    // A new data folder holds a few settings of its own already (its default
    // tag sets): those of the file that match are neither added nor replaced.
    await importOnce((added, replaced) => {
      assert.ok(added >= recordCount - 4 && added <= recordCount, `${added} of ${recordCount}`);
      assert.equal(replaced, 0);
    }, true);
    // The roster behind the sheet shows the students at once, without a restart.
    await second.click('Close', `document.querySelector('[role=dialog][aria-label=Settings]')`);
    await second.poll(
      `const main = document.querySelector('main.cv-content')?.textContent ?? '';
       return document.querySelector('[role=dialog][aria-label=Settings]') === null && main.includes('Ada Lee') && main.includes('Ben “Benny” Ode');`,
      'the imported students in the roster',
    );
    await screenshotAfterPaint(second.session, 'records-import-roster');
    await second.openPrivacy();
    // Every record, as the second data folder exports it again, is the first one's.
    const again = join(out, 'again.json');
    const exportAgain = async (path) => {
      await second.click('Export…');
      await second.click('Save JSON…', `document.querySelector('.cv-records-export')`);
      await answerPanel('Save', path);
      await second.poll(`return document.querySelector('.cv-records-export') === null`, 'the export to finish');
      return JSON.parse(readFileSync(path, 'utf8'));
    };
    // A group's, an intervention's and a room's stamps are the new database's own.
    const records = (file) => {
      const data = structuredClone(file.data);
      for (const list of [data.groups, data.interventions, data.rooms]) for (const r of list) { delete r.createdAt; delete r.updatedAt; }
      const byKey = (a, b) => JSON.stringify(a) < JSON.stringify(b) ? -1 : 1;
      return Object.fromEntries(Object.entries(data).map(([k, v]) => [k, [...v].sort(byKey)]));
    };
    const reExported = await exportAgain(again);
    assert.deepEqual(records(reExported), records(written));
    const imported = await second.inPage(DUMP);
    const stampless = (dump) => ({
      ...dump,
      students: dump.students.map((s) => ({ ...s, interventions: s.interventions.map(({ createdAt, updatedAt, ...rest }) => rest) })),
    });
    assert.deepEqual(stampless(imported), stampless(exported));

    await second.poll(`return ![...document.querySelectorAll('.cv-toasts li')].some((t) => t.textContent.includes('Raw data imported'))`, 'the notice to go');
    await importOnce((added, replaced) => assert.deepEqual([added, replaced], [0, 0]), false);
    assert.deepEqual(await second.inPage(DUMP), imported, 'the second import changed nothing');
    assert.deepEqual((await exportAgain(join(out, 'third.json'))).data, reExported.data, 'not a single member of any record');

    // Opening the student's library below folds the file's older-layout
    // definition row into the current one, so it comes after the comparisons.
    await second.click('Close', `document.querySelector('[role=dialog][aria-label=Settings]')`);
    await second.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') === null`, 'the Settings sheet to close');
    // The case's target behaviours came with it: the FBA Workspace lists them in their order.
    await second.session.execute(
      `[...document.querySelectorAll('tr[data-student-id] .cv-name')].find((n) => n.firstChild?.textContent === 'Ada Lee').click()`,
    );
    await second.poll(`return document.querySelector('main[data-screen=hub] h1')?.textContent === 'Ada Lee'`, "Ada's hub");
    // Pressed again until the section opens: the hub may still be replacing its first render.
    await second.poll(
      `if (document.querySelector('#cv-later')?.textContent === 'FBA Workspace') return true;
       [...document.querySelectorAll('button.cv-nav-button')].find((b) => b.textContent === 'FBA Workspace')?.click();
       return false;`,
      'the FBA Workspace',
    );
    await second.poll(
      `const names = [...document.querySelectorAll('[aria-labelledby=cv-later] .cv-targets-section .cv-target-name')].map((n) => n.textContent);
       return JSON.stringify(names) === JSON.stringify(['Elopement', 'Calling out']);`,
      'the imported target behaviours in the FBA Workspace',
    );
    await screenshotAfterPaint(second.session, 'records-import-targets');
  } catch (error) {
    await screenshotAfterPaint(second.session, 'records-import-failure').catch(() => {});
    throw error;
  } finally {
    await second.end();
    removeTestHome(out);
  }
});
