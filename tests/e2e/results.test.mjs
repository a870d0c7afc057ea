// A stored interval session's results in the real window, corrected under a
// real mouse: the session is seeded through the window's own commands, opened
// from the student's history, one interval is scored again by a click sent
// through the X server, the summary changes at once, and after the application
// is started again the correction is still there. Screenshots of the results go
// to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome, newSession, waitForMainWindow } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const xdotool = process.env.XDOTOOL ?? '/usr/bin/xdotool';
const STUDENT = 'Robin Results';

const { home, env: homeEnv } = isolatedHome('corvane-results-e2e-');
// Clicks go through the X server, so the window must be an X window.
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
let driver;
let session;
const { poll, screenshot, findWindow, realClick, inPage, openResults: openStudentResults } = xWindow({ env, current: () => ({ driver, session }), xdotool });

const SEED = `async (storage, name) => {
  const studentId = await storage.students.save({ name });
  const data = [[true, false], [false, true], [true, null], [false, false], [true, true], [false, false]];
  const id = await storage.sessions.save({
    studentId, studentName: name, date: '2026-03-04T14:05:00.000Z', method: 'PARTIAL_INTERVAL',
    behaviors: [{ name: 'Off task' }, { name: 'Calling out' }], intervalSec: 20, intervalCount: 6,
    duration: 120, observationDuration: 120, data, peerData: null, pauses: [], peerEnabled: false, peerEveryN: 1,
    context: 'Math block', teacher: 'Ms. Ortiz',
  });
  return { studentId, id };
}`;

const summaryText = `return document.querySelector('[aria-label="Session summary statistics"]')?.textContent ?? ''`;

const openResults = (windowId, sessionId) => openStudentResults(windowId, STUDENT, sessionId);

let seeded;

before(async () => {
  ({ driver, session, seeded } = await startSeeded({ driverPath, binary, env, seed: SEED, args: [STUDENT] }));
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
