// Records export of a caseload of 200 students with 20,000 sessions, end to
// end through the page's own modules: the reads through the storage facade
// (over the in-memory database the page uses in a plain browser), the schema
// check, the two-space JSON text and the command's wire body. The baseline,
// timed in the same run, is JSON.stringify of the same records already in
// memory. Each phase is timed on its own too (reads and check, the check
// alone, the text and wire body), in wall and CPU time, since the machine may
// be shared. Memory: the script runs itself again under --trace-gc and takes
// the largest heap that a collection found during one export (garbage not
// yet collected included) and the largest it left behind (what was still
// reachable), above the heap left after a full collection just before it,
// against the file's size.
// Both ways of making the write's body are measured, each in a process
// of its own, taking turns: the page's way (the file's bytes made record by record) and
// the earlier one (the whole text, then the arguments' text around it).
//   node bench/raw_data_export.mjs [rounds]
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';

const rounds = Number(process.argv[2] ?? 3);
const CHILD = process.env.RAW_DATA_BENCH_CHILD === '1';
// "pieces": the file's bytes made record by record, as the page sends
// them; "whole": the file's text made whole and then the arguments' text
// around it, as the page did before (the comparison, in the same run).
const MODE = process.env.RAW_DATA_BENCH_MODE ?? 'pieces';

if (!CHILD) {
  // The measuring runs, with every collection traced: each way of making the
  // arguments in a process of its own, the two taking turns.
  const measureIn = (mode) => {
    const run = spawnSync(process.execPath, ['--expose-gc', '--trace-gc', import.meta.filename, String(rounds)], {
      env: { ...process.env, RAW_DATA_BENCH_CHILD: '1', RAW_DATA_BENCH_MODE: mode },
      encoding: 'utf8',
      maxBuffer: 64 * 1024 * 1024,
    });
    if (run.status !== 0) {
      process.stderr.write(run.stderr);
      process.exit(run.status ?? 1);
    }
    const lines = run.stdout.split('\n');
    const start = lines.indexOf('MEMORY-START');
    const end = lines.indexOf('MEMORY-END');
    const result = JSON.parse(lines.find((line) => line.startsWith('{')));
    // "... Mark-Compact 700.1 (750.2) -> 650.3 (700.0) MB, ..." : the heap in use before each collection.
    // and after it: what was still reachable then.
    const collections = lines
      .slice(start + 1, end)
      .map((line) => /(?:Scavenge|Mark-Compact|Mark-sweep|Minor Mark-Compact)[^\d]*([\d.]+) \([\d.]+\) -> ([\d.]+) \(/.exec(line))
      .filter(Boolean)
      .map((match) => ({ before: Number(match[1]) * 1024, after: Number(match[2]) * 1024 }));
    const peakKib = Math.max(result.heapAfterExportKib, ...collections.map((c) => c.before));
    const peakAboveKib = Math.round(peakKib - result.heapBeforeKib);
    const liveAboveKib = Math.round(Math.max(0, ...collections.map((c) => c.after)) - result.heapBeforeKib);
    // Bytes outside the script heap (the arguments' bytes, when made as bytes)
    // are not in the collections' figures: they are added whole, twice (the
    // blocks and the joined copy, as at the moment they are joined), on top of
    // the heap's peak. An upper bound, never an underestimate.
    const bytesKib = result.argumentBytesKib ?? 0;
    return {
      ...result,
      collectionsDuringExport: collections.length,
      peakHeapAboveBeforeKib: peakAboveKib,
      peakOverFile: Number(((peakAboveKib + 2 * bytesKib) / result.fileKib).toFixed(2)),
      peakReachableAboveBeforeKib: liveAboveKib,
      peakReachableOverFile: Number(((liveAboveKib + 2 * bytesKib) / result.fileKib).toFixed(2)),
      targetPeakOverFile: 5,
    };
  };
  const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  for (const mode of ['whole', 'pieces', 'whole', 'pieces']) console.log(JSON.stringify({ load: load(), ...measureIn(mode) }));
  process.exit(0);
}

const STUDENTS = 200;
const SESSIONS_PER_STUDENT = 100;

// The in-memory database keeps every record as text in local storage; Node
// has none, so a plain map stands in (without the browser's quota).
class MapStorage {
  #items = new Map();
  #keys = null; // the keys in order, kept until the next change
  get length() { return this.#items.size; }
  key(i) {
    this.#keys ??= [...this.#items.keys()];
    return this.#keys[i] ?? null;
  }
  getItem(key) { return this.#items.has(key) ? this.#items.get(key) : null; }
  setItem(key, value) {
    if (!this.#items.has(key)) this.#keys = null;
    this.#items.set(key, String(value));
  }
  removeItem(key) {
    this.#keys = null;
    this.#items.delete(key);
  }
  clear() {
    this.#keys = null;
    this.#items.clear();
  }
}
globalThis.localStorage = new MapStorage();

const kib = (bytes) => Math.round(bytes / 1024);
const heapKib = () => Math.round(process.memoryUsage().heapUsed / 1024);

const web = resolve(import.meta.dirname, '../web');
const { createServer } = await import(pathToFileURL(createRequire(resolve(web, 'package.json')).resolve('vite')).href);
const server = await createServer({ root: web, logLevel: 'error', server: { middlewareMode: true, hmr: false }, appType: 'custom' });
try {
  const { inMemoryStorage, seedCaseload } = await server.ssrLoadModule('/src/features/documents/rawData/rawData.fixture.ts');
  const { buildRawDataExport, serializeRawDataExport } = await server.ssrLoadModule('/src/features/documents/rawData/rawDataExport.ts');
  const { RawDataExportSchema } = await server.ssrLoadModule('/src/features/documents/rawData/rawDataSchema.ts');
  const { toWireArguments } = await server.ssrLoadModule('/src/ipc/wireArguments.ts');
  const { rawDataExportBytes } = await server.ssrLoadModule('/src/features/documents/rawData/rawDataWireBody.ts');
  const store = inMemoryStorage();
  const seedStart = performance.now();
  await seedCaseload(store, { students: STUDENTS, sessionsPerStudent: SESSIONS_PER_STUDENT });
  const seedMs = performance.now() - seedStart;

  // The whole export as the Settings handler runs it, up to the bytes that
  // leave the page.
  // As the handler holds them: the records until their text is made, the
  // text until the wire body is made.
  const exportOnce = async () => {
    if (MODE === 'pieces') {
      const body = rawDataExportBytes(await buildRawDataExport({ studentId: null }, store), { releaseRecords: true });
      return { fileBytes: () => body.length, bodyLength: body.length, argumentBytes: body.length };
    }
    const text = serializeRawDataExport(await buildRawDataExport({ studentId: null }, store));
    const body = JSON.stringify(toWireArguments({ path: '/tmp/records.json', payload: text }));
    return { fileBytes: () => Buffer.byteLength(text), bodyLength: body.length, argumentBytes: 0 };
  };
  const time = async (fn) => {
    const wall = performance.now();
    const cpu = process.cpuUsage();
    const result = await fn();
    const used = process.cpuUsage(cpu);
    return [performance.now() - wall, (used.user + used.system) / 1000, result];
  };

  await time(exportOnce);
  const records = await buildRawDataExport({ studentId: null }, store);
  if (records.data.sessions.length !== STUDENTS * SESSIONS_PER_STUDENT) throw new Error('the export does not hold every session');

  const phases = { export: [], exportCpu: [], readAndCheck: [], checkOnly: [], textAndBody: [], baseline: [] };
  for (let r = 0; r < rounds; r++) {
    const [wall, cpu] = await time(exportOnce);
    phases.export.push(wall);
    phases.exportCpu.push(cpu);
    phases.readAndCheck.push((await time(() => buildRawDataExport({ studentId: null }, store)))[0]);
    phases.checkOnly.push((await time(() => RawDataExportSchema.safeParse(records)))[0]);
    phases.textAndBody.push(
      (await time(() => JSON.stringify(toWireArguments({ path: '/tmp/records.json', payload: serializeRawDataExport(records) }))))[0],
    );
    phases.baseline.push((await time(() => JSON.stringify(records, null, 2)))[0]);
  }

  // One export between two markers, for the collections traced inside it;
  // the records of the timing rounds are let go first.
  phases.records = null;
  records.data = null;
  globalThis.gc();
  const heapBeforeKib = heapKib();
  console.log('MEMORY-START');
  const measured = await exportOnce();
  console.log('MEMORY-END');
  const heapAfterExportKib = heapKib();

  const median = (list) => Math.round([...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]);
  console.log(JSON.stringify({
    students: STUDENTS,
    sessions: STUDENTS * SESSIONS_PER_STUDENT,
    fileKib: kib(measured.fileBytes()),
    seedMs: Math.round(seedMs),
    rounds,
    exportMedianMs: median(phases.export),
    exportCpuMedianMs: median(phases.exportCpu),
    readsAndCheckMedianMs: median(phases.readAndCheck),
    checkOnlyMedianMs: median(phases.checkOnly),
    mode: MODE,
    argumentBytesKib: kib(measured.argumentBytes),
    textAndWireBodyMedianMs: median(phases.textAndBody),
    stringifyBaselineMedianMs: median(phases.baseline),
    exportOverBaseline: Number((median(phases.export) / median(phases.baseline)).toFixed(2)),
    heapBeforeKib,
    heapAfterExportKib,
    targetMs: 5000,
  }));
} finally {
  await server.close();
}
