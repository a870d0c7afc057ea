// A finished teacher log in the real window under real X input: the hidden
// switch turned on with its chord, the log's row in the student's session
// list opened with the keyboard, the teacher's wording and the grouping
// switched, the FBA Workspace's "Teacher report" rows, and Escape back to the
// list. Screenshots go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome, newSession, reloadPage, startDriver, waitForMainWindow } from './webdriver.mjs';
import { xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Avery Stone';

const { home, env: homeEnv } = isolatedHome('corvane-teacher-log-e2e-');
const env = { ...homeEnv, GDK_BACKEND: 'x11' };

let driver;
let session;
let x;

const SEED = `async (storage, name) => {
  const studentId = await storage.students.save({ name });
  await storage.sessions.save({
    studentId, studentName: name, date: '2025-10-08T10:00:00', method: 'PARTIAL_INTERVAL', context: 'Math',
    behaviors: [{ name: 'Elopement' }], intervalSec: 15, intervalCount: 3, duration: 45, observationDuration: 45,
    data: [[true], [false], [true]], pauses: [], peerEnabled: false, peerEveryN: 1, peerData: null,
  });
  const behaviors = [{ id: 'b-elope', name: 'Elopement', definition: 'Leaves the room' }, { id: 'b-hit', name: 'Hitting', definition: 'Open hand to a person' }];
  const formSnapshot = {
    version: 1, studentName: name, teacherName: 'Ms Rivera', dateFrom: '2025-10-06', dateTo: '2025-10-10', returnBy: null, gradeRoom: '3', school: 'Hill', rowCount: 6,
    behaviors: behaviors.map((b, i) => ({ id: b.id, number: i + 1, name: b.name })),
    setting: [{ id: 'whole-group', label: 'Whole group' }, { id: 'small-group', label: 'Small group' }],
    antecedents: [{ id: 'task-direction-given', label: 'Given a task, direction or question' }, { id: 'correction-given', label: 'An adult corrected work or behavior' }],
    consequences: [{ id: 'task-ended-or-reduced', label: 'Work stopped, paused or was reduced', category: 'escape' }, { id: 'behavior-ignored', label: 'No one responded to it', category: null }],
    added: { setting: [], antecedents: [], consequences: [] }, tagSetId: 'teacher-form',
  };
  const log = { studentId, caseId: null, authorName: 'Ms Rivera', authorRole: '', sourceForm: 'corvane-form', sourceDocument: null, enteredBy: 'self', behaviors, formSnapshot };
  const finished = await storage.indirectAbc.createSession({ ...log, dateRangeStart: '2025-10-06', dateRangeEnd: '2025-10-10', enteredAt: '2025-10-03T15:30:00.000Z', roundStatus: 'finished' });
  await storage.indirectAbc.createSession({ ...log, dateRangeStart: '2025-10-20', dateRangeEnd: '2025-10-24', enteredAt: '2025-10-20T15:30:00.000Z', roundStatus: null });
  const entry = { sessionId: finished, studentId, settingNote: null, antecedentNote: null, consequenceNote: null, severity: null, flaggedTerms: [] };
  await storage.indirectAbc.createEntry({ ...entry, incidentDate: '2025-10-07', incidentTime: '13:15', setting: 'whole-group', settingNote: 'Math', antecedentCategories: ['task-direction-given'], consequenceCategories: ['demand-lowered'], behavior: 'Ran to the door', behaviorIds: ['b-elope'] });
  await storage.indirectAbc.createEntry({ ...entry, incidentDate: '2025-10-07', incidentTime: '09:40', setting: 'whole-group', antecedentCategories: ['correction-given'], consequenceCategories: ['behavior-ignored'], behavior: '', behaviorIds: ['b-elope', 'b-hit'] });
  await storage.indirectAbc.createEntry({ ...entry, incidentDate: '2025-10-06', incidentTime: null, setting: 'small-group', antecedentCategories: ['task-direction-given'], consequenceCategories: ['task-ended-or-reduced'], behavior: '', behaviorIds: ['b-hit'] });
  return { finished };
}`;

let seeded;

before(async () => {
  driver = await startDriver({ driverPath, env });
  session = await newSession(driver, { binary, args: ['--automation'] });
  x = xWindow({ driver, session: () => session, env });
  await waitForMainWindow(session);
  const outcome = await x.inPage(SEED, STUDENT);
  assert.equal(outcome.failed, undefined, outcome.failed);
  seeded = outcome.value;
  await reloadPage(session);
});

after(() => endApp({ session, driver, home }));

const focused = () => session.execute(`return document.activeElement?.closest('[data-log-id]')?.getAttribute('data-log-id') ?? null`);

test("a teacher log's results in the real window, by keyboard", async () => {
  const windowId = await x.findWindow();
  await x.xdo('windowsize', '--sync', windowId, 1280, 900);
  await x.poll(`return [...document.querySelectorAll('tr[data-student-id] .cv-name')].some((n) => n.firstChild?.textContent === ${JSON.stringify(STUDENT)})`, 'the student in the roster');
  // The hidden switch: its chord five times.
  await x.xdo('windowfocus', '--sync', windowId);
  for (let i = 0; i < 5; i++) await x.xdo('key', '--window', windowId, '--clearmodifiers', 'ctrl+shift+l');
  await x.poll(`return document.body.textContent.includes('Teacher Log is on')`, 'the switch to be on');
  await x.realClick(windowId, 'tr[data-student-id] .cv-name', STUDENT);
  await x.poll(`return document.querySelectorAll('.cv-log-row').length === 2`, 'the logs under Indirect data');
  await x.screenshot('teacher-log-list');

  // Tab from the session row to the finished log's row, then Enter.
  await session.execute(`document.querySelector('.cv-history-open').focus()`);
  for (let i = 0; i < 6 && (await focused()) !== seeded.finished; i++) await x.xdo('key', '--window', windowId, 'Tab');
  assert.equal(await focused(), seeded.finished);
  await x.xdo('key', '--window', windowId, 'Return');
  await x.poll(`return document.querySelector('.cv-log-results .cv-results-facts')?.textContent === 'Corvane form · 3 incidents'`, 'the log results');
  assert.equal(await session.execute(`return document.querySelector('.cv-results-detail-date').textContent`), 'Oct 6 to 10');
  await x.screenshot('teacher-log-results');

  await x.realClick(windowId, '.cv-log-wording', "Teacher's wording");
  await x.poll(`return document.querySelector('.cv-log-wording')?.getAttribute('aria-pressed') === 'true'`, "the teacher's wording");
  await x.realClick(windowId, '.cv-log-grouping button', 'Setting');
  await x.poll(`return [...document.querySelectorAll('tr.cv-log-group')].map((r) => r.textContent).join('|') === 'Whole group · 2 incidents|Small group · 1 incident'`, 'the setting groups');
  await x.screenshot('teacher-log-incidents');

  await session.execute(`document.activeElement?.blur()`);
  await x.xdo('key', '--window', windowId, 'Escape');
  await x.poll(`return document.querySelector('.cv-log-results') === null`, 'the list again');
  await x.poll(`return document.activeElement?.closest('[data-log-id]')?.getAttribute('data-log-id') === ${JSON.stringify(seeded.finished)}`, 'the row to have the focus');

  // A loaded machine can lose the first click that follows the keyboard's; one more is allowed.
  const fbaShown = `return document.querySelectorAll('.cv-log-report-row').length === 2`;
  await x.realClick(windowId, '.cv-nav-button', 'FBA Workspace');
  await x.poll(fbaShown, 'the Teacher report rows', 5_000).catch(() => x.realClick(windowId, '.cv-nav-button', 'FBA Workspace'));
  await x.poll(fbaShown, 'the Teacher report rows');
  await x.screenshot('teacher-log-fba');
});
