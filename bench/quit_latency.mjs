// Orderly quit: from the quit request (Ctrl+Q, the menu's accelerator) to
// the end of the process, through the page's acknowledgement, its quit call,
// the exit sequence and the clean-up. The baseline is the same process ended
// by SIGTERM at the same point, the least any ending costs. Rounds are
// interleaved in random order; each start gets a fresh home.
//
//   scripts/with-desktop-session.sh node bench/quit_latency.mjs [rounds]
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const rounds = Number(process.argv[2] ?? 7);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

function visibleWindow() {
  try {
    return xdo('search', '--onlyvisible', '--name', '^Corvane$').split('\n').filter(Boolean)[0] ?? null;
  } catch {
    return null;
  }
}

async function startOne() {
  const home = mkdtempSync(join(tmpdir(), 'corvane-quit-bench-'));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_STATE_HOME: join(home, 'state'),
    XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache') };
  const child = spawn(binary, [], { env, stdio: 'ignore' });
  const exited = new Promise((r) => child.on('exit', () => r(performance.now())));
  let window = null;
  for (let i = 0; i < 600 && !window; i++) {
    window = visibleWindow();
    if (!window) await sleep(50);
  }
  if (!window) throw new Error('no window');
  await sleep(2500); // the page boots and mounts its quit guard
  xdo('windowfocus', '--sync', window);
  return { child, exited, window, home };
}

async function measure(kind) {
  const run = await startOne();
  const asked = performance.now();
  if (kind === 'quit') xdo('key', '--clearmodifiers', 'ctrl+q');
  else {
    xdo('getwindowfocus');
    run.child.kill('SIGTERM');
  }
  const ended = await Promise.race([run.exited, sleep(15_000).then(() => null)]);
  if (ended === null) {
    run.child.kill('SIGKILL');
    throw new Error(`${kind}: the process did not end`);
  }
  rmSync(run.home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  return ended - asked;
}

const samples = { quit: [], sigterm: [] };
for (let i = 0; i < rounds; i++) {
  const order = Math.random() < 0.5 ? ['quit', 'sigterm'] : ['sigterm', 'quit'];
  for (const kind of order) samples[kind].push(await measure(kind));
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const quit = median(samples.quit);
const base = median(samples.sigterm);
console.log(JSON.stringify({ rounds, quit_ms: samples.quit.map(Math.round), sigterm_ms: samples.sigterm.map(Math.round) }));
console.log(`orderly quit median ${quit.toFixed(0)} ms; SIGTERM median ${base.toFixed(0)} ms; ratio ${(quit / base).toFixed(2)}`);
