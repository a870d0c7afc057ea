// Where a cold start's page time goes, on a prepared caseload: per launch,
// from the page's own clock (its navigation start is 0), when its document
// arrived, its first paint, and the page's own marks (its script running, its
// first frame, storage open, the roster's list asked for and back, the
// roster's code in hand, start-up resolved; a build without them gives "-"),
// and the frame in which the first student's name showed in the roster. One or more builds take turns
// in every round, each started on its own copy of the same caseload.
//   scripts/with-desktop-session.sh node bench/cold_start_phases.mjs [--rounds 6] [--students 40] [--binary A --binary B]
import { cpSync, mkdtempSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';

import { newSession, removeTestHome, startDriver } from '../tests/e2e/webdriver.mjs';

const { values: opts } = parseArgs({
  options: {
    rounds: { type: 'string', default: '6' },
    students: { type: 'string', default: '40' },
    binary: { type: 'string', multiple: true },
  },
});
const binaries = (opts.binary?.length ? opts.binary : [process.env.CORVANE_BINARY ?? 'build/native/corvane']).map((b) => resolve(b));
const rounds = Number(opts.rounds);
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const FIRST_NAME = 'Ada Lee';

const prepared = mkdtempSync(join(tmpdir(), 'corvane-phases-'));
const made = spawnSync('node', ['bench/prepare_caseload.mjs', prepared, opts.students], {
  env: { ...process.env, CORVANE_BINARY: binaries[0] },
  stdio: 'ignore',
});
if (made.status !== 0) {
  console.error('the caseload could not be prepared');
  process.exit(1);
}

// Resolves in the first frame that shows the name, with the page's timings.
const PHASES = `
  const [name, done] = arguments;
  const seen = () => document.querySelector('main[data-screen]')?.innerText.includes(name);
  const report = (shownAt) => {
    const nav = performance.getEntriesByType('navigation')[0];
    const mark = (name) => performance.getEntriesByName(name, 'mark')[0]?.startTime ?? null;
    const paint = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
    done({
      document: nav ? nav.responseEnd : null,
      domInteractive: nav ? nav.domInteractive : null,
      firstPaint: paint ? paint.startTime : null,
      script: mark('boot-script'),
      firstFrame: mark('boot-first-frame'),
      storageReady: mark('boot-storage-ready'),
      rosterAsked: mark('boot-roster-asked'),
      rosterCode: mark('boot-roster-code'),
      rosterListed: mark('boot-roster-listed'),
      startupResolved: mark('boot-startup-resolved'),
      shown: shownAt,
    });
  };
  const look = () => (seen() ? report(performance.now()) : requestAnimationFrame(look));
  look();`;

async function launch(binary) {
  const home = mkdtempSync(join(tmpdir(), 'corvane-phases-run-'));
  cpSync(prepared, home, { recursive: true });
  // The folders as bench/prepare_caseload.mjs laid them out, under this copy.
  const folders = Object.fromEntries(['data', 'state', 'config', 'cache'].map((f) => [`XDG_${f.toUpperCase()}_HOME`, `${home}/${f}`]));
  const env = { ...process.env, HOME: home, ...folders, MESA_SHADER_CACHE_DISABLE: 'true' };
  const driver = await startDriver({ driverPath, env });
  try {
    const session = await newSession(driver, { binary, args: ['--automation'] });
    try {
      return await session.executeAsync(PHASES, FIRST_NAME);
    } finally {
      await session.end();
    }
  } finally {
    driver.stop();
    removeTestHome(home);
  }
}

const median = (xs) => {
  const s = xs.filter((x) => x !== null).sort((a, b) => a - b);
  if (!s.length) return null;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (xs) => {
  const s = xs.filter((x) => x !== null).sort((a, b) => a - b);
  return s.length ? `${Math.round(s[0])}–${Math.round(s[s.length - 1])}` : '-';
};
const load = () => spawnSync('cut', ['-d ', '-f1', '/proc/loadavg'], { encoding: 'utf8' }).stdout.trim();

const results = binaries.map(() => []);
const loads = [];
try {
  // One unmeasured launch of each warms the disk cache.
  for (const binary of binaries) await launch(binary);
  for (let round = 0; round < rounds; round += 1) {
    for (let k = 0; k < binaries.length; k += 1) {
      const j = (k + round) % binaries.length;
      results[j].push(await launch(binaries[j]));
    }
    loads.push(Number(load()));
    console.log(`round ${round + 1}: ${binaries.map((b, j) => `${b}: ${JSON.stringify(results[j].at(-1))}`).join('; ')} (load ${loads.at(-1)})`);
  }
} finally {
  removeTestHome(prepared);
}
const PHASE_NAMES = ['document', 'domInteractive', 'script', 'firstPaint', 'firstFrame', 'storageReady', 'rosterAsked', 'rosterCode', 'rosterListed', 'startupResolved', 'shown'];
console.log(`${rounds} rounds, one-minute load ${Math.min(...loads)}–${Math.max(...loads)}; ms from the page's navigation start, median (min–max)`);
for (let j = 0; j < binaries.length; j += 1) {
  console.log(binaries[j]);
  for (const phase of PHASE_NAMES) {
    const xs = results[j].map((r) => r[phase]);
    const m = median(xs);
    console.log(`  ${phase.padEnd(15)} ${m === null ? '-' : Math.round(m)} (${spread(xs)})`);
  }
}
