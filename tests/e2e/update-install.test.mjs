// An update found, downloaded, installed and started in the real window,
// under real X input: an installed copy of the application (its program
// corvane-loopback, pointed at this test's update server) in a prefix the
// user can write, nginx over HTTPS on loopback with the test's own authority
// serving the release document and the next release's artifact, signed with
// a minisign key made for the test. Settings › About checks, the update
// downloads and is ready, the sidebar offers the restart, the restart
// installs the new folder and starts it, and the start after that takes the
// install note. A tampered artifact is refused and leaves the installed
// folder as it was. Screenshots, light and dark, go to CORVANE_SCREENSHOTS.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

import { startNginx, testAuthority, writeDeployment } from './loopback-servers.mjs';
import { xdotool } from './recording.mjs';
import { folderDigests, installLoopbackCopy, makeRelease, publishRelease, signArtifact, signingKey } from './update-release.mjs';
import { endApp, isRunning, isolatedHome, newSession, pollPage, startDriver, storageCaller, waitForMainWindow } from './webdriver.mjs';
import { xWindow } from './xwindow.mjs';

const buildDir = resolve(process.env.CORVANE_BUILD_DIR ?? 'build');
const loopbackBinary = resolve(process.env.CORVANE_LOOPBACK_BINARY ?? 'build/native/corvane-loopback');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const RUNNING = '1.0.4';
const NEXT = '1.0.5';

// The About row's state as the page shows it: its title, status line and button.
const ABOUT_ROW = `const status = document.querySelector('.cv-update-about-status');
  if (!status) return null;
  const row = status.closest('.cv-settings-row');
  const button = row.querySelector('.cv-settings-control button');
  return {
    label: row.querySelector('.cv-settings-label').textContent,
    hint: row.querySelector('.cv-settings-hint').textContent,
    status: status.textContent,
    button: button ? { text: button.textContent, disabled: button.disabled } : null,
  };`;

// Every state the About row passes through from now on, each once in turn.
const RECORD_ABOUT_ROW = `window.__aboutSeen = [];
  const read = () => { ${ABOUT_ROW} };
  const note = () => {
    const now = read();
    const last = window.__aboutSeen.at(-1);
    if (now && JSON.stringify(now) !== JSON.stringify(last)) window.__aboutSeen.push(now);
  };
  note();
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  return null;`;

// The sidebar's word on the update, if it says any.
const SIDEBAR_CHIP = `const chip = document.querySelector('nav.cv-sidebar .cv-update-chip');
  return chip ? { label: chip.getAttribute('aria-label'), text: chip.textContent, disabled: chip.disabled } : null;`;

// The requests nginx answered, in order: status, body bytes and path.
const requests = (log) =>
  (existsSync(log) ? readFileSync(log, 'utf8') : '').trim().split('\n').filter(Boolean).map((line) => {
    const [, status, bytes, path] = line.split(' ');
    return { status: Number(status), bytes: Number(bytes), path };
  });

async function until(what, check, deadlineMs = 30_000) {
  for (const deadline = Date.now() + deadlineMs; Date.now() < deadline; await new Promise((r) => setTimeout(r, 50))) {
    const value = await check();
    if (value) return value;
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The visible windows titled "Corvane", with the process of each.
function corvaneWindows() {
  let ids = [];
  try {
    ids = xdotool('search', '--onlyvisible', '--name', '^Corvane$').split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
  return ids.flatMap((id) => {
    try {
      return [{ id, pid: Number(xdotool('getwindowpid', id)) }];
    } catch {
      return []; // gone meanwhile
    }
  });
}

/**
 * An installed copy on a fresh home, the update server for it and the key
 * that signs its releases. Everything started here ends with the test `t`.
 */
async function updateServer(t, prefix) {
  const cleanups = [];
  t.after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup().catch(() => {});
  });
  const { home, env } = isolatedHome(prefix);
  const app = installLoopbackCopy({ buildDir, loopbackBinary, prefix: join(home, 'prefix') });
  const authority = await testAuthority(join(home, 'authority'));
  const root = join(home, 'served');
  mkdirSync(root);
  const server = await startNginx({ authority, root, folder: join(home, 'nginx'), rate: '0' });
  cleanups.push(server.stop);
  const key = signingKey(join(home, 'keys'));
  env.CORVANE_LOOPBACK_DEPLOYMENT = writeDeployment(join(home, 'deployment.json'), {
    model_base_url: server.url('/files/models'),
    certificate_authorities: authority.ca,
    update_endpoint: server.url('/files/latest.json'),
    update_public_key: key.deployed,
  });
  const xenv = { ...env, GDK_BACKEND: 'x11' };

  // The installed program, started as a user would, through the link in the prefix's bin/.
  const started = [];
  const start = async () => {
    const driver = await startDriver({ driverPath, env: xenv });
    const session = await newSession(driver, { binary: join(home, 'prefix', 'bin', 'corvane'), args: ['--automation'] });
    started.push({ driver, session });
    await waitForMainWindow(session);
    return { driver, session };
  };
  // Processes no driver started (a restarted copy) are ended by pid.
  const strays = [];
  cleanups.push(async () => {
    for (const pid of strays) if (isRunning(pid)) process.kill(pid, 'SIGKILL');
    for (const driven of started.slice(0, -1)) {
      await driven.session.end().catch(() => {});
      driven.driver.stop();
    }
    await endApp({ ...(started.at(-1) ?? {}), home });
  });
  return {
    home, env, app, root, key, start, strays,
    url: (name) => server.url(`/files/${name}`),
    latest: join(root, 'latest.json'),
    accessLog: join(home, 'nginx', 'access.log'),
    log: join(env.XDG_STATE_HOME, 'com.corvane.app', 'Corvane.log'),
    xenv,
  };
}

/** Opens Settings › About with the real keyboard and mouse, and waits for its update row. */
async function openAbout(x, id) {
  await x.xdo('windowfocus', '--sync', id);
  await x.xdo('key', '--clearmodifiers', 'ctrl+comma');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
  await x.realClick(id, '.cv-settings-nav-item', 'About');
  return x.poll(ABOUT_ROW, 'the About row');
}

/** Waits for the About row to say `status`; answers the row. */
const aboutSays = (x, status) =>
  x.poll(`const row = (() => { ${ABOUT_ROW} })(); return row?.status === ${JSON.stringify(status)} ? row : null;`, `About to say "${status}"`, 60_000);

// Nothing of an install beside the application folder: no staged or moved-aside folder.
const besideApp = (app) => readdirSync(dirname(app)).sort();

test('an update checked in About downloads, is ready, and the restart installs and starts it', async (t) => {
  const served = await updateServer(t, 'corvane-update-e2e-');
  const { app, root, accessLog } = served;
  const before = folderDigests(app);
  assert.ok(before['bin/corvane'] && before['bin/corvane-infer'] && before['bin/corvane-figure'], Object.keys(before).join());

  // At first the server offers the version that runs: the start-up check finds nothing.
  publishRelease(served.latest, { version: RUNNING, url: served.url(`corvane-${RUNNING}.tar.gz`), signature: 'unused', notes: '' });
  const { driver, session } = await served.start();
  const x = xWindow({ env: served.xenv, current: () => ({ driver, session }) });
  const id = await x.findWindow();
  const firstPid = Number(xdotool('getwindowpid', id));
  await until("the start-up check's request", () => requests(accessLog).some((r) => r.path === '/files/latest.json' && r.status === 200));

  // The next release goes up.
  const { release, artifact } = makeRelease({ app, version: NEXT, folder: join(served.home, 'next'), artifact: join(root, `corvane-${NEXT}.tar.gz`) });
  const signature = signArtifact(served.key, artifact, NEXT);
  publishRelease(served.latest, { version: NEXT, url: served.url(`corvane-${NEXT}.tar.gz`), signature, notes: 'Fixes and improvements.' });
  const artifactSize = statSync(artifact).size;

  // About, never checked here: the version and the button, no status.
  const idle = await openAbout(x, id);
  assert.deepEqual(idle, { label: 'Corvane', hint: `Version ${RUNNING}`, status: '', button: { text: 'Check for updates', disabled: false } });
  await session.execute(RECORD_ABOUT_ROW);
  await x.realClick(id, '.cv-settings-control button', 'Check for updates');
  const ready = await aboutSays(x, `Corvane ${NEXT} is ready`);
  assert.deepEqual(ready, { label: 'Corvane', hint: `Version ${RUNNING}`, status: `Corvane ${NEXT} is ready`, button: { text: 'Restart to update', disabled: false } });
  // On the way: the check, disabled while it runs, then the ready update.
  const seen = await session.execute('return window.__aboutSeen');
  const checking = seen.findIndex((s) => s.button?.text === 'Checking…');
  assert.ok(checking >= 0, JSON.stringify(seen));
  assert.equal(seen[checking].button.disabled, true);
  assert.ok(seen.slice(checking + 1).every((s) => s.button?.text !== 'Check for updates' || s.button.disabled), JSON.stringify(seen));
  // The artifact came whole from the update server, once.
  const fetched = requests(accessLog).filter((r) => r.path === `/files/corvane-${NEXT}.tar.gz`);
  assert.deepEqual(fetched, [{ status: 200, bytes: artifactSize, path: `/files/corvane-${NEXT}.tar.gz` }]);
  await x.screenshot('update-ready-about-light');

  // The sidebar offers it too.
  await x.xdo('key', '--clearmodifiers', 'Escape');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') === null`, 'the Settings sheet to close');
  const chip = await x.poll(SIDEBAR_CHIP, 'the sidebar chip');
  assert.deepEqual(chip, { label: `Restart to update. Corvane ${NEXT} is ready`, text: `Restart to updateCorvane ${NEXT} is ready↻`, disabled: false });
  await x.screenshot('update-ready-sidebar-light');

  // The same in the dark theme.
  await openAbout(x, id);
  await x.realClick(id, '.cv-settings-nav-item', 'General');
  await x.realClick(id, '.cv-segment', 'Dark');
  await x.poll(`return document.documentElement.dataset.theme === 'dark'`, 'the dark theme');
  await x.realClick(id, '.cv-settings-nav-item', 'About');
  await x.poll(`const row = (() => { ${ABOUT_ROW} })(); return row?.button?.text === 'Restart to update'`, 'About, dark');
  await x.screenshot('update-ready-about-dark');
  await x.xdo('key', '--clearmodifiers', 'Escape');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') === null`, 'the Settings sheet to close');
  await x.poll(SIDEBAR_CHIP, 'the sidebar chip, dark');
  await x.screenshot('update-ready-sidebar-dark');

  // The release's program is this same build, whose own version is still
  // the running one: from here the server offers nothing newer than it, as
  // it would to a copy that runs the new version.
  publishRelease(served.latest, { version: RUNNING, url: served.url(`corvane-${RUNNING}.tar.gz`), signature: 'unused', notes: '' });
  const checksBefore = requests(accessLog).filter((r) => r.path === '/files/latest.json').length;

  // Restart from the sidebar: the copy ends, installs and starts the new folder.
  await x.realClick(id, 'nav.cv-sidebar .cv-update-chip');
  const next = await until('the restarted copy\'s window', () => {
    const windows = corvaneWindows();
    return windows.length === 1 && windows[0].pid !== firstPid && !isRunning(firstPid) ? windows[0] : null;
  }, 90_000);
  served.strays.push(next.pid);
  // Started as the installed program, by its own path or through the prefix's link to it.
  const started = readFileSync(`/proc/${next.pid}/cmdline`, 'utf8').split('\0')[0];
  assert.equal(realpathSync(started), realpathSync(join(app, 'bin', 'corvane')), `the restarted copy was started as ${started}`);
  const mapped = readFileSync(`/proc/${next.pid}/maps`, 'utf8').split('\n').filter((line) => line.includes(`${app}/`));
  assert.ok(mapped.length > 0 && mapped.every((line) => !line.endsWith('(deleted)')), 'the restarted copy runs the installed files, not the removed ones');
  const installed = JSON.parse(readFileSync(join(app, 'corvane-bundle.json'), 'utf8'));
  assert.deepEqual(installed, { identifier: 'com.corvane.app', version: NEXT });
  assert.deepEqual(folderDigests(app), folderDigests(release), 'the application folder is the release, file for file');
  assert.deepEqual(besideApp(app), ['corvane'], 'no staged or old folder is left beside it');
  const logged = await until('the install in the log', () => {
    const text = existsSync(served.log) ? readFileSync(served.log, 'utf8') : '';
    return text.includes(`[app_exit] installed update ${NEXT}`) ? text : null;
  });
  assert.ok(!logged.includes('installing update'), 'no failed install was logged');

  // The restarted copy has loaded its page: its own start-up check reached the server.
  await until('the restarted copy\'s start-up check', () => requests(accessLog).filter((r) => r.path === '/files/latest.json').length > checksBefore, 60_000);
  xdotool('windowfocus', '--sync', next.id);
  xdotool('key', '--clearmodifiers', 'ctrl+q');
  await until('the restarted copy to quit', () => !isRunning(next.pid) && corvaneWindows().length === 0, 30_000);

  // The start after the install took the note the restart left for it.
  const again = await served.start();
  const storage = storageCaller(again.session);
  assert.equal(await storage(`async (s) => s.realAdapter.get('updateInstallIntent')`), null);
});

test('a tampered artifact is refused: About cannot check and the installed folder is untouched', async (t) => {
  const served = await updateServer(t, 'corvane-update-tampered-e2e-');
  const { app, root, accessLog } = served;
  const before = folderDigests(app);
  const { artifact } = makeRelease({ app, version: NEXT, folder: join(served.home, 'next'), artifact: join(root, `corvane-${NEXT}.tar.gz`) });
  const signature = signArtifact(served.key, artifact, NEXT);
  // One byte changed after signing.
  const bytes = readFileSync(artifact);
  bytes[bytes.length >> 1] ^= 0x01;
  writeFileSync(artifact, bytes);
  publishRelease(served.latest, { version: NEXT, url: served.url(`corvane-${NEXT}.tar.gz`), signature, notes: '' });

  const { driver, session } = await served.start();
  const x = xWindow({ env: served.xenv, current: () => ({ driver, session }) });
  const id = await x.findWindow();
  // The start-up check finds the update and its download fails; then About is free to check.
  await until("the start-up check's download", () => requests(accessLog).some((r) => r.path === `/files/corvane-${NEXT}.tar.gz`));
  await openAbout(x, id);
  await x.poll(`const row = (() => { ${ABOUT_ROW} })(); return row?.button?.text === 'Check for updates' && !row.button.disabled`, 'the Check button');
  await session.execute(RECORD_ABOUT_ROW);
  await x.realClick(id, '.cv-settings-control button', 'Check for updates');
  const failed = await aboutSays(x, "Couldn't check for updates");
  assert.deepEqual(failed, { label: 'Corvane', hint: `Version ${RUNNING}`, status: "Couldn't check for updates", button: { text: 'Check for updates', disabled: false } });
  const seen = await session.execute('return window.__aboutSeen');
  assert.ok(seen.some((s) => s.button?.text === 'Checking…'), JSON.stringify(seen));
  assert.ok(!seen.some((s) => /is ready/.test(s.status)), JSON.stringify(seen));
  // The section's check fetched the artifact again and refused it too.
  assert.equal(requests(accessLog).filter((r) => r.path === `/files/corvane-${NEXT}.tar.gz` && r.status === 200).length, 2);
  assert.equal(await session.execute(SIDEBAR_CHIP), null, 'the sidebar offers nothing');
  await x.screenshot('update-tampered-about-light');

  // Quitting installs nothing: the folder is as it was, with nothing beside it.
  await x.xdo('key', '--clearmodifiers', 'Escape');
  await x.xdo('key', '--clearmodifiers', 'ctrl+q');
  await until('the copy to quit', () => corvaneWindows().length === 0, 30_000);
  assert.deepEqual(folderDigests(app), before);
  assert.deepEqual(besideApp(app), ['corvane']);
  const text = existsSync(served.log) ? readFileSync(served.log, 'utf8') : '';
  assert.ok(!text.includes('installed update') && !text.includes('installing update'), 'no install was tried');
});
