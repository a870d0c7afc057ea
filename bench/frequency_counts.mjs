// Counts per bin and statistics of a one-hour frequency session with 5,000
// events, as the session repository and the results view work them out when
// a session is opened: the student's and the peer's count matrices (15-second
// bins) and the per-behaviour counts and rates of student and peer.
// The first call (cold, in a fresh process) and the warm median are reported,
// interleaved with one plain pass over the events that counts them by
// behaviour and bin, as the baseline under the same conditions.
//   node bench/frequency_counts.mjs [rounds]
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';

const rounds = Number(process.argv[2] ?? 51);
const web = resolve(import.meta.dirname, '../web');
// Vite is the front end's own tool; it loads the TypeScript modules as the page would.
const { createServer } = await import(pathToFileURL(createRequire(resolve(web, 'package.json')).resolve('vite')).href);
const server = await createServer({ root: web, logLevel: 'error', server: { middlewareMode: true, hmr: false }, appType: 'custom' });
try {
  const counting = await server.ssrLoadModule('/src/data/records/frequencyCounting.ts');
  const statistics = await server.ssrLoadModule('/src/domain/results/statistics.ts');

  const SESSION_SEC = 3600;
  const BIN_SEC = 15;
  const behaviors = ['Calling out', 'Out of seat', 'Off task', 'Touching peers', 'Refusal'].map((name) => ({ name }));
  // A fixed pseudo-random stream, so every run counts the same session.
  let seed = 20260303;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const events = Array.from({ length: 5000 }, (_, i) => ({
    id: `e${i}`,
    behaviorIndex: Math.floor(random() * behaviors.length),
    behaviorName: '',
    elapsed: Math.floor(random() * SESSION_SEC),
    subject: random() < 0.2 ? 'peer' : 'target',
    timestamp: new Date(Date.UTC(2026, 2, 3, 9) + i * 700).toISOString(),
    source: 'keyboard',
  })).sort((a, b) => a.elapsed - b.elapsed);

  const work = () => {
    const target = counting.countsByBin(events, BIN_SEC, SESSION_SEC, behaviors.length, 'target');
    const peer = counting.countsByBin(events, BIN_SEC, SESSION_SEC, behaviors.length, 'peer');
    const stats = statistics.computeAllStats(target, 'FREQUENCY', BIN_SEC, behaviors, true, null, { windowSec: SESSION_SEC, frequencyEvents: events });
    return { target, peer, stats };
  };
  const baseline = () => {
    const rows = Math.ceil(SESSION_SEC / BIN_SEC);
    const matrix = Array.from({ length: rows }, () => new Array(behaviors.length).fill(0));
    for (const e of events) if (e.subject === 'target' && e.elapsed < SESSION_SEC) matrix[Math.floor(e.elapsed / BIN_SEC)][e.behaviorIndex]++;
    return matrix;
  };
  const time = (fn) => {
    const start = performance.now();
    const result = fn();
    return [performance.now() - start, result];
  };

  // The first call, as a results view opened right after start-up meets it.
  const [firstMs, first] = time(work);
  const [baselineFirstMs, plain] = time(baseline);
  const total = (m) => m.flat().reduce((a, b) => a + b, 0);
  if (total(first.target) + total(first.peer) !== 5000) throw new Error('the matrices do not hold every event');
  if (JSON.stringify(first.target) !== JSON.stringify(plain)) throw new Error('the student matrix differs from the plain count');
  const statTotal = first.stats.allStats.reduce((a, s) => a + s.total, 0) + first.stats.peerStats.reduce((a, s) => a + s.total, 0);
  if (statTotal !== 5000) throw new Error('the statistics do not count every event');

  const warm = [];
  const base = [];
  for (let r = 0; r < rounds; r++) {
    warm.push(time(work)[0]);
    base.push(time(baseline)[0]);
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const warmMs = median(warm);
  const baseMs = median(base);
  console.log(JSON.stringify({
    events: events.length,
    sessionSec: SESSION_SEC,
    binSec: BIN_SEC,
    behaviors: behaviors.length,
    rounds,
    firstCallMs: Number(firstMs.toFixed(2)),
    warmMedianMs: Number(warmMs.toFixed(3)),
    warmMaxMs: Number(Math.max(...warm).toFixed(3)),
    baselineFirstMs: Number(baselineFirstMs.toFixed(3)),
    baselineWarmMedianMs: Number(baseMs.toFixed(3)),
    warmOverBaseline: Number((warmMs / baseMs).toFixed(1)),
    targetMs: 20,
  }));
} finally {
  await server.close();
}
