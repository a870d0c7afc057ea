// The review of a rewrite in the write-up editor: the diff of a selection of
// 2,000 tokens against a rewrite of 2,000 tokens (word runs, numbers, labels,
// pronouns), beside a baseline under the same conditions: tokenising both
// texts and copying the tokens back into strings. Time is the first call and
// the warm median; memory is the peak resident size of a fresh process that
// runs one diff, less that of a fresh process that runs the baseline.
//   node bench/refinement_diff.mjs [rounds]
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { performance } from 'node:perf_hooks';

const web = resolve(import.meta.dirname, '../web');
const source = resolve(web, 'src/features/writeup/refinementDiff.ts');

// The module is compiled once, by the parent; a measuring child gets the
// compiled text, so that the compiler's own memory stays out of its peak.
function compiledDiff() {
  if (process.env.CV_DIFF_MODULE) return process.env.CV_DIFF_MODULE;
  const ts = createRequire(resolve(web, 'package.json'))('typescript');
  const { outputText } = ts.transpileModule(readFileSync(source, 'utf8'), {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  });
  return Buffer.from(outputText).toString('base64');
}

// Prose-like texts from a small vocabulary, 2,000 tokens each, with about a
// third of the words of the rewrite changed; seeded so every run compares alike.
function texts() {
  let state = 39;
  const next = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
  const vocabulary = ['He', 'she', 'read', 'sat', 'the', 'desk', 'hit', 'peer', '3', 'times', 'during', 'math', '12.5%', 'her', 'left', 'room', ',', 'and'];
  const pick = () => vocabulary[Math.floor(next() * vocabulary.length)];
  const before = [];
  while (before.length < 2000) before.push(pick(), ' ');
  const after = before.map((token) => (token !== ' ' && next() < 0.33 ? pick() : token));
  return [before.join(''), after.join('')];
}

const mode = process.argv[2];
const compiled = compiledDiff();
const { tokenize, diffRefinement } = await import(`data:text/javascript;base64,${compiled}`);
const [before, after] = texts();
const baseline = () => [tokenize(before).join(''), tokenize(after).join('')];

if (mode === '--peak-diff' || mode === '--peak-baseline') {
  const result = mode === '--peak-diff' ? diffRefinement(before, after) : baseline();
  process.stdout.write(JSON.stringify({ maxRssKib: process.resourceUsage().maxRSS, size: JSON.stringify(result).length }));
  process.exit(0);
}

const rounds = Number(mode ?? 51);
const time = (fn) => {
  const start = performance.now();
  const result = fn();
  return [performance.now() - start, result];
};
const [firstMs, first] = time(() => diffRefinement(before, after));
const [baselineFirstMs] = time(baseline);
const work = [];
const base = [];
for (let i = 0; i < rounds; i++) {
  work.push(time(() => diffRefinement(before, after))[0]);
  base.push(time(baseline)[0]);
}
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

const peak = (flag) => {
  const child = spawnSync(process.execPath, [import.meta.filename, flag], {
    encoding: 'utf8',
    env: { ...process.env, CV_DIFF_MODULE: compiled },
  });
  if (child.status !== 0) throw new Error(child.stderr);
  return JSON.parse(child.stdout).maxRssKib;
};
const peaks = Array.from({ length: 5 }, () => [peak('--peak-diff'), peak('--peak-baseline')]);
const diffPeak = median(peaks.map(([diff]) => diff));
const basePeak = median(peaks.map(([, bare]) => bare));

const shown = first.segments.length;
console.log(`tokens: ${tokenize(before).length} × ${tokenize(after).length} (${shown} runs, ${first.numeralDropped.length} numbers dropped, ${first.numeralAdded.length} added)`);
console.log(`first call: ${firstMs.toFixed(2)} ms (baseline ${baselineFirstMs.toFixed(2)} ms)`);
console.log(`warm median of ${rounds}: ${median(work).toFixed(2)} ms (baseline ${median(base).toFixed(3)} ms)`);
console.log(`peak resident size of one run: ${(diffPeak / 1024).toFixed(1)} MB (baseline ${(basePeak / 1024).toFixed(1)} MB, the diff's share ${((diffPeak - basePeak) / 1024).toFixed(1)} MB)`);
console.log('target: 150 ms, 32 MB');
