// A small client of the W3C WebDriver HTTP API for WebKitWebDriver, enough to
// drive the desktop window: sessions, navigation, scripts, frames, window rect.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class WebDriverError extends Error {}

// The inodes of the sockets listening on a local TCP port, from the kernel's tables.
function listeningSockets(port) {
  const wanted = port.toString(16).toUpperCase().padStart(4, '0');
  const inodes = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try {
      text = readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 10) continue;
      const [, localPort] = fields[1].split(':');
      if (localPort === wanted && fields[3] === '0A') inodes.add(fields[9]);
    }
  }
  return inodes;
}

// Whether the process holds one of the sockets listening on the port.
function listensOn(pid, port) {
  const listening = listeningSockets(port);
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
        return target.startsWith('socket:[') && listening.has(target.slice(8, -1));
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

// Starts WebKitWebDriver on a port no other process listens on. A port found
// free can be taken by another test's driver before this one binds it; the
// driver that loses exits, and its status requests would reach the other
// test's driver, which would start this test's application in that test's
// environment. So the driver counts as started only once it is seen holding
// the listening socket itself; otherwise it is ended and another port tried.
export async function startDriver({ driverPath, env }) {
  // The GL shader cache is written by the web process in the background and can
  // still be growing while a test removes its temporary home; tests need none.
  const childEnv = { ...env, MESA_SHADER_CACHE_DISABLE: 'true' };
  for (let attempt = 1; ; attempt += 1) {
    const port = await freePort();
    const child = spawn(driverPath, [`--port=${port}`], { env: childEnv, stdio: ['ignore', 'inherit', 'inherit'] });
    const base = `http://127.0.0.1:${port}`;
    let ours = false;
    // Until the driver answers (or ends): on a loaded machine its start can take
    // many seconds. The bound only ends a driver that never answers.
    for (const deadline = Date.now() + 180_000; ; await sleep(100)) {
      if (child.exitCode !== null || child.signalCode !== null) break;
      try {
        const response = await fetch(`${base}/status`);
        if (response.ok && listensOn(child.pid, port)) {
          ours = true;
          break;
        }
      } catch {
        // not listening yet
      }
      if (Date.now() > deadline) {
        child.kill('SIGTERM');
        throw new WebDriverError('WebKitWebDriver did not answer on its port');
      }
    }
    if (!ours) {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      if (attempt >= 5) throw new WebDriverError(`WebKitWebDriver could not listen on a port of its own (last exit ${child.exitCode})`);
      continue;
    }
    return {
      base,
      // The application the driver starts is a child of this process.
      pid: child.pid,
      stop() {
        if (child.exitCode === null) child.kill('SIGTERM');
      },
      // The processes the driver started (the application), while it runs.
      started: () => childrenOf(child.pid),
    };
  }
}

async function call(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = await response.json();
  if (!response.ok) {
    const { error, message } = reply.value ?? {};
    throw new WebDriverError(`${method} ${path}: ${error}: ${message}`);
  }
  return reply.value;
}

export async function newSession(driver, { binary, args = [] }) {
  const value = await call(driver.base, 'POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
  });
  const root = `/session/${value.sessionId}`;
  const session = {
    capabilities: value.capabilities,
    navigate: (url) => call(driver.base, 'POST', `${root}/url`, { url }),
    url: () => call(driver.base, 'GET', `${root}/url`),
    title: () => call(driver.base, 'GET', `${root}/title`),
    // Runs a function body in the current frame and returns its value.
    execute: (script, ...args) => call(driver.base, 'POST', `${root}/execute/sync`, { script, args }),
    // The body receives a callback as its last argument.
    executeAsync: (script, ...args) => call(driver.base, 'POST', `${root}/execute/async`, { script, args }),
    findElement: (css) => call(driver.base, 'POST', `${root}/element`, { using: 'css selector', value: css }),
    // Typing into an element; for a file input, the path of the file to pick.
    sendKeys: (element, text) => call(driver.base, 'POST', `${root}/element/${element[ELEMENT_KEY]}/value`, { text }),
    switchToFrame: (element) => call(driver.base, 'POST', `${root}/frame`, { id: { [ELEMENT_KEY]: element[ELEMENT_KEY] } }),
    switchToTop: () => call(driver.base, 'POST', `${root}/frame`, { id: null }),
    windowRect: () => call(driver.base, 'GET', `${root}/window/rect`),
    setWindowRect: (rect) => call(driver.base, 'POST', `${root}/window/rect`, rect),
    // How long a script may run before the driver gives up on it (30 s unless set).
    setScriptTimeout: (ms) => call(driver.base, 'POST', `${root}/timeouts`, { script: ms }),
    end: () => call(driver.base, 'DELETE', root),
    // The session's windows, and switching the session to one of them.
    windowHandles: () => call(driver.base, 'GET', `${root}/window/handles`),
    switchToWindow: (handle) => call(driver.base, 'POST', `${root}/window`, { handle }),
  };
  return session;
}

const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);

// The processes whose environment points into `home`: an application started
// there and everything it started (its web, network and storage processes),
// whether a driver, the test or a restart of the application started it.
function processesIn(home) {
  const inside = (value) => value === home || value.startsWith(`${home}/`);
  const found = [];
  for (const entry of readdirSync('/proc')) {
    const pid = Number(entry);
    if (!Number.isInteger(pid) || pid === process.pid) continue;
    try {
      const variables = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (variables.some((v) => inside(v.slice(v.indexOf('=') + 1))) && isRunning(pid)) found.push(pid);
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

// Gives the processes `running` lists (asked again each time) a few seconds
// to end by themselves, then stops them, by force if it must.
function stopProcesses(running, what) {
  const waitFor = (ms) => {
    for (let waited = 0; waited < ms && running().length; waited += 100) pause(100);
  };
  waitFor(5_000);
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    const left = running();
    if (!left.length) return;
    console.error(`# ${what(left)}: ${signal}`);
    for (const pid of left) {
      try {
        process.kill(pid, signal);
      } catch {
        // ended meanwhile
      }
    }
    waitFor(5_000);
  }
}

// Removes a test's temporary home once the application's processes let go of
// it. A copy that no driver started (a second launch, a restart) leaves its web
// and network processes writing into the home for a moment after it ends, and
// one killed by the test leaves them orphaned: they are waited for, then
// stopped.
export function removeTestHome(home) {
  stopProcesses(() => processesIn(home), (left) => `${left.join(', ')} still ran in ${home}`);
  // The waits between retries grow by the delay each time: 12 retries wait
  // at most about 16 s in all, where a process that keeps writing into the
  // folder would otherwise hold the test for minutes.
  rmSync(home, { recursive: true, force: true, maxRetries: 12, retryDelay: 200 });
}

function childrenOf(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
      readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number),
    );
  } catch {
    return [];
  }
}

/** Whether a process of this machine still runs (an exited one nobody has reaped yet does not). */
export const isRunning = (pid) => {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  try {
    // The state follows the command's closing parenthesis in /proc/<pid>/stat.
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
};

// An application whose session could not be ended (a panel left open, a
// driver that lost it) would outlive its driver and hold the test's output
// open until the runner's deadline.
const stopApplications = (pids) =>
  stopProcesses(() => pids.filter(isRunning), (left) => `the application (${left.join(', ')}) outlived its session`);

/**
 * Ends a test file's session and driver, then removes its home: the web
 * process may still be flushing its caches while it exits.
 */
export async function endApp({ session, driver, home }) {
  const started = driver?.started() ?? [];
  try {
    await session?.end();
  } finally {
    driver?.stop();
    // The application's own web and storage processes are waited for with the home.
    stopApplications(started);
    removeTestHome(home);
  }
}

/** A fresh home with its own data, state, config and cache folders, never the user's. */
/**
 * A copy of the application in `home`/app with the stand-in engine beside it
 * under the name the application looks for, and a stand-in model file where
 * the catalogue's first model is looked for (or, with `weights`, a link to
 * that model file, for a real engine put in the stand-in's place). Answers
 * the copy's path.
 */
/** The size the catalogue pins for the built-in small model's file (a build without a server pins no digest). */
export const SMALL_MODEL_PINNED_BYTES = 3013027808;

/** Puts `bytes` (or a copy of the file `from`) at `to`, extended with a hole to `size` when given. */
export function placeModelFile(to, { from, bytes, size }) {
  if (from) copyFileSync(from, to);
  else writeFileSync(to, bytes);
  if (size) truncateSync(to, size);
}

export function appBesideStandin({ home, env, binary, standin, weights, padTo = SMALL_MODEL_PINNED_BYTES }) {
  const linkOrCopy = (from, to) => {
    try {
      linkSync(from, to);
    } catch {
      copyFileSync(from, to);
    }
  };
  const app = join(home, 'app');
  mkdirSync(app);
  linkOrCopy(binary, join(app, 'corvane'));
  linkOrCopy(standin, join(app, 'corvane-infer'));
  const models = join(env.XDG_DATA_HOME, 'com.corvane.app', 'models');
  mkdirSync(models, { recursive: true });
  // A real engine beside the copy is handed real weights under the built-in model's name,
  // of the size the catalogue pins (a deployment that serves its own file pins that one: no padding).
  const file = join(models, 'Qwen_Qwen3.5-4B-Q4_K_M.gguf');
  if (weights && !padTo) symlinkSync(weights, file);
  else placeModelFile(file, weights ? { from: weights, size: padTo } : { bytes: 'stand-in weights', size: padTo });
  return join(app, 'corvane');
}

export function isolatedHome(prefix, parent = tmpdir()) {
  const home = mkdtempSync(join(parent, prefix));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_STATE_HOME: join(home, 'state'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
  };
  return { home, env };
}

/**
 * A file manager of the test's own in an isolated home: the desktop's default
 * application for folders (a desktop entry and mimeapps.list, as a real one is
 * registered), which writes each folder it is asked to show, one a line, to
 * the returned file.
 */
export function fakeFileManager(env) {
  const shown = join(env.HOME, 'folders-shown.txt');
  const script = join(env.HOME, 'show-folder.sh');
  writeFileSync(script, `#!/bin/sh\nfor f in "$@"; do printf '%s\\n' "$f" >> '${shown}'; done\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(env.XDG_DATA_HOME, 'applications'), { recursive: true });
  writeFileSync(
    join(env.XDG_DATA_HOME, 'applications', 'corvane-test-folders.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test folders\nExec=${script} %f\nMimeType=inode/directory;\nNoDisplay=true\n`,
  );
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(join(env.XDG_CONFIG_HOME, 'mimeapps.list'), '[Default Applications]\ninode/directory=corvane-test-folders.desktop\n');
  return {
    shown: () => {
      try {
        return readFileSync(shown, 'utf8').split('\n').filter(Boolean);
      } catch {
        return [];
      }
    },
  };
}

// A page reloading under the script has no frame to answer from yet; and
// WebKitWebDriver now and then loses a script's answer on its way back
// ("Could not parse script result") while the page itself is fine.
const ANSWER_AGAIN = /no such frame|before the unload event|Could not parse script result/i;

/** Runs `script` in the page until it returns something truthy, within a deadline. */
export async function pollPage(session, script, what, deadlineMs = 60_000) {
  const deadline = Date.now() + deadlineMs;
  while (Date.now() < deadline) {
    let value;
    try {
      value = await session.execute(script);
    } catch (error) {
      if (!ANSWER_AGAIN.test(String(error?.message))) throw error;
    }
    if (value) return value;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The roster's starting frame, shown while start-up or the roster's code is
// still on its way, is not the main window yet: nothing in it can be used.
const MAIN_OR_ONBOARDING = `
  if (document.querySelector('[data-onboarding]')) return 'onboarding';
  const main = document.querySelector('main[data-screen]');
  return main && main.dataset.screen !== 'boot' && !main.querySelector('.cv-start-frame') && window.__corvaneStorage !== undefined ? 'main' : false;`;

// One step of the first-start onboarding, the way a user passes it: agree, continue.
const ONBOARDING_STEP = `
  const agree = document.querySelector('[data-onboarding] input[type=checkbox]');
  if (agree && !agree.checked) agree.click();
  const next = [...document.querySelectorAll('[data-onboarding] button')].find((b) => b.textContent === 'Continue');
  if (next && next.getAttribute('aria-busy') !== 'true') next.click();`;

/**
 * Waits for the main window (not the recovery window): it shows once the
 * databases are open. A first start's onboarding is passed on the way, as a
 * user would pass it, unless `passOnboarding` is false: then the onboarding
 * screen counts as the window being there.
 */
export async function waitForMainWindow(session, { passOnboarding = true } = {}) {
  for (let tries = 0; tries < 120; tries += 1) {
    const seen = await pollPage(session, MAIN_OR_ONBOARDING, 'the main window with its storage');
    if (seen === 'main' || !passOnboarding) return seen;
    await session.execute(ONBOARDING_STEP);
    await sleep(250);
  }
  throw new Error('onboarding did not let the main window through');
}

/**
 * Reloads the page and waits for the new one's main window. The old page is
 * marked first, so that its last moments are never taken for the new page
 * being ready.
 */
export async function reloadPage(session) {
  await session.execute('window.__corvaneBeforeReload = true; setTimeout(() => location.reload(), 0);');
  await pollPage(session, 'return window.__corvaneBeforeReload === undefined;', 'the reloaded page');
  await waitForMainWindow(session);
}

/** The whole screen as it shows after the next frames, into CORVANE_SCREENSHOTS when that is set. */
export async function screenshotAfterPaint(session, name) {
  const folder = process.env.CORVANE_SCREENSHOTS;
  if (!folder) return;
  await session.executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 500)));`);
  execFileSync('import', ['-window', 'root', join(folder, `${name}.png`)]);
}

/**
 * Calls `body(storage, ...args)` in the page with the window's storage facade
 * and gives back its value; a rejection fails the caller with its message.
 */
export function storageCaller(session) {
  return async (body, ...args) => {
    const reply = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       (${body})(window.__corvaneStorage, ...[...arguments].slice(0, -1)).then((v) => done({ value: v ?? null }), (e) => done({ failed: String(e?.message ?? e) }));`,
      ...args,
    );
    if (reply.failed !== undefined) throw new Error(reply.failed);
    return reply.value;
  };
}

// invoke() through the injected page object, settled either way.
export const INVOKE = `
  const [command, args, done] = arguments;
  window.__CORVANE_SHELL__.invoke(command, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error: error instanceof Error ? String(error) : error }));`;

/**
 * Clicks the enabled button whose text is `text` (within the element that the
 * expression `within` names, which may not be in the page yet) once it is
 * there. The click runs after the script has answered, and once only however
 * often the driver asks again: a button that opens a file panel must not open
 * two.
 */
export function buttonClicker(poll) {
  let clicks = 0;
  return (text, within = 'document') => {
    const mark = `click-${(clicks += 1)}`;
    return poll(
      `const root = ${within};
       const el = root && [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled);
       if (!el) return false;
       if (el.dataset.testClick !== '${mark}') { el.dataset.testClick = '${mark}'; setTimeout(() => el.click(), 0); }
       return true;`,
      text,
    );
  };
}
