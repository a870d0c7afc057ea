// Statistics and the results record of a one-hour frequency session with
// 5,000 marks (web/src/features/results/oneHourSession.fixture.ts): the
// session statistics, and the whole results record with every value the
// results screen derives from it. The first call of a fresh process (as a
// results screen opened right after start-up meets it) and the warm median
// are reported, each round interleaved with one plain pass over the marks,
// the baseline under the same conditions.
//   node bench/results_record.mjs [rounds]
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
  const fixture = await server.ssrLoadModule('/src/features/results/oneHourSession.fixture.ts');
  const time = (fn) => {
    const start = performance.now();
    const result = fn();
    return [performance.now() - start, result];
  };

  // First calls, in the order a results screen makes them.
  const [statsFirstMs, stats] = time(fixture.sessionStatistics);
  const [recordFirstMs, values] = time(fixture.resultsScreenValues);
  const [baselineFirstMs, counted] = time(fixture.onePass);
  const [record] = values;
  const targetTotal = record.targetStats.reduce((a, s) => a + s.total, 0);
  if (targetTotal !== counted) throw new Error(`the record counts ${targetTotal} student marks, the plain pass ${counted}`);
  const counts = (list) => list.reduce((a, s) => a + s.total, 0);
  if (counts(stats[0].targetStats) + counts(stats[0].peerStats) !== 5000) throw new Error('the statistics do not count every mark');

  const statsMs = [];
  const recordMs = [];
  const baseMs = [];
  for (let r = 0; r < rounds; r++) {
    statsMs.push(time(fixture.sessionStatistics)[0]);
    baseMs.push(time(fixture.onePass)[0]);
    recordMs.push(time(fixture.resultsScreenValues)[0]);
    baseMs.push(time(fixture.onePass)[0]);
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const round = (v, d = 3) => Number(v.toFixed(d));
  const base = median(baseMs);
  console.log(JSON.stringify({
    events: fixture.frequencyEvents.length,
    sessionSec: fixture.HOUR,
    rounds,
    statistics: { firstCallMs: round(statsFirstMs, 2), warmMedianMs: round(median(statsMs)), warmMaxMs: round(Math.max(...statsMs)), warmOverBaseline: round(median(statsMs) / base, 1) },
    resultsRecord: { firstCallMs: round(recordFirstMs, 2), warmMedianMs: round(median(recordMs)), warmMaxMs: round(Math.max(...recordMs)), warmOverBaseline: round(median(recordMs) / base, 1) },
    baseline: { firstCallMs: round(baselineFirstMs), warmMedianMs: round(base) },
    firstOverTarget: round((statsFirstMs + recordFirstMs) / 20, 2),
    targetMs: 20,
  }));
} finally {
  await server.close();
}
