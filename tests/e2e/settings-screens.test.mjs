// Settings › About and Privacy & Data in the shipped build (no update server
// named), in the real window under real clicks and keys, in the light and
// the dark theme chosen in Settings › General: "Check for updates" says that
// this build does not check for updates; each Export… of Privacy & Data says
// by its name what it exports, and the keyboard reaches them; every text of
// both sections reaches 4.5:1 as WebKit paints it. Screenshots go to
// CORVANE_SCREENSHOTS when set.
import assert from 'node:assert/strict';
import { resolve } from 'node:path';
import { after, before, test } from 'node:test';

import { lowContrastTexts } from '../../web/tests/browser/support/contrast.mjs';
import { endApp, isolatedHome, newSession, startDriver, waitForMainWindow } from './webdriver.mjs';
import { xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

const { home, env: homeEnv } = isolatedHome('corvane-settings-screens-e2e-');
// Keys and clicks go through the X server, so the window must be an X window.
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
let driver;
let session;
const { xdo, poll, screenshot, findWindow, realClick } = xWindow({ env, current: () => ({ driver, session }) });

before(async () => {
  driver = await startDriver({ driverPath, env });
  session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
});
after(() => endApp({ session, driver, home }));

const SHEET = '[role=dialog][aria-label=Settings]';
const lowContrast = () => session.execute(`return (${lowContrastTexts})(arguments[0]);`, { minimum: 4.5, within: SHEET });
const section = (windowId, name) =>
  realClick(windowId, `${SHEET} button`, name).then(() =>
    poll(`return document.querySelector('${SHEET} .cv-settings-pane h2')?.textContent === ${JSON.stringify(name)}`, `the ${name} section`),
  );

test('About and Privacy & Data of the shipped build, by pointer and keyboard, in both themes', async () => {
  const windowId = await findWindow();
  await realClick(windowId, 'button', 'Settings');
  await poll(`return document.querySelector('${SHEET}') !== null`, 'the Settings sheet');

  // A backup to list, made from the panel.
  await section(windowId, 'Privacy & Data');
  await realClick(windowId, `${SHEET} button`, 'Back up now');
  await poll(`return [...document.querySelectorAll('${SHEET} .cv-settings-label')].some((l) => l.textContent.endsWith(' Manual'))`, 'the manual backup listed');

  for (const theme of ['Light', 'Dark']) {
    await section(windowId, 'General');
    await realClick(windowId, `${SHEET} .cv-segmented[aria-label="Theme"] button`, theme);
    await poll(`return document.documentElement.dataset.theme === ${JSON.stringify(theme.toLowerCase())}`, `the ${theme} theme`);

    // About: the shipped build names no update server.
    await section(windowId, 'About');
    await realClick(windowId, `${SHEET} .cv-settings-control button`, 'Check for updates');
    const said = await poll(`const s = document.querySelector('${SHEET} .cv-update-about-status')?.textContent; return s ? s : null;`, 'the answer to the check');
    assert.equal(said, 'This build does not check for updates. Newer versions come from whoever gave you Corvane.');
    // The answer wraps beside the button; the row's own words keep their room.
    const label = await session.execute(
      `const label = document.querySelector('${SHEET} .cv-settings-label'); const range = document.createRange(); range.selectNodeContents(label);
       return { text: label.textContent, lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size };`,
    );
    assert.deepEqual(label, { text: 'Corvane', lines: 1 });
    assert.deepEqual(await lowContrast(), [], `About, ${theme}`);
    await screenshot(`settings-about-${theme.toLowerCase()}`);

    // Privacy & Data: four buttons read "Export…"; each one's name says what it exports.
    await section(windowId, 'Privacy & Data');
    await poll(`return [...document.querySelectorAll('${SHEET} button')].some((b) => (b.getAttribute('aria-label') ?? '').endsWith('(Manual)…'))`, 'the backup row');
    const exports = await session.execute(
      `return [...document.querySelectorAll('${SHEET} button')].filter((b) => b.textContent === 'Export…').map((b) => b.getAttribute('aria-label'));`,
    );
    assert.equal(exports.length, 2, JSON.stringify(exports));
    assert.match(exports[0], /^Export the backup from .+ \(Manual\)…$/);
    assert.equal(exports[1], 'Export records…');
    assert.deepEqual(await lowContrast(), [], `Privacy & Data, ${theme}`);
    await screenshot(`settings-privacy-${theme.toLowerCase()}`);
  }

  // By keyboard: from the backup row's Restore, Tab reaches its Export….
  await session.execute(`[...document.querySelectorAll('${SHEET} button')].find((b) => (b.getAttribute('aria-label') ?? '').startsWith('Restore the backup from')).focus();`);
  await xdo('key', 'Tab');
  const focused = await poll(`const b = document.activeElement; return b?.textContent === 'Export…' ? b.getAttribute('aria-label') : null;`, 'Export… with the keyboard');
  assert.match(focused, /^Export the backup from .+ \(Manual\)…$/);
});
