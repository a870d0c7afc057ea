// A stored interval session's results in the real window, corrected under a
// real mouse: the session is seeded through the window's own commands, opened
// from the student's history, one interval is scored again by a click sent
// through the X server, the summary changes at once, and after the application
// is started again the correction is still there. A frequency session's event
// is moved with a held arrow key and the results are left at once: the last
// time is stored all the same. Screenshots of the results go to
// CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome, newSession, reloadPage, startDriver, waitForMainWindow } from './webdriver.mjs';
import { xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Robin Results';

const { home, env: homeEnv } = isolatedHome('corvane-results-e2e-');
// Clicks go through the X server, so the window must be an X window.
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
let driver;
let session;
let x;
const poll = (script, what, deadlineMs = 20_000) => x.poll(script, what, deadlineMs);
const xdo = (...args) => x.xdo(...args);
const screenshot = (name) => x.screenshot(name);
const findWindow = () => x.findWindow();
const pageOrigin = (windowId) => x.pageOrigin(windowId);
const realClick = (windowId, selector, label) => x.realClick(windowId, selector, label);

const inPage = (body, ...args) => x.inPage(body, ...args);

const SEED = `async (storage, name) => {
  const studentId = await storage.students.save({ name });
  const data = [[true, false], [false, true], [true, null], [false, false], [true, true], [false, false]];
  const id = await storage.sessions.save({
    studentId, studentName: name, date: '2026-03-04T14:05:00.000Z', method: 'PARTIAL_INTERVAL',
    behaviors: [{ name: 'Off task' }, { name: 'Calling out' }], intervalSec: 20, intervalCount: 6,
    duration: 120, observationDuration: 120, data, peerData: null, pauses: [], peerEnabled: false, peerEveryN: 1,
    context: 'Math block', teacher: 'Ms. Ortiz',
  });
  const frequencyId = await storage.sessions.save({
    studentId, studentName: name, date: '2026-03-05T14:05:00.000Z', method: 'FREQUENCY',
    behaviors: [{ name: 'Off task' }], duration: 600, observationDuration: 600, data: [], pauses: [], peerEnabled: false,
    frequencyEvents: [10, 40, 70].map((elapsed, i) => ({ id: 'e' + i, subject: 'target', behaviorIndex: 0, behaviorName: 'Off task', elapsed })),
  });
  return { studentId, id, frequencyId };
}`;

const summaryText = `return document.querySelector('[aria-label="Session summary statistics"]')?.textContent ?? ''`;

const openResults = (windowId, sessionId) => x.openResults(windowId, STUDENT, sessionId);

let seeded;

before(async () => {
  driver = await startDriver({ driverPath, env });
  session = await newSession(driver, { binary, args: ['--automation'] });
  x = xWindow({ driver, session: () => session, env });
  await waitForMainWindow(session);
  const outcome = await inPage(SEED, STUDENT);
  assert.equal(outcome.failed, undefined, outcome.failed);
  seeded = outcome.value;
  // The roster shows students it has read; a reload reads the one just seeded.
  await reloadPage(session);
});

after(() => endApp({ session, driver, home }));

test('a score corrected on the results screen changes the summary and is there after a restart', async () => {
  let windowId = await findWindow();
  await openResults(windowId, seeded.id);
  assert.match(await session.execute(summaryText), /Off task.*50%.*3 of 6 scored/);
  await screenshot('results-interval');

  // Interval 2 of Off task did not occur; one click leaves it not scored.
  await realClick(windowId, 'rect.cv-cell', 'Target Off task, interval 2, did not occur');
  await poll(`return document.querySelector('rect.cv-cell[aria-label="Target Off task, interval 2, not scored"]') !== null`, 'the corrected cell');
  assert.match(await session.execute(summaryText), /Off task.*60%.*3 of 5 scored/);
  await screenshot('results-interval-corrected');

  const read = async () => (await inPage(`async (storage, id) => (await storage.sessions.get(id)).data`, seeded.id)).value;
  for (let i = 0; i < 100 && JSON.stringify((await read())[1]) !== JSON.stringify([null, true]); i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual((await read())[1], [null, true]);

  // A new start of the application reads the correction from the database.
  await session.end();
  session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
  windowId = await findWindow();
  await openResults(windowId, seeded.id);
  assert.ok(await session.execute(`return document.querySelector('rect.cv-cell[aria-label="Target Off task, interval 2, not scored"]') !== null`));
  assert.match(await session.execute(summaryText), /Off task.*60%.*3 of 5 scored/);
});

test('an event moved with a held arrow key and left at once is stored with its last time', async () => {
  await session.end();
  session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
  const windowId = await findWindow();
  await openResults(windowId, seeded.frequencyId);
  // The results may still be settling into place under the first click; the list is opened once it is open.
  for (let attempt = 0; attempt < 5 && !(await session.execute(`return document.querySelector('.cv-results-occurrences')?.open === true`)); attempt++) {
    await realClick(windowId, '.cv-results-occurrences summary', 'Individual occurrences (3)');
    await new Promise((r) => setTimeout(r, 300));
  }
  await poll(`return [...document.querySelectorAll('.cv-results-occurrence-list button')].some((b) => b.textContent === '0:40, Off task')`, 'the list of occurrences');
  for (let attempt = 0; attempt < 5 && !(await session.execute(`return document.activeElement?.getAttribute('role') === 'slider'`)); attempt++) {
    await realClick(windowId, '.cv-results-occurrence-list button', '0:40, Off task');
    await new Promise((r) => setTimeout(r, 300));
  }
  await poll(`return document.activeElement?.getAttribute('role') === 'slider'`, 'the selected mark to take the focus');
  await screenshot('results-event-selected');

  // Held down, the key repeats; its changes wait for a pause that Back, pressed
  // right after the key is let go, does not give them. What the mark showed
  // when Back was pressed is what must be stored.
  await session.execute(`
    window.__repeats = 0;
    document.addEventListener('keydown', (e) => { if (e.repeat) window.__repeats++; }, true);
    document.addEventListener('pointerdown', (e) => {
      if (e.target.closest('.cv-results-detail-bar > button')) window.__shownAtBack = document.querySelector('[role="slider"]')?.getAttribute('aria-valuenow');
    }, true);`);
  // Back is the first button of the session's bar.
  const back = await session.execute(`const r = document.querySelector('.cv-results-detail-bar > button').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
  const origin = await pageOrigin(windowId);
  await xdo('keydown', 'Right');
  await new Promise((r) => setTimeout(r, 1500));
  await xdo('keyup', 'Right');
  await xdo('mousemove', '--sync', Math.round(origin.x + back.x), Math.round(origin.y + back.y), 'click', 1);
  await poll(`return document.querySelector('.cv-results') === null`, 'the results to close');
  const shown = Number(await session.execute('return window.__shownAtBack'));
  assert.ok(shown > 41, `the mark moved by the held key (now at ${shown} s)`);
  assert.ok((await session.execute('return window.__repeats')) > 0, 'the key repeated while held');

  // A new start of the application reads the last time from the database.
  await session.end();
  session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
  const events = (await inPage(`async (storage, id) => (await storage.sessions.get(id)).frequencyEvents`, seeded.frequencyId)).value;
  assert.deepEqual(
    events.map((e) => [e.id, e.elapsed]),
    [
      ['e0', 10],
      ['e2', 70],
      ['e1', shown],
    ].sort((a, b) => a[1] - b[1]),
  );
});
