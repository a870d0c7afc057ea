// A case's target behaviours set in the real window under Xvfb with real X
// input: the teacher form of a student without targets sends the
// practitioner to the FBA Workspace's target behaviours, where three of the
// student's definitions are chosen with the keyboard and put in order with
// the keyboard and the mouse; the teacher form then lists them in that order
// and the setup's "Use targets" makes an ABC observation of them. The stored
// row is read back from the database. Screenshots go to CORVANE_SCREENSHOTS.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Lena Ortiz';

// The student's own behaviour definitions, and no target behaviours yet.
const STUDENT_WITH_DEFINITIONS = `async (storage, name) => {
  const studentId = await storage.students.save({ name, teacher: 'Ms. Rivera', grade: '4' });
  await storage.set('library:custom:' + studentId, [
    { id: 'def-calling-out', name: 'Calling out', definition: 'Speaks without being called on, loud enough to be heard across the room.' },
    { id: 'def-elopement', name: 'Elopement', definition: 'Leaves the classroom or the assigned area without permission.' },
    { id: 'def-out-of-seat', name: 'Out of seat', definition: 'Leaves the assigned seat without permission.' },
  ]);
  return { studentId };
}`;

const { home, env: homeEnv } = isolatedHome('corvane-target-behaviors-e2e-');
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
let driver;
let session;
const { xdo, poll, screenshot, findWindow, pageOrigin, realClick, inPage, openStudent, unlockTeacherLog } = xWindow({ env, current: () => ({ driver, session }) });

let seeded;
before(async () => {
  ({ driver, session, seeded } = await startSeeded({ driverPath, binary, env, seed: STUDENT_WITH_DEFINITIONS, args: [STUDENT] }));
});
after(async () => endApp({ session, driver, home }));

const TARGETS = `document.querySelector('[aria-labelledby=cv-later] .cv-targets-section')`;
const shown = () => session.execute(`return [...${TARGETS}.querySelectorAll('.cv-target-name')].map((n) => n.textContent)`);
const storedRow = async () => (await inPage(`async (storage, id) => storage.get('caseBehaviors:' + id)`, seeded.studentId)).value;
const waitForStored = (ids) =>
  poll(
    `return window.__corvaneStorage.get('caseBehaviors:' + ${JSON.stringify(seeded.studentId)}).then((row) => JSON.stringify((row ?? []).map((b) => b.definitionId)) === ${JSON.stringify(JSON.stringify(ids))})`,
    `the stored order ${ids.join(', ')}`,
  );
// On a timeout it says where the keyboard is instead.
const focused = (script) =>
  poll(`const el = document.activeElement; return ${script};`, script).catch(async (error) => {
    const where = await session.execute(`const el = document.activeElement; return el ? el.outerHTML.slice(0, 200) : 'nothing';`);
    throw new Error(`${error.message}; the focus is on ${where}`);
  });

async function openTeacherForm(windowId) {
  await realClick(windowId, 'button', 'Add a teacher form');
  await poll(`return [...document.querySelectorAll('[role=menuitem]')].some((m) => m.textContent === 'Print a form for the teacher')`, 'the teacher form menu');
  await realClick(windowId, '[role=menuitem]', 'Print a form for the teacher');
  await poll(`return document.querySelector('main[data-screen=printableTeacherForm] h1')?.textContent === 'Teacher form'`, 'the teacher form screen');
}

test('target behaviours set in the FBA Workspace reach the teacher form and the setup', async () => {
  const windowId = await findWindow();
  await openStudent(windowId, STUDENT);
  await unlockTeacherLog(windowId);
  await realClick(windowId, 'button.cv-nav-button', 'FBA Workspace');
  await poll(`return ${TARGETS}?.textContent.includes('No target behaviors yet.') ?? false`, 'the empty target behaviours');

  // Without targets the teacher form cannot print; its way out lands on the section, with the keyboard on it.
  await openTeacherForm(windowId);
  await poll(`return document.body.textContent.includes('This case has no target behaviors yet. Add one in the FBA Workspace before printing.')`, 'the no-targets note');
  await screenshot('target-behaviors-form-without');
  await realClick(windowId, 'button', 'Go to Target behaviors');
  await poll(`return document.querySelector('#cv-later')?.textContent === 'FBA Workspace'`, 'the FBA Workspace');
  await focused(`el?.id === 'cv-fba-targets'`);
  // The heading takes the keyboard as the section opens; the chooser comes
  // once the student's definitions are read, and Tab must find it there.
  await poll(`return ${TARGETS}?.querySelector('select[aria-label="Behavior to add"]') != null`, 'the behaviour chooser');

  // Three behaviours chosen with the keyboard: to the chooser, the first letter of the name, Tab to Add, Return.
  await xdo('windowfocus', '--sync', windowId);
  for (const [letter, name, count] of [['e', 'Elopement', 1], ['c', 'Calling out', 2], ['o', 'Out of seat', 3]]) {
    // From the heading the first time, then back from Add, which keeps the keyboard.
    await xdo('key', count === 1 ? 'Tab' : 'shift+Tab');
    await focused(`el?.getAttribute('aria-label') === 'Behavior to add'`);
    // A letter typed within a second of the last one extends WebKit's type-ahead
    // search ("ec" finds nothing), so a letter that chose nothing is typed again.
    for (let attempt = 1; ; attempt++) {
      await xdo('type', letter);
      const chosen = await poll(`return document.activeElement.selectedOptions[0]?.textContent === ${JSON.stringify(name)}`, `${name} chosen`, 3_000).catch((error) => {
        if (attempt === 5) throw error;
        return false;
      });
      if (chosen) break;
    }
    await xdo('key', 'Tab');
    await focused(`el?.textContent === 'Add'`);
    await xdo('key', 'Return');
    await poll(`return ${TARGETS}.querySelectorAll('.cv-target').length === ${count}`, `${name} added`);
  }
  await waitForStored(['def-elopement', 'def-calling-out', 'def-out-of-seat']);

  // Out of seat moved to the top with the keyboard: Space, Up, Up, Space.
  await session.execute(`${TARGETS}.querySelector('[aria-label="Move Out of seat"]').focus()`);
  await xdo('key', 'space');
  await poll(`return ${TARGETS}.querySelector('.cv-target[data-dragging]') !== null`, 'Out of seat picked up');
  for (const at of [2, 1]) {
    await xdo('key', 'Up');
    await poll(`return [...document.querySelectorAll('[id^=DndLiveRegion]')].some((r) => r.textContent === 'Out of seat is at number ${at} of 3.')`, `Out of seat at ${at}`);
  }
  await xdo('key', 'space');
  await waitForStored(['def-out-of-seat', 'def-elopement', 'def-calling-out']);
  await focused(`el?.getAttribute('aria-label') === 'Move Out of seat'`);

  // Calling out dragged with the mouse by its handle onto the first row.
  await poll(`return document.getAnimations().length === 0 && ${TARGETS}.querySelector('.cv-target[data-dragging]') === null`, 'the rows at rest');
  const boxes = await session.execute(
    `const r = (el) => { el.scrollIntoView({ block: 'center' }); const b = el.getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top + b.height / 2, top: b.top }; };
     return { from: r(${TARGETS}.querySelector('[aria-label="Move Calling out"]')), to: r(${TARGETS}.querySelector('.cv-target')) };`,
  );
  const origin = await pageOrigin(windowId);
  const screen = (x, y) => [Math.round(origin.x + x * origin.scale), Math.round(origin.y + y * origin.scale)];
  await xdo('mousemove', '--sync', ...screen(boxes.from.x, boxes.from.y));
  await xdo('mousedown', 1);
  for (let step = 1; step <= 12; step++) await xdo('mousemove', '--sync', ...screen(boxes.from.x, boxes.from.y + ((boxes.to.top + 6 - boxes.from.y) * step) / 12));
  await poll(`return ${TARGETS}.querySelector('.cv-target[data-dragging]') !== null`, 'Calling out dragged');
  await screenshot('target-behaviors-dragging');
  // The release must come after the page has taken the last move, or a busy
  // computer drops the row where an earlier move left it.
  await poll(`return [...document.querySelectorAll('[id^=DndLiveRegion]')].some((r) => r.textContent === 'Calling out is at number 1 of 3.')`, 'Calling out over the first row');
  await xdo('mouseup', 1);
  await waitForStored(['def-calling-out', 'def-out-of-seat', 'def-elopement']);
  assert.deepEqual(await shown(), ['Calling out', 'Out of seat', 'Elopement']);
  assert.deepEqual(await storedRow(), [{ definitionId: 'def-calling-out' }, { definitionId: 'def-out-of-seat' }, { definitionId: 'def-elopement' }]);
  await screenshot('target-behaviors-set');

  // The teacher form lists them in the case's order, all ticked.
  await openTeacherForm(windowId);
  await poll(`return document.querySelectorAll('.cv-tf-targets input:checked').length === 3`, 'the three targets ticked');
  assert.deepEqual(
    await session.execute(`return [...document.querySelectorAll('.cv-tf-targets li')].map((li) => li.textContent)`).then((texts) => texts.map((t) => ['Calling out', 'Out of seat', 'Elopement'].find((n) => t.includes(n)))),
    ['Calling out', 'Out of seat', 'Elopement'],
  );
  await screenshot('target-behaviors-form-with');
  await realClick(windowId, 'button', 'Edit in FBA Workspace');
  await focused(`el?.id === 'cv-fba-targets'`);

  // The setup offers them; using them makes an ABC observation of those behaviours.
  await realClick(windowId, '.cv-hub-actions button', 'Start Observation');
  await poll(`return [...document.querySelectorAll('button')].some((b) => b.textContent.startsWith('Use targets'))`, 'Use targets in the setup');
  const offer = await session.execute(`return [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Use targets')).textContent`);
  assert.equal(offer, "Use targets Use targets from this student's FBA workspace, Calling out, Out of seat, Elopement");
  await screenshot('target-behaviors-setup');
  await realClick(windowId, 'button', offer);
  await poll(`return document.querySelector('input[type=radio][value=ABC]')?.checked === true`, 'the ABC method');
  const rows = await session.execute(`return [...document.querySelectorAll('input')].map((i) => i.value).filter((v) => ['Calling out', 'Out of seat', 'Elopement'].includes(v))`);
  assert.deepEqual(rows, ['Calling out', 'Out of seat', 'Elopement']);
});
