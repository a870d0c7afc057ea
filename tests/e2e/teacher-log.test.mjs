// A returned teacher form typed into the real window: Teacher Log turned on
// with five presses of Control+Shift+L through the X server, a paper form
// filled out elsewhere entered from the FBA Workspace, two incidents typed
// and each saved with Control+Enter, then "Finish form". The log and both
// incidents are in the database. Screenshots go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Riley Teacherlog';

const { home, env: homeEnv } = isolatedHome('corvane-teacher-log-e2e-');
// Keys and clicks go through the X server, so the window must be an X window.
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
let driver;
let session;
const { xdo, poll, screenshot, findWindow, realClick, inPage, openStudent, unlockTeacherLog } = xWindow({ env, current: () => ({ driver, session }) });

const SEED = `async (storage, name) => ({ studentId: await storage.students.save({ name, teacher: 'Ms Ortiz' }) })`;
const stored = async (studentId) =>
  (
    await inPage(
      `async (storage, id) => {
        const logs = await storage.indirectAbc.listSessionsForStudent(id);
        const entries = logs.length ? await storage.indirectAbc.listEntriesForSession(logs[0].id) : [];
        return { logs, entries };
      }`,
      studentId,
    )
  ).value;

let seeded;
before(async () => {
  ({ driver, session, seeded } = await startSeeded({ driverPath, binary, env, seed: SEED, args: [STUDENT] }));
});
after(() => endApp({ session, driver, home }));

const tickBehavior = async (name) => {
  await session.execute(`[...document.querySelectorAll('label.cv-tle-check')].find((l) => l.textContent.includes(arguments[0])).querySelector('input').focus();`, name);
  await xdo('key', 'space');
};
// Keys typed through the X server arrive after xdotool returns: wait until the field holds them before moving on.
const typed = (text) => poll(`return document.activeElement?.value === ${JSON.stringify(text)}`, `"${text}" in the field`);
const focusLabel = (label) => session.execute(`const el = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === arguments[0])?.querySelector('input, textarea, select') ?? document.getElementById([...document.querySelectorAll('label')].find((l) => l.textContent.trim() === arguments[0])?.htmlFor); el?.focus(); return el !== null && el !== undefined;`, label);

test('a paper form is entered incident by incident under the real keyboard and finished', async () => {
  const windowId = await findWindow();
  await openStudent(windowId, STUDENT);
  // Five presses of the chord, each within two seconds of the one before.
  await unlockTeacherLog(windowId);
  await realClick(windowId, 'button.cv-nav-button', 'FBA Workspace');
  await poll(`return document.querySelector('#cv-teacher-report') !== null`, 'the Teacher report section');
  await screenshot('teacher-log-fba');
  await realClick(windowId, 'button', 'Add a teacher form');
  await poll(`return [...document.querySelectorAll('[role=menuitem]')].some((m) => m.textContent === 'Enter a form already filled out')`, 'the menu');
  await realClick(windowId, '[role=menuitem]', 'Enter a form already filled out');

  await poll(`return document.querySelector('[role=dialog]')?.textContent.includes('Teacher Log – Session setup') ?? false`, 'the setup');
  assert.equal(await session.execute(`return document.activeElement?.value`), 'Ms Ortiz');
  // From and To hold no date: each shows the date's format as its placeholder in place of WebKit's own grey date.
  for (const label of ['From', 'To']) {
    const looks = await session.execute(
      `const input = [...document.querySelectorAll('[role=dialog] label')].find((l) => l.textContent.trim() === arguments[0])?.querySelector('input');
       return { value: input.value, empty: input.parentElement.hasAttribute('data-empty'), placeholder: getComputedStyle(input.parentElement, '::after').content };`,
      label,
    );
    assert.deepEqual(looks, { value: '', empty: true, placeholder: '"mm/dd/yyyy" / ""' });
  }
  // Tab to Role, choose the first role with the arrow key.
  await xdo('key', 'Tab');
  // Type-ahead picks "General Ed Teacher".
  await xdo('key', 'g');
  await poll(`return document.activeElement?.value === 'general-ed'`, 'the role chosen');
  await session.execute(`[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === 'Add behavior').focus();`);
  await xdo('key', 'Return');
  await poll(`return [...document.querySelectorAll('label')].some((l) => l.textContent.trim() === 'Behavior name')`, 'a behaviour row');
  assert.ok(await focusLabel('Behavior name'));
  await xdo('type', '--delay', '20', 'Hitting');
  await typed('Hitting');
  await screenshot('teacher-log-setup');
  await xdo('key', 'Return');
  await poll(`return document.querySelector('[role=dialog]') === null`, 'the setup to close');
  assert.equal(await session.execute(`return document.activeElement?.getAttribute('placeholder')`), 'HH:MM');

  await xdo('type', '--delay', '20', '9:40 am');
  await typed('9:40 am');
  assert.ok(await focusLabel('What did it look like'));
  await xdo('type', '--delay', '20', 'He was defiant and hit a peer');
  await typed('He was defiant and hit a peer');
  await poll(`return document.body.textContent.includes('reads as interpretation')`, 'the interpretive-term notice');
  await tickBehavior('Hitting');
  await screenshot('teacher-log-incident');
  await xdo('key', '--clearmodifiers', 'ctrl+Return');
  await poll(`return [...document.querySelectorAll('[role=tab]')].some((t) => t.textContent.startsWith('Incident 1'))`, 'the first incident saved');
  let now = await stored(seeded.studentId);
  assert.equal(now.logs.length, 1);
  assert.equal(now.logs[0].sourceForm, 'other');
  assert.equal(now.entries.length, 1);
  assert.equal(now.entries[0].incidentTime, '09:40');
  // Everything typed is kept, the flag with it.
  assert.equal(now.entries[0].behavior, 'He was defiant and hit a peer');
  assert.deepEqual(now.entries[0].flaggedTerms.map((f) => [f.term, f.status]), [['defiant', 'active']]);

  assert.equal(await session.execute(`return document.activeElement?.getAttribute('placeholder')`), 'HH:MM');
  await xdo('type', '--delay', '20', '13:15');
  await typed('13:15');
  await tickBehavior('Hitting');
  await xdo('key', '--clearmodifiers', 'ctrl+Return');
  await poll(`return [...document.querySelectorAll('[role=tab]')].some((t) => t.textContent.startsWith('Incident 2'))`, 'the second incident saved');
  await screenshot('teacher-log-two-incidents');

  await realClick(windowId, 'button', 'Finish form');
  await poll(`return document.querySelector('#cv-teacher-report') !== null`, 'back on the FBA Workspace');
  await poll(`return document.querySelector('section[aria-labelledby="cv-teacher-report"]')?.textContent.includes('2 incidents') ?? false`, 'the finished form listed');
  await screenshot('teacher-log-finished');
  now = await stored(seeded.studentId);
  assert.equal(now.logs[0].roundStatus, 'finished');
  assert.deepEqual(now.entries.map((e) => e.incidentTime).sort(), ['09:40', '13:15']);
});
