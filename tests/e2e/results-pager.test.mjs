// A student's sessions paged through in the real window under real X input:
// a session opened from the list shows the detail bar, the pager steps past a
// manual summary to the older sessions by mouse and by keyboard, the activity
// filter cuts the summary down, a narrow, zoomed window turns the view controls
// into menu buttons, and Escape goes back to the list. Screenshots of the wide and
// the compact layout go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome, newSession, reloadPage, startDriver, waitForMainWindow } from './webdriver.mjs';
import { xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Pat Pager';

const { home, env: homeEnv } = isolatedHome('corvane-results-pager-e2e-');
// Clicks and keys go through the X server, so the window must be an X window.
const env = { ...homeEnv, GDK_BACKEND: 'x11' };

let driver;
let session;
let x;

const SEED = `async (storage, name) => {
  const studentId = await storage.students.save({ name });
  const base = { studentId, studentName: name, pauses: [], peerEnabled: false, peerEveryN: 1, peerData: null };
  const log = [
    { activity: 'large-group', text: null, startElapsed: 0, endElapsed: 60 },
    { activity: 'independent', text: null, startElapsed: 60, endElapsed: 120 },
  ];
  const newest = await storage.sessions.save({
    ...base, date: '2026-03-10T14:05:00', method: 'PARTIAL_INTERVAL', context: 'Math block', teacher: 'Ms. Ortiz',
    behaviors: [{ name: 'Off task' }, { name: 'Calling out' }, { name: 'Out of seat' }], intervalSec: 20, intervalCount: 6,
    duration: 120, observationDuration: 120, activityLog: log,
    data: [[true, false, true], [true, false, false], [true, true, false], [false, true, true], [false, true, true], [false, false, true]],
  });
  await storage.sessions.save({
    ...base, date: '2026-03-05', method: 'MANUAL_SUMMARY', sessionKind: 'manual-summary', context: 'Recess', behaviors: [],
    summaryData: { sessionDurationMin: 20, behaviors: [{ name: 'Off task', value: 2, type: 'frequency' }] },
  });
  const middle = await storage.sessions.save({
    ...base, date: '2026-02-02T09:05:00', method: 'FREQUENCY', context: 'Reading', behaviors: [{ name: 'Calling out' }],
    duration: 300, observationDuration: 300,
    frequencyEvents: [10, 70, 150, 220].map((elapsed, i) => ({ id: 'f' + i, subject: 'target', behaviorIndex: 0, behaviorName: 'Calling out', elapsed })),
  });
  const oldest = await storage.sessions.save({
    ...base, date: '2025-11-14T10:00:00', method: 'ABC', context: 'Science', behaviors: [{ name: 'Hit' }, { name: 'Yell' }],
    duration: 600, observationDuration: 600, activityLog: log,
    abcEntries: [
      { id: 'a1', behaviors: ['Hit'], activity: 'large-group', elapsed: 20, antecedent: { tags: ['Demand'], text: '' }, consequence: { tags: ['Escape'], text: '' } },
      { id: 'a2', behaviors: ['Yell'], activity: 'independent', elapsed: 80, antecedent: { tags: ['Transition'], text: '' }, consequence: { tags: ['Attention'], text: '' } },
    ],
  });
  return { newest, middle, oldest };
}`;

// The page at zoom `level`: the zoom controller has stored it (which it does once the shell has applied it), and the page
// is laid out at it, its width in page pixels the window's width divided by the zoom. Read again on each poll.
const ZOOMED_TO = (level) => `
  if (!window.__zoomReading) {
    window.__zoomReading = true;
    window.__corvaneStorage.realAdapter.get('settings:appZoom').then((stored) => { window.__zoomStored = stored; window.__zoomReading = false; }, () => { window.__zoomReading = false; });
  }
  return window.__zoomStored === ${level} && Math.abs(window.innerWidth * ${level} - window.outerWidth) <= ${level} ? true : null;`;

const shownId = () => session.execute(`return document.querySelector('.cv-results')?.getAttribute('data-session-id') ?? null`);
const position = () => session.execute(`return document.querySelector('.cv-results-pager-position')?.textContent ?? null`);
const summaryText = () => session.execute(`return document.querySelector('[aria-label="Session summary statistics"]')?.textContent ?? ''`);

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

test('the pager walks a student’s sessions in the real window, and the controls turn compact in a narrow, zoomed one', async () => {
  const windowId = await x.findWindow();
  await x.xdo('windowsize', '--sync', windowId, 1280, 900);
  await x.poll(`return [...document.querySelectorAll('tr[data-student-id] .cv-name')].some((n) => n.firstChild?.textContent === ${JSON.stringify(STUDENT)})`, 'the student in the roster');
  await x.realClick(windowId, 'tr[data-student-id] .cv-name', STUDENT);
  await x.poll(`return document.querySelector('.cv-history [data-session-id="${seeded.newest}"] .cv-history-open') !== null`, 'the session in the history');
  const label = await session.execute(`return document.querySelector('.cv-history [data-session-id="${seeded.newest}"] .cv-history-open').getAttribute('aria-label')`);
  await x.realClick(windowId, '.cv-history-open', label);
  await x.poll(`return document.querySelector('.cv-results-pager-position')?.textContent === '1 of 3'`, 'the detail bar');
  assert.equal(await shownId(), seeded.newest);
  assert.equal(await session.execute(`return document.querySelector('.cv-results-detail-date').textContent`), 'Tue, Mar 10');
  assert.equal(await session.execute(`return document.querySelector('.cv-results-controls').dataset.layout`), 'wide');
  await x.screenshot('pager-wide');

  // The activity filter cuts the summary down to the intervals of independent work.
  assert.match(await summaryText(), /Off task.*50%.*3 of 6 scored/);
  await x.realClick(windowId, '[aria-label="Filter by activity"] button', 'Independent');
  await x.poll(`return /Off task.*0%.*0 of 3 scored/.test(document.querySelector('[aria-label="Session summary statistics"]').textContent)`, 'the summary within the activity');
  await x.screenshot('pager-wide-activity');

  // Older by mouse skips the manual summary; then on by keyboard from the same button.
  await x.realClick(windowId, '.cv-results-pager button', 'Older session ›');
  await x.poll(`return document.querySelector('.cv-results-pager-position')?.textContent === '2 of 3'`, 'the second session');
  assert.equal(await shownId(), seeded.middle);
  await x.xdo('key', '--window', windowId, 'Return');
  await x.poll(`return document.querySelector('.cv-results-pager-position')?.textContent === '3 of 3'`, 'the third session');
  assert.equal(await shownId(), seeded.oldest);
  assert.equal(await session.execute(`return document.querySelector('.cv-results-detail-date').textContent`), 'Fri, Nov 14, 2025');
  await x.poll(`return [...document.querySelectorAll('.cv-results-pager button')].find((b) => b.textContent.startsWith('Older session'))?.disabled === true`, 'Older session to be disabled at the last session');
  await x.screenshot('pager-abc-last');

  // A narrow window, zoomed in: the results area is under 600 page pixels and the controls are menu buttons.
  // (The window keeps a minimum width of its own; the zoom takes the area below 600.)
  // Each Ctrl+= goes to the shell's menu and back to the page, which asks the shell for the next step and stores it: the
  // controls already turn compact at the first step (110%), and a click placed on the page before the second step (125%)
  // lands beside its button. So the test waits for the zoom stored after the second step and for the page to be laid out.
  await x.xdo('windowsize', '--sync', windowId, 560, 900);
  await x.xdo('key', '--window', windowId, 'ctrl+equal');
  await x.xdo('key', '--window', windowId, 'ctrl+equal');
  await x.poll(`return document.querySelector('.cv-results-controls')?.dataset.layout === 'compact'`, 'the compact controls');
  await x.poll(ZOOMED_TO(1.25), 'the page at 125%');
  await x.poll(`return document.querySelector('.cv-results-controls')?.dataset.layout === 'compact'`, 'the compact controls at 125%');
  const controlTexts = `return [...document.querySelectorAll('.cv-results-controls button')].map((b) => b.textContent)`;
  await x.poll(`return (${controlTexts.slice(7)}).some((t) => t.startsWith('Behavior: All')) || null`, 'the behaviour menu button').catch(async (error) => {
    await x.screenshot('pager-compact-failed');
    throw new Error(`${error.message}; the controls hold ${JSON.stringify(await session.execute(controlTexts))}`);
  });
  await x.screenshot('pager-compact');
  await x.realClick(windowId, '.cv-results-controls button', 'Filter by activity: All activities');
  await x.poll(`return document.querySelectorAll('[role=menuitemradio]').length === 3`, 'the activity menu');
  await x.screenshot('pager-compact-menu');
  await x.xdo('key', '--window', windowId, 'Escape');
  await x.poll(`return document.querySelectorAll('[role=menuitemradio]').length === 0`, 'the menu to close');
  // The Escape that closed the menu left the session open.
  assert.equal(await shownId(), seeded.oldest);

  // Back to the interval session, still compact: its behaviours are one menu button with their swatches in front.
  await x.realClick(windowId, '.cv-results-pager button', '‹ Newer session');
  await x.poll(`return document.querySelector('.cv-results-pager-position')?.textContent === '2 of 3'`, 'the second session again');
  await x.realClick(windowId, '.cv-results-pager button', '‹ Newer session');
  await x.poll(`return document.querySelector('.cv-results-pager-position')?.textContent === '1 of 3'`, 'the first session again');
  await x.poll(`return document.querySelector('.cv-results-controls')?.dataset.layout === 'compact'`, 'the compact controls of the interval session');
  await x.realClick(windowId, '.cv-results-controls button', 'Show behaviors: 3 behaviors');
  await x.poll(`return document.querySelectorAll('[role=menuitemcheckbox]').length === 3`, 'the behaviour menu');
  // The first behaviour is turned off from the keyboard; the menu stays open for the next.
  await x.xdo('key', '--window', windowId, 'Down');
  await x.poll(`return document.activeElement?.getAttribute('role') === 'menuitemcheckbox'`, 'a behaviour to have the focus');
  await x.xdo('key', '--window', windowId, 'Return');
  await x.poll(`return document.querySelector('.cv-results-controls button')?.getAttribute('aria-label') === 'Show behaviors: 2 of 3 behaviors'`, 'one behaviour hidden');
  assert.doesNotMatch(await summaryText(), /Off task/);
  await x.screenshot('pager-compact-behaviors');
  await x.xdo('key', '--window', windowId, 'Escape');

  await x.xdo('key', '--window', windowId, 'ctrl+0');
  await x.xdo('windowsize', '--sync', windowId, 1280, 900);
  await session.execute(`document.activeElement?.blur()`);
  await x.xdo('key', '--window', windowId, 'Escape');
  await x.poll(`return document.querySelector('.cv-results') === null && document.querySelector('.cv-history') !== null`, 'the list again');
  // The keyboard is back on the row of the session that was open.
  await x.poll(`return document.activeElement?.closest('[data-session-id]')?.getAttribute('data-session-id') === ${JSON.stringify(seeded.newest)}`, 'the row to have the focus');
  assert.equal(await position(), null);
});
