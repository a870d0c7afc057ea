// What the window benchmarks share: the programs they start, the waits and
// medians, the load average, and a save through the desktop's panel timed
// from the Return that accepts the typed path until the file stands on disk.
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { xdotool } from '../tests/e2e/recording.mjs';

export const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
export const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
export const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

/**
 * Types `file` into the open save panel's name field with real keys and
 * accepts it; answers the milliseconds from the Return until the file exists
 * under that name (a file is published whole, by a rename).
 */
export async function saveThroughPanel(panel, file, deadlineMs = 600_000) {
  xdotool('windowfocus', '--sync', panel);
  xdotool('key', '--clearmodifiers', 'ctrl+a');
  xdotool('type', '--delay', '10', file);
  // The name field holds the whole path before it is accepted.
  await sleep(150);
  const accepted = performance.now();
  xdotool('key', '--clearmodifiers', 'Return');
  while (!existsSync(file)) {
    if (performance.now() - accepted > deadlineMs) throw new Error(`${file} was not written`);
    await sleep(2);
  }
  return performance.now() - accepted;
}
