// The launch gate with real installed copies: a copy in a folder the user
// cannot write offers, before any window, to copy itself into ~/Applications
// and hands the launch to that copy; a copy that was handed the launch tells
// the user once what happened.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { isolatedHome, newSession, pollPage, removeTestHome, reloadPage, screenshotAfterPaint, startDriver, waitForMainWindow } from './webdriver.mjs';
import { pressKeys, windowGone, windowNamed, xdotool } from './recording.mjs';

const buildDir = resolve(process.env.CORVANE_BUILD_DIR ?? 'build');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The application folder exactly as `cmake --install` makes it. */
function install(prefix) {
  execFileSync('cmake', ['--install', buildDir, '--prefix', prefix], { stdio: 'ignore' });
  assert.ok(existsSync(join(prefix, 'corvane-bundle.json')), 'the install step wrote the bundle manifest');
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
    const locked = join(home, 'locked');
    const original = join(locked, 'Corvane');
    const personal = join(home, 'Applications', 'Corvane');
    const data = join(env.XDG_DATA_HOME, 'com.corvane.app');
    const log = join(env.XDG_STATE_HOME, 'com.corvane.app', 'Corvane.log');
    let first;
    let handedPid;
    try {
      install(original);
      lockFolder(locked);
      first = spawn(join(original, 'bin', 'corvane'), [], { env, stdio: 'ignore' });
      const firstExit = new Promise((r) => first.on('exit', (code) => r(code)));

      const offer = await windowNamed('Copy Corvane to get updates\\?', 60_000);
      await sleep(500);
      screenshot('launch-gate-offer');
      await pressKeys(offer, 'Return');

      // The first copy ends once the new one has acknowledged the hand-off.
      assert.equal(await Promise.race([firstExit, sleep(60_000).then(() => 'still running')]), 0);
      const window = await windowNamed('Corvane', 60_000);
      handedPid = Number(xdotool('getwindowpid', window));
      assert.notEqual(handedPid, first.pid);
      assert.equal(readFileSync(join(personal, 'corvane-bundle.json'), 'utf8'), readFileSync(join(original, 'corvane-bundle.json'), 'utf8'));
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

describe('a copy handed the launch', () => {
  test('tells once what happened, in a banner the user dismisses', async () => {
    const { home, env } = isolatedHome('corvane-gate-note-e2e-');
    const personal = join(home, 'Applications', 'Corvane');
    const data = join(env.XDG_DATA_HOME, 'com.corvane.app');
    let driver;
    let session;
    try {
      install(personal);
      mkdirSync(data, { recursive: true });
      // This test is the handing copy: the ticket, then the commit once the
      // new copy has acknowledged it.
      const token = randomBytes(16).toString('hex');
      const ticket = (state) =>
        JSON.stringify({
          token,
          parentPid: process.pid,
          target: personal,
          note: { kind: 'updatedFromIt', version: '1.0.4' },
          version: '1.0.4',
          state,
          createdAt: Math.floor(Date.now() / 1000),
        });
      writeFileSync(join(data, 'relocation-handoff.json'), ticket('pending'));
      driver = await startDriver({ driverPath, env });
      const started = newSession(driver, { binary: join(personal, 'bin', 'corvane'), args: ['--automation'] });
      await until('the acknowledgement', () => readText(join(data, 'relocation-handoff.ack')).trim() === token, 60_000);
      writeFileSync(join(data, 'relocation-handoff.json'), ticket('committed'));
      session = await started;
      // The data folder is new: the first start's onboarding comes first, the note after it.
      await waitForMainWindow(session);

      const text = 'Corvane updated your copy to version 1.0.4 using the newer version installed by IT.';
      const shown = await pollPage(
        session,
        `const banner = document.querySelector('.cv-banner');
         return banner ? banner.textContent : null;`,
        'the relocation banner',
      );
      assert.equal(shown, text + 'Dismiss');
      assert.ok(!existsSync(join(data, 'relocation-handoff.json')), 'the ticket is gone');
      await sleep(1500);
      await screenshotAfterPaint(session, 'launch-gate-note');
      await session.execute(`[...document.querySelectorAll('.cv-banner button')].find((b) => b.textContent === 'Dismiss').click();`);
      await pollPage(session, `return document.querySelector('.cv-banner') === null;`, 'the banner to go');

      // The note was consumed when it was taken: a reload does not bring it back.
      await reloadPage(session);
      await sleep(1500);
      assert.equal(await session.execute(`return document.querySelector('.cv-banner')?.textContent ?? null;`), null);
    } finally {
      await session?.end().catch(() => {});
      driver?.stop();
      await windowGone();
      removeTestHome(home);
    }
  });
});
