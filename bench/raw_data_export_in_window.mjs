// The records export of Privacy & Data in the real window under Xvfb, as the
// machine carries it: a caseload (by default 100 students with 50 sessions
// each, about 25 MB of records) exported through "Export…", "Save JSON…" and
// the desktop's save panel, from the Return that accepts the typed path until
// the file stands under its name. Memory: the peak resident memory of the web
// process and of the native process during the export (the kernel's
// high-water mark, reset just before the export starts), above what each held
// just before, against the size of the file written. Every export writes a
// new file; the first of a launch and the warm ones are given apart.
//
//   scripts/with-desktop-session.sh node bench/raw_data_export_in_window.mjs [--students 100] [--sessions 50] [--exports 3] [--json FILE]
//   CORVANE_BINARY=build/native/corvane
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

import { binary, driverPath, loadAverage as load, median, saveThroughPanel, sleep } from './window_bench.mjs';

import { windowNamed } from '../tests/e2e/recording.mjs';
import { buttonClicker, isolatedHome, newSession, pollPage, removeTestHome, startDriver, storageCaller, waitForMainWindow } from '../tests/e2e/webdriver.mjs';

const { values: opts } = parseArgs({
  options: {
    students: { type: 'string', default: '100' },
    sessions: { type: 'string', default: '50' },
    exports: { type: 'string', default: '3' },
    json: { type: 'string' },
  },
});
const STUDENTS = Number(opts.students);
const SESSIONS = Number(opts.sessions);
const EXPORTS = Number(opts.exports);

// Sessions of the four common methods, each with a page of notes and a
// hundred or so entries, written forty at a time.
const SEED = `async (storage, students, sessions) => {
  const methods = ['FREQUENCY', 'PARTIAL_INTERVAL', 'ABC', 'DURATION'];
  const notes = 'Observed from the back of the room while the class worked in pairs; the teacher prompted twice. ';
  for (let s = 0; s < students; s++) {
    const name = 'Student ' + s + ' “Zoë”';
    const studentId = await storage.students.save({ name, teacher: 'Ms. Rivera', grade: '3', school: 'Lincoln Elementary' });
    for (let first = 0; first < sessions; first += 40) {
      const batch = [];
      for (let n = first; n < Math.min(sessions, first + 40); n++) {
        const method = methods[n % methods.length];
        const base = {
          studentId, studentName: name, date: new Date(Date.UTC(2026, 0, 1 + (n % 300), 14, 5)).toISOString(), method,
          behaviors: [{ name: 'Calling out' }], duration: 1200, observationDuration: 1200, pauses: [], peerEnabled: false, peerEveryN: 1,
          intervalSec: 10, context: 'Math block', teacher: 'Ms. Rivera', sessionNotes: notes.repeat(4),
        };
        if (method === 'FREQUENCY')
          batch.push({ ...base, data: [], frequencyEvents: Array.from({ length: 120 }, (_, k) => ({ id: 'e' + k, subject: 'target', behaviorIndex: 0, behaviorName: 'Calling out', elapsed: k * 10 })) });
        else if (method === 'PARTIAL_INTERVAL') batch.push({ ...base, intervalCount: 120, data: Array.from({ length: 120 }, (_, k) => [k % 3 === 0]) });
        else if (method === 'ABC')
          batch.push({ ...base, data: null, abcEntries: Array.from({ length: 30 }, (_, k) => ({ id: 'a' + k, antecedent: 'Task demand given to the whole table', behavior: 'Calling out', consequence: 'Reprimand from the teacher', t: k * 40 })) });
        else batch.push({ ...base, data: null, durationEntries: Array.from({ length: 60 }, (_, k) => ({ id: 'd' + k, start: k * 20, end: k * 20 + 12 })) });
      }
      await Promise.all(batch.map((session) => storage.sessions.save(session)));
    }
  }
  return (await storage.sessions.list({ includeArchived: true })).length;
}`;

/** The process and every process below it, by /proc's children lists. */
function descendants(pid) {
  const found = [];
  const walk = (p) => {
    found.push(p);
    try {
      for (const task of readdirSync(`/proc/${p}/task`))
        for (const child of readFileSync(`/proc/${p}/task/${task}/children`, 'utf8').split(/\s+/).filter(Boolean)) walk(Number(child));
    } catch {
      // gone meanwhile
    }
  };
  walk(pid);
  return found;
}

const command = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};
const statusKib = (pid, field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? NaN);
// Writing 5 to clear_refs sets the process's high-water mark of resident memory back to what it holds now.
const resetPeak = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, '5');

const { home, env: homeEnv } = isolatedHome('corvane-bench-raw-export-');
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
const out = mkdtempSync(join(tmpdir(), 'corvane-bench-raw-export-out-'));
const driver = await startDriver({ driverPath, env });
let session;
const results = [];
try {
  session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
  await session.setScriptTimeout(1_800_000);
  const poll = (script, what, ms = 120_000) => pollPage(session, script, what, ms);
  const inPage = storageCaller(session);
  const seedStart = performance.now();
  const stored = await inPage(SEED, STUDENTS, SESSIONS);
  console.error(`  seeded ${STUDENTS} students, ${stored} sessions in ${((performance.now() - seedStart) / 1000).toFixed(1)} s`);
  await session.execute('location.reload()');
  await waitForMainWindow(session);
  await poll(`return document.querySelector('main[data-screen=picker]') !== null`, 'the roster');

  const app = driver.started().find((pid) => command(pid) === 'corvane');
  if (!app) throw new Error('the application process was not found');
  const webProcess = () => descendants(app).find((pid) => command(pid).startsWith('WebKitWebProces'));
  if (!webProcess()) throw new Error('the web process was not found');

  const click = buttonClicker(poll);
  await click('Settings');
  await poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
  await click('Privacy & Data');
  await poll(`return [...document.querySelectorAll('h3')].some((h) => h.textContent === 'Transfer records')`, 'Transfer records');

  for (let i = 0; i < EXPORTS; i++) {
    const file = join(out, `records-${i}.json`);
    await click('Export…');
    await poll(`return document.querySelector('.cv-records-export h2')?.textContent === 'Export records'`, 'the Export records dialog');
    const pids = { web: webProcess(), native: app };
    const before = {};
    for (const [side, pid] of Object.entries(pids)) {
      resetPeak(pid);
      before[side] = statusKib(pid, 'VmRSS');
    }
    await click('Save JSON…', `document.querySelector('.cv-records-export')`);
    const panel = await windowNamed('Save', 120_000);
    const ms = await saveThroughPanel(panel, file);
    await poll(`return document.querySelector('.cv-records-export') === null`, 'the dialog to close');
    const fileKib = statSync(file).size / 1024;
    const run = { ms, fileKib: Math.round(fileKib), load: load() };
    for (const [side, pid] of Object.entries(pids)) {
      const peak = statusKib(pid, 'VmHWM');
      run[side] = { beforeKib: before[side], peakKib: peak, peakAboveKib: peak - before[side], aboveOverFile: Number(((peak - before[side]) / fileKib).toFixed(2)) };
    }
    run.bothAboveOverFile = Number(((run.web.peakAboveKib + run.native.peakAboveKib) / fileKib).toFixed(2));
    rmSync(file, { force: true });
    results.push(run);
    console.error(
      `  export ${i + 1}: ${run.ms.toFixed(0)} ms to disk, file ${(fileKib / 1024).toFixed(1)} MB; web process peak ${(run.web.peakKib / 1024).toFixed(0)} MB` +
        ` (+${(run.web.peakAboveKib / 1024).toFixed(0)} MB, ${run.web.aboveOverFile}× the file), native ${(run.native.peakKib / 1024).toFixed(0)} MB` +
        ` (+${(run.native.peakAboveKib / 1024).toFixed(0)} MB, ${run.native.aboveOverFile}×)`,
    );
    await sleep(500);
  }
} finally {
  await session?.end().catch(() => {});
  driver.stop();
  removeTestHome(home);
  rmSync(out, { recursive: true, force: true });
}

const warm = results.slice(1);
const summary = {
  students: STUDENTS,
  sessions: STUDENTS * SESSIONS,
  fileMb: Number((results[0].fileKib / 1024).toFixed(1)),
  load: load(),
  first: results[0],
  warm: warm.length
    ? {
        ms: median(warm.map((r) => r.ms)),
        webAboveOverFile: median(warm.map((r) => r.web.aboveOverFile)),
        nativeAboveOverFile: median(warm.map((r) => r.native.aboveOverFile)),
        bothAboveOverFile: median(warm.map((r) => r.bothAboveOverFile)),
      }
    : null,
};
console.log(
  `Records export in the window (${summary.sessions} sessions, a file of ${summary.fileMb} MB, load ${summary.load}): first ${results[0].ms.toFixed(0)} ms to disk,` +
    ` peak above before: web process ${results[0].web.aboveOverFile}×, native ${results[0].native.aboveOverFile}×, both ${results[0].bothAboveOverFile}× the file` +
    (summary.warm
      ? `; warm ${summary.warm.ms.toFixed(0)} ms, web ${summary.warm.webAboveOverFile}×, native ${summary.warm.nativeAboveOverFile}×, both ${summary.warm.bothAboveOverFile}× (target ≤ 5×)`
      : ''),
);
if (opts.json) writeFileSync(opts.json, JSON.stringify(summary, null, 2));
