// Every figure of the places where the practitioner waits, each run against
// its baseline in the same run (the benchmarks below take turns between the
// two themselves), printed as one table with the load average at the end of
// each figure: once as the machine is, and once under load (busy loops on
// all but two cores, started here and stopped by their process ids).
//
//   bench/waiting_figures.sh [--only low|loaded] [--rounds N] [--out FOLDER] [--keep]
//
// Run from the repository with a tree built with -DCORVANE_BUILD_BENCHMARKS=ON
// (CORVANE_BUILD_DIR, default build). The caseload of the storage rows (151
// MB) is made once under FOLDER (default /tmp/corvane-waiting-figures) and
// kept there for later runs. The figures:
//   - the evaluation report of 21 pages to PDF, click to bytes on disk, against
//     the Word export of the same report, and its cost per page from the
//     one-observation document to 40 pages (bench/document_export_in_window.mjs);
//   - "Back up now", its restore and the snapshot list of four on the 151 MB
//     caseload, against cp + sync, cp and cat (bench/backup_ops.sh caseload);
//   - the results of a one-hour, 5,000-event session, first open and warm,
//     against a ten-mark session (bench/results_in_window.mjs);
//   - cold start to the roster's text against a bare window showing one line
//     of text (bench/cold_start.sh);
//   - the teacher form's live preview, warm (bench/teacher_form_in_window.mjs);
//   - the records export's peak memory, web and native process, against the
//     file (bench/raw_data_export_in_window.mjs).
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';

const { values: opts } = parseArgs({
  options: {
    only: { type: 'string' },
    rounds: { type: 'string', default: '3' },
    out: { type: 'string', default: '/tmp/corvane-waiting-figures' },
    keep: { type: 'boolean', default: false },
  },
});
const ROUNDS = Math.max(2, Number(opts.rounds));
const root = resolve(import.meta.dirname, '..');
const build = resolve(root, process.env.CORVANE_BUILD_DIR ?? 'build');
const out = resolve(opts.out);
const logs = join(out, 'logs');
mkdirSync(logs, { recursive: true });
const binary = join(build, 'native/corvane');
for (const needed of [binary, join(build, 'native/db/tools/corvane_db_driver'), join(build, 'bench/bare_webview'), join(build, 'bench/first_paint_probe')]) {
  if (!existsSync(needed)) {
    console.error(`${needed} is missing: configure with -DCORVANE_BUILD_BENCHMARKS=ON and build (cmake --build ${build} -j6) first.`);
    process.exit(2);
  }
}
const desktop = join(root, 'scripts/with-desktop-session.sh');
const loadNow = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

/** Runs a command, its output into a log file of its own; answers what it printed on standard output. */
function run(name, command, args, extraEnv = {}) {
  const log = join(logs, `${name}.log`);
  return new Promise((done) => {
    const started = Date.now();
    const child = spawn(command, args, {
      cwd: root,
      env: {
        ...process.env,
        CORVANE_BUILD_DIR: build,
        CORVANE_BINARY: binary,
        // The benchmarks' keyrings live in a folder of this run, never in the user's.
        CORVANE_KEYRING_DATA_HOME: join(out, 'keyring'),
        ...extraEnv,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let all = '';
    child.stdout.on('data', (d) => {
      stdout += d;
      all += d;
    });
    child.stderr.on('data', (d) => {
      all += d;
    });
    child.on('close', (code) => {
      writeFileSync(log, all);
      const seconds = ((Date.now() - started) / 1000).toFixed(0);
      console.error(`  ${name}: ${code === 0 ? 'done' : `failed (exit ${code}; see ${log})`} in ${seconds} s, load ${loadNow()}`);
      done({ ok: code === 0, stdout, log: all, load: loadNow() });
    });
  });
}

const number = (text, pattern) => {
  const m = pattern.exec(text);
  return m ? Number(m[1]) : null;
};

// Each figure: its benchmark and how its rows are read from what it printed.
async function figures(tag) {
  const rows = [];
  const row = (what, ours, baseline, ratio, target, met, load, unit = 'ms') => rows.push({ what, ours, baseline, ratio, target, met, load, unit });
  const missing = (what, target, load) => row(what, null, null, null, target, null, load);

  // Document exports: PDF and Word of the 9- and 18-observation reports and the one-observation document.
  {
    const json = join(out, `document-${tag}.json`);
    const r = await run(`document-export-${tag}`, desktop, ['node', 'bench/document_export_in_window.mjs', '--launches', '1', '--warm', String(ROUNDS), '--observations', '9', '--observations', '18', '--json', json]);
    const f = r.ok && existsSync(json) ? JSON.parse(readFileSync(json, 'utf8')) : null;
    const e = (name) => f?.exports[name];
    const pdf21 = e('PDF, 9-observation report');
    const word21 = e('Word, 9-observation report');
    const pdf40 = e('PDF, 18-observation report');
    const pdf1 = e('PDF, one observation (baseline)');
    if (pdf21 && word21) {
      row(`evaluation report, ${pdf21.pages} pages, to PDF (click to bytes on disk)`, pdf21.warm, word21.warm, pdf21.warm / word21.warm, '≤ 3,000 ms and ≤ 2× Word', pdf21.warm <= 3000 && pdf21.warm / word21.warm <= 2, r.load);
      row(`  the same, against the one-observation PDF (${pdf1.pages} pages)`, pdf21.warm, pdf1.warm, pdf21.warm / pdf1.warm, '—', null, r.load);
      row(`  PDF cost per page, ${pdf40.pages} pages against ${pdf1.pages}`, pdf40.perPage, pdf1.perPage, pdf40.perPage / pdf1.perPage, 'flat: ≤ 1.2×', pdf40.perPage / pdf1.perPage <= 1.2, r.load, 'ms/page');
      row(`  PDF cost per page, ${pdf40.pages} pages against ${pdf21.pages}`, pdf40.perPage, pdf21.perPage, pdf40.perPage / pdf21.perPage, 'flat: ≤ 1.2×', pdf40.perPage / pdf21.perPage <= 1.2, r.load, 'ms/page');
      // The export hands over the file the preview made: the layout's own
      // cost per page shows in the preview's build.
      const layout = (x) => x.preview / x.pages;
      row(`  PDF layout (the preview's build), cost per page, ${pdf40.pages} pages against ${pdf1.pages}`, layout(pdf40), layout(pdf1), layout(pdf40) / layout(pdf1), 'flat: ≤ 1.2×', layout(pdf40) / layout(pdf1) <= 1.2, r.load, 'ms/page');
      row(`  PDF layout (the preview's build), cost per page, ${pdf40.pages} pages against ${pdf21.pages}`, layout(pdf40), layout(pdf21), layout(pdf40) / layout(pdf21), 'flat: ≤ 1.2×', layout(pdf40) / layout(pdf21) <= 1.2, r.load, 'ms/page');
    } else missing('evaluation report, 21 pages, to PDF (click to bytes on disk)', '≤ 3,000 ms and ≤ 2× Word', r.load);
  }

  // Storage rows on the 151 MB caseload.
  {
    const r = await run(`backup-${tag}`, 'bash', ['bench/backup_ops.sh', 'caseload', out, String(ROUNDS)]);
    const t = r.stdout;
    const pacing = number(t, /prescribed pacing ([\d.]+)s/);
    const backup = /back up now: s [\d.]+ ([\d.]+) [\d.]+ \| cp\+sync s [\d.]+ ([\d.]+) [\d.]+ \| \(less prescribed pacing\) \/ \(cp\+sync\) median ([\d.]+)/.exec(t);
    if (backup)
      row(`"Back up now", 151 MB (less the prescribed pacing of ${pacing} s)`, Number(backup[1]) - pacing, Number(backup[2]), Number(backup[3]), 'pacing + ≤ 3× cp + sync', Number(backup[3]) <= 3, r.load, 's');
    else missing('"Back up now", 151 MB', 'pacing + ≤ 3× cp + sync', r.load);
    const list = /list of 4: kept checks s [\d.]+ ([\d.]+) [\d.]+ \| without s [\d.]+ ([\d.]+) [\d.]+ \| cat of one s [\d.]+ ([\d.]+)/.exec(t);
    if (list) {
      row('list_snapshots, 4 × 151 MB, checks kept', Number(list[1]), Number(list[3]), Number(list[1]) / Number(list[3]), '≤ 0.2 s', Number(list[1]) <= 0.2, r.load, 's');
      row('  list_snapshots, 4 × 151 MB, nothing kept (a first listing)', Number(list[2]), Number(list[3]), Number(list[2]) / Number(list[3]), '—', null, r.load, 's');
    } else missing('list_snapshots, 4 × 151 MB, checks kept', '≤ 0.2 s', r.load);
    const restore = /restore: s [\d.]+ ([\d.]+) [\d.]+ \| cp s [\d.]+ ([\d.]+) [\d.]+ \| ratio median ([\d.]+)/.exec(t);
    if (restore) row('restore of that snapshot, pre-restore snapshot included', Number(restore[1]), Number(restore[2]), Number(restore[3]), '≤ 30 s', Number(restore[1]) <= 30, r.load, 's');
    else missing('restore of that snapshot', '≤ 30 s', r.load);
  }

  // Results of the one-hour session against the ten-mark one.
  {
    const r = await run(`results-${tag}`, desktop, ['node', 'bench/results_in_window.mjs', '--launches', String(Math.max(2, ROUNDS - 1)), '--warm', String(ROUNDS)]);
    const line = r.stdout.split('\n').reverse().find((l) => l.startsWith('{'));
    const f = line ? JSON.parse(line).after : null;
    if (f) {
      row('results, one hour, 5,000 events: first open', f.oneHour.firstMs, f.tenMarks.firstMs, f.oneHourOverTenMarks.first, '≤ 600 ms', f.oneHour.firstMs <= 600, r.load);
      row('results, one hour, 5,000 events: warm', f.oneHour.warmMs, f.tenMarks.warmMs, f.oneHourOverTenMarks.warm, '≤ 300 ms', f.oneHour.warmMs <= 300, r.load);
    } else missing('results, one hour, 5,000 events', '≤ 600 / 300 ms', r.load);
  }

  // Cold start against the bare window.
  {
    const r = await run(`cold-start-${tag}`, desktop, ['bash', 'bench/cold_start.sh', String(ROUNDS * 2), 'first']);
    const m = /median time to the roster's text.*: corvane ([\d.]+) ms \(([\d.]+)x bare\), bare WebKitGTK ([\d.]+) ms/.exec(r.stdout);
    if (m) row("cold start to the roster's text", Number(m[1]), Number(m[3]), Number(m[2]), '≤ 1.2× the bare window', Number(m[2]) <= 1.2, r.load);
    else missing("cold start to the roster's text", '≤ 1.2× the bare window', r.load);
  }

  // Teacher form live preview (no baseline of its own).
  {
    const r = await run(`teacher-form-${tag}`, desktop, ['node', 'bench/teacher_form_in_window.mjs', '--launches', String(Math.max(2, ROUNDS - 1)), '--warm', String(ROUNDS)]);
    const warm = number(r.stdout, /preview, warm change on both pages: ([\d.]+) ms/);
    if (warm !== null) row('teacher form live preview, warm', warm, null, null, '≤ 300 ms', warm <= 300, r.load);
    else missing('teacher form live preview, warm', '≤ 300 ms', r.load);
  }

  // Records export memory against the file.
  {
    const json = join(out, `raw-export-${tag}.json`);
    const r = await run(`raw-export-${tag}`, desktop, ['node', 'bench/raw_data_export_in_window.mjs', '--exports', String(ROUNDS), '--json', json]);
    const f = r.ok && existsSync(json) ? JSON.parse(readFileSync(json, 'utf8')) : null;
    if (f?.warm) {
      const fileKib = f.first.fileKib;
      const above = (side) => Math.max(f.first[side].aboveOverFile, f.warm[`${side}AboveOverFile`]);
      row(`raw-data export peak memory, web process (file ${f.fileMb} MB)`, above('web'), 1, above('web'), '≤ 5× the file', above('web') <= 5, r.load, '× file');
      row('raw-data export peak memory, native process', above('native'), 1, above('native'), '≤ 5× the file', above('native') <= 5, r.load, '× file');
      row(`  raw-data export, Return to bytes on disk (${Math.round(fileKib / 1024)} MB)`, f.warm.ms, null, null, '—', null, r.load);
    } else missing('raw-data export peak memory', '≤ 5× the file', r.load);
  }
  return rows;
}

const fmt = (value, unit) => {
  if (value === null || value === undefined || Number.isNaN(value)) return '—';
  if (unit === 's') return `${value.toFixed(value < 1 ? 3 : 2)} s`;
  if (unit === '× file') return `${value.toFixed(2)}×`;
  if (unit === 'ms/page') return `${value.toFixed(0)} ms/page`;
  return `${Math.round(value).toLocaleString('en')} ms`;
};

function table(title, rows) {
  const lines = [`${title}`, '| what | ours | baseline | ratio | target | met | load average |', '|---|---|---|---|---|---|---|'];
  for (const r of rows)
    lines.push(
      `| ${r.what} | ${fmt(r.ours, r.unit)} | ${r.unit === '× file' ? (r.baseline ? 'the file' : '—') : fmt(r.baseline, r.unit)} | ${r.ratio === null || r.ratio === undefined ? '—' : `${r.ratio.toFixed(2)}×`} | ${r.target} | ${r.met === null ? '—' : r.met ? 'yes' : 'no'} | ${r.load} |`,
    );
  return lines.join('\n');
}

/** Busy loops on all but two cores, each its own process, ended by its id. */
function busyLoops() {
  const count = Math.max(1, availableParallelism() - 2);
  const children = Array.from({ length: count }, () => spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
  return {
    count,
    stop: () => {
      for (const child of children) child.kill('SIGKILL');
    },
  };
}

const began = Date.now();
const tables = [];
if (opts.only !== 'loaded') {
  console.error(`As the machine is (load ${loadNow()}):`);
  tables.push(table(`As the machine is (load at the start ${loadNow()}, ${availableParallelism()} cores)`, await figures('low')));
  console.log(`${tables.at(-1)}\n`);
  writeFileSync(join(out, 'waiting-figures.md'), `${tables.join('\n\n')}\n`);
}
if (opts.only !== 'low') {
  const loops = busyLoops();
  const stopLoops = () => loops.stop();
  process.on('exit', stopLoops);
  process.on('SIGINT', () => process.exit(130));
  process.on('SIGTERM', () => process.exit(143));
  try {
    console.error(`Under load (${loops.count} busy loops, load ${loadNow()}):`);
    tables.push(table(`Under load: ${loops.count} busy loops on ${availableParallelism()} cores`, await figures('loaded')));
    console.log(`${tables.at(-1)}\n`);
  } finally {
    loops.stop();
  }
}
const report = `${tables.join('\n\n')}\n\nAll figures in ${((Date.now() - began) / 60000).toFixed(0)} minutes; the logs of every benchmark are in ${logs}.\n`;
writeFileSync(join(out, 'waiting-figures.md'), report);
console.log(report.slice(report.lastIndexOf('All figures in')));
if (!opts.keep) rmSync(join(out, 'keyring'), { recursive: true, force: true });
