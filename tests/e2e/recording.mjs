// Reaching a live recording screen in the real window, for the tests and the
// benchmarks that need one: the frame's own start-observation path, handed a
// complete set-up as the observation set-up hands it over.
import { execFileSync } from 'node:child_process';

import { pollPage } from './webdriver.mjs';

// The screens receive the frame's navigation as their `nav` prop; its
// startObservation is what the hub's Start Observation calls.
export const START_OBSERVATION = `
  const [config] = arguments;
  const main = document.querySelector('main[data-screen]');
  const fiberKey = main && Object.keys(main).find((k) => k.startsWith('__reactFiber$'));
  if (!fiberKey) return 'no React tree under the frame';
  const stack = [main[fiberKey]];
  while (stack.length) {
    const fiber = stack.pop();
    if (!fiber) continue;
    const nav = fiber.memoizedProps && fiber.memoizedProps.nav;
    if (nav && typeof nav.startObservation === 'function') { nav.startObservation(config); return null; }
    stack.push(fiber.sibling, fiber.child);
  }
  return 'no screen with the navigation found';`;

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
  const failure = await session.execute(START_OBSERVATION, config);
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
