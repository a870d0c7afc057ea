// A stored session's write-up in the real window: opened from the session's
// results, written in under the real keyboard, the observation introduction
// inserted at the cursor by its toolbar button reached with the keyboard; the
// write-up is on the session at once and still there after the application is
// started again; the session summary goes in with "Use in write-up".
// Screenshots go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome, newSession, waitForMainWindow } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Robin Writeup';
const TYPED = 'Robin settled quickly.';

const { home, env: homeEnv } = isolatedHome('corvane-writeup-e2e-');
// Keys and clicks go through the X server, so the window must be an X window.
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
let driver;
let session;
const { xdo, poll, screenshot, findWindow, realClick, inPage, openResults, openWriteUp } = xWindow({ env, current: () => ({ driver, session }) });

// The session starts at 9:05 on the page's own clock, so the introduction reads the same in every time zone.
const SEED = `async (storage, name) => {
  const studentId = await storage.students.save({ name });
  const id = await storage.sessions.save({
    studentId, studentName: name, date: new Date(2026, 2, 4, 9, 5).toISOString(), method: 'PARTIAL_INTERVAL',
    behaviors: [{ name: 'Off task' }, { name: 'Calling out' }], intervalSec: 20, intervalCount: 6,
    duration: 120, observationDuration: 120, data: [[true, false], [false, true], [true, null], [false, false], [true, true], [false, false]],
    peerData: null, pauses: [], peerEnabled: true, peerEveryN: 3, context: 'Library', teacher: 'Ms. Ortiz',
  });
  return { studentId, id };
}`;

const INTRODUCTION =
  'On 03/04/2026, Robin was observed from 9:05 AM to 9:07 AM in the Library. Data were collected on off-task behavior and calling out using 20-second partial interval recording. Each interval was scored separately for each behavior that occurred at any point during it. A comparison peer was observed every third interval.';

const documentText = `return [...document.querySelectorAll('.cv-writeup-document > *')].map((b) => b.textContent)`;
const storedPlainText = async (id) => (await inPage(`async (storage, id) => (await storage.sessions.get(id)).writeUpPlainText ?? null`, id)).value;

let seeded;

before(async () => {
  ({ driver, session, seeded } = await startSeeded({ driverPath, binary, env, seed: SEED, args: [STUDENT] }));
});

after(() => endApp({ session, driver, home }));

test('the observation introduction goes in at the cursor by keyboard and the write-up is kept', async () => {
  let windowId = await findWindow();
  await openResults(windowId, STUDENT, seeded.id);
  await openWriteUp(windowId);
  await screenshot('writeup-empty');

  await realClick(windowId, '.cv-writeup-document', 'Write-up');
  await xdo('type', '--delay', '20', TYPED);
  await poll(`return document.querySelector('.cv-writeup-document').textContent === ${JSON.stringify(TYPED)}`, 'the typed text');
  // The toolbar button comes just before the document: Shift+Tab reaches it, Enter presses it.
  await xdo('key', 'shift+Tab');
  // The key goes through the X server and GTK before the page moves its focus.
  await poll(`return document.activeElement?.getAttribute('aria-label') === 'Insert observation introduction'`, 'the toolbar button focused');
  assert.equal(await session.execute(`return document.activeElement?.getAttribute('title')`), 'Insert observation introduction');
  await xdo('key', 'Return');
  await poll(`return document.querySelectorAll('.cv-writeup-document > p').length >= 2`, 'the inserted introduction');
  assert.deepEqual(await session.execute(documentText), [TYPED, INTRODUCTION]);
  await screenshot('writeup-introduction');

  const expected = `${TYPED}\n\n${INTRODUCTION}`;
  for (let i = 0; i < 100 && (await storedPlainText(seeded.id)) !== expected; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(await storedPlainText(seeded.id), expected);
  await poll(`return document.querySelector('.cv-writeup-save')?.textContent === 'Saved'`, 'the saved state');

  // A new start of the application reads the write-up from the database.
  await session.end();
  session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
  windowId = await findWindow();
  await openResults(windowId, STUDENT, seeded.id);
  await openWriteUp(windowId);
  assert.deepEqual(await session.execute(documentText), [TYPED, INTRODUCTION]);
  assert.equal((await inPage(`async (storage, id) => (await storage.sessions.get(id)).writeUpStatus`, seeded.id)).value, 'draft');
});

test('"Use in write-up" on the session summary puts the findings after what the write-up holds, and they are kept', async () => {
  const windowId = await findWindow();
  await realClick(windowId, 'button', 'Back');
  await poll(`return document.querySelector('.cv-results-session-summary') !== null`, 'the session summary');
  await screenshot('writeup-session-summary');
  await realClick(windowId, '.cv-results-session-summary button', 'Use in write-up');
  await poll(`return document.querySelectorAll('.cv-writeup-document > p').length === 3`, 'the findings in the write-up');
  const [typed, introduction, findings] = await session.execute(documentText);
  assert.deepEqual([typed, introduction], [TYPED, INTRODUCTION]);
  assert.match(findings, /^Robin was observed for 2 minutes using partial interval recording with 20-second intervals\. /);
  await screenshot('writeup-findings');
  const expected = `${TYPED}\n\n${INTRODUCTION}\n\n${findings}`;
  for (let i = 0; i < 100 && (await storedPlainText(seeded.id)) !== expected; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(await storedPlainText(seeded.id), expected);
});
