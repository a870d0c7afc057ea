// Recording, ending and saving in the real window under Xvfb with real X
// input, read back from the database: an interval session scored by keys, a
// frequency session, an ABC session with a custom consequence, and a recording
// whose application was killed, offered back at the next start and resumed.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { intervalSetup, invokeIn, launchApp, navigate, openIntervalScreen, pagePointer, pressKeys, windowNamed, xdotool } from './recording.mjs';
import { isolatedHome, pollPage, removeTestHome } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let cleanups = [];
afterEach(async () => {
  for (const clean of cleanups.reverse()) await clean();
  cleanups = [];
});

const startApp = async (env) => launchApp(env, { driverPath, binary, cleanups });
const invoke = invokeIn;
const keys = pressKeys;

const text = (session, selector) => session.execute(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);
const screenOf = (session) => session.execute(`return document.querySelector('main[data-screen]')?.dataset.screen ?? null`);

/** The student's sessions read back from the database through the page's session repository. */
async function sessionsOf(session, studentId) {
  const reply = await session.executeAsync(
    `const [studentId, done] = arguments;
     window.__corvaneStorage.students.sessions(studentId).then((list) => done({ list }), (error) => done({ failed: String(error) }));`,
    studentId,
  );
  assert.equal(reply.failed, undefined, reply.failed);
  return reply.list;
}

/** A home with one student, the application on it, and that student's page open. */
async function studentPage(prefix, student) {
  const { home, env } = isolatedHome(prefix);
  cleanups.push(() => removeTestHome(home));
  const app = await startApp(env);
  await invoke(app.session, 'create_student', student);
  // Cues off: the tests run where no one listens.
  await invoke(app.session, 'set_setting', { key: 'corvane:settings', value: { signalStyle: 'off' }, isDemo: false });
  await navigate(app.session, 'selectStudent', student);
  await pollPage(app.session, `return document.querySelector('main[data-screen="hub"]')`, 'the student page');
  return { home, env, ...app, window: await windowNamed('Corvane') };
}

/** The completion view's "Review later", reached from its focused first action with the keyboard. */
async function reviewLater(session, window) {
  await pollPage(session, `return document.activeElement?.textContent === 'View Results'`, 'the completion view with View Results focused');
  await keys(window, 'Tab');
  assert.equal(await session.execute('return document.activeElement?.textContent'), 'Review later');
  await keys(window, 'Return');
  await pollPage(session, `return document.querySelector('main[data-screen="hub"]')`, 'the student page after the save', 30_000);
}

async function endByKeys(session, window) {
  const pointer = await pagePointer(session, window);
  await keys(window, 'ctrl+e');
  await pollPage(session, `return [...document.querySelectorAll('button')].some((b) => b.textContent === 'End Session')`, 'the end question');
  await pointer.click('End Session');
  await pollPage(session, `return document.querySelector('#cv-done-title')?.textContent === 'Session complete'`, 'the completion view');
}

test('a one-minute partial-interval session scored by keys is saved with "Review later" and holds its six intervals', async () => {
  const student = { id: 'st-int', name: 'Robin Interval' };
  const { session, window } = await studentPage('corvane-save-int-', student);
  const setup = intervalSetup({ studentId: student.id, studentName: student.name, behaviors: 2, intervals: 6, intervalSec: 10 });
  await openIntervalScreen(session, setup);
  await keys(window, '1'); // the first mark starts the clock
  await pollPage(session, `return document.querySelector('[aria-label="Interval 1 current, occurred"]')`, 'the mark in interval 1');
  await pollPage(session, `return document.querySelector('[aria-label="Interval 2 current"]')`, 'interval 2', 30_000);
  await keys(window, '2');
  await pollPage(session, `return document.querySelector('[aria-label="Interval 4 current"]')`, 'interval 4', 60_000);
  await keys(window, '1', '2');
  // The planned end finishes the session by itself.
  await pollPage(session, `return document.querySelector('#cv-done-title')?.textContent === 'Session complete'`, 'the completion view at the planned end', 90_000);
  assert.equal(await text(session, '.cv-done-figure'), '6');
  await reviewLater(session, window);

  const [saved, ...others] = await sessionsOf(session, student.id);
  assert.equal(others.length, 0);
  assert.equal(saved.method, 'PARTIAL_INTERVAL');
  assert.equal(saved.data.length, 6);
  assert.equal(saved.intervalCount, 6);
  assert.equal(saved.intervalSec, 10);
  // Without a prompt an interval left unmarked counts as not occurred when it
  // ends; the last one, in progress at the planned end, is kept as it stood.
  assert.deepEqual(saved.data.map((row) => row.slice(0, 2)), [
    [true, 'defaulted_no'], ['defaulted_no', true], ['defaulted_no', 'defaulted_no'], [true, true], ['defaulted_no', 'defaulted_no'], [null, null],
  ]);
  assert.ok(saved.duration >= 60 && saved.duration <= 63, `duration ${saved.duration}`);
  assert.equal(await invoke(session, 'get_setting', { key: 'session:current', isDemo: false }), null, 'the crash slot outlived the save');
});

test('a frequency session is saved with its marks', async () => {
  const student = { id: 'st-freq', name: 'Sam Frequency' };
  const { session, window } = await studentPage('corvane-save-freq-', student);
  await navigate(session, 'startObservation', {
    method: 'FREQUENCY', studentId: student.id, studentName: student.name, behaviors: [{ name: 'Calling out', key: 'c' }, { name: 'Out of seat', key: 'o' }],
    totalMin: 5, intervalSec: null, totalIntervals: null, peerEnabled: false,
  });
  await pollPage(session, `return document.querySelector('[data-testid="count-target-0"]')`, 'the frequency screen');
  await keys(window, 'c', 'c', 'o');
  await pollPage(session, `return document.querySelector('[data-testid="count-target-0"]')?.textContent === '2'`, 'two marks');
  await sleep(1_500);
  await endByKeys(session, window);
  assert.equal(await text(session, '.cv-done-figure'), '3');
  await reviewLater(session, window);

  const [saved] = await sessionsOf(session, student.id);
  assert.equal(saved.method, 'FREQUENCY');
  assert.deepEqual(saved.frequencyEvents.map((e) => e.behaviorIndex), [0, 0, 1]);
  assert.ok(saved.observationDuration > 0);
});

test('"View Results" opens the recording\'s results over the student page and stores it once', async () => {
  const student = { id: 'st-view', name: 'Vic Results' };
  const { session, window } = await studentPage('corvane-save-view-', student);
  await navigate(session, 'startObservation', {
    method: 'FREQUENCY', studentId: student.id, studentName: student.name, behaviors: [{ name: 'Calling out', key: 'c' }],
    totalMin: 5, intervalSec: null, totalIntervals: null, peerEnabled: false,
  });
  await pollPage(session, `return document.querySelector('[data-testid="count-target-0"]')`, 'the frequency screen');
  await keys(window, 'c', 'c');
  await pollPage(session, `return document.querySelector('[data-testid="count-target-0"]')?.textContent === '2'`, 'two marks');
  await sleep(1_500);
  await endByKeys(session, window);
  await pollPage(session, `return document.activeElement?.textContent === 'View Results'`, 'the completion view with View Results focused');
  await keys(window, 'Return');
  await pollPage(session, `return document.querySelector('main[data-screen="hub"]') && [...document.querySelectorAll('h1')].some((h) => h.textContent === 'Results · Vic Results')`, 'the results over the student page', 30_000);
  // Saved once, in the background, and the crash slot cleared after it.
  await pollPage(session, `return window.__corvaneStorage.students.sessions(${JSON.stringify(student.id)}).then((l) => l.length === 1)`, 'the stored session', 30_000);
  const [saved, ...others] = await sessionsOf(session, student.id);
  assert.equal(others.length, 0);
  assert.equal(saved.method, 'FREQUENCY');
  assert.deepEqual(saved.frequencyEvents.map((e) => e.behaviorIndex), [0, 0]);
  await pollPage(session, `return window.__CORVANE_SHELL__.invoke('get_setting', { key: 'session:current', isDemo: false }).then((v) => v === null)`, 'the crash slot cleared', 30_000);
});

test('a context typed quickly and followed at once by "View Results" is saved whole', async () => {
  const student = { id: 'st-typed', name: 'Tess Typed' };
  const { session, window } = await studentPage('corvane-save-typed-', student);
  await navigate(session, 'startObservation', {
    method: 'FREQUENCY', studentId: student.id, studentName: student.name, behaviors: [{ name: 'Calling out', key: 'c' }],
    totalMin: 5, intervalSec: null, totalIntervals: null, peerEnabled: false,
  });
  await pollPage(session, `return document.querySelector('[data-testid="count-target-0"]')`, 'the frequency screen');
  await keys(window, 'c');
  await pollPage(session, `return document.querySelector('[data-testid="count-target-0"]')?.textContent === '1'`, 'the mark');
  await sleep(1_200);
  await endByKeys(session, window);
  await pollPage(session, `return document.activeElement?.textContent === 'View Results'`, 'the completion view with View Results focused');
  await keys(window, 'shift+Tab');
  await pollPage(session, `return document.activeElement?.tagName === 'TEXTAREA'`, 'the context field focused');
  const pointer = await pagePointer(session, window);
  const viewResults = await pointer.at('View Results');
  // The keys reach the page one after another while the click goes ahead of
  // those still on their way: what the field holds when the click arrives is
  // not yet all that was typed.
  const context = 'Math class, independent work at desks, aide present for the first ten minutes';
  xdotool('type', '--delay', '1', context);
  xdotool('mousemove', '--sync', viewResults.x, viewResults.y);
  xdotool('click', 1);
  await pollPage(session, `return window.__corvaneStorage.students.sessions(${JSON.stringify(student.id)}).then((l) => l.length === 1)`, 'the stored session', 30_000);
  const [saved] = await sessionsOf(session, student.id);
  assert.equal(saved.sessionNotes, context);
  // Nothing typed went on to the results screen.
  assert.equal(await session.execute(`return document.querySelector('.cv-results')?.contains(document.activeElement) && document.activeElement.value ? document.activeElement.value : null`), null);
});

test('an ABC session with a custom consequence is saved with the category declared after it', async () => {
  const student = { id: 'st-abc', name: 'Alex Abc' };
  const { session, window } = await studentPage('corvane-save-abc-', student);
  await navigate(session, 'startObservation', {
    method: 'ABC', studentId: student.id, studentName: student.name, behaviors: [{ name: 'Aggression' }],
    totalMin: 10, intervalSec: null, totalIntervals: 0, trackActivity: true,
    abcTags: {
      antecedents: [{ id: 'task-direction-given', label: 'Task/direction given' }],
      consequences: [{ id: 'custom-sent-to-hallway', label: 'Sent to hallway', category: null }],
    },
  });
  await pollPage(session, `return [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Record first ABC event'))`, 'the ABC screen');
  // A new event: antecedent 1, behaviour 1, the custom consequence 1, saved with Enter.
  await keys(window, 'e', '1', 'Tab', '1', 'Tab', '1', 'Return');
  await pollPage(session, `return document.body.textContent.includes('Sent to hallway') && !document.querySelector('[aria-label="New event"]')`, 'the recorded event');
  await sleep(1_200);
  await endByKeys(session, window);
  // The custom consequence asks what it delivered: Attention, then Done.
  await pollPage(session, `return document.querySelector('[role="dialog"] h2')?.textContent === 'What did this deliver?'`, 'the refinement step');
  await keys(window, '2', 'Return');
  await pollPage(session, `return !document.querySelector('.cv-refine')`, 'the refinement step closed');
  await reviewLater(session, window);

  const [saved] = await sessionsOf(session, student.id);
  assert.equal(saved.method, 'ABC');
  assert.equal(saved.abcEntries.length, 1);
  assert.equal(saved.intervalCount, 1);
  assert.deepEqual(saved.data, []);
  assert.deepEqual(saved.abcEntries[0].consequence.tags, ['Sent to hallway']);
  assert.equal(saved.abcTags.consequences.find((t) => t.id === 'custom-sent-to-hallway').category, 'attention');
});

/** The application process the driver started (its only child), killed outright. */
function killApp(driver) {
  const children = readFileSync(`/proc/${driver.pid}/task/${driver.pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
  assert.equal(children.length, 1, `the driver has children ${children}`);
  process.kill(Number(children[0]), 'SIGKILL');
}

test('a recording killed mid-way is offered at the next start, resumed, and saved with its "app_closed" pause', async () => {
  const student = { id: 'st-crash', name: 'Casey Crash' };
  const first = await studentPage('corvane-save-crash-', student);
  await navigate(first.session, 'startObservation', {
    method: 'FREQUENCY', studentId: student.id, studentName: student.name, behaviors: [{ name: 'Calling out', key: 'c' }],
    totalMin: 10, intervalSec: null, totalIntervals: null, peerEnabled: false,
  });
  await pollPage(first.session, `return document.querySelector('[data-testid="count-target-0"]')`, 'the frequency screen');
  await keys(first.window, 'c');
  await sleep(2_500);
  await keys(first.window, 'c');
  // Wait until the slot holds both marks, then kill the application outright.
  const slotHolds = async () => ((await invoke(first.session, 'get_setting', { key: 'session:current', isDemo: false }))?.frequencyEvents ?? []).length;
  const deadline = Date.now() + 10_000;
  while ((await slotHolds()) < 2) {
    assert.ok(Date.now() < deadline, 'the slot never held the marks');
    await sleep(100);
  }
  const killedAt = Date.now();
  killApp(first.driver);
  await first.stop();
  await sleep(1_000);

  // The next start: the student's page, the setup, the offer.
  const second = await startApp(first.env);
  const window = await windowNamed('Corvane');
  await navigate(second.session, 'selectStudent', student);
  const pointer = await pagePointer(second.session, window);
  await pointer.click('Start Observation');
  await pollPage(second.session, `return document.querySelector('[aria-label="Interrupted session found"]')`, 'the offer in the setup');
  assert.match(await text(second.session, '[aria-label="Interrupted session found"]'), /Casey Crash/);
  await pointer.click('Resume');
  await pollPage(second.session, `return document.querySelector('[data-testid="count-target-0"]')?.textContent === '2'`, 'the resumed recording with its marks');
  assert.equal(await screenOf(second.session), 'record');
  assert.ok(await second.session.execute(`return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Resume')`), 'the resumed clock is not paused');
  await keys(window, 'space');
  await sleep(1_500);
  await keys(window, 'c');
  await sleep(1_200);
  await endByKeys(second.session, window);
  await reviewLater(second.session, window);

  const [saved] = await sessionsOf(second.session, student.id);
  assert.equal(saved.frequencyEvents.length, 3);
  const closed = saved.pauses.filter((p) => p.reason === 'app_closed');
  assert.equal(closed.length, 1, JSON.stringify(saved.pauses));
  const [pause] = closed;
  assert.ok(Date.parse(pause.start) <= killedAt, 'the absence begins after the kill');
  assert.ok(Date.parse(pause.end) > killedAt, 'the absence ends before the restart');
  assert.equal(await invoke(second.session, 'get_setting', { key: 'session:current', isDemo: false }), null);
});
