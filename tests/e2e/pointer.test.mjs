// The main window under a real mouse: every press goes through the X server
// (xdotool, XTest) and GTK before it reaches the page, as a user's would.
// WebDriver's own clicks are made inside the web view and would not notice a
// shell widget that swallows them. Run in the light and the dark theme, in and
// out of demo mode.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { promisify } from 'node:util';

import { endApp, isolatedHome, newSession, pollPage, startDriver, waitForMainWindow } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const xdotool = process.env.XDOTOOL ?? '/usr/bin/xdotool';
const STUDENT = 'Robin Pointer';

const { home, env: homeEnv } = isolatedHome('corvane-pointer-e2e-');
// Clicks are sent through the X server, so the window must be an X window
// even when the desktop session runs Wayland (then it is one of XWayland).
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
const run = promisify(execFile);

let driver;
let session;
let windowId;

const poll = (script, what, deadlineMs) => pollPage(session, script, what, deadlineMs);
const xdo = async (...args) => (await run(xdotool, args.map(String), { env })).stdout.trim();

// What reached the page: the last pointer position and every click with the
// button it landed on. Installed again after each page load.
const TRACK = `
  if (!window.__pointer) {
    window.__pointer = { last: null, clicks: [] };
    document.addEventListener('mousemove', (e) => { window.__pointer.last = { x: e.clientX, y: e.clientY }; }, true);
    document.addEventListener('click', (e) => {
      const button = e.target instanceof Element ? e.target.closest('button, tr[data-student-id]') : null;
      const label = button?.matches('tr') ? button.querySelector('.cv-name')?.firstChild?.textContent : button?.textContent;
      window.__pointer.clicks.push({ label: label ?? null, trusted: e.isTrusted });
    }, true);
  }`;

/** The application's visible top-level X window: the driver's child process owns it. */
async function findWindow() {
  const children = readFileSync(`/proc/${driver.pid}/task/${driver.pid}/children`, 'utf8').trim().split(/\s+/);
  for (let attempt = 0; attempt < 100; attempt++) {
    for (const pid of children) {
      const found = await xdo('search', '--onlyvisible', '--pid', pid).catch(() => '');
      if (found) return found.split('\n')[0];
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the main window never became visible');
}

async function windowGeometry() {
  const shell = await xdo('getwindowgeometry', '--shell', windowId);
  const value = (name) => Number(shell.match(new RegExp(`^${name}=(\\d+)$`, 'm'))[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

/**
 * Where the page's top-left corner is on the screen: the pointer is moved
 * through the X server to a point inside the window, and the page says where
 * it felt it.
 */
async function pageOrigin(at) {
  await session.execute(TRACK + 'window.__pointer.last = null;');
  await xdo('mousemove', '--sync', at.x, at.y);
  const felt = await poll('return window.__pointer.last', 'the page to feel the pointer', 10_000);
  return { x: at.x - felt.x, y: at.y - felt.y };
}

async function windowCentre() {
  const geometry = await windowGeometry();
  return { x: geometry.x + Math.round(geometry.width / 2), y: geometry.y + Math.round(geometry.height / 2) };
}

/** Clicks the button labelled `label` through the X server and checks that the page got that click. */
async function clickButton(origin, label, selector = 'button') {
  const centre = await session.execute(
    `const button = [...document.querySelectorAll(${JSON.stringify(selector)})].find((b) => b.textContent === arguments[0]);
     if (!button) return null;
     const r = button.getBoundingClientRect();
     return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    label,
  );
  assert.ok(centre, `the page shows no "${label}" button`);
  const seen = await session.execute(TRACK + 'return window.__pointer.clicks.length;');
  await xdo('windowraise', windowId);
  await xdo('mousemove', '--sync', Math.round(origin.x + centre.x), Math.round(origin.y + centre.y));
  await xdo('click', 1);
  const click = await poll(`return window.__pointer.clicks[${seen}] ?? null`, `the page to get the click on "${label}"`, 10_000);
  assert.deepEqual(click, { label, trusted: true });
}

/** Clicks the roster row of the student named `name`, on the name itself. */
const clickRow = (origin, name) => clickButton(origin, name, 'tr[data-student-id] .cv-name');

async function openAndCloseSettings(origin) {
  await clickButton(origin, 'Settings');
  await poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
  await clickButton(origin, 'Close');
  await poll(`return document.querySelector('[role=dialog]') === null`, 'the Settings sheet to close');
}

const screenOf = () => session.execute(`return document.querySelector('main[data-screen]')?.dataset.screen ?? null`);
const hasButton = (label) =>
  `return [...document.querySelectorAll('button')].some((b) => b.textContent === ${JSON.stringify(label)});`;

async function loadWithTheme(theme) {
  await session.executeAsync(
    `const [theme, done] = arguments;
     window.__corvaneStorage.set('prefs:theme', theme).then(() => done(true), (e) => done(String(e)));`,
    theme,
  );
  await session.execute('window.__beforeReload = true; location.reload();');
  await poll(
    `return window.__beforeReload === undefined &&
       document.documentElement.dataset.theme === ${JSON.stringify(theme)} &&
       document.querySelector('main[data-screen=picker] .cv-roster tbody tr') !== null;`,
    `the picker in the ${theme} theme`,
  );
}

/** The title strip and the toolbar: the strip's rectangle, its text, and the toolbar's top edge. */
const LAYOUT = `
  const strip = document.querySelector('.cv-titlebar').getBoundingClientRect();
  const toolbar = document.querySelector('main .cv-nav-button').getBoundingClientRect();
  const label = document.querySelector('.cv-titlebar span');
  const middle = document.elementFromPoint(window.innerWidth / 2, strip.top + strip.height / 2);
  return {
    strip: { top: strip.top, height: strip.height },
    text: document.querySelector('.cv-titlebar').textContent,
    labelShown: label !== null && middle !== null && label.contains(middle),
    toolbarTop: toolbar.top,
  };`;

before(async () => {
  driver = await startDriver({ driverPath, env });
  session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
  await session.executeAsync(
    `const [name, done] = arguments;
     window.__corvaneStorage.students.save({ name }).then(() => done(true), (e) => done(String(e)));`,
    STUDENT,
  );
  windowId = await findWindow();
});

after(() => endApp({ session, driver, home }));

for (const theme of ['light', 'dark']) {
  test(`in the ${theme} theme every toolbar control takes a real mouse click`, async () => {
    await loadWithTheme(theme);
    const origin = await pageOrigin(await windowCentre());
    const geometry = await windowGeometry();
    // The page sits below the shell's title bar, whose window buttons
    // therefore cover none of the page's controls.
    assert.ok(origin.y > geometry.y, 'the page starts below the title bar');

    let layout = await session.execute(LAYOUT);
    assert.equal(layout.text, '');
    assert.ok(layout.toolbarTop >= layout.strip.top + layout.strip.height, 'the toolbar lies below the title strip');

    await openAndCloseSettings(origin);

    await clickRow(origin, STUDENT);
    await poll(`return document.querySelector('main[data-screen=hub] h1')?.textContent === ${JSON.stringify(STUDENT)}`, 'the hub');
    await clickButton(origin, 'Back to Students');
    await poll(hasButton('Try demo mode'), 'the picker again');
    assert.equal(await screenOf(), 'picker');

    await clickButton(origin, 'Try demo mode');
    await poll(hasButton('Leave demo mode'), 'demo mode');
    layout = await session.execute(LAYOUT);
    assert.equal(layout.text, 'Demo Mode');
    assert.ok(layout.strip.height >= 20, `the demo strip is ${layout.strip.height}px high`);
    assert.ok(layout.labelShown, '"Demo Mode" is what shows in the middle of the strip');
    assert.ok(layout.toolbarTop >= layout.strip.top + layout.strip.height, 'the toolbar lies below the demo strip');

    await openAndCloseSettings(origin);
    await clickButton(origin, 'Leave demo mode');
    await poll(hasButton('Try demo mode'), 'the live data again');
    assert.equal((await session.execute(LAYOUT)).text, '');
  });
}

test('dragging the title bar moves the window', async () => {
  await xdo('windowraise', windowId);
  const before = await pageOrigin(await windowCentre());
  const width = await session.execute('return window.innerWidth');
  // The middle of the title bar, above the page and clear of the window buttons.
  const grab = { x: before.x + Math.round(width / 2), y: before.y - 12 };
  const moved = { x: 70, y: 45 };
  await xdo('mousemove', '--sync', grab.x, grab.y);
  await xdo('mousedown', 1);
  for (const step of [1, 2, 3, 4, 5]) {
    await xdo('mousemove', '--sync', grab.x + (moved.x * step) / 5, grab.y + (moved.y * step) / 5);
  }
  await xdo('mouseup', 1);
  // The pointer stays where it let go; the page measures its new place from there.
  const after = await pageOrigin({ x: grab.x + moved.x, y: grab.y + moved.y + 200 });
  assert.deepEqual({ x: after.x - before.x, y: after.y - before.y }, moved);
});

test('a student dragged with the mouse onto a group joins it', async () => {
  await loadWithTheme('light');
  const made = await session.executeAsync(
    `const done = arguments[0];
     window.__corvaneStorage.groups.save({ name: 'Mouse group' }).then(() => done(true), (e) => done(String(e)));`,
  );
  assert.equal(made, true);
  await poll(`return [...document.querySelectorAll('.cv-nav-label')].some((l) => l.textContent === 'Mouse group')`, 'the group row');
  const origin = await pageOrigin(await windowCentre());
  const centreOf = (selector, text) =>
    session.execute(
      `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent === arguments[1]);
       const r = el.getBoundingClientRect();
       return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
      selector,
      text,
    );
  const from = await centreOf('tr[data-student-id] .cv-name', STUDENT);
  const to = await centreOf('.cv-nav-label', 'Mouse group');
  const at = (p) => [Math.round(origin.x + p.x), Math.round(origin.y + p.y)];
  await xdo('windowraise', windowId);
  await xdo('mousemove', '--sync', ...at(from));
  await xdo('mousedown', 1);
  for (const step of [1, 2, 3, 4, 5, 6, 7, 8]) {
    await xdo('mousemove', '--sync', ...at({ x: from.x + ((to.x - from.x) * step) / 8, y: from.y + ((to.y - from.y) * step) / 8 }));
    await new Promise((r) => setTimeout(r, 40));
  }
  assert.equal(await session.execute(`return document.querySelector('.cv-nav-entry[data-drop=over] .cv-drop-text')?.textContent ?? null`), 'Drop to add');
  await xdo('mouseup', 1);
  await poll(
    `return [...document.querySelectorAll('.cv-nav-entry')].find((e) => e.querySelector('.cv-nav-label')?.textContent === 'Mouse group')?.querySelector('.cv-count')?.textContent === '1'`,
    'the student in the group',
  );
  assert.equal(await screenOf(), 'picker', 'letting go over a group opens no student');
});
