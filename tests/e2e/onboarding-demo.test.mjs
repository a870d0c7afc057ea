// A first start in the real window: onboarding stands in front of the frame
// until the terms are agreed to and the consent question answered, both under
// real X input; then the empty roster offers the demo caseload, which loads
// into the demo database only and leaves with the switch; its first ABC
// session opens with the results tour. Screenshots go to
// CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome, newSession, pollPage, startDriver } from './webdriver.mjs';
import { xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

const { home, env: homeEnv } = isolatedHome('corvane-onboarding-demo-e2e-');
// Keys and clicks go through the X server, so the window must be an X window.
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
let driver;
let session;
const { xdo, poll, screenshot, findWindow, realClick, inPage, openStudent, openResults, unlockTeacherLog } = xWindow({ env, current: () => ({ driver, session }) });

const ESCAPE_CASE = 'Jordan Avery';

const heading = (text) => `return [...document.querySelectorAll('[data-onboarding] h1')].some((h) => h.textContent === ${JSON.stringify(text)})`;
const rosterNames = `return [...document.querySelectorAll('tr[data-student-id] .cv-name')].map((n) => n.firstChild?.textContent ?? '')`;

/** What each database holds, read through the page's own repositories. */
const COUNTS = `async (storage) => {
  // The page is in demo mode: the facade reads the demo database.
  return {
    demo: {
      students: (await storage.students.list({ includeArchived: true })).length,
      sessions: (await storage.sessions.list({ includeArchived: true })).length,
    },
    live: (await storage.realAdapter.students.list({ includeArchived: true })).length,
    rooms: (await storage.rooms.list()).map((r) => r.label),
    classroom: (await storage.consultationSessions.listForRoom('demo-room-14')).length,
    plans: (await storage.plannedObservations.listAll()).length,
    version: await storage.get('settings:demoDataVersion', { isDemo: true }),
  };
}`;

before(async () => {
  driver = await startDriver({ driverPath, env });
  session = await newSession(driver, { binary, args: ['--automation'] });
});

after(() => endApp({ session, driver, home }));

test('a first start passes onboarding, then the demo caseload appears in demo mode and leaves no live record', async () => {
  await pollPage(session, heading('Welcome to Corvane'), 'the welcome screen of onboarding');
  const windowId = await findWindow();
  // Nothing of the frame is there yet: onboarding stands in its place.
  assert.equal(await session.execute(`return document.querySelector('main[data-screen]')`), null);
  await screenshot('onboarding-terms');

  // Continue without agreeing only says what is missing.
  await realClick(windowId, '[data-onboarding] button', 'Continue');
  await poll(`return document.body.textContent.includes('Please agree to continue.')`, 'the agreement reminder');
  await screenshot('onboarding-terms-reminder');

  await realClick(windowId, '[data-onboarding] input[type=checkbox]');
  await poll(`return document.querySelector('[data-onboarding] input[type=checkbox]').checked`, 'the ticked agreement');
  await realClick(windowId, '[data-onboarding] button', 'Continue');
  await poll(heading('Help Corvane improve'), 'the consent step');
  await poll(`return document.body.textContent.includes('Step 2 of 2')`, 'the step indicator');
  await screenshot('onboarding-consent');
  await realClick(windowId, '[data-onboarding] button', 'Continue');

  // The frame appears with the empty roster, which offers the demo caseload.
  await poll(`return document.querySelector('main[data-screen=picker]') !== null && document.querySelector('[data-onboarding]') === null`, 'the roster after onboarding');
  await poll(`return [...document.querySelectorAll('button')].some((b) => b.textContent === 'load the demo caseload')`, 'the demo offer');
  assert.deepEqual(await session.execute(rosterNames), []);
  await screenshot('roster-first-start');

  await realClick(windowId, 'button', 'load the demo caseload');
  await poll(`return document.querySelector('.cv-titlebar-demo')?.textContent === 'Demo Mode'`, 'the demo mode mark', 60_000);
  await poll(`${rosterNames.replace('return ', 'const names = ')}; return names.length === 6 && names.includes(${JSON.stringify(ESCAPE_CASE)})`, 'the six demo students', 60_000);
  await screenshot('demo-roster');

  const counts = await inPage(COUNTS);
  assert.equal(counts.failed, undefined, counts.failed);
  assert.deepEqual(counts.value, {
    demo: { students: 6, sessions: 30 },
    live: 0,
    rooms: ['Room 14'],
    classroom: 1,
    plans: 6,
    version: 64,
  });

  // A record added in demo mode goes with a reset from Settings; the set comes back whole and nothing live appears.
  const added = await inPage(`async (storage) => storage.students.save({ name: 'Added in demo' })`);
  assert.equal(added.failed, undefined, added.failed);
  await xdo('windowfocus', '--sync', windowId);
  await xdo('key', '--clearmodifiers', 'ctrl+comma');
  await poll(`return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Reset…')`, 'the demo reset row');
  // The row lies below the fold: brought into view at once and left to settle, so the real click
  // cannot land on the demo switch above it while the page is still scrolling.
  await session.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Reset…').scrollIntoView({ block: 'center', behavior: 'instant' })`);
  await new Promise((r) => setTimeout(r, 500));
  await screenshot('demo-settings');
  await realClick(windowId, 'button', 'Reset…');
  await poll(`return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Reset')`, 'the reset question');
  await screenshot('demo-reset-question');
  await realClick(windowId, 'button', 'Reset');
  await poll(`return document.body.textContent.includes('Demo data reset.')`, 'the reset to finish', 60_000);
  const afterReset = await inPage(COUNTS);
  assert.deepEqual(afterReset.value, counts.value);
  await xdo('key', 'Escape');
  await poll(`return document.querySelector('.cv-settings') === null`, 'the settings to close');
  await poll(`${rosterNames.replace('return ', 'const names = ')}; return names.length === 6 && !names.includes('Added in demo')`, 'the demo roster after the reset');

  await openStudent(windowId, ESCAPE_CASE);
  await poll(`return document.querySelectorAll('.cv-history [data-session-id]').length === 4`, "the escape case's four sessions");
  // The teacher logs show once the Teacher Log switch is on: the finished one and the one still out.
  await unlockTeacherLog(windowId);
  await poll(`return [...document.querySelectorAll('.cv-log-row[data-log-id]')].map((r) => r.dataset.logId).sort().join() === 'demo-teacher-log-finished,demo-teacher-log-out'`, 'the two teacher logs');
  await screenshot('demo-escape-case');

  // The first ABC session opens in its results with its six entries, and on demo data the results tour starts at the flow diagram.
  await realClick(windowId, 'button', 'Back to Students');
  await openResults(windowId, ESCAPE_CASE, 'demo-escape-abc-1');
  await poll(`return document.querySelector('.cv-tour [role=dialog]')?.getAttribute('aria-label') === 'Antecedent · behavior · consequence'`, 'the results tour');
  assert.match(await session.execute(`return document.querySelector('.cv-tour [role=dialog]').textContent`), /Every antecedent, behavior, and consequence you coded, laid out as flow\./);
  await screenshot('demo-escape-abc-tour');
  await realClick(windowId, '.cv-tour button', 'Next');
  await poll(`return document.querySelector('.cv-tour [role=dialog]')?.getAttribute('aria-label') === 'Review function coding'`, "the tour's second step");
  await screenshot('demo-escape-abc-tour-function');
  await realClick(windowId, '.cv-tour button', 'Close tour');
  await poll(`return document.querySelector('.cv-tour') === null`, 'the tour to close');
  // Seen is kept with the live settings, so the tour does not come back on the next visit.
  assert.deepEqual(await inPage(`async (storage) => storage.realAdapter.get('settings:resultsTourSeen')`), { value: true });
  await screenshot('demo-escape-abc-results');

  // Leaving demo mode returns to the live roster, still empty.
  await realClick(windowId, 'button[title="Back to sessions"]');
  await poll(`return document.querySelector('.cv-results') === null`, 'the sessions again');
  await realClick(windowId, 'button', 'Back to Students');
  await poll(`return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Leave demo mode')`, 'the switch out of demo mode', 30_000);
  await realClick(windowId, 'button', 'Leave demo mode');
  await poll(`return document.querySelector('.cv-titlebar-demo') === null && document.querySelector('main[data-screen=picker]') !== null`, 'the live roster');
  assert.deepEqual(await session.execute(rosterNames), []);
  await screenshot('live-roster-after-demo');

  // This version's notes do not open by themselves; Help › What's New opens them, and "Got it" marks them seen.
  assert.equal(await session.execute(`return document.querySelector('.cv-whats-new')`), null);
  await xdo('windowfocus', '--sync', windowId);
  await xdo('key', '--clearmodifiers', 'alt+h');
  await new Promise((r) => setTimeout(r, 300));
  await xdo('key', 'Down');
  await xdo('key', 'Return');
  await poll(`return document.querySelector('.cv-whats-new h2')?.textContent === "What's in Corvane 1.0.4"`, "the What's new dialog");
  await screenshot('whats-new');
  assert.equal(await session.execute(`return document.activeElement?.textContent`), 'Got it');
  await realClick(windowId, 'button', 'Got it');
  await poll(`return document.querySelector('.cv-whats-new') === null`, "the What's new dialog to close");
  const seen = await inPage(`async (storage) => storage.realAdapter.get('corvane_whats_new_seen')`);
  assert.deepEqual(seen, { value: '1.0.4' });
});
