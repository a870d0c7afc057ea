// A student's graph in the real window, worked with the real keyboard: a
// new graph is drafted from sessions in two settings, its title is edited on
// the drawing, a goal and trend lines are set in the Customize panel, the
// intervention line is moved, and the change is handed to the Case File,
// whose phases editor applies it as an ordinary save. Screenshots go to
// CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Robin Graphs';

const { home, env: homeEnv } = isolatedHome('corvane-graph-editor-e2e-');
// Keys and clicks go through the X server, so the window must be an X window.
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
let driver;
let session;
const { xdo, poll, screenshot, findWindow, realClick, inPage } = xWindow({ env, current: () => ({ driver, session }) });

// Off task and Calling out in math on six days, Off task in reading on four; CICO runs in math from 9 March.
const SEED = `async (storage, name) => {
  const studentId = await storage.students.save({ name });
  const session = (day, context, behaviors, hits) => storage.sessions.save({
    studentId, studentName: name, date: new Date(2026, 2, day, 9, 5).toISOString(), method: 'PARTIAL_INTERVAL',
    behaviors: behaviors.map((b) => ({ name: b })), intervalSec: 20, intervalCount: 6, duration: 120, observationDuration: 120,
    data: Array.from({ length: 6 }, (_, i) => behaviors.map((_, k) => i < hits + k)), peerData: null, pauses: [], peerEnabled: false, peerEveryN: 1, context,
  });
  const math = [[2, 5], [3, 4], [5, 5], [9, 2], [10, 1], [12, 1]];
  for (const [day, hits] of math) await session(day, 'Math', ['Off task', 'Calling out'], hits);
  for (const [day, hits] of [[2, 3], [4, 4], [6, 2], [11, 3]]) await session(day, 'Reading', ['Off task'], hits);
  await storage.students.addIntervention(studentId, { phase: 'CICO', startDate: '2026-03-09', endDate: null, notes: '', context: 'Math' });
  return { studentId };
}`;

const interventions = async (studentId) =>
  (await inPage(`async (storage, id) => ((await storage.students.get(id)).interventions ?? []).map((i) => [i.phase, i.startDate, i.context])`, studentId)).value;

let seeded;

/**
 * Clicks until `done` holds: a click sent while the page is still scrolling
 * the target into view can land beside it, which a second click, measured
 * again, does not.
 */
async function clickUntil(windowId, selector, label, done, what) {
  for (let attempt = 1; ; attempt++) {
    await realClick(windowId, selector, label);
    try {
      return await poll(done, what, 10_000);
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

before(async () => {
  ({ driver, session, seeded } = await startSeeded({ driverPath, binary, env, seed: SEED, args: [STUDENT] }));
});

after(() => endApp({ session, driver, home }));

test('a graph edited by keyboard hands its moved phase line to the Case File', async () => {
  const windowId = await findWindow();
  await poll(`return [...document.querySelectorAll('tr[data-student-id] .cv-name')].some((n) => n.firstChild?.textContent === ${JSON.stringify(STUDENT)})`, 'the student in the roster');
  await realClick(windowId, 'tr[data-student-id] .cv-name', STUDENT);
  const graphsShown = `return [...document.querySelectorAll('.cv-nav-button')].some((b) => b.textContent.trim() === 'Graphs')`;
  await poll(`return document.querySelector('.cv-nav-button') !== null`, 'the student hub');
  // Where the Graphs destination waits behind its hidden switch, the switch's keys turn it on.
  if (!(await session.execute(graphsShown))) for (let k = 0; k < 5; k++) await xdo('key', 'ctrl+shift+g');
  await poll(graphsShown, 'the Graphs destination');
  // An empty list offers "Make a graph"; a list with graphs, "New graph".
  const emptyList = `return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Make a graph')`;
  const newGraph = `return document.querySelector('ul[aria-label="Graphs of this student"]') !== null`;
  await clickUntil(windowId, '.cv-nav-button', 'Graphs', emptyList, 'the empty graphs list');
  await clickUntil(windowId, 'button', 'Make a graph', `return document.querySelector('.cv-graph-stage svg') !== null`, 'the drawn graph');
  // Sessions in two settings whose phases differ: the draft keeps math and offers the split.
  assert.equal(await session.execute(`return document.querySelector('#cv-graph-title').textContent`), 'Off task A-B');
  assert.ok(await session.execute(`return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Split Math by setting')`));
  await screenshot('graph-editor-draft');

  // The title is edited where it is drawn.
  await realClick(windowId, '.cv-figure-object', 'Edit the graph name');
  await poll(`return document.activeElement?.getAttribute('aria-label') === 'Graph name'`, 'the title field');
  await xdo('key', 'ctrl+a');
  await xdo('type', '--delay', '20', 'Off task in math');
  await xdo('key', 'Return');
  await poll(`return document.querySelector('#cv-graph-title').textContent === 'Off task in math'`, 'the new name');

  // The Analysis group opened: a goal typed and taken with Enter, trend lines switched on with Space.
  await realClick(windowId, '.cv-customize-group summary', 'AnalysisNone');
  await poll(`return document.querySelectorAll('.cv-customize-group')[3].open`, 'the Analysis group');
  await xdo('key', 'Tab');
  await xdo('type', '--delay', '20', '20');
  await xdo('key', 'Return');
  await xdo('key', 'Tab');
  await xdo('key', 'space');
  await poll(`return document.querySelectorAll('.cv-customize-summary')[3].textContent === 'Goal 20%, trend'`, 'the Analysis summary');
  await screenshot('graph-editor-customized');

  // The intervention line moved a day later; the row now differs from the Case File.
  const start = `[aria-label="Start of phase 2"]`;
  await session.execute(`document.querySelector('${start}').focus()`);
  // The new date typed with real keys; Enter takes it.
  await xdo('key', 'ctrl+a');
  await xdo('type', '--delay', '20', '3/10/2026');
  await poll(`return document.activeElement?.value === '3/10/2026'`, 'the typed start');
  await xdo('key', 'Return');
  await poll(`return document.body.textContent.includes('Moved on this graph')`, 'the moved line');
  await screenshot('graph-editor-moved');

  await clickUntil(windowId, 'button', 'Update Case File to match…', `return document.querySelector('[aria-label="From your graph"]') !== null`, 'the proposal in the Case File');
  const step = await session.execute(`return document.querySelector('[aria-label="From your graph"]').textContent`);
  assert.match(step, /Step 1 of 1/);
  assert.match(step, /Move the start of CICO from Mar 9, 2026 to Mar 10, 2026/);
  await screenshot('graph-editor-case-file');
  // The step has the keyboard; Tab into the form and Enter saves it.
  await xdo('key', 'Tab');
  await xdo('key', 'Return');
  await poll(`return document.querySelector('[aria-label="From your graph"]') === null`, 'the walk to end');
  assert.deepEqual(await interventions(seeded.studentId), [['CICO', '2026-03-10', 'Math']]);
  await screenshot('graph-editor-applied');

  // Back on the graph, the row follows the Case File again.
  await clickUntil(windowId, '.cv-nav-button', 'Graphs', newGraph, 'the graphs list');
  await clickUntil(windowId, 'button', 'Off task in math', `return document.body.textContent.includes('Same as the Case File')`, 'the row to match the Case File');

  // A label typed at a point clicked on the drawing.
  await realClick(windowId, '.cv-figure-point', 'Add a label at Off task, ' + (await session.execute(`return document.querySelector('.cv-figure-point').getAttribute('aria-label').split(', ').pop()`)));
  await poll(`return document.activeElement?.getAttribute('aria-label')?.startsWith('New label at') === true`, 'the label field');
  await xdo('type', '--delay', '20', 'New seat');
  await screenshot('graph-editor-label-typing');
  await xdo('key', 'Return');
  await poll(`return document.querySelector('.cv-graph-stage svg').textContent.includes('New seat')`, 'the label on the drawing');

  // Calling out chosen from the keyboard: its places and markers are offered.
  await session.execute(`document.querySelector('[aria-label="Behavior to add"]').focus()`);
  await xdo('key', 'c');
  await poll(`return document.querySelector('.cv-places') !== null`, 'the place list');
  await session.execute(`document.querySelector('.cv-graph-add').scrollIntoView({ block: 'center' })`);
  await screenshot('graph-editor-places');
  await realClick(windowId, 'button', 'Add behavior');
  await poll(`return document.querySelector('#cv-graph-title').textContent === 'Off task in math'`, 'the name to stay');
  assert.equal(await session.execute(`return document.querySelectorAll('.cv-customize-summary')[2].textContent`), 'Filled circle, Filled square, Arrows');
  await session.execute(`document.querySelector('.cv-graph-stage').scrollIntoView({ block: 'start' })`);
  await screenshot('graph-editor-two-lines');

  // A refused edit far down the page is explained where the eye is.
  // "New phase line on" typed as digits with real keys: the field shows nothing before, the date after.
  const lineDate = `.cv-graph-add-line input`;
  assert.deepEqual(
    await session.execute(`const el = document.querySelector('${lineDate}'); el.scrollIntoView({ block: 'center' }); el.focus(); return [el.type, el.value, el.placeholder];`),
    ['text', '', 'mm/dd/yyyy'],
  );
  await xdo('type', '--delay', '20', '03012026');
  await poll(`return document.activeElement?.value === '03012026'`, 'the typed date');
  await realClick(windowId, 'button', 'Add line');
  await poll(`return document.querySelector('.cv-graph-editor > [role="alert"]')?.textContent.includes('outside row') === true`, 'the refusal');
  // The refused date stays in the field, as the field shows dates.
  await poll(`return document.querySelector('${lineDate}').value === '03/01/2026'`, 'the date in the field');
  const shown = await session.execute(`const r = document.querySelector('.cv-graph-editor > [role="alert"]').getBoundingClientRect(); return r.top >= 0 && r.bottom <= window.innerHeight;`);
  assert.ok(shown, 'the refusal is in view');
  await screenshot('graph-editor-refused');
});
