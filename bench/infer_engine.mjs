// The inference helper on the tiny random-weight model: generation speed of
// corvane-infer against llama.cpp's own llama-bench built from the same source,
// on the same model and thread count, and the helper's start to ready (its
// greeting, then the answer to a ping) and to a first generation (model load
// included), beside the floor of any helper: a trivial process (cat) started
// the same way and answering one line. Needs a tree configured with -DCORVANE_BUILD_BENCHMARKS=ON and
// `ninja corvane-infer corvane-tiny-model llama-bench`.
//   node bench/infer_engine.mjs [runs] [tokens]     (defaults 5 and 128)
// The thread count is CORVANE_INFER_THREADS when set, else 4.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

const build = resolve(process.env.CORVANE_BUILD_DIR ?? 'build');
const runs = Number(process.argv[2] ?? 5);
const tokens = Number(process.argv[3] ?? 128);
const threads = Number(process.env.CORVANE_INFER_THREADS ?? 4);

const helper = join(build, 'native/corvane-infer');
const llamaBench = join(build, 'third_party/llama/llama-bench/llama-bench');
const llamaDir = join(build, 'third_party/llama');
const source = readdirSync(llamaDir).find((name) => name.startsWith('src-'));
const vocab = join(llamaDir, source, 'models/ggml-vocab-llama-spm.gguf');

const work = mkdtempSync(join(tmpdir(), 'corvane-infer-bench-'));
const model = join(work, 'tiny.gguf');
const made = spawnSync(join(build, 'helpers/tiny_model/corvane-tiny-model'), [vocab, model], { stdio: 'inherit' });
if (made.status !== 0) throw new Error('corvane-tiny-model failed');

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// A helper process with a reply reader: next() resolves with the next line, parsed,
// and the time it was read.
function startHelper() {
  const started = process.hrtime.bigint();
  const child = spawn(helper, [], {
    env: { ...process.env, CORVANE_INFER_THREADS: String(threads) },
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  const waiting = [];
  const ready = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    const item = { reply: JSON.parse(line), at: process.hrtime.bigint() };
    if (waiting.length) waiting.shift()(item);
    else ready.push(item);
  });
  const next = () => (ready.length ? Promise.resolve(ready.shift()) : new Promise((r) => waiting.push(r)));
  const send = (request) => child.stdin.write(JSON.stringify(request) + '\n');
  const stop = async () => {
    send({ type: 'shutdown' });
    await new Promise((r) => child.on('exit', r));
  };
  return { started, next, send, stop };
}

const ms = (from, to) => Number(to - from) / 1e6;

const request = (sampling) => ({
  type: 'generate',
  prompt: 'Once upon a time',
  model_path: model,
  max_tokens: tokens,
  context_size: 1024,
  ...sampling,
  stop_tokens: [],
});
// Greedy without penalties, as close to llama-bench's token generation as a
// real request gets; and the application's default sampling.
const GREEDY = { temperature: 0, min_p: 0, top_p: 1, repeat_penalty: 1, repeat_last_n: 0 };
const DEFAULTS = { temperature: 0.65, min_p: 0, top_p: 0.95, repeat_penalty: 1.12, repeat_last_n: 128 };

// Tokens per second of the generation phase: from the prefill report to the
// final reply, over the tokens the last progress report counts.
async function generationRate(h, sampling) {
  h.send(request(sampling));
  let from;
  let count = 0;
  for (;;) {
    const { reply, at } = await h.next();
    if (reply.type === 'progress') {
      if (reply.phase === 'prefill') from = at;
      if (reply.phase === 'generate') count = reply.tokens;
      continue;
    }
    if (reply.type !== 'response' || reply.error) throw new Error(JSON.stringify(reply));
    return { rate: count / (ms(from, at) / 1000), count };
  }
}

const starts = { hello: [], pong: [], firstGeneration: [] };
for (let i = 0; i < runs; i++) {
  const h = startHelper();
  const hello = await h.next();
  starts.hello.push(ms(h.started, hello.at));
  h.send({ type: 'ping' });
  starts.pong.push(ms(h.started, (await h.next()).at));
  h.send({ ...request(GREEDY), max_tokens: 1 });
  for (;;) {
    const { reply, at } = await h.next();
    if (reply.type === 'response') {
      starts.firstGeneration.push(ms(h.started, at));
      break;
    }
  }
  await h.stop();
}

// The floor: spawning /bin/cat through the same pipes and reading back one line.
const trivial = [];
for (let i = 0; i < runs; i++) {
  const started = process.hrtime.bigint();
  const child = spawn('/bin/cat', [], { stdio: ['pipe', 'pipe', 'ignore'] });
  const lines = createInterface({ input: child.stdout });
  const echoed = new Promise((r) => lines.once('line', () => r(process.hrtime.bigint())));
  child.stdin.write('{"type":"ping"}\n');
  trivial.push(ms(started, await echoed));
  child.stdin.end();
  await new Promise((r) => child.on('exit', r));
}

const rates = { greedy: [], defaults: [] };
const h = startHelper();
await h.next();
await generationRate(h, GREEDY); // warm-up, as llama-bench does
for (let i = 0; i < runs; i++) {
  rates.greedy.push((await generationRate(h, GREEDY)).rate);
  rates.defaults.push((await generationRate(h, DEFAULTS)).rate);
}
await h.stop();

const benched = spawnSync(
  llamaBench,
  ['-m', model, '-p', '0', '-n', String(tokens), '-t', String(threads), '-r', String(runs), '-o', 'json'],
  { encoding: 'utf8' },
);
if (benched.status !== 0) throw new Error(`llama-bench failed: ${benched.stderr}`);
const reference = JSON.parse(benched.stdout).find((row) => row.n_gen === tokens).avg_ts;
rmSync(work, { recursive: true, force: true });

const f = (x) => x.toFixed(1);
console.log(`threads ${threads}, ${tokens} tokens, ${runs} runs (medians)`);
console.log(`start to hello            ${f(median(starts.hello))} ms`);
console.log(`start to pong (ready)     ${f(median(starts.pong))} ms`);
console.log(`trivial process (cat) line ${f(median(trivial))} ms (spawn, one line written and read back)`);
console.log(`start to first generation ${f(median(starts.firstGeneration))} ms (model load included)`);
console.log(`llama-bench tg${tokens}             ${f(reference)} tokens/s`);
console.log(`corvane-infer greedy      ${f(median(rates.greedy))} tokens/s (${(median(rates.greedy) / reference).toFixed(2)}x)`);
console.log(`corvane-infer defaults    ${f(median(rates.defaults))} tokens/s (${(median(rates.defaults) / reference).toFixed(2)}x)`);
