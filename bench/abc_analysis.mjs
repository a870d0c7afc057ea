// The ABC analysis of a student's 100 sessions of 50 entries each, as the
// assessment workspace computes it when it opens: the first call (cold, in a
// fresh process) and the warm median, each beside one bare pass over the same
// entries as the baseline under the same conditions.
//   node bench/abc_analysis.mjs [rounds]
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';

const rounds = Number(process.argv[2] ?? 51);
const web = resolve(import.meta.dirname, '../web');
const { createServer } = await import(pathToFileURL(createRequire(resolve(web, 'package.json')).resolve('vite')).href);
const server = await createServer({ root: web, logLevel: 'error', server: { middlewareMode: true, hmr: false }, appType: 'custom' });
try {
  const fixture = await server.ssrLoadModule('/src/features/abc/abcSessions.fixture.ts');
  const sessions = fixture.abcSessions(100, 50);
  const time = (fn) => {
    const start = performance.now();
    const result = fn();
    return [performance.now() - start, result];
  };
  const [firstMs, first] = time(() => fixture.analyse(sessions));
  const [baselineFirstMs] = time(() => fixture.barePass(sessions));
  const work = [];
  const base = [];
  for (let i = 0; i < rounds; i++) {
    work.push(time(() => fixture.analyse(sessions))[0]);
    base.push(time(() => fixture.barePass(sessions))[0]);
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const events = first.abcBehaviorSummaries.map((s) => `${s.behavior} ${s.eventCount}`).join(', ');
  console.log(`entries: ${sessions.length * 50} (${events})`);
  console.log(`first call: ${firstMs.toFixed(2)} ms (baseline ${baselineFirstMs.toFixed(2)} ms, ratio ${(firstMs / baselineFirstMs).toFixed(1)})`);
  console.log(`warm median of ${rounds}: ${median(work).toFixed(3)} ms (baseline ${median(base).toFixed(3)} ms, ratio ${(median(work) / median(base)).toFixed(1)})`);
  console.log(`target: 50 ms`);
} finally {
  await server.close();
}
