// A returned teacher form typed into the real window: Teacher Log turned on
// with five presses of Control+Shift+L through the X server, a paper form
// filled out elsewhere entered from the FBA Workspace with its dates typed
// as digits, two incidents typed, the first saved with Control+Enter, the
// second dated from the calendar and saved by a click on Save while the
// calendar is open, then "Finish form". The log and both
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
  // From and To hold no date: each shows the date's format as its placeholder, never a date, also with the
  // keyboard in it; a date typed as digits is taken and shown as the field reads dates.
  const dateField = (label) =>
    session.execute(
      `const input = [...document.querySelectorAll('[role=dialog] label')].find((l) => l.querySelector('span')?.textContent === arguments[0])?.querySelector('input');
       return { type: input.type, value: input.value, placeholder: input.placeholder, focused: document.activeElement === input };`,
      label,
    );
  for (const label of ['From', 'To']) assert.deepEqual(await dateField(label), { type: 'text', value: '', placeholder: 'mm/dd/yyyy', focused: false });
  // Tab to Role, choose the first role with the arrow key.
  await xdo('key', 'Tab');
  // Type-ahead picks "General Ed Teacher".
  await xdo('key', 'g');
  await poll(`return document.activeElement?.value === 'general-ed'`, 'the role chosen');
  await session.execute(`[...document.querySelectorAll('[role=dialog] label')].find((l) => l.querySelector('span')?.textContent === 'From').querySelector('input').focus();`);
  assert.deepEqual(await dateField('From'), { type: 'text', value: '', placeholder: 'mm/dd/yyyy', focused: true });
  await screenshot('teacher-log-setup-empty-date');
  await xdo('type', '--delay', '20', '10062025');
  await typed('10062025');
  await xdo('key', 'Tab');
  await xdo('type', '--delay', '20', '10/10/25');
  await typed('10/10/25');
  assert.deepEqual(await dateField('From'), { type: 'text', value: '10/06/2025', placeholder: 'mm/dd/yyyy', focused: false });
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

  // The incident's Date, typed as digits with real keys.
  assert.ok(await focusLabel('Date'));
  await xdo('key', 'ctrl+a');
  await xdo('type', '--delay', '20', '10082025');
  await typed('10082025');
  assert.ok(await focusLabel('Time'));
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
  assert.equal(now.entries[0].incidentDate, '2025-10-08');
  assert.deepEqual([now.logs[0].dateRangeStart, now.logs[0].dateRangeEnd], ['2025-10-06', '2025-10-10']);
  // Everything typed is kept, the flag with it.
  assert.equal(now.entries[0].behavior, 'He was defiant and hit a peer');
  assert.deepEqual(now.entries[0].flaggedTerms.map((f) => [f.term, f.status]), [['defiant', 'active']]);

  assert.equal(await session.execute(`return document.activeElement?.getAttribute('placeholder')`), 'HH:MM');
  await xdo('type', '--delay', '20', '13:15');
  await typed('13:15');
  await tickBehavior('Hitting');
  // The second incident's Date from the calendar: its button clicked, the next day chosen with the arrow
  // key; the calendar opened again, and the first click on Save saves while it is open.
  await realClick(windowId, '.cv-tle-form .cv-date-field-open');
  await poll(`return document.activeElement?.getAttribute('data-day') === '2025-10-08'`, 'the calendar on the Date');
  await xdo('key', 'Right');
  await xdo('key', 'Return');
  await poll(`return document.querySelector('.cv-calendar') === null && document.activeElement?.value === '10/09/2025'`, 'the day chosen');
  await realClick(windowId, '.cv-tle-form .cv-date-field-open');
  await poll(`return document.querySelector('.cv-calendar') !== null`, 'the calendar open again');
  await screenshot('teacher-log-calendar');
  await realClick(windowId, 'button[type=submit]', 'Save incident Ctrl+Enter');
  await poll(`return [...document.querySelectorAll('[role=tab]')].some((t) => t.textContent.startsWith('Incident 2'))`, 'the second incident saved by the first click', 10_000);
  await screenshot('teacher-log-two-incidents');

  await realClick(windowId, 'button', 'Finish form');
  await poll(`return document.querySelector('#cv-teacher-report') !== null`, 'back on the FBA Workspace');
  await poll(`return document.querySelector('section[aria-labelledby="cv-teacher-report"]')?.textContent.includes('2 incidents') ?? false`, 'the finished form listed');
  await screenshot('teacher-log-finished');
  now = await stored(seeded.studentId);
  assert.equal(now.logs[0].roundStatus, 'finished');
  assert.deepEqual(now.entries.map((e) => e.incidentTime).sort(), ['09:40', '13:15']);
  assert.deepEqual(now.entries.map((e) => e.incidentDate).sort(), ['2025-10-08', '2025-10-09']);
});
