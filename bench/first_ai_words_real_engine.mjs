// The first AI words on screen on the real engine: from the real click on the
// results screen's "Draft with AI" (the page's own stamp on the click event)
// to the first streamed text painted (the frame after it reached the DOM, and
// a task after that frame), on the shipped program with `corvane-infer`
// beside it and a generated model of a realistic size in the models folder.
// The baseline is the engine's own first token for the same request: the
// request line the program sent, captured once, sent to a fresh engine
// process by this script (cold: from the spawn, so the model's load is in
// it, and from the request once the engine answered its ping; warm: from the
// request, to the same process). The program's cold draft is its first after
// it started: the click starts the engine's process, and the model is loaded
// by the first request, so the spawn is the fair start of the cold baseline. Rounds
// interleave the program and the baseline, the order swapped each round.
//
//   scripts/with-desktop-session.sh node bench/first_ai_words_real_engine.mjs [--rounds 5] [--warm 3] [--shape 1024x16]
//
// The model is written by corvane-tiny-model with CORVANE_TINY_MODEL_SHAPE
// (1024x16 is about 540 MB), padded sparsely to the size the catalogue pins
// and linked into each fresh home, so every cold start reads it from the same
// page cache. Each draft is stopped once its first words are painted: the
// figures are about the first words, not the whole answer. CORVANE_INFER_THREADS
// (default 4) is the engine's thread count on both sides.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, linkSync, mkdirSync, readFileSync, readdirSync, writeFileSync, chmodSync, truncateSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';

import { INTERVAL_SESSION_SEED } from '../tests/e2e/prompt-pack-window.mjs';
import { endApp, isolatedHome, SMALL_MODEL_PINNED_BYTES } from '../tests/e2e/webdriver.mjs';
import { startSeeded, xWindow } from '../tests/e2e/xwindow.mjs';
import { QUIET, stampSummaryPaint } from './in_window.mjs';

const { values: opts } = parseArgs({
  options: { rounds: { type: 'string', default: '5' }, warm: { type: 'string', default: '3' }, shape: { type: 'string', default: '1024x16' } },
});
const ROUNDS = Number(opts.rounds);
const WARM = Number(opts.warm);
const build = resolve(process.env.CORVANE_BUILD_DIR ?? 'build');
const binary = resolve(process.env.CORVANE_BINARY ?? join(build, 'native/corvane'));
const engine = join(dirname(binary), 'corvane-infer');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const threads = process.env.CORVANE_INFER_THREADS ?? '4';
const STUDENT = 'Robin Bench';
const MODEL_FILE = 'Qwen_Qwen3.5-4B-Q4_K_M.gguf';

// The model, once per shape.
const work = join(tmpdir(), `corvane-first-words-${opts.shape}`);
mkdirSync(work, { recursive: true });
const model = join(work, MODEL_FILE);
if (!existsSync(model)) {
  const llama = join(build, 'third_party/llama');
  const source = readdirSync(llama).find((name) => name.startsWith('src-'));
  const made = spawnSync(join(build, 'helpers/tiny_model/corvane-tiny-model'), [join(llama, source, 'models/ggml-vocab-llama-spm.gguf'), model], {
    stdio: 'inherit',
    env: { ...process.env, CORVANE_TINY_MODEL_SHAPE: opts.shape },
  });
  if (made.status !== 0) throw new Error('corvane-tiny-model failed');
  truncateSync(model, SMALL_MODEL_PINNED_BYTES);
}

// Stamps in the page's clock: the click, the first token event, the first
// streamed text in the DOM and the task after the frame that follows it.
const ARM = `
  const ft = (window.__ft = { click: null, event: null, dom: null, painted: null });
  window.__ftPainted = new Promise((resolve) => { ft.done = resolve; });
  document.addEventListener('click', (e) => { if (ft.click === null) ft.click = e.timeStamp; }, { capture: true, once: true });
  window.__CORVANE_SHELL__.listen('llm-token', () => { if (ft.event === null) ft.event = performance.now(); }).then((off) => { ft.off = off; });
  ${stampSummaryPaint("(panel.querySelector('.cv-summary-streamed')?.textContent ?? '').trim()")}`;
const TAKEN = `const ft = window.__ft; if (ft.painted === null || ft.click === null || ft.event === null) return null; ft.off?.(); return ft;`;

async function launchApp({ capture = null } = {}) {
  const { home, env: homeEnv } = isolatedHome('corvane-first-words-bench-');
  const env = { ...homeEnv, GDK_BACKEND: 'x11', CORVANE_INFER_THREADS: threads };
  const models = join(env.XDG_DATA_HOME, 'com.corvane.app', 'models');
  mkdirSync(models, { recursive: true });
  linkSync(model, join(models, MODEL_FILE));
  let program = binary;
  if (capture) {
    // The program beside an engine that copies what it is sent.
    const app = join(home, 'app');
    mkdirSync(app);
    linkSync(binary, join(app, 'corvane'));
    const relay = resolve(dirname(new URL(import.meta.url).pathname), 'engine_relay.mjs');
    writeFileSync(join(app, 'corvane-infer'), `#!/bin/sh\nCORVANE_RELAY_LOG='${capture}' exec '${process.execPath}' '${relay}' '${engine}'\n`);
    chmodSync(join(app, 'corvane-infer'), 0o755);
    program = join(app, 'corvane');
  }
  const { driver, session, seeded } = await startSeeded({ driverPath, binary: program, env, seed: INTERVAL_SESSION_SEED, args: [STUDENT] });
  const x = xWindow({ env, current: () => ({ driver, session }) });
  const windowId = await x.findWindow();
  await session.setScriptTimeout(300_000);
  await x.openResults(windowId, STUDENT, seeded);
  return { x, session, windowId, end: () => endApp({ session, driver, home }) };
}

const SUMMARY = '.cv-results-session-summary';
async function oneDraft({ x, session, windowId }, click) {
  await session.executeAsync(QUIET);
  await session.execute(ARM);
  await click();
  // One script that answers once the words are painted: no polling beside the engine while it works.
  const waited = await session.executeAsync(`const done = arguments[0]; window.__ftPainted.then(() => done(true));`);
  if (waited?.value !== true && waited !== true) throw new Error(`no first words: ${JSON.stringify(waited)}`);
  const ft = await x.poll(TAKEN, 'the first words painted', 10_000);
  ft.origin = await session.execute('return performance.timeOrigin');
  // Stop is not timed, and it moves while the text streams in: pressed from the page.
  await session.execute(`[...document.querySelectorAll('${SUMMARY} button')].find((b) => b.textContent.trim() === 'Stop drafting')?.click()`);
  await x.poll(`return !document.querySelector('.cv-summary-progress')`, 'the draft stopped', 120_000);
  return { toTokenEvent: ft.event - ft.click, toDom: ft.dom - ft.click, toPainted: ft.painted - ft.click, stamps: ft };
}

async function appRound() {
  const app = await launchApp();
  try {
    await app.x.poll(`return [...document.querySelectorAll('${SUMMARY} button')].some((b) => b.textContent.trim() === 'Draft with AI')`, 'Draft with AI', 60_000);
    const cold = await oneDraft(app, () => app.x.realClick(app.windowId, `${SUMMARY} button`, 'Draft with AI'));
    const warm = [];
    for (let w = 0; w < WARM; w++) {
      // A stopped draft offers "Draft with AI" again.
      await app.x.poll(`return [...document.querySelectorAll('${SUMMARY} button')].some((b) => b.textContent.trim() === 'Draft with AI' && !b.disabled)`, 'Draft with AI again', 60_000);
      warm.push(await oneDraft(app, () => app.x.realClick(app.windowId, `${SUMMARY} button`, 'Draft with AI')));
    }
    return { cold, warm };
  } finally {
    await app.end();
  }
}

// The request lines the program sends, captured once through a relay that
// also stamps every line: where the program's share of each draft goes
// (click to request, the engine's own first token, token line to the page's
// event, event to painted).
async function captureRequest() {
  const file = join(work, 'relay.jsonl');
  writeFileSync(file, '');
  const app = await launchApp({ capture: file });
  const drafts = [];
  try {
    for (let d = 0; d <= WARM; d++) {
      await app.x.poll(`return [...document.querySelectorAll('${SUMMARY} button')].some((b) => b.textContent.trim() === 'Draft with AI' && !b.disabled)`, 'Draft with AI', 60_000);
      drafts.push(await oneDraft(app, () => app.x.realClick(app.windowId, `${SUMMARY} button`, 'Draft with AI')));
    }
  } finally {
    await app.end();
  }
  const entries = readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  for (const [d, { stamps }] of drafts.entries()) {
    const click = stamps.origin + stamps.click;
    const asked = entries.find((e) => e.to === 'engine' && e.line.type === 'generate_stream' && e.at >= click);
    const token = asked && entries.find((e) => e.from === 'engine' && e.type === 'token' && e.at >= asked.at);
    if (!token) continue;
    const r = (v) => Math.round(v);
    console.log(`${d === 0 ? 'cold' : 'warm'} draft through the relay: click to request ${r(asked.at - click)} ms, request to the engine's first token ${r(token.at - asked.at)} ms, token line to the page's event ${r(stamps.origin + stamps.event - token.at)} ms, event to painted ${r(stamps.painted - stamps.event)} ms`);
  }
  const lines = entries.filter((e) => e.to === 'engine').map((e) => e.line);
  const generate = lines.find((l) => l.type === 'generate_stream');
  if (!generate) throw new Error(`no streamed generation among the captured requests: ${lines.map((l) => l.type).join(', ')}`);
  return { ...generate, model_path: join(work, MODEL_FILE) };
}

// The engine alone: a fresh process, the same request; first token cold
// (from the spawn), then warm (from each request) in the same process.
async function engineRound(request) {
  const started = process.hrtime.bigint();
  const child = spawn(engine, [], { env: { ...process.env, CORVANE_INFER_THREADS: threads }, stdio: ['pipe', 'pipe', 'ignore'] });
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    const reply = JSON.parse(line);
    const at = process.hrtime.bigint();
    for (const w of [...waiting]) if (w.want(reply)) waiting.splice(waiting.indexOf(w), 1) && w.resolve(at);
  });
  const until = (want) => new Promise((resolve) => waiting.push({ want, resolve }));
  const send = (line) => child.stdin.write(JSON.stringify(line) + '\n');
  const ms = (from, to) => Number(to - from) / 1e6;
  const firstToken = async (from) => {
    const at = await until((r) => r.type === 'token');
    send({ type: 'cancel' });
    await until((r) => r.type === 'done' || r.type === 'response' || r.type === 'error');
    return ms(from, at);
  };
  try {
    // Cold from the spawn (the process's start and the model's load in it), and from the
    // request once the engine has answered its ping, as the program asks a started engine.
    const ponged = until((r) => r.type === 'pong');
    send({ type: 'ping' });
    await ponged;
    const asked = process.hrtime.bigint();
    send(request);
    const cold = await firstToken(started);
    const coldFromRequest = cold - ms(started, asked);
    const warm = [];
    for (let w = 0; w < WARM; w++) {
      const asked = process.hrtime.bigint();
      send(request);
      warm.push(await firstToken(asked));
    }
    return { cold, coldFromRequest, warm };
  } finally {
    send({ type: 'shutdown' });
    await new Promise((r) => child.on('exit', r));
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const quartiles = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.round(q * (sorted.length - 1)))];
  return `median ${median(values).toFixed(0)} ms (p25–p75 ${at(0.25).toFixed(0)}–${at(0.75).toFixed(0)}, n ${values.length})`;
};
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

console.log(`model ${opts.shape}, ${threads} engine threads; load at start ${load()}`);
const request = await captureRequest();
console.log(`captured request: ${request.prompt.length} characters of prompt, max_tokens ${request.max_tokens}, context ${request.context_size}`);
const app = { cold: [], warm: [] };
const base = { cold: [], warm: [], coldFromRequest: [] };
const ratios = { cold: [], warm: [], coldFromRequest: [] };
for (let round = 0; round < ROUNDS; round++) {
  const order = round % 2 === 0 ? ['app', 'engine'] : ['engine', 'app'];
  const got = {};
  for (const side of order) got[side] = side === 'app' ? await appRound() : await engineRound(request);
  app.cold.push(got.app.cold.toPainted);
  base.cold.push(got.engine.cold);
  ratios.cold.push(got.app.cold.toPainted / got.engine.cold);
  base.coldFromRequest.push(got.engine.coldFromRequest);
  ratios.coldFromRequest.push(got.app.cold.toPainted / got.engine.coldFromRequest);
  got.app.warm.forEach((w, i) => {
    app.warm.push(w.toPainted);
    base.warm.push(got.engine.warm[i]);
    ratios.warm.push(w.toPainted / got.engine.warm[i]);
  });
  const shown = (d) => ({ toTokenEvent: Math.round(d.toTokenEvent), toPainted: Math.round(d.toPainted) });
  console.log(`round ${round + 1} (load ${load()}): app cold ${JSON.stringify(shown(got.app.cold))} warm ${JSON.stringify(got.app.warm.map(shown))}; engine ${JSON.stringify(got.engine)}`);
}
const ratioText = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.round(q * (sorted.length - 1)))];
  return `${median(values).toFixed(2)}× (p25–p75 ${at(0.25).toFixed(2)}–${at(0.75).toFixed(2)})`;
};
for (const kind of ['cold', 'warm']) {
  if (app[kind].length === 0) continue;
  console.log(`${kind}: click to first words painted ${quartiles(app[kind])}; engine's own first token ${quartiles(base[kind])}; ratio ${ratioText(ratios[kind])}`);
}
if (app.cold.length) console.log(`cold against the engine's first token from its request (started engine): ${quartiles(base.coldFromRequest)}; ratio ${ratioText(ratios.coldFromRequest)}`);
console.log(`load at end ${load()}`);
