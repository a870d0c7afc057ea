// The recovery window end to end: the real corvane executable started on data
// it cannot open, each time on a private session bus (with a keyring of its
// own, or none), so that a test that removes or replaces the database key
// never touches the keyring of the session it runs in. Each start must show
// its own title and message with Quit focused; Quit (a real Enter key press
// through the X server, or a click) must end the process with status 0 and
// leave every file of the data folder as it was.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  chmodSync, closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync,
  truncateSync, writeFileSync, writeSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';

import { answerPanel, pagePointer, windowNamed } from './recording.mjs';
import {
  INVOKE, isolatedHome, isRunning, newSession, pollPage, removeTestHome, screenshotAfterPaint, startDriver, waitForMainWindow,
} from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const scripts = resolve(dirname(new URL(import.meta.url).pathname), '../../scripts');
const APP_PAGE = 'app://localhost/index.html';
const RECOVERY_PAGE = 'app://localhost/recovery.html';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let root;
before(() => {
  root = mkdtempSync(join(tmpdir(), 'corvane-recovery-e2e-'));
});
after(() => removeTestHome(root));

// ---------------------------------------------------------------- session bus

// A session bus of our own that activates nothing: no keyring daemon can be
// started behind our back, so "no keyring" really means none.
async function privateBus(name, { keyring }) {
  const folder = join(root, name);
  mkdirSync(folder, { recursive: true });
  const config = join(folder, 'bus.conf');
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${join(folder, 'bus')}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const daemon = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const address = await new Promise((resolveAddress, reject) => {
    let text = '';
    daemon.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolveAddress(text.split('\n')[0].trim());
    });
    daemon.on('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  let keyringPid = null;
  if (keyring) {
    const started = spawnSync(join(scripts, 'start-keyring.sh'), [join(folder, 'keyring-home')], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, CORVANE_KEYRING_IS_TEMPORARY: '1', TMPDIR: folder },
      encoding: 'utf8',
    });
    assert.equal(started.status, 0, `the private keyring did not start: ${started.stderr}`);
    keyringPid = Number(started.stdout.trim());
  }
  return {
    address,
    stop() {
      if (keyringPid) {
        try {
          process.kill(keyringPid, 'SIGTERM');
        } catch {
          // already gone with its bus
        }
      }
      daemon.kill('SIGTERM');
    },
  };
}

function secretTool(bus, ...args) {
  return spawnSync('secret-tool', args, { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, encoding: 'utf8' });
}

// ------------------------------------------------------------------- starting

// A home of its own below the test's folder, never the user's, on `bus`.
function homeFor(name, bus) {
  const { home, env } = isolatedHome(`${name}-home-`, root);
  // The private bus has no accessibility bus to offer.
  Object.assign(env, { DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' });
  return { home, env, data: join(env.XDG_DATA_HOME, 'com.corvane.app') };
}

const waitForPage = (driven, page) =>
  pollPage(driven, `return location.href === ${JSON.stringify(page)} && document.readyState === 'complete'`, page, 30_000);

// One normal start that creates the databases (and, on an empty keyring, a
// new key), ended by the driver.
async function startNormally(start) {
  const driver = await startDriver({ driverPath, env: start.env });
  try {
    const session = await newSession(driver, { binary, args: ['--automation'] });
    try {
      await waitForPage(session, APP_PAGE);
    } finally {
      await session.end().catch(() => {});
    }
  } finally {
    driver.stop();
  }
  // The driver ends the application; wait until it has let go of its lock.
  const lock = join(start.data, 'instance.lock');
  for (let i = 0; i < 100; i++) {
    if (spawnSync('flock', ['-n', lock, 'true']).status === 0) return;
    await sleep(50);
  }
  throw new Error('the normal start did not end');
}

// Every file below `folder` with its size and content hash.
function fileState(folder) {
  const files = {};
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.isFile()) {
        files[relative(folder, path)] = {
          size: statSync(path).size,
          sha256: createHash('sha256').update(readFileSync(path)).digest('hex'),
        };
      }
    }
  };
  if (existsSync(folder)) walk(folder);
  return files;
}

// The recovery page as the user sees it.
const READ_PAGE = `
  const h1 = document.querySelector('h1');
  if (!h1) return null;
  return {
    title: h1.innerText,
    message: document.querySelector('.cv-recovery-message')?.innerText ?? null,
    buttons: [...document.querySelectorAll('button')].map((b) => b.innerText),
    focused: document.activeElement?.innerText ?? null,
  };`;

function xdotool(...args) {
  return execFileSync(process.env.XDOTOOL ?? 'xdotool', args, { encoding: 'utf8' }).trim();
}

// A script the driver starts in place of the application, so that the
// application's process id and its own exit status can be read.
function statusWrapper(start) {
  const status = join(start.home, 'exit-status');
  const pidFile = join(start.home, 'corvane.pid');
  const wrapper = join(start.home, 'run-corvane.sh');
  writeFileSync(wrapper, `#!/bin/sh
"${binary}" "$@" &
echo $! > "${pidFile}"
wait $!
echo $? > "${status}"
`);
  chmodSync(wrapper, 0o755);
  return { wrapper, pidFile, status };
}

// Starts the application on data it cannot open, checks the recovery page,
// quits with `quitBy` and returns the exit status and the page it showed.
async function startIntoRecovery(start, quitBy) {
  const { wrapper, pidFile, status } = statusWrapper(start);
  const driver = await startDriver({ driverPath, env: start.env });
  let session;
  try {
    session = await newSession(driver, { binary: wrapper, args: ['--automation'] });
    await waitForPage(session, RECOVERY_PAGE);
    assert.deepEqual(await session.execute('return [window.innerWidth, window.innerHeight]'), [560, 440]);
    const page = await pollPage(session, READ_PAGE, 'the recovery page\'s heading', 10_000);

    if (quitBy === 'enter') {
      // A real key press through the X server: the focused Quit button takes it.
      const pid = readFileSync(pidFile, 'utf8').trim();
      const window = xdotool('search', '--sync', '--onlyvisible', '--pid', pid, '--name', '^Corvane$').split('\n')[0];
      xdotool('windowfocus', '--sync', window);
      xdotool('key', '--clearmodifiers', 'Return');
    } else {
      await session.execute(`document.querySelector('button').click(); return null;`).catch(() => {});
    }
    for (let i = 0; i < 200 && !existsSync(status); i++) await sleep(50);
    assert.ok(existsSync(status), 'the application kept running after Quit');
    session = undefined;
    return { page, exitStatus: Number(readFileSync(status, 'utf8').trim()) };
  } finally {
    await session?.end().catch(() => {});
    driver.stop();
    if (!existsSync(status) && existsSync(pidFile)) {
      try {
        process.kill(Number(readFileSync(pidFile, 'utf8').trim()), 'SIGKILL');
      } catch {
        // already ended
      }
    }
  }
}

// What every start into the recovery window must hold to.
async function expectRecovery(start, expected, quitBy = 'click') {
  const before = fileState(start.data);
  const { page, exitStatus } = await startIntoRecovery(start, quitBy);
  assert.equal(page.title, expected.title);
  if (expected.message instanceof RegExp) assert.match(page.message, expected.message);
  else assert.equal(page.message, expected.message);
  assert.deepEqual(page.buttons, expected.buttons ?? ['Quit']);
  assert.equal(page.focused, 'Quit', 'Quit has the keyboard focus');
  assert.equal(exitStatus, 0);
  const afterQuit = fileState(start.data);
  for (const [name, state] of Object.entries(before)) assert.deepEqual(afterQuit[name], state, `${name} is untouched`);
  // The start may take the instance lock, record its version, let the web
  // view keep its own files, begin the disposable demo database again and
  // leave SQLite's shared-memory index (which holds no records) beside a
  // database that existed; it writes no records.
  const added = Object.keys(afterQuit).filter((name) => !(name in before));
  for (const name of added) {
    const sideOf = name.match(/^(.*\.db)-(shm|wal)$/);
    const allowed = ['instance.lock', 'last-opened-by.json'].includes(name) ||
      name.startsWith('webview/') || name.startsWith('corvane_demo.db') ||
      (sideOf !== null && sideOf[1] in before && (sideOf[2] === 'shm' || afterQuit[name].size === 0));
    assert.ok(allowed, `${name} was created (${afterQuit[name].size} bytes)`);
  }
  return page;
}

// ---------------------------------------------------------------------- cases

// A failure that a backup can mend offers the restore beside Quit.
const WITH_RESTORE = ['Quit', 'Restore from a backup'];

const MESSAGES = {
  unencrypted:
    'This database was created by a version of Corvane that did not encrypt its records. Corvane will not open it. ' +
    'Contact support for help converting it safely.',
  anotherInstance:
    'Corvane is already running on this computer. Switch to the window that is already open — a second copy is not ' +
    'opened because two copies sharing one database can lose your records.',
  locked:
    "Corvane's key for your records is not in this computer's keychain. This happens when the login password was reset " +
    'by an administrator, or when the keychain was replaced. Your file has not been changed, but it cannot be opened ' +
    "without the key, and neither can Corvane's automatic backups on this computer. You can restore a backup that was " +
    'saved with a passphrase, or quit and contact support.',
  wrongKey:
    "Corvane can't open your records. The file may be damaged, or it may have been copied from a different computer, " +
    'whose key this one does not have. Your file has not been changed. You can restore from a backup, or quit and ' +
    'contact support.',
};

describe('a start whose data cannot be opened shows why in the recovery window', () => {
  let bus;
  before(async () => {
    bus = await privateBus('keyring-bus', { keyring: true });
  });
  after(() => bus?.stop());

  test('a plain SQLite file instead of the encrypted database', async () => {
    const start = homeFor('plain', bus);
    mkdirSync(start.data, { recursive: true });
    writeFileSync(join(start.data, 'corvane.db'), Buffer.concat([Buffer.from('SQLite format 3\0'), Buffer.alloc(4080)]));
    await expectRecovery(start, { title: 'This database is not encrypted', message: MESSAGES.unencrypted }, 'enter');
  });

  test('another copy of Corvane holding the data folder', async () => {
    const start = homeFor('second', bus);
    mkdirSync(start.data, { recursive: true });
    const lock = join(start.data, 'instance.lock');
    closeSync(openSync(lock, 'a'));
    // The other copy is stood in for by a process that holds the same lock.
    const holder = spawn('flock', [lock, 'sleep', '600'], { stdio: 'ignore' });
    try {
      for (let i = 0; i < 100 && spawnSync('flock', ['-n', lock, 'true']).status === 0; i++) await sleep(50);
      await expectRecovery(start, { title: 'Corvane is already running', message: MESSAGES.anotherInstance });
    } finally {
      holder.kill('SIGTERM');
    }
  });

  test('the database key deleted from the keyring, then a key of another computer', async () => {
    const start = homeFor('key', bus);
    await startNormally(start);
    assert.ok(existsSync(join(start.data, 'corvane.db')));

    const cleared = secretTool(bus, 'clear', 'service', 'com.corvane.app', 'account', 'database-key');
    assert.equal(cleared.status, 0, cleared.stderr);
    await expectRecovery(start, { title: "Corvane can't unlock your records", message: MESSAGES.locked, buttons: WITH_RESTORE }, 'enter');

    // A first start elsewhere stores a new key: the records above are now
    // keyed with a key this keyring does not hold.
    await startNormally(homeFor('other-computer', bus));
    const page = await expectRecovery(start, { title: "Corvane can't start", message: MESSAGES.wrongKey, buttons: WITH_RESTORE });
    assert.deepEqual(page.buttons, WITH_RESTORE);
  });

  test('no keyring on the session bus', async () => {
    const bare = await privateBus('bare-bus', { keyring: false });
    try {
      const start = homeFor('no-keyring', bare);
      await expectRecovery(start, {
        title: "Corvane can't reach this computer's keychain",
        message:
          /^Corvane could not read or save its key in this computer's keychain, so it cannot open or create your records safely\. Nothing has been changed\. Quit and open Corvane again\. Details: \S/,
      }, 'enter');
      assert.ok(!existsSync(join(start.data, 'corvane.db')), 'no database is created without a key');
    } finally {
      bare.stop();
    }
  });
});

// ------------------------------------------------------------------ full disk

// A data folder on a small file system of its own, filled up after a first
// start: the next start must say that the disk is full and what to free.
function mountSmallDisk(folder, size) {
  mkdirSync(folder, { recursive: true });
  return spawnSync('mount', ['-t', 'tmpfs', '-o', `size=${size},mode=0700`, 'tmpfs', folder], { encoding: 'utf8' });
}

// Fills the file system, then gives `room` bytes back.
function fillDisk(folder, room) {
  const filler = join(folder, 'filler.bin');
  const fd = openSync(filler, 'w');
  const block = Buffer.alloc(64 * 1024, 0x5a);
  try {
    for (;;) writeSync(fd, block);
  } catch (error) {
    if (error.code !== 'ENOSPC') throw error;
  }
  const small = Buffer.alloc(1);
  try {
    for (;;) writeSync(fd, small);
  } catch (error) {
    if (error.code !== 'ENOSPC') throw error;
  } finally {
    closeSync(fd);
  }
  if (room) truncateSync(filler, statSync(filler).size - room);
}

const probe = mkdtempSync(join(tmpdir(), 'corvane-mount-probe-'));
const canMount = mountSmallDisk(probe, '64k').status === 0;
if (canMount) spawnSync('umount', [probe]);
rmSync(probe, { recursive: true, force: true });

describe('a full disk at start-up', { skip: canMount ? false : 'mounting a small file system needs root' }, () => {
  let bus;
  before(async () => {
    bus = await privateBus('disk-bus', { keyring: true });
  });
  after(() => bus?.stop());

  const cases = [
    // Not even the live database's shared-memory index can be made.
    { name: 'the live database', room: 0, before: () => {} },
    // Room enough to open the live database, too little to make the demo one.
    { name: 'the demo database', room: 256 * 1024, before: (data) => rmSync(join(data, 'corvane_demo.db')) },
  ];
  for (const c of cases) {
    test(`stops at ${c.name} and says what to free`, async () => {
      const start = homeFor(`disk-${c.name.split(' ')[1]}`, bus);
      const mounted = mountSmallDisk(start.data, '24m');
      assert.equal(mounted.status, 0, mounted.stderr);
      try {
        await startNormally(start);
        c.before(start.data);
        fillDisk(start.data, c.room);
        const page = await expectRecovery(start, { title: "Corvane can't start", message: /is full/ });
        assert.ok(page.message.includes(start.data), `the message names the folder: ${page.message}`);
        assert.match(page.message, /Free at least \d+ MB on that disk/);
        assert.doesNotMatch(page.message, /read-only/);
        if (c.name === 'the demo database') assert.match(page.message, /^Failed to open the demo database\. /);
        else assert.match(page.message, /^Corvane can't open your records because the disk is full\. /);
      } finally {
        spawnSync('umount', ['-l', start.data]);
      }
    });
  }
});

// ------------------------------------------------------------------- restore

test('a damaged database restored from the recovery window opens the main window in the same process', async () => {
  const bus = await privateBus('restore-bus', { keyring: true });
  const start = homeFor('restore', bus);
  const { wrapper, pidFile, status } = statusWrapper(start);
  const invoke = (session, command, args) => session.executeAsync(INVOKE, command, args);
  let driver;
  let session;
  try {
    // A normal start that keeps a snapshot of its records, then a first page
    // overwritten: the next start cannot open the file.
    driver = await startDriver({ driverPath, env: start.env });
    session = await newSession(driver, { binary: wrapper, args: ['--automation'] });
    await waitForPage(session, APP_PAGE);
    const added = await invoke(session, 'create_student', { id: 'restored-1', name: 'Ann Example' });
    assert.ok(added.ok, JSON.stringify(added.error));
    const snapshot = await invoke(session, 'create_snapshot_now', {});
    assert.ok(snapshot.ok, JSON.stringify(snapshot.error));
    await session.end().catch(() => {});
    driver.stop();
    for (let i = 0; i < 200 && !existsSync(status); i++) await sleep(50);
    rmSync(status, { force: true });
    const manual = readdirSync(join(start.data, 'snapshots')).find((name) => name.startsWith('manual-'));
    assert.ok(manual, 'the snapshot was written');
    const live = openSync(join(start.data, 'corvane.db'), 'r+');
    writeSync(live, Buffer.alloc(4096, 0x78), 0, 4096, 0);
    closeSync(live);

    driver = await startDriver({ driverPath, env: start.env });
    session = await newSession(driver, { binary: wrapper, args: ['--automation'] });
    await waitForPage(session, RECOVERY_PAGE);
    const pid = Number(readFileSync(pidFile, 'utf8').trim());
    const failure = await invoke(session, 'startup_failure', {});
    assert.equal(failure.value.kind, 'openLive');
    assert.equal(failure.value.restoreMayHelp, true);
    // The file comes from the open panel: a restore copies nothing else.
    const snapshotPath = join(start.data, 'snapshots', manual);
    const notOffered = await invoke(session, 'startup_preview_restore', { path: snapshotPath });
    assert.equal(notOffered.error?.message, 'Choose the backup to restore in the open dialog, then try again.');
    const opening = invoke(session, 'plugin:dialog|open', { multiple: false, directory: false });
    await answerPanel('Open', snapshotPath, { location: true });
    const opened = await opening;
    assert.ok(opened.ok, JSON.stringify(opened.error));
    const preview = await invoke(session, 'startup_preview_restore', { path: opened.value });
    assert.ok(preview.ok, JSON.stringify(preview.error));
    assert.match(preview.value.token, /^[0-9a-f]{32}$/);
    const [recoveryHandle] = await session.windowHandles();

    // The recovery window closes as the main window opens, possibly before
    // its page hears the reply.
    await session.execute(`window.__CORVANE_SHELL__.invoke('startup_confirm_restore', { token: arguments[0] }).then(
      () => { window.__confirmed = 'ok'; }, (error) => { window.__confirmed = error; }); return null;`, preview.value.token);
    let mainHandle;
    for (let i = 0; i < 600 && !mainHandle; i++) {
      const handles = await session.windowHandles();
      mainHandle = handles.find((handle) => handle !== recoveryHandle);
      if (!mainHandle) {
        const confirmed = await session.execute('return window.__confirmed ?? null;').catch(() => null);
        assert.ok(confirmed === null || confirmed === 'ok', `the restore failed: ${JSON.stringify(confirmed)}`);
        await sleep(100);
      }
    }
    assert.ok(mainHandle, 'the main window opened');
    await session.switchToWindow(mainHandle);
    await waitForPage(session, APP_PAGE);
    await screenshotAfterPaint(session, 'recovery-restore-main-window');
    for (let i = 0; i < 100 && (await session.windowHandles()).includes(recoveryHandle); i++) await sleep(100);
    assert.deepEqual(await session.windowHandles(), [mainHandle], 'the recovery window closed');

    // The same process, now on the restored records.
    assert.equal(Number(readFileSync(pidFile, 'utf8').trim()), pid);
    assert.ok(!existsSync(status), 'the process kept running');
    const students = await invoke(session, 'list_students', {});
    assert.ok(students.ok, JSON.stringify(students.error));
    assert.deepEqual(students.value.map((student) => student.name), ['Ann Example']);
    const refused = await invoke(session, 'startup_confirm_restore', { token: preview.value.token });
    assert.equal(refused.ok, false);
    assert.equal(refused.error.outcome, 'liveUntouched');
    // The damaged file was set aside for support.
    const aside = readdirSync(join(start.data, 'recovery')).filter((name) => name.startsWith('damaged-'));
    assert.equal(aside.length, 1);
    assert.equal(readFileSync(join(start.data, 'recovery', aside[0], 'corvane.db')).subarray(0, 4096).toString(), 'x'.repeat(4096));
  } finally {
    await session?.end().catch(() => {});
    driver?.stop();
    for (let i = 0; i < 200 && existsSync(pidFile) && !existsSync(status); i++) await sleep(50);
    if (existsSync(pidFile) && !existsSync(status)) {
      try {
        process.kill(Number(readFileSync(pidFile, 'utf8').trim()), 'SIGKILL');
      } catch {
        // already ended
      }
    }
    bus.stop();
  }
});

// ------------------------------------------------------- restore at start-up

// The application's process under a driver: the driver's one child.
function appPid(driver) {
  const children = readFileSync(`/proc/${driver.pid}/task/${driver.pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
  assert.equal(children.length, 1, `the driver runs one application: ${children}`);
  return Number(children[0]);
}

// The visible top-level windows of a process, with their sizes.
function windowsOf(pid) {
  let ids = [];
  try {
    ids = xdotool('search', '--onlyvisible', '--pid', String(pid)).split('\n').filter(Boolean);
  } catch {
    // none
  }
  return ids.map((id) => {
    const shell = xdotool('getwindowgeometry', '--shell', id);
    const value = (name) => Number(shell.match(new RegExp(`^${name}=(\\d+)$`, 'm'))[1]);
    return { id, width: value('WIDTH'), height: value('HEIGHT') };
  });
}

// The whole screen, for screens the page cannot wait on (the open panel, the window that replaced the page's).
async function screenshot(name) {
  const folder = process.env.CORVANE_SCREENSHOTS;
  if (!folder) return;
  await sleep(1500);
  execFileSync('import', ['-window', 'root', join(folder, `${name}.png`)]);
}

describe('a backup restored from the recovery window', () => {
  let bus;
  before(async () => {
    bus = await privateBus('restore-page-bus', { keyring: true });
  });
  after(() => bus?.stop());

  test('is chosen in the open panel, shows what it holds, and replaces the damaged file; the same process opens the main window', async () => {
    const STUDENT = 'Rowan Restored';
    const start = homeFor('restore-page', bus);
    // Keys and clicks go through the X server, so the windows must be X windows.
    start.env.GDK_BACKEND = 'x11';

    // A first start with one student, and a snapshot of it taken by hand.
    let driver = await startDriver({ driverPath, env: start.env });
    try {
      const session = await newSession(driver, { binary, args: ['--automation'] });
      try {
        await waitForPage(session, APP_PAGE);
        await pollPage(session, 'return window.__corvaneStorage !== undefined', 'the storage', 30_000);
        const made = await session.executeAsync(
          `const [name, done] = arguments;
           window.__corvaneStorage.students.save({ name })
             .then(() => window.__CORVANE_SHELL__.invoke('create_snapshot_now', {}))
             .then(() => done({ ok: true }), (e) => done({ ok: false, error: String(e?.message ?? e) }));`,
          STUDENT,
        );
        assert.deepEqual(made, { ok: true });
      } finally {
        await session.end().catch(() => {});
      }
    } finally {
      driver.stop();
    }
    const lock = join(start.data, 'instance.lock');
    for (let i = 0; i < 100 && spawnSync('flock', ['-n', lock, 'true']).status !== 0; i++) await sleep(50);
    const snapshots = join(start.data, 'snapshots');
    const [snapshot] = readdirSync(snapshots).filter((name) => name.endsWith('.db'));
    assert.ok(snapshot, `a snapshot in ${snapshots}`);

    // The live file damaged beyond opening: random bytes where the pages were.
    const live = join(start.data, 'corvane.db');
    writeFileSync(live, Buffer.from(Array.from({ length: statSync(live).size }, () => Math.floor(Math.random() * 256))));
    for (const side of ['-wal', '-shm']) rmSync(live + side, { force: true });

    driver = await startDriver({ driverPath, env: start.env });
    let pid = null;
    try {
      const session = await newSession(driver, { binary, args: ['--automation'] });
      pid = appPid(driver);
      await waitForPage(session, RECOVERY_PAGE);
      const page = await pollPage(session, READ_PAGE, "the recovery page's heading", 10_000);
      assert.equal(page.title, "Corvane can't start");
      assert.equal(page.message, MESSAGES.wrongKey);
      assert.deepEqual(page.buttons, WITH_RESTORE);
      await screenshotAfterPaint(session, 'recovery-failure');

      // A real click on the button, then the desktop's open panel answered with real keys.
      const [recovery] = windowsOf(pid);
      const [recoveryHandle] = await session.windowHandles();
      const pointer = await pagePointer(session, recovery.id);
      await pointer.click('Restore from a backup');
      const panel = await windowNamed('Open');
      await screenshot('recovery-open-panel');
      xdotool('windowfocus', '--sync', panel);
      xdotool('key', '--clearmodifiers', 'ctrl+l');
      xdotool('type', '--delay', '20', join(snapshots, snapshot));
      await sleep(300);
      xdotool('key', '--clearmodifiers', 'Return');

      const preview = await pollPage(
        session,
        `const box = document.querySelector('.cv-recovery-preview');
         if (!box) return null;
         return {
           counts: [...box.querySelectorAll('dl div')].map((row) => [row.querySelector('dt').innerText, row.querySelector('dd').innerText]),
           buttons: [...document.querySelectorAll('button')].map((b) => b.innerText),
         };`,
        'the preview of the chosen backup',
        30_000,
      );
      assert.deepEqual(preview.counts[0], ['Students', '1']);
      assert.deepEqual(preview.counts.map(([label]) => label), ['Students', 'Observations', 'Data version']);
      assert.deepEqual(preview.buttons, ['Choose a different file', 'Replace and open']);
      await screenshotAfterPaint(session, 'recovery-preview');

      // The restore may finish, and the recovery window close, before the
      // page could report that it got the click.
      await pointer.click('Replace and open').catch((error) => {
        if (!/no such window/.test(String(error))) throw error;
      });
      // The recovery window goes and the main window comes, in this very process.
      let mainHandle;
      for (let i = 0; i < 600 && !mainHandle; i++) {
        mainHandle = (await session.windowHandles()).find((handle) => handle !== recoveryHandle);
        if (!mainHandle) await sleep(100);
      }
      assert.ok(mainHandle, 'the main window opened');
      await session.switchToWindow(mainHandle);
      await waitForPage(session, APP_PAGE);
      // The backup was made before anyone passed the first start's onboarding: it comes first.
      await waitForMainWindow(session);
      await pollPage(
        session,
        `return [...document.querySelectorAll('tr[data-student-id] .cv-name')].some((n) => n.firstChild?.textContent === ${JSON.stringify(STUDENT)})`,
        'the restored student in the roster',
        30_000,
      );
      for (let i = 0; i < 100 && windowsOf(pid).some((w) => w.id === recovery.id); i++) await sleep(100);
      assert.ok(!windowsOf(pid).some((w) => w.id === recovery.id), 'the recovery window closed');
      assert.deepEqual(appPid(driver), pid, 'the same process runs on');
      await screenshotAfterPaint(session, 'recovery-restored-main-window');
      assert.ok(
        readdirSync(join(start.data, 'recovery')).some((name) => name.startsWith('damaged-')),
        'the damaged file was set aside for support',
      );
      await session.end().catch(() => {});
      for (let i = 0; i < 200 && isRunning(pid); i++) await sleep(50);
    } finally {
      driver.stop();
      if (pid !== null && isRunning(pid)) process.kill(pid, 'SIGKILL');
      for (let i = 0; i < 100 && pid !== null && isRunning(pid); i++) await sleep(50);
    }
  });
});
