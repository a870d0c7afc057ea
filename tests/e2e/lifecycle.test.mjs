// The application's life in a real window under Xvfb: quitting from the menu
// with and without a recording, a window whose page hangs, a second launch,
// and the editing keys in a text field. Keys and menus are real X input.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { isolatedHome, newSession, pollPage, removeTestHome, startDriver, waitForMainWindow } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const homes = [];
after(() => homes.forEach((home) => removeTestHome(home)));

function freshEnv() {
  const { home, env } = isolatedHome('corvane-life-e2e-');
  homes.push(home);
  return env;
}

const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// The visible top-level windows titled exactly so.
function windowsNamed(name) {
  try {
    return xdo('search', '--onlyvisible', '--name', `^${name}$`).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

async function waitFor(what, check, deadlineMs = 30_000) {
  const deadline = Date.now() + deadlineMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// The one application window; a window left by an earlier start would take the keys.
const appWindow = () =>
  waitFor('the Corvane window', () => {
    const found = windowsNamed('Corvane');
    return found.length === 1 ? found[0] : null;
  });

// A driven application that is still up is ended through its session, then
// its driver stops.
async function stopDriven({ driver, session }) {
  if (!(await gone(session))) await session.end().catch(() => {});
  await waitFor('the window to go', () => windowsNamed('Corvane').length === 0, 15_000).catch(() => {});
  driver.stop();
}

// Keys go to the window that has the X input focus.
async function keys(window, ...combos) {
  xdo('windowfocus', '--sync', window);
  for (const combo of combos) {
    xdo('key', '--clearmodifiers', combo);
    await sleep(120);
  }
}

async function startDriven() {
  const env = freshEnv();
  const driver = await startDriver({ driverPath, env });
  const session = await newSession(driver, { binary, args: ['--automation'] });
  // A fresh data folder is a first start: its onboarding is passed first.
  await waitForMainWindow(session);
  // The frame, with its quit guard, is up once the picker shows.
  await pollPage(session, `const m = document.querySelector('main[data-screen]');
    return m && m.dataset.screen === 'picker' && !document.querySelector('[aria-busy=true]');`, 'the picker');
  return { driver, session, log: join(env.XDG_STATE_HOME, 'com.corvane.app', 'Corvane.log') };
}

// Ends when the driven application has gone: its session no longer answers.
const gone = (session) => session.url().then(() => false, () => true);

describe('quitting from the menu', () => {
  test('without a recording the application ends at once', async () => {
    const driven = await startDriven();
    const { session } = driven;
    try {
      const window = await appWindow();
      // The application menu is the first one: F10 opens it, Up picks its
      // last item (Up wraps round), "Quit Corvane".
      await keys(window, 'F10', 'Up', 'Return');
      await waitFor('the application to end', () => gone(session), 60_000);
      // The page answered the request itself: the shell did not have to end
      // the application for a window that stayed silent.
      assert.doesNotMatch(readFileSync(driven.log, 'utf8'), /did not answer the exit request/);
    } finally {
      await stopDriven(driven);
    }
  });

  test('with a recording it asks "Quit Corvane?" and quits only on yes', async () => {
    const driven = await startDriven();
    const { session } = driven;
    try {
      await session.executeAsync(`const done = arguments[0];
        window.__CORVANE_SHELL__.invoke('create_student', { id: 'st-1', name: 'Ana & Bo' }).then(done, done);`);
      await session.execute('location.reload()');
      const pick = `const b = document.querySelector('tr[data-student-id="st-1"] .cv-name');
        if (b) b.click(); return !!b;`;
      await pollPage(session, pick, 'the student in the picker');
      await pollPage(session, `const b = [...document.querySelectorAll('button')].find((x) => x.textContent === 'Start Observation');
        if (b) b.click(); return !!b;`, 'the hub');
      // The setup opens over the hub: one behaviour, then Begin.
      await pollPage(session, `const i = document.querySelector('input[placeholder="Add behavior…"]');
        if (!i) return false;
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, 'Out of seat');
        i.dispatchEvent(new Event('input', { bubbles: true }));
        return true;`, 'the observation setup');
      await pollPage(session, `const b = [...document.querySelectorAll('button')].find((x) => x.textContent === 'Begin' && !x.disabled);
        if (b) b.click(); return !!b;`, 'the Begin button');
      await pollPage(session, `return document.querySelector('main[data-screen=record]')`, 'the recording screen');

      const window = await appWindow();
      await keys(window, 'ctrl+q');
      const dialog = await waitFor('the quit question', () => windowsNamed('Quit Corvane\\?')[0], 10_000);
      // The request was acknowledged before asking: the user may take longer than the answer wait.
      await sleep(4000);
      assert.equal(await gone(session), false, 'the application ended while the question was open');
      await keys(dialog, 'Escape');
      await waitFor('the question to close', () => windowsNamed('Quit Corvane\\?').length === 0, 5000);
      await sleep(500);
      assert.equal(await gone(session), false, 'answering no ended the application');
      assert.ok(await session.execute(`return !!document.querySelector('main[data-screen=record]')`));

      await keys(window, 'ctrl+q');
      const again = await waitFor('the quit question again', () => windowsNamed('Quit Corvane\\?')[0], 10_000);
      await keys(again, 'alt+y');
      await waitFor('the application to end', () => gone(session), 10_000);
    } finally {
      await stopDriven(driven);
    }
  });
});

test('closing the window while the page hangs ends the application within a few seconds', async () => {
  const driven = await startDriven();
  const { session } = driven;
  try {
    const window = await appWindow();
    await session.execute('setTimeout(() => { for (;;) {} }, 50); return null;');
    await sleep(300);
    const closed = Date.now();
    await keys(window, 'ctrl+w');
    await waitFor('the window to go', () => windowsNamed('Corvane').length === 0, 8000);
    const took = Date.now() - closed;
    assert.ok(took >= 2500, `closed after ${took} ms, before the answer wait`);
  } finally {
    await stopDriven(driven);
  }
});

describe('a second launch', () => {
  test('brings the running window to the front and exits 0', async () => {
    const env = freshEnv();
    const first = spawn(binary, [], { env, stdio: 'ignore' });
    const firstExit = new Promise((r) => first.on('exit', (code) => r(code)));
    try {
      const window = await appWindow();
      // Give the page time to mount its frame before hiding the window.
      await sleep(1500);
      xdo('windowunmap', '--sync', window);
      assert.deepEqual(windowsNamed('Corvane'), []);

      const second = spawn(binary, [], { env, stdio: 'ignore' });
      const secondCode = await new Promise((r) => second.on('exit', (code) => r(code)));
      assert.equal(secondCode, 0);
      await waitFor('the first window to show again', () => windowsNamed('Corvane').includes(window), 10_000);
      assert.equal(xdo('getwindowfocus'), window);

      // The first one still runs, and quits normally with Ctrl+Q.
      assert.equal(first.exitCode, null);
      await keys(window, 'ctrl+q');
      assert.equal(await Promise.race([firstExit, sleep(10_000).then(() => 'still running')]), 0);
    } finally {
      if (first.exitCode === null) first.kill('SIGKILL');
    }
  });
});

test('Ctrl+C and Ctrl+V copy and paste in a text field', async () => {
  const driven = await startDriven();
  const { session } = driven;
  try {
    // The keys go through the X server and the shell, the focus moves through the driver: each step waits for the
    // page to have taken the key before it (its copy, cut or paste), or a busy page gets them out of order.
    await session.execute(`
      for (const id of ['from', 'to']) {
        const field = document.createElement('input');
        field.id = id;
        document.body.prepend(field);
      }
      window.__clipboardEvents = [];
      for (const kind of ['copy', 'cut', 'paste']) document.addEventListener(kind, (e) => window.__clipboardEvents.push(kind + ':' + e.target.id), true);
      const from = document.getElementById('from');
      from.value = 'Ana & Bo_1';
      from.focus();
      from.select();
      return null;`);
    const taken = (event, count = 1) =>
      pollPage(session, `return window.__clipboardEvents.filter((e) => e === ${JSON.stringify(event)}).length >= ${count}`, `the ${event}`, 20_000);
    const window = await appWindow();
    await keys(window, 'ctrl+c');
    await taken('copy:from');
    await session.execute(`document.getElementById('to').focus(); return null;`);
    await keys(window, 'ctrl+v');
    await taken('paste:to');
    await pollPage(session, `return document.getElementById('to').value === 'Ana & Bo_1'`, 'the pasted text', 20_000);
    // Select all in the field and cut: the field empties, the text stays on the clipboard.
    await keys(window, 'ctrl+a', 'ctrl+x');
    await taken('cut:to');
    await pollPage(session, `return document.getElementById('to').value === ''`, 'the field emptied by the cut', 20_000);
    await keys(window, 'ctrl+v');
    await taken('paste:to', 2);
    await pollPage(session, `return document.getElementById('to').value === 'Ana & Bo_1'`, 'the text pasted again', 20_000);
  } finally {
    await stopDriven(driven);
  }
});

test('a restart starts a new copy that takes over and quits normally', async () => {
  const driven = await startDriven();
  const { session } = driven;
  let copy = null;
  try {
    const first = await appWindow();
    const firstPid = Number(xdo('getwindowpid', first));
    await session.execute(`window.__CORVANE_SHELL__.invoke('restart_app', { install: false }); return null;`).catch(() => {});
    await waitFor('the old copy to end', () => gone(session), 10_000);
    // The new copy opens its own window on the same data: it could take the
    // instance lock, so the old one handed nothing down.
    // The X server may hand the new window the old one's id: the process tells them apart.
    const window = await waitFor('the new copy\'s window', () => {
      const found = windowsNamed('Corvane');
      if (found.length !== 1) return null;
      try {
        return Number(xdo('getwindowpid', found[0])) !== firstPid ? found[0] : null;
      } catch {
        return null;
      }
    }, 30_000);
    copy = Number(xdo('getwindowpid', window));
    await sleep(1500);
    await keys(window, 'ctrl+q');
    await waitFor('the new copy to quit', () => windowsNamed('Corvane').length === 0, 10_000);
    copy = null;
  } finally {
    if (copy) process.kill(copy, 'SIGKILL');
    await stopDriven(driven);
  }
});
