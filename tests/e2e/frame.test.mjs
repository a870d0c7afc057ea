// The front end's frame inside the real desktop window: the page boots in
// WebKitGTK, talks to the native side (never to its plain-browser stand-in)
// and reaches the student picker.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome, newSession, pollPage, startDriver, waitForMainWindow } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

const { home, env } = isolatedHome('corvane-frame-e2e-');

let driver;
let session;

const poll = (script, what) => pollPage(session, script, what);

before(async () => {
  driver = await startDriver({ driverPath, env });
  session = await newSession(driver, { binary, args: ['--automation'] });
  // A fresh data folder is a first start: its onboarding is passed first.
  await waitForMainWindow(session);
});

after(() => endApp({ session, driver, home }));

test('the page boots inside the shell and reaches the student picker', async (t) => {
  const screen = await poll(
    `const main = document.querySelector('main[data-screen]');
     return main && main.dataset.screen !== 'boot' ? main.dataset.screen : null;`,
    'the frame to leave the boot screen',
  );
  assert.equal(screen, 'picker');

  const state = await poll(
    `const alert = document.querySelector('[role=alert]');
     const heading = document.querySelector('h1');
     if (!heading || document.querySelector('[aria-busy=true]')) return null;
     return {
       heading: heading.textContent,
       roster: alert ? 'error' : document.querySelector('.cv-roster') ? 'list' : 'empty',
       alert: alert ? alert.textContent : null,
       demoSwitch: typeof window.__corvaneDemoMode,
       titlebar: getComputedStyle(document.documentElement).getPropertyValue('--cv-titlebar-height').trim(),
       standIn: Object.keys(localStorage).filter((key) => key.startsWith('obs')),
     };`,
    'the roster to settle',
  );
  t.diagnostic(`roster: ${state.roster}${state.alert ? ` (${state.alert})` : ''}`);
  // A new home has no students yet; the roster offers to add the first one.
  assert.equal(state.heading, state.roster === 'list' ? 'All Students' : 'Add your first student.');
  // The native side answers (or refuses) the roster; a refusal is shown, never a crash.
  if (state.roster === 'error') assert.match(state.alert, /^The student list could not be loaded: /);
  assert.equal(state.demoSwitch, 'function');
  assert.equal(state.titlebar, '0px');
  assert.deepEqual(state.standIn, [], 'no record went to the plain-browser stand-in');

  await session.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Settings').click();`);
  await poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
});
