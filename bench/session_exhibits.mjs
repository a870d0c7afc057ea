// What a document asks of one session - the findings text, the method's
// export descriptor and every exhibit on a one-observation and a
// multi-session document - for the one-hour frequency session with 5,000
// marks: the first call (cold, in a fresh process) and the warm median, each
// beside one bare pass over the marks under the same conditions.
//   node bench/session_exhibits.mjs [rounds]
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';

const rounds = Number(process.argv[2] ?? 31);
const web = resolve(import.meta.dirname, '../web');
const { createServer } = await import(pathToFileURL(createRequire(resolve(web, 'package.json')).resolve('vite')).href);
const server = await createServer({ root: web, logLevel: 'error', server: { middlewareMode: true, hmr: false }, appType: 'custom' });
try {
  const fixture = await server.ssrLoadModule('/src/features/exhibits/sessionDocument.fixture.ts');
  const time = (fn) => {
    const start = performance.now();
    const result = fn();
    return [performance.now() - start, result];
  };
  const [firstMs, first] = time(() => fixture.sessionDocumentWork());
  const [baselineFirstMs] = time(() => fixture.barePass());
  const work = [];
  const base = [];
  for (let i = 0; i < rounds; i++) {
    work.push(time(() => fixture.sessionDocumentWork())[0]);
    base.push(time(() => fixture.barePass())[0]);
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const exhibits = first.exhibits.map((list) => list.map((e) => e.sourceId).join(', ')).join(' | ');
  console.log(`exhibits built: ${exhibits}`);
  console.log(`first call: ${firstMs.toFixed(2)} ms (baseline ${baselineFirstMs.toFixed(3)} ms, ratio ${(firstMs / baselineFirstMs).toFixed(0)})`);
  console.log(`warm median of ${rounds}: ${median(work).toFixed(2)} ms (baseline ${median(base).toFixed(3)} ms, ratio ${(median(work) / median(base)).toFixed(0)})`);
  console.log('target: 100 ms');
} finally {
  await server.close();
}
