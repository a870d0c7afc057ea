// The window around the page in the real window under real X input: the GTK
// header bar and menu bar follow the page's theme (dark, light, and the
// desktop's own choice for "system"), radio buttons and check boxes read as
// chosen only when they are, and the menu bar's File and Help items reach the
// screen on display: New Session asks "Leave without saving?" over a case
// file with unsaved edits, Export Report… opens a session's report, and
// Corvane Documentation says why it has nothing to open in this build. The
// colours are read from the X screen. Screenshots go to CORVANE_SCREENSHOTS.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

import { endApp, isolatedHome, reloadPage } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const run = promisify(execFile);
const STUDENT = 'Robin Chrome';

const running = [];
after(async () => {
  for (const app of running) await endApp(app).catch(() => {});
});

/** A fresh home for one start; `desktopDark` makes the desktop ask applications for their dark look. */
function newHome(prefix, { desktopDark = false } = {}) {
  const { home, env } = isolatedHome(prefix);
  if (desktopDark) {
    mkdirSync(join(home, 'config', 'gtk-3.0'), { recursive: true });
    writeFileSync(join(home, 'config', 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-application-prefer-dark-theme=1\n');
  }
  // Clicks and keys go through the X server, so the window must be an X window.
  return { home, env: { ...env, GDK_BACKEND: 'x11' } };
}

const SEED = `async (storage, name) => {
  const studentId = await storage.students.save({ name, teacher: 'Ms. Park' });
  const sessionId = await storage.sessions.save({
    studentId, studentName: name, date: '2026-03-04T14:05:00.000Z', method: 'FREQUENCY', context: 'Reading',
    behaviors: [{ name: 'Calling out' }], duration: 300, observationDuration: 300, pauses: [], peerEnabled: false,
    frequencyEvents: [10, 70, 150].map((elapsed, i) => ({ id: 'f' + i, subject: 'target', behaviorIndex: 0, behaviorName: 'Calling out', elapsed })),
  });
  return { studentId, sessionId };
}`;

/** The colours of the X screen at these points, as [r, g, b]. */
async function screenColours(points) {
  const colours = [];
  for (const { x, y } of points) {
    const { stdout } = await run('import', ['-window', 'root', '-crop', `1x1+${Math.round(x)}+${Math.round(y)}`, '-depth', '8', 'rgb:-'], {
      encoding: 'buffer',
    });
    colours.push([stdout[0], stdout[1], stdout[2]]);
  }
  return colours;
}
const lightness = ([r, g, b]) => Math.round(0.2126 * r + 0.7152 * g + 0.0722 * b);
const near = (colour, hex, tolerance = 40) => [1, 3, 5].every((i, k) => Math.abs(colour[k] - parseInt(hex.slice(i, i + 2), 16)) <= tolerance);

/** Points on the header bar and on the empty end of the menu bar, on the screen. */
async function chromePoints(app) {
  const id = await app.x.findWindow();
  const shell = await app.x.xdo('getwindowgeometry', '--shell', id);
  const value = (name) => Number(shell.match(new RegExp(`^${name}=(\\d+)$`, 'm'))[1]);
  const origin = await app.x.pageOrigin(id);
  const width = await app.session.execute('return window.innerWidth');
  return { header: { x: value('X') + 60, y: value('Y') + 12 }, menuBar: { x: origin.x + (width - 40) * origin.scale, y: origin.y - 6 } };
}

/** Waits until the header bar and the menu bar are both dark, or both light. */
async function chromeBecomes(app, dark) {
  const points = await chromePoints(app);
  const deadline = Date.now() + 15_000;
  let seen;
  for (;;) {
    seen = (await screenColours([points.header, points.menuBar])).map(lightness);
    if (seen.every((l) => (dark ? l < 100 : l > 170))) return seen;
    if (Date.now() > deadline) assert.fail(`the window's chrome stayed ${dark ? 'light' : 'dark'}: header and menu bar lightness ${seen}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const pageTheme = (app, theme) => app.x.poll(`return document.documentElement.dataset.theme === ${JSON.stringify(theme)}`, `the page in its ${theme} theme`);

/** Settings › General › Theme, chosen with the mouse. */
async function chooseTheme(app, label) {
  const id = await app.x.findWindow();
  const open = await app.session.execute(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`);
  if (!open) {
    await app.x.xdo('windowfocus', '--sync', id);
    await app.x.xdo('key', '--clearmodifiers', 'ctrl+comma');
    await app.x.poll(`return document.querySelector('[role=dialog][aria-label=Settings] .cv-segment') !== null`, 'the Settings sheet');
  }
  await app.x.realClick(id, '.cv-segment', label);
  await app.x.poll(`return document.querySelector('.cv-segment[data-state=on]')?.textContent === ${JSON.stringify(label)}`, `${label} chosen`);
}

async function start({ home, env }, seed) {
  const { driver, session, seeded } = await startSeeded({ driverPath, binary, env, seed: seed ?? 'async () => null', args: [STUDENT] });
  const app = { driver, session, home, seeded, x: xWindow({ env, current: () => ({ driver, session }) }) };
  running.push(app);
  return app;
}

test('a light desktop: the chrome follows Dark and Light, and "system" gives it back to the desktop; only the chosen method looks chosen', async () => {
  const app = await start(newHome('corvane-chrome-light-e2e-'), SEED);
  await chromeBecomes(app, false);
  await chooseTheme(app, 'Dark');
  await pageTheme(app, 'dark');
  await chromeBecomes(app, true);
  await app.x.screenshot('chrome-dark');
  await chooseTheme(app, 'System');
  await pageTheme(app, 'light');
  await chromeBecomes(app, false);
  await chooseTheme(app, 'Dark');
  await chromeBecomes(app, true);

  // The observation setup in the dark theme, as WebKit draws it.
  const id = await app.x.findWindow();
  await app.x.xdo('key', '--clearmodifiers', 'Escape');
  await app.x.poll(`return document.querySelector('[role=dialog]') === null`, 'Settings to close');
  await app.x.openStudent(id, STUDENT);
  await app.x.realClick(id, 'button', 'Start Observation');
  await app.x.poll(`return document.querySelectorAll('[aria-label="Observation setup"] input[type=radio]').length === 8`, 'the setup');
  await app.session.execute('document.activeElement?.blur()');
  // The screen can lag the page by a frame while the setup settles: the
  // colours are read again until the chosen method shows, for a while.
  let looks;
  for (const deadline = Date.now() + 15_000; ; ) {
    const origin = await app.x.pageOrigin(id);
    const radios = await app.session.execute(`return [...document.querySelectorAll('[aria-label="Observation setup"] input[type=radio]')].map((el) => {
      const r = el.getBoundingClientRect();
      return { label: el.closest('label').textContent.trim(), checked: el.checked, x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })`);
    const centres = await screenColours(radios.map((r) => ({ x: origin.x + r.x * origin.scale, y: origin.y + r.y * origin.scale })));
    looks = radios.map((r, i) => ({ label: r.label, checked: r.checked, centre: centres[i] }));
    if (looks.some((r) => r.checked && near(r.centre, '#29a79f')) || Date.now() > deadline) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  await app.x.screenshot('setup-dark');
  assert.deepEqual(looks.filter((r) => near(r.centre, '#29a79f')).map((r) => r.label), ['Partial Interval'], JSON.stringify(looks));
  assert.deepEqual(looks.filter((r) => !r.checked && !near(r.centre, '#1c1b1a')), [], 'an unchosen method is drawn filled');
});

test('a desktop that prefers dark: "system" is dark, Light overrides it, and "system" again is dark again', async () => {
  const app = await start(newHome('corvane-chrome-dark-desktop-e2e-', { desktopDark: true }));
  const stored = await app.x.inPage(`async (storage) => storage.set('prefs:theme', 'system')`);
  assert.equal(stored.failed, undefined, stored.failed);
  await reloadPage(app.session);
  await pageTheme(app, 'dark');
  await chromeBecomes(app, true);
  await chooseTheme(app, 'Light');
  await pageTheme(app, 'light');
  await chromeBecomes(app, false);
  await chooseTheme(app, 'System');
  await pageTheme(app, 'dark');
  await chromeBecomes(app, true);
  await app.x.screenshot('chrome-system-dark');
});

test('File › New Session asks over unsaved case-file edits; Export Report… opens the report; Corvane Documentation explains itself', async () => {
  const app = await start(newHome('corvane-menus-e2e-'), SEED);
  const id = await app.x.findWindow();
  const keys = async (...combos) => {
    await app.x.xdo('windowfocus', '--sync', id);
    for (const combo of combos) {
      await app.x.xdo('key', '--clearmodifiers', combo);
      await new Promise((r) => setTimeout(r, 200));
    }
  };
  const question = `return [...document.querySelectorAll('[role=alertdialog]')].find((d) => d.textContent.includes('Leave without saving?')) ? true : null`;

  // A staged edit in the case file, typed with real keys.
  await app.x.openStudent(id, STUDENT);
  await app.x.realClick(id, 'button', 'Case File');
  await app.x.poll(
    `const input = [...document.querySelectorAll('input')].find((i) => i.value === 'Ms. Park');
     if (!input) return null;
     input.setAttribute('data-probe', 'teacher');
     return true;`,
    "the case file's teacher",
  );
  await app.x.realClick(id, 'input[data-probe=teacher]');
  await keys('End');
  await app.x.xdo('type', '--delay', '20', ' Jr');
  await app.x.poll(`return document.querySelector('input[data-probe=teacher]').value === 'Ms. Park Jr'`, 'the typed teacher');

  // Its accelerator: asked, and kept editing with Escape.
  await keys('ctrl+n');
  await app.x.poll(question, '"Leave without saving?" for Ctrl+N');
  await app.x.screenshot('menu-new-session-asks');
  await keys('Escape');
  await app.x.poll(`return document.querySelector('[role=alertdialog]') === null`, 'the question to close');
  assert.equal(await app.session.execute(`return document.querySelector('main[data-screen]').dataset.screen`), 'hub');
  assert.equal(await app.session.execute(`return document.querySelector('input[data-probe=teacher]').value`), 'Ms. Park Jr');

  // The menu itself, opened with its mnemonic: New Session is its first item.
  await keys('alt+f');
  await keys('Return');
  await app.x.poll(question, '"Leave without saving?" for File › New Session');
  await app.x.realClick(id, '[role=alertdialog] button', 'Leave');
  await app.x.poll(`return document.querySelector('main[data-screen]')?.dataset.screen === 'picker'`, 'the roster after leaving');

  // Export Report… is offered while a session's results show: File, down to its fourth item.
  await app.x.openResults(id, STUDENT, app.seeded.sessionId);
  await keys('alt+f', 'Down', 'Down', 'Down', 'Return');
  await app.x.poll(`return [...document.querySelectorAll('[role=dialog]')].some((d) => d.textContent.includes('Export document · Results'))`, 'the report workspace from Export Report…');
  await app.x.screenshot('menu-export-report');
  await app.x.realClick(id, '[role=dialog] button', '← Results');
  await app.x.poll(`return document.querySelector('[role=dialog]') === null`, 'the workspace to close');

  // Help › Corvane Documentation, its first item: this build names no documentation site, and says so.
  await keys('alt+h', 'Return');
  await app.x.poll(`return document.querySelector('.cv-toasts')?.textContent.includes('no documentation site set up') ? true : null`, 'the notice of Corvane Documentation');
});
