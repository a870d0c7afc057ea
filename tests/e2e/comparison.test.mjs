// The comparison of a student's sessions in the real window: sessions seeded
// through the window's own repositories, the student opened and the comparison
// opened with real clicks, the tabs walked with real arrow keys, and Escape
// back to the sessions. Screenshots go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome, newSession, reloadPage, startDriver, waitForMainWindow } from './webdriver.mjs';
import { xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Robin Compare';

const { home, env: homeEnv } = isolatedHome('corvane-compare-e2e-');
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
let driver;
let session;
let x;

// Four baseline and four intervention sessions of partial interval recording, and two ABC sessions.
const SEED = `async (storage, name) => {
  const studentId = await storage.students.save({ name });
  for (let i = 0; i < 8; i++) {
    const hits = i < 4 ? 7 + (i % 2) : 2 + (i % 2);
    await storage.sessions.save({
      studentId, studentName: name, date: '2026-03-0' + (i + 1) + 'T09:00:00.000Z', method: 'PARTIAL_INTERVAL', phase: i < 4 ? 'Baseline' : 'CICO',
      behaviors: [{ name: 'Off task' }], intervalSec: 10, intervalCount: 12, duration: 120, observationDuration: 120,
      data: Array.from({ length: 12 }, (_, k) => [(k * 5 + i) % 12 < hits]), pauses: [], peerEnabled: false, peerEveryN: 1, context: 'Math block',
      activityLog: [{ activity: 'Whole group', startElapsed: 0, endElapsed: 60 }, { activity: 'Seatwork', startElapsed: 60, endElapsed: 120 }],
    });
  }
  for (let j = 0; j < 2; j++) {
    await storage.sessions.save({
      studentId, studentName: name, date: '2026-03-1' + j + 'T10:00:00.000Z', method: 'ABC', phase: 'CICO', behaviors: [{ name: 'Hitting' }],
      duration: 600, observationDuration: 600, pauses: [], context: 'Recess',
      abcEntries: Array.from({ length: j + 2 }, (_, k) => ({ id: 'e' + j + k, behaviors: ['Hitting'], antecedent: { tags: ['Demand'] }, consequence: { tags: ['Escape'] }, elapsed: 60 * k })),
    });
  }
  return studentId;
}`;

before(async () => {
  driver = await startDriver({ driverPath, env });
  session = await newSession(driver, { binary, args: ['--automation'] });
  x = xWindow({ driver, session: () => session, env });
  await waitForMainWindow(session);
  const outcome = await x.inPage(SEED, STUDENT);
  assert.equal(outcome.failed, undefined, outcome.failed);
  await reloadPage(session);
});

after(() => endApp({ session, driver, home }));

const tableRows = (name) =>
  `return [...(document.querySelector('table[aria-label="${name}"]')?.querySelectorAll('tr') ?? [])].map((r) => [...r.querySelectorAll('th, td')].map((c) => c.textContent))`;

test('the comparison opens from the sessions, the tabs follow the arrow keys, and Escape returns', async () => {
  const windowId = await x.findWindow();
  await x.poll(`return [...document.querySelectorAll('tr[data-student-id] .cv-name')].some((n) => n.firstChild?.textContent === ${JSON.stringify(STUDENT)})`, 'the student in the roster');
  await x.realClick(windowId, 'tr[data-student-id] .cv-name', STUDENT);
  await x.poll(`return document.querySelector('.cv-compare-open') !== null`, 'the Compare sessions button');
  await x.realClick(windowId, '.cv-compare-open');
  await x.poll(`return document.querySelector('table[aria-label="Sessions"] tbody tr') !== null`, 'the session record');
  const rows = await session.execute(tableRows('Sessions'));
  assert.deepEqual(rows[0], ['Observation', 'Minutes observed', 'Off task']);
  assert.deepEqual(rows.map((r) => r[0]).filter((t) => ['Baseline', 'CICO', 'Total', 'Average', 'Range', 'Difference from Baseline'].includes(t)),
    ['Baseline', 'Total', 'Average', 'Range', 'CICO', 'Total', 'Average', 'Range', 'Difference from Baseline']);
  await x.screenshot('comparison-intervals');

  await x.realClick(windowId, '[role="tab"]', 'Intervals');
  // The arrow key goes to the tab only once the click has given it the keyboard.
  await x.poll(`return document.activeElement?.getAttribute('role') === 'tab' && document.activeElement.textContent === 'Intervals'`, 'the Intervals tab focused');
  await x.xdo('key', '--window', windowId, 'Right');
  await x.poll(`return document.activeElement?.getAttribute('role') === 'tab' && document.activeElement.textContent === 'ABC'`, 'the ABC tab focused');
  const abc = await session.execute(tableRows('Sessions'));
  assert.deepEqual(abc.slice(-3).map((r) => r.slice(0, 2)), [['Total', '5'], ['Average', '2.5'], ['Range', '2–3']]);
  await x.screenshot('comparison-abc');

  await x.xdo('key', '--window', windowId, 'Escape');
  await x.poll(`return document.activeElement?.classList.contains('cv-compare-open') === true`, 'focus back on Compare sessions');
  await x.screenshot('comparison-back');
});
