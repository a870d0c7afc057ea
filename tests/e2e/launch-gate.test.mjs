// The launch gate with real installed copies: a copy in a folder the user
// cannot write offers, before any window, to copy itself into ~/Applications
// and hands the launch to that copy; a copy that was handed the launch tells
// the user once what happened.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, realpathSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { INVOKE, isolatedHome, newSession, pollPage, removeTestHome, reloadPage, screenshotAfterPaint, startDriver, waitForMainWindow } from './webdriver.mjs';
import { pressKeys, windowGone, windowNamed, xdotool } from './recording.mjs';

const buildDir = resolve(process.env.CORVANE_BUILD_DIR ?? 'build');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Installs as `cmake --install` does and answers the application folder,
 * Corvane's own folder under the prefix: its manifests cover that folder and
 * nothing else of the prefix, and <prefix>/bin/corvane leads to it.
 */
function install(prefix) {
  mkdirSync(join(prefix, 'share', 'other-program'), { recursive: true });
  writeFileSync(join(prefix, 'share', 'other-program', 'notes.txt'), 'not Corvane\'s');
  execFileSync('cmake', ['--install', buildDir, '--prefix', prefix], { stdio: 'ignore' });
  const app = join(prefix, 'lib', 'corvane');
  assert.ok(existsSync(join(app, 'corvane-bundle.json')), 'the install step wrote the bundle manifest');
  assert.ok(!existsSync(join(prefix, 'corvane-bundle.json')), 'the prefix itself is no application folder');
  const listed = readFileSync(join(app, 'corvane-files.sha256'), 'utf8').trim().split('\n').map((line) => line.slice(66)).sort();
  assert.deepEqual(listed, ['bin/corvane', 'bin/corvane-audio', 'bin/corvane-ble-helper', 'bin/corvane-figure', 'bin/corvane-infer', 'bin/corvane-pac', 'corvane-bundle.json']);
  assert.equal(realpathSync(join(prefix, 'bin', 'corvane')), join(realpathSync(app), 'bin', 'corvane'));
  return app;
}

function screenshot(name) {
  const folder = process.env.CORVANE_SCREENSHOTS;
  if (folder) execFileSync('import', ['-window', 'root', join(folder, `${name}.png`)]);
}

async function until(what, check, deadlineMs = 20_000) {
  const deadline = Date.now() + deadlineMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/**
 * Holds the data folder's gate lock, as a handing copy does while it waits for
 * the copy it started: until then, the started copy takes a free gate lock
 * for a sign that the handing copy has ended, and gives the hand-off up.
 * Answers the release.
 */
async function holdGateLock(folder) {
  const holder = spawn('flock', ['--exclusive', '-o', join(folder, 'gate.lock'), 'sh', '-c', 'echo held; exec sleep infinity'], {
    detached: true,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolveHeld, reject) => {
    holder.once('error', reject);
    holder.once('exit', (code) => reject(new Error(`flock ended with ${code} before it held the gate lock`)));
    holder.stdout.once('data', () => resolveHeld());
  });
  return () => {
    try {
      process.kill(-holder.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  };
}

// A folder the application cannot write: mode 0555 for a user; root writes
// through modes, so for root the folder becomes a read-only bind mount of itself.
const asRoot = process.getuid?.() === 0;
function lockFolder(folder) {
  if (!asRoot) return chmodSync(folder, 0o555);
  execFileSync('mount', ['--bind', folder, folder]);
  execFileSync('mount', ['-o', 'remount,bind,ro', folder]);
}
function unlockFolder(folder) {
  if (!existsSync(folder)) return;
  if (asRoot) {
    try {
      execFileSync('umount', [folder], { stdio: 'ignore' });
    } catch {
      // never mounted
    }
  } else chmodSync(folder, 0o755);
}

const readText = (path) => (existsSync(path) ? readFileSync(path, 'utf8') : '');

describe('a copy that cannot be updated where it is', () => {
  test('offers the copy, makes it in ~/Applications and hands the launch to it', async () => {
    const { home, env } = isolatedHome('corvane-gate-e2e-');
    const prefix = join(home, 'usr-local');
    const locked = join(prefix, 'lib');
    const personal = join(home, 'Applications', 'corvane');
    const data = join(env.XDG_DATA_HOME, 'com.corvane.app');
    const log = join(env.XDG_STATE_HOME, 'com.corvane.app', 'Corvane.log');
    let first;
    let handedPid;
    try {
      const original = install(prefix);
      lockFolder(locked);
      // Started as a user would, through the link in the prefix's bin/.
      first = spawn(join(prefix, 'bin', 'corvane'), [], { env, stdio: 'ignore' });
      const firstExit = new Promise((r) => first.on('exit', (code) => r(code)));

      // This build has no update server: the offer does not promise updates.
      const offer = await windowNamed('Copy Corvane to your home folder\\?', 60_000);
      await sleep(500);
      screenshot('launch-gate-offer');
      await pressKeys(offer, 'Return');

      // The first copy ends once the new one has acknowledged the hand-off.
      assert.equal(await Promise.race([firstExit, sleep(60_000).then(() => 'still running')]), 0);
      const window = await windowNamed('Corvane', 60_000);
      handedPid = Number(xdotool('getwindowpid', window));
      assert.notEqual(handedPid, first.pid);
      assert.equal(readFileSync(join(personal, 'corvane-bundle.json'), 'utf8'), readFileSync(join(original, 'corvane-bundle.json'), 'utf8'));
      assert.ok(existsSync(join(personal, 'bin', 'corvane-figure')), 'the copy carries the figure renderer');
      assert.ok(!existsSync(join(personal, 'share', 'other-program')), 'nothing else of the prefix is copied');
      assert.equal(execFileSync('readlink', [`/proc/${handedPid}/exe`], { encoding: 'utf8' }).trim(), join(personal, 'bin', 'corvane'));

      const state = JSON.parse(readFileSync(join(data, 'relocation-state.json'), 'utf8'));
      assert.equal(state.firstLaunchAsked, true);
      assert.equal(state.askOnLaunch, false);
      assert.ok(!existsSync(join(data, 'relocation-handoff.json')), 'the handed-to copy removed the ticket');
      assert.ok(!existsSync(join(data, 'relocation-handoff.ack')));
      // The handing copy's lines reach the new copy's log.
      const logged = await until('the hand-off in the log', () => {
        const text = readText(log);
        return text.includes('handoff child: proceeding with Copied; locks Both') && text.includes('(earlier launch)') ? text : null;
      });
      assert.match(logged, /\[launch-gate\] \(earlier launch\) unix=\d+ pid=\d+ decision: Ask\(FirstLaunch\) \(personal: Empty; read-only volume: (true|false)\)/);
      await sleep(6000);
      screenshot('launch-gate-handed-over');

      await pressKeys(window, 'ctrl+q');
      await windowGone();
    } finally {
      if (first && first.exitCode === null) first.kill('SIGKILL');
      if (handedPid) {
        try {
          process.kill(handedPid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
      await until('the handed-to copy to end', () => !handedPid || !existsSync(`/proc/${handedPid}`), 15_000).catch(() => {});
      unlockFolder(locked);
      removeTestHome(home);
    }
  });
});

describe('a read-only mount of the application folder itself', () => {
  // The folder it lies in can be written; the copy there still cannot be replaced.
  test('is seen, and the copy is offered', { skip: !asRoot && 'a read-only mount needs root' }, async () => {
    const { home, env } = isolatedHome('corvane-gate-mount-e2e-');
    let app;
    let first;
    try {
      app = install(join(home, 'mounted'));
      lockFolder(app);
      first = spawn(join(app, 'bin', 'corvane'), [], { env, stdio: 'ignore' });
      const offer = await windowNamed('Copy Corvane to your home folder\\?', 60_000);
      await sleep(500);
      screenshot('launch-gate-offer-read-only-mount');
      // Escape is "Skip for now": this copy goes on starting where it is.
      await pressKeys(offer, 'Escape');
      const window = await windowNamed('Corvane', 60_000);
      assert.equal(Number(xdotool('getwindowpid', window)), first.pid);
      await pressKeys(window, 'ctrl+q');
      await windowGone();
    } finally {
      if (first && first.exitCode === null) first.kill('SIGKILL');
      if (app) unlockFolder(app);
      removeTestHome(home);
    }
  });
});

describe('a copy handed the launch', () => {
  test('tells once what happened, in a banner the user dismisses', async () => {
    const { home, env } = isolatedHome('corvane-gate-note-e2e-');
    const data = join(env.XDG_DATA_HOME, 'com.corvane.app');
    let driver;
    let session;
    let releaseGate = () => {};
    try {
      const personal = install(join(home, 'Applications-prefix'));
      mkdirSync(data, { recursive: true });
      // This test is the handing copy: the ticket, then the commit once the
      // new copy has acknowledged it.
      const token = randomBytes(16).toString('hex');
      const ticket = (state) =>
        JSON.stringify({
          token,
          parentPid: process.pid,
          target: personal,
          note: { kind: 'copied' },
          version: '1.0.4',
          state,
          createdAt: Math.floor(Date.now() / 1000),
        });
      releaseGate = await holdGateLock(data);
      writeFileSync(join(data, 'relocation-handoff.json'), ticket('pending'));
      driver = await startDriver({ driverPath, env });
      const started = newSession(driver, { binary: join(personal, 'bin', 'corvane'), args: ['--automation'] });
      await until('the acknowledgement', () => readText(join(data, 'relocation-handoff.ack')).trim() === token, 120_000);
      writeFileSync(join(data, 'relocation-handoff.json'), ticket('committed'));
      releaseGate();
      session = await started;
      // The data folder is new: the first start's onboarding comes first, the note after it.
      await waitForMainWindow(session);

      const text = 'Corvane now runs from the Applications folder in your home folder. Start it from there from now on.';
      const shown = await pollPage(
        session,
        `const banner = document.querySelector('.cv-banner');
         return banner ? banner.textContent : null;`,
        'the relocation banner',
      );
      assert.equal(shown, text + 'Dismiss');
      assert.ok(!existsSync(join(data, 'relocation-handoff.json')), 'the ticket is gone');
      // The banner takes its height from the screen, not from the sidebar's
      // last entries: every one of them lies between the banner and the
      // window's bottom edge, with nothing to scroll.
      const sidebar = await pollPage(
        session,
        `const banner = document.querySelector('.cv-banner')?.getBoundingClientRect();
         const nav = document.querySelector('nav.cv-sidebar');
         const last = [...document.querySelectorAll('nav.cv-sidebar button')].find((b) => b.textContent === 'Try demo mode');
         if (!banner || !nav || !last || banner.height === 0) return null;
         const entry = last.getBoundingClientRect();
         return { bannerBottom: banner.bottom, top: entry.top, bottom: entry.bottom, height: innerHeight, scrolls: nav.scrollHeight > nav.clientHeight, pageScrolls: document.scrollingElement.scrollHeight > innerHeight };`,
        'the sidebar under the banner',
      );
      assert.ok(sidebar.top >= sidebar.bannerBottom && sidebar.bottom <= sidebar.height, JSON.stringify(sidebar));
      assert.equal(sidebar.scrolls, false, JSON.stringify(sidebar));
      assert.equal(sidebar.pageScrolls, false, JSON.stringify(sidebar));
      await sleep(1500);
      await screenshotAfterPaint(session, 'launch-gate-note');
      await session.execute(`[...document.querySelectorAll('.cv-banner button')].find((b) => b.textContent === 'Dismiss').click();`);
      await pollPage(session, `return document.querySelector('.cv-banner') === null;`, 'the banner to go');

      // The installed copy starts the companion helper installed beside it.
      const helper = realpathSync(join(personal, 'bin', 'corvane-ble-helper'));
      assert.deepEqual(await session.executeAsync(INVOKE, 'companion_ensure_bridge', {}), { ok: true, value: null });
      const runningHelper = await until('the installed companion helper to run', () =>
        readdirSync('/proc').find((pid) => {
          try {
            return /^\d+$/.test(pid) && readlinkSync(`/proc/${pid}/exe`) === helper;
          } catch {
            return false;
          }
        }),
      );
      assert.ok(runningHelper, helper);
      const status = await session.executeAsync(INVOKE, 'companion_status', {});
      assert.equal(status.value?.bridge_running, true, JSON.stringify(status));

      // The note was consumed when it was taken: a reload does not bring it back.
      await reloadPage(session);
      await sleep(1500);
      assert.equal(await session.execute(`return document.querySelector('.cv-banner')?.textContent ?? null;`), null);
    } finally {
      releaseGate();
      await session?.end().catch(() => {});
      driver?.stop();
      await windowGone();
      removeTestHome(home);
    }
  });
});
