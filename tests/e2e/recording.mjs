// Reaching a live recording screen in the real window, for the tests and the
// benchmarks that need one: the frame's own start-observation path, handed a
// complete set-up as the observation set-up hands it over.
import { execFileSync } from 'node:child_process';

import { INVOKE, newSession, pollPage, startDriver, waitForMainWindow } from './webdriver.mjs';

// The screens receive the frame's navigation as their `nav` prop: the
// action \`name\` of it is called with \`args\`.
const NAVIGATION_CALL = `
  const main = document.querySelector('main[data-screen]');
  const fiberKey = main && Object.keys(main).find((k) => k.startsWith('__reactFiber$'));
  if (!fiberKey) return 'no React tree under the frame';
  const stack = [main[fiberKey]];
  while (stack.length) {
    const fiber = stack.pop();
    if (!fiber) continue;
    const nav = fiber.memoizedProps && fiber.memoizedProps.nav;
    if (nav && typeof nav[name] === 'function') { nav[name](...args); return null; }
    stack.push(fiber.sibling, fiber.child);
  }
  return 'no screen with the navigation found';`;

// A screen shown a moment ago may still be loading its code, with no
// navigation under the frame yet: the call is made again until a screen takes
// it (or answers another failure), within the deadline.
const NOT_YET = new Set(['no React tree under the frame', 'no screen with the navigation found']);
async function untilNavigable(call, deadlineMs = 30_000) {
  const deadline = Date.now() + deadlineMs;
  for (;;) {
    const failure = await call();
    if (!NOT_YET.has(failure) || Date.now() > deadline) return failure;
    await new Promise((r) => setTimeout(r, 50));
  }
}

// startObservation is what the hub's Start Observation calls.
export const START_OBSERVATION = `const [config] = arguments; const name = 'startObservation'; const args = [config];` + NAVIGATION_CALL;

/** An interval set-up of `behaviors` behaviours over `intervals` intervals of `intervalSec` seconds. */
export function intervalSetup({ studentId, studentName, behaviors = 2, intervals = 30, intervalSec = 10, method = 'PARTIAL_INTERVAL' }) {
  const names = ['Off task', 'Calling out', 'Out of seat', 'Talking to peers', 'Refusing work'];
  return {
    method,
    studentId,
    studentName,
    behaviors: Array.from({ length: behaviors }, (_, i) => ({ name: names[i] ?? `Behaviour ${i + 1}`, key: String(i + 1) })),
    intervalSec,
    totalIntervals: intervals,
    totalMin: (intervals * intervalSec) / 60,
    continuous: false,
    promptEachInterval: false,
    signalEnabled: true,
    peerEnabled: false,
  };
}

/** Opens the interval screen with this set-up and waits until it shows. */
export async function openIntervalScreen(session, config) {
  const failure = await untilNavigable(() => session.execute(START_OBSERVATION, config));
  if (failure) throw new Error(`could not start the observation: ${failure}`);
  await pollPage(session, `return !!document.querySelector('section[aria-label="Recording"] .cv-rec-lanes')`, 'the recording screen');
}

export const xdotool = (...args) => execFileSync(process.env.XDOTOOL ?? 'xdotool', args.map(String), { encoding: 'utf8' }).trim();

/** The one visible window of this title (exactly), once there is one. */
export async function windowNamed(name, deadlineMs = 30_000) {
  const deadline = Date.now() + deadlineMs;
  for (;;) {
    let found = [];
    try {
      found = xdotool('search', '--onlyvisible', '--name', `^${name}$`).split('\n').filter(Boolean);
    } catch {
      // xdotool exits 1 when nothing matches
    }
    if (found.length === 1) return found[0];
    if (Date.now() > deadline) throw new Error(`timed out waiting for the window ${name}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Calls the frame's navigation action `name` with `args` (the hub's student choice, the start of an observation). */
export async function navigate(session, name, ...args) {
  const failure = await untilNavigable(() => session.execute(`const [name, args] = arguments;` + NAVIGATION_CALL, name, args));
  if (failure) throw new Error(`navigation ${name} failed: ${failure}`);
}

const POINTER = `if (!window.__pointer) {
    window.__pointer = { last: null, clicks: [] };
    document.addEventListener('mousemove', (e) => { window.__pointer.last = { x: e.clientX, y: e.clientY }; }, true);
    document.addEventListener('click', (e) => {
      const button = e.target instanceof Element ? e.target.closest('button') : null;
      window.__pointer.clicks.push({ label: button ? button.textContent : null, trusted: e.isTrusted });
    }, true);
  }`;

/**
 * Real mouse clicks on the page's buttons through the X server: where the
 * page's corner lies on the screen is learnt once, by moving the pointer into
 * the window and asking the page where it felt it.
 */
export async function pagePointer(session, windowId) {
  const shell = xdotool('getwindowgeometry', '--shell', windowId);
  const value = (name) => Number(shell.match(new RegExp(`^${name}=(\\d+)$`, 'm'))[1]);
  const at = { x: value('X') + Math.round(value('WIDTH') / 2), y: value('Y') + Math.round(value('HEIGHT') / 2) };
  await session.execute(POINTER + 'window.__pointer.last = null; return null;');
  xdotool('mousemove', '--sync', at.x, at.y);
  const felt = await pollPage(session, 'return window.__pointer.last', 'the page to feel the pointer', 10_000);
  const origin = { x: at.x - felt.x, y: at.y - felt.y };
  const locate = (label) =>
    pollPage(
      session,
      `const found = [...document.querySelectorAll('button')].filter((b) => b.textContent === ${JSON.stringify(label)} && b.getClientRects().length > 0);
       const button = found[found.length - 1];
       if (!button || button.disabled) return null;
       const r = button.getBoundingClientRect();
       return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
      `a "${label}" button`,
      15_000,
    );
  return {
    /** Where on the screen the button whose text is `label` is, to click it later without asking the page again. */
    async at(label) {
      const centre = await locate(label);
      return { x: Math.round(origin.x + centre.x), y: Math.round(origin.y + centre.y) };
    },
    /** Clicks the button whose text is `label` (the last one when several show, as a dialog's comes last). */
    async click(label) {
      const centre = await locate(label);
      const seen = await session.execute(POINTER + 'return window.__pointer.clicks.length;');
      xdotool('windowraise', windowId);
      xdotool('mousemove', '--sync', Math.round(origin.x + centre.x), Math.round(origin.y + centre.y));
      xdotool('click', 1);
      const click = await pollPage(session, `return window.__pointer.clicks[${seen}] ?? null`, `the page to get the click on "${label}"`, 10_000);
      if (click.label !== label || !click.trusted) throw new Error(`the click meant for "${label}" reached ${JSON.stringify(click)}`);
    },
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Waits until no window titled Corvane shows: the next test's keys must reach its own window. */
export async function windowGone() {
  const deadline = Date.now() + 15_000;
  while (Date.now() < deadline) {
    try {
      xdotool('search', '--onlyvisible', '--name', '^Corvane$');
    } catch {
      return; // none left
    }
    await sleep(100);
  }
}

/**
 * Starts the application through the driver and waits for its main window;
 * `stop` (also pushed onto `cleanups`) ends both and waits for the window to go.
 */
export async function launchApp(env, { driverPath, binary, cleanups, passOnboarding = true }) {
  const driver = await startDriver({ driverPath, env });
  const session = await newSession(driver, { binary, args: ['--automation'] });
  const stop = async () => {
    await session.end().catch(() => {});
    driver.stop();
    await windowGone();
  };
  cleanups.push(stop);
  await waitForMainWindow(session, { passOnboarding });
  return { driver, session, stop };
}

/** A native command through the page; a failure throws with the command's error. */
export async function invokeIn(session, command, args) {
  const reply = await session.executeAsync(INVOKE, command, args);
  if (!reply.ok) throw new Error(`${command}: ${JSON.stringify(reply.error)}`);
  return reply.value;
}

/** Key presses through the X server into the window, one after another. */
export async function pressKeys(window, ...combos) {
  xdotool('windowfocus', '--sync', window);
  for (const combo of combos) {
    xdotool('key', '--clearmodifiers', combo);
    await sleep(150);
  }
}

/**
 * Real keys into a GTK file panel: the whole path into its name field, or,
 * with `location`, into the location field the open panel needs for a typed path.
 */
export async function answerPanel(title, path, { location = false } = {}) {
  const panel = await windowNamed(title);
  await sleep(500);
  xdotool('windowfocus', '--sync', panel);
  xdotool('key', '--clearmodifiers', location ? 'ctrl+l' : 'ctrl+a');
  await sleep(200);
  xdotool('type', '--delay', 20, path);
  xdotool('key', '--clearmodifiers', 'Return');
}
