// Round trip page -> native -> page inside the real window: a trivial command
// through window.__CORVANE_SHELL__.invoke against a fetch of a small embedded
// file (a few hundred bytes, about what a short command carries) from the
// same page. Measured in the page, driven through WebDriver.
//   node bench/ipc_roundtrip.mjs      (inside scripts/with-desktop-session.sh)
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';

import { newSession, startDriver } from '../tests/e2e/webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const dist = resolve(process.env.CORVANE_WEB_DIST ?? 'build/web/dist');

// The embedded file nearest to 400 bytes among those of 200 to 1,000 bytes.
function smallFile() {
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const info = statSync(path);
      if (info.isDirectory()) walk(path);
      else if (info.size >= 200 && info.size <= 1000) files.push({ path: '/' + relative(dist, path), size: info.size });
    }
  };
  walk(dist);
  files.sort((a, b) => Math.abs(a.size - 400) - Math.abs(b.size - 400));
  if (files.length === 0) throw new Error(`no file of a few hundred bytes in ${dist}`);
  return files[0];
}
const small = smallFile();
const home = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_STATE_HOME: join(home, 'state'),
  XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache') };

// Alternating blocks of each kind; per-call times and each block's mean.
const MEASURE = `
  const [rounds, perRound, script, done] = arguments;
  const shell = window.__CORVANE_SHELL__;
  const kinds = {
    command: () => shell.invoke('end_serving_request', { id: 'bench' }),
    file: () => fetch(script, { cache: 'no-store' }).then((r) => r.arrayBuffer()),
  };
  (async () => {
    const out = { file: script, command: { calls: [], blocks: [] }, fileFetch: { calls: [], blocks: [] } };
    for (const kind of ['command', 'file']) for (let i = 0; i < 200; i++) await kinds[kind]();
    for (let r = 0; r < rounds; r++) {
      for (const [kind, slot] of [['command', out.command], ['file', out.fileFetch]]) {
        const blockStart = performance.now();
        for (let i = 0; i < perRound; i++) {
          const t = performance.now();
          await kinds[kind]();
          slot.calls.push(performance.now() - t);
        }
        slot.blocks.push((performance.now() - blockStart) / perRound);
      }
    }
    done(out);
  })().catch((e) => done({ error: String(e) }));`;

function summary(slot) {
  const calls = [...slot.calls].sort((a, b) => a - b);
  const at = (q) => calls[Math.min(calls.length - 1, Math.floor(q * calls.length))];
  const blocks = [...slot.blocks].sort((a, b) => a - b);
  return { p50: at(0.5), p90: at(0.9), p99: at(0.99), medianBlockMean: blocks[Math.floor(blocks.length / 2)] };
}

const driver = await startDriver({ driverPath: process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver', env });
try {
  const session = await newSession(driver, { binary, args: ['--automation'] });
  try {
    for (let i = 0; i < 100 && !(await session.execute("return document.readyState === 'complete'")); i++) {
      await new Promise((r) => setTimeout(r, 50));
    }
    const out = await session.executeAsync(MEASURE, 10, 300, small.path);
    if (out.error) throw new Error(out.error);
    const command = summary(out.command);
    const file = summary(out.fileFetch);
    const ms = (v) => `${v.toFixed(3)} ms`;
    console.log(`command end_serving_request: p50 ${ms(command.p50)}, p90 ${ms(command.p90)}, p99 ${ms(command.p99)}, mean ${ms(command.medianBlockMean)}`);
    console.log(`fetch ${out.file} (${small.size} bytes): p50 ${ms(file.p50)}, p90 ${ms(file.p90)}, p99 ${ms(file.p99)}, mean ${ms(file.medianBlockMean)}`);
    // The page's clock counts whole milliseconds here, so single calls of
    // either kind mostly read 0 or 1: the block means are the figure to read.
    const p50 = file.p50 > 0 ? (command.p50 / file.p50).toFixed(2) : 'n/a (clock resolution)';
    console.log(`ratio command/fetch: mean ${(command.medianBlockMean / file.medianBlockMean).toFixed(2)}, p50 ${p50}`);
  } finally {
    await session.end();
  }
} finally {
  driver.stop();
  rmSync(home, { recursive: true, force: true });
}
