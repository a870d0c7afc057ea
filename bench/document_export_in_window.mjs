// An evaluation report in the real window under Xvfb, as the user waits for
// it: students with nine observations (a report of about 21 pages,
// appendices included) and eighteen (about 40 pages), exported from the
// export workspace as a PDF and as a Word document, timed from the choice in
// the Export menu until the file's bytes are on disk: the time until the save
// panel shows, plus the time from the Return that accepts the typed path
// until the file stands under that name (the typing itself is the user's and
// is left out). The baseline, in the same window, is the same export of a
// one-observation document without its appendix (the first student's first
// observation only). The preview's last build before each export is timed
// too, and every figure is given per page, so that a cost per page that
// grows with the report shows. Each opening of the workspace is timed from the
// click on "Document…" to its first page drawn and to every page drawn, with
// the steps of the preview's build from the same click.
//
//   scripts/with-desktop-session.sh node bench/document_export_in_window.mjs [--launches 2] [--warm 3] [--observations 9 --observations 18]
//   CORVANE_BINARY=build/native/corvane, or --binary A --binary B to compare builds in one run
//   --json FILE writes the figures of the (first) build as JSON too.
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';

import { navigate, windowNamed } from '../tests/e2e/recording.mjs';
import { isolatedHome, newSession, pollPage, removeTestHome, screenshotAfterPaint, startDriver, waitForMainWindow } from '../tests/e2e/webdriver.mjs';
import { xWindow } from '../tests/e2e/xwindow.mjs';
import { binary, driverPath, loadAverage as load, median, saveThroughPanel, sleep } from './window_bench.mjs';

const { values: opts } = parseArgs({
  options: {
    launches: { type: 'string', default: String(process.env.CORVANE_BENCH_ROUNDS ? 1 : 2) },
    warm: { type: 'string', default: process.env.CORVANE_BENCH_ROUNDS ?? '3' },
    binary: { type: 'string', multiple: true },
    observations: { type: 'string', multiple: true },
    json: { type: 'string' },
  },
});
const SIZES = (opts.observations?.length ? opts.observations : ['9', '18']).map(Number);
const OBSERVATIONS = SIZES[0];
const LAUNCHES = Number(opts.launches);
const WARM = Number(opts.warm);

// Six frequency sessions (40 to 50 marks each, with a peer) and three partial-interval sessions of 90 intervals
// (for other counts, two frequency sessions for each partial-interval one).
const SEED = `async (storage, name, OBSERVATIONS) => {
  // Two counted observations for each interval one, as in the nine of the default report.
  const COUNTED = Math.round((OBSERVATIONS * 2) / 3);
  const studentId = await storage.students.save({ name, teacher: 'Ms. Rivera', grade: '3', school: 'Lincoln Elementary' });
  await storage.set('library:custom:' + studentId, [
    { id: 'def-1', name: 'Calling out', definition: 'Speaks without being called on, loud enough to be heard across the room.' },
    { id: 'def-2', name: 'Off task', definition: 'Eyes or hands away from the assigned task for three seconds or more.' },
  ]);
  const settings = ['Math block', 'Reading group', 'Science lab', 'Recess line'];
  const marks = (n, subject, seconds) => Array.from({ length: n }, (_, k) => ({ id: subject + k, subject, behaviorIndex: 0, behaviorName: 'Calling out', elapsed: Math.floor(((k + 0.5) * seconds) / n) }));
  for (let i = 0; i < COUNTED; i++) {
    await storage.sessions.save({
      studentId, studentName: name, date: new Date(Date.UTC(2026, 1, 2 + i * 3, 14, 5)).toISOString(), method: 'FREQUENCY',
      behaviors: [{ name: 'Calling out' }], duration: 1200, observationDuration: 1200, data: [], pauses: [], peerEnabled: true, peerEveryN: 1, intervalSec: 15,
      frequencyEvents: [...marks(40 + i * 2, 'target', 1200), ...marks(12, 'peer', 1200)].sort((a, b) => a.elapsed - b.elapsed),
      context: settings[i % 4], teacher: 'Ms. Rivera', sessionNotes: 'Observed from the back of the room; the class was working in pairs.',
    });
  }
  for (let i = 0; i < OBSERVATIONS - COUNTED; i++) {
    await storage.sessions.save({
      studentId, studentName: name, date: new Date(Date.UTC(2026, 2, 2 + i * 4, 15, 0)).toISOString(), method: 'PARTIAL_INTERVAL',
      behaviors: [{ name: 'Off task' }], intervalSec: 20, intervalCount: 90, duration: 1800, observationDuration: 1800,
      data: Array.from({ length: 90 }, (_, k) => [(k * 7 + i) % 3 === 0]), peerData: null, pauses: [], peerEnabled: false, peerEveryN: 1,
      context: settings[(i + 1) % 4], teacher: 'Ms. Rivera',
    });
  }
  return studentId;
}`;

const STEPS = [
  'document-preview-start',
  'document-pdf-composed',
  'document-first-pages-laid-out',
  'document-first-pages-figures-drawn',
  'document-pdf-figures-drawn',
  'document-preview-first-pages',
  'document-preview-built',
];

const NAMES = ['Jordan Avery', 'Morgan Ellis', 'Casey Lund', 'Riley Stone'];
const pdfReport = (n) => `PDF, ${n}-observation report`;
const wordReport = (n) => `Word, ${n}-observation report`;
const PDF_REPORT = pdfReport(OBSERVATIONS);
const WORD_REPORT = wordReport(OBSERVATIONS);
const PDF_ONE = 'PDF, one observation (baseline)';
const WORD_ONE = 'Word, one observation (baseline)';

async function launch(binary) {
  const { home, env: homeEnv } = isolatedHome('corvane-bench-document-export-');
  const env = { ...homeEnv, GDK_BACKEND: 'x11' };
  const driver = await startDriver({ driverPath, env });
  const outFolder = mkdtempSync(join(tmpdir(), 'corvane-bench-document-export-out-'));
  let session;
  try {
    session = await newSession(driver, { binary, args: ['--automation'] });
    await waitForMainWindow(session);
    await session.setScriptTimeout(120_000);
    const x = xWindow({ env, current: () => ({ driver, session }) });
    const poll = (script, what, ms = 90_000) => pollPage(session, script, what, ms);
    const students = [];
    for (const [k, n] of SIZES.entries()) {
      const seeded = await x.inPage(SEED, NAMES[k % NAMES.length] + (k >= NAMES.length ? ` ${k}` : ''), n);
      if (seeded.failed) throw new Error(seeded.failed);
      students.push({ id: seeded.value, name: NAMES[k % NAMES.length] + (k >= NAMES.length ? ` ${k}` : ''), observations: n });
    }
    await session.execute('location.reload()');
    await waitForMainWindow(session);
    await poll(`return document.querySelector('main[data-screen=picker]') !== null`, 'the roster');
    const windowId = await x.findWindow();
    let shownStudent = null;
    const showStudent = async (student) => {
      if (shownStudent === student) return;
      await navigate(session, 'selectStudent', { id: student.id, name: student.name });
      await poll(`return document.querySelector('main[data-screen=hub]') !== null && document.body.textContent.includes(${JSON.stringify(student.name)})`, 'the hub');
      await poll(`return [...document.querySelectorAll('button.cv-nav-button')].some((b) => b.textContent === 'Sessions')`, 'the hub navigation');
      await x.realClick(windowId, 'button.cv-nav-button', 'Sessions');
      await poll(`return document.querySelectorAll('.cv-history [data-session-id]').length === ${student.observations}`, 'the observations');
      shownStudent = student;
    };

    const ready = () =>
      poll(
        `const ws = document.querySelector('.cv-ws'); const pages = [...document.querySelectorAll('.cv-ws canvas.cv-pdf-page')];
         return ws?.dataset.preview === 'ready' && pages.length > 0 && pages.every((c) => c.dataset.drawn !== '0');`,
        'the preview drawn',
        600_000,
      );
    // From the click on "Document…" (taken in the page as the click arrives)
    // to the first page's pixels in the preview, and to every page's.
    const opened = [];
    const openWorkspace = async () => {
      await x.realClick(windowId, '.cv-history-toolbar button', 'Export ▾');
      await poll(`return [...document.querySelectorAll('[role=menuitem]')].some((m) => m.textContent === 'Document…')`, 'the menu');
      await session.execute(`window.__documentClicked = null;
        window.addEventListener('click', (e) => { if (e.target.closest?.('[role=menuitem]')?.textContent === 'Document…') window.__documentClicked = performance.now(); }, { capture: true, once: true });`);
      await x.realClick(windowId, '[role=menuitem]', 'Document…');
      await ready();
      const [first, every] = await session.execute(`const clicked = window.__documentClicked;
        const drawn = performance.getEntriesByName('pdf-preview-drawn').map((m) => m.startTime).filter((t) => clicked !== null && t >= clicked);
        return drawn.length ? [drawn[0] - clicked, drawn.at(-1) - clicked] : [null, null];`);
      const pages = await session.execute(`return document.querySelector('.cv-dp-count')?.textContent`);
      // The build's steps, from the same click: composed, the head laid out with stand-ins and the figures its pages show drawn, every figure drawn, first pages opened (builds that have them), whole file built.
      const steps = await session.execute(`const clicked = window.__documentClicked;
        const at = (n) => performance.getEntriesByName(n).map((m) => m.startTime).filter((t) => clicked !== null && t >= clicked)[0];
        return Object.fromEntries(${JSON.stringify(STEPS)}.map((n) => [n, at(n) === undefined ? null : at(n) - clicked]));`);
      opened.push({ pages, first, every, steps });
      return pages;
    };
    let saved = 0;
    const exportOnce = async (student, item, shrink) => {
      await showStudent(student);
      const pages = await openWorkspace().catch(async (error) => {
        await screenshotAfterPaint(session, `document-export-${item}-${shrink}`).catch(() => {});
        throw error;
      });
      if (shrink) {
        // The one-observation baseline: every observation but the first unchecked, the appendix off.
        await session.execute(`const boxes = [...document.querySelectorAll('.cv-ws-rail section[aria-labelledby=cv-ws-observations] input')];
          for (const box of boxes.slice(1)) box.click();
          [...document.querySelectorAll('.cv-ws-row')].find((r) => r.textContent.startsWith('Appendix'))?.querySelector('input')?.click();`);
        await sleep(500);
        await ready();
      }
      const shown = await session.execute(`return document.querySelector('.cv-dp-count')?.textContent`);
      // With CORVANE_SCREENSHOTS, the preview as it stands before each export.
      await screenshotAfterPaint(session, `document-export-preview-${item}-${shrink}`);
      const preview = await session.execute(
        `const at = (n) => performance.getEntriesByName(n).at(-1)?.startTime;
         const [s, b] = ['document-preview-start', 'document-preview-built'].map(at);
         return s !== undefined && b !== undefined && b > s ? b - s : null;`,
      );
      await session.execute(`performance.clearMarks();`);
      await x.realClick(windowId, '.cv-ws-export', 'Export ▾');
      await poll(`return [...document.querySelectorAll('[role=menuitem]')].some((m) => m.textContent.startsWith(${JSON.stringify(item)}))`, 'the Export menu');
      const label = await session.execute(`return [...document.querySelectorAll('[role=menuitem]')].find((m) => m.textContent.startsWith(arguments[0]))?.textContent.trim()`, item);
      const file = join(outFolder, `export-${(saved += 1)}.${item === 'PDF' ? 'pdf' : 'docx'}`);
      // From the click on the format to the panel, then from the Return in
      // the panel to the file under its name: the user's typing is not counted.
      const clicked = performance.now();
      await x.realClick(windowId, '[role=menuitem]', label);
      const panel = await windowNamed('Save', 600_000);
      const panelShown = performance.now();
      const [inPage, render, reused] = await session.execute(
        `const at = (n) => performance.getEntriesByName(n).at(-1)?.startTime;
         const [c, s, b, r] = ['document-export-chosen', 'document-export-start', 'document-export-bytes', 'document-export-reused'].map(at);
         return [c !== undefined && b !== undefined ? b - c : null, s !== undefined && b !== undefined ? b - s : null, r !== undefined];`,
      );
      const toDisk = await saveThroughPanel(panel, file);
      const bytes = statSync(file).size;
      rmSync(file, { force: true });
      // The notice of the saved file, so that the next export starts on a settled page.
      await poll(`return document.querySelector('.cv-ws') === null`, 'the workspace closed');
      await sleep(300);
      if (typeof inPage !== 'number') throw new Error('the export left no marks');
      return { total: panelShown - clicked + toDisk, toPanel: panelShown - clicked, toDisk, inPage, render, reused, preview, bytes, pages: shrink ? shown : pages };
    };
    // Interleaved: each round exports every kind once, so that a change of
    // load during the run weighs on all figures alike.
    const kinds = [];
    for (const student of students) {
      kinds.push([pdfReport(student.observations), student, 'PDF', false]);
      kinds.push([wordReport(student.observations), student, 'Word document', false]);
    }
    kinds.push([PDF_ONE, students[0], 'PDF', true]);
    kinds.push([WORD_ONE, students[0], 'Word document', true]);
    const runs = Object.fromEntries(kinds.map(([name]) => [name, []]));
    for (let i = 0; i <= WARM; i++) for (const [name, student, item, shrink] of kinds) runs[name].push(await exportOnce(student, item, shrink));
    const figures = {};
    for (const [name] of kinds) {
      const r = runs[name];
      const warm = r.slice(1);
      figures[name] = {
        first: r[0].total,
        warm: median(warm.map((x) => x.total)),
        toPanel: median(warm.map((x) => x.toPanel)),
        toDisk: median(warm.map((x) => x.toDisk)),
        render: median(warm.map((x) => x.render)),
        preview: median(warm.map((x) => x.preview ?? NaN)),
        reused: warm.filter((x) => x.reused).length + '/' + warm.length,
        bytes: r[0].bytes,
        pages: r[0].pages,
      };
      const f = figures[name];
      console.error(`  ${name} (${r[0].pages}, ${f.bytes} bytes): first ${r[0].total.toFixed(0)} ms, warm ${f.warm.toFixed(0)} ms (to the panel ${f.toPanel.toFixed(0)} ms, Return to disk ${f.toDisk.toFixed(0)} ms; rendering ${f.render.toFixed(0)} ms; preview's file reused ${f.reused}; preview build ${f.preview.toFixed(0)} ms)`);
    }
    const byPages = Map.groupBy ? Map.groupBy(opened, (o) => o.pages) : opened.reduce((m, o) => m.set(o.pages, [...(m.get(o.pages) ?? []), o]), new Map());
    for (const [pages, list] of byPages) {
      const firsts = list.map((o) => o.first).filter((v) => v !== null).sort((a, b) => a - b);
      const everys = list.map((o) => o.every).filter((v) => v !== null).sort((a, b) => a - b);
      if (!firsts.length) continue;
      const step = (name) => {
        const times = list.map((o) => o.steps?.[name]).filter((v) => typeof v === 'number');
        return times.length ? `${name.replace(/^document-/, '')} ${median(times).toFixed(0)} ms` : null;
      };
      console.log(`  "Document…" to the preview of ${pages}, its steps: ${STEPS.map(step).filter(Boolean).join(', ')}`);
      console.log(`  "Document…" to the preview of ${pages}: first page drawn ${median(firsts).toFixed(0)} ms (${firsts[0].toFixed(0)}–${firsts.at(-1).toFixed(0)}), every page drawn ${median(everys).toFixed(0)} ms (${everys[0].toFixed(0)}–${everys.at(-1).toFixed(0)}), ${list.length} openings, load ${load()}`);
    }
    return figures;
  } finally {
    await session?.end().catch(() => {});
    driver.stop();
    removeTestHome(home);
    rmSync(outFolder, { recursive: true, force: true });
  }
}

// One or more builds side by side (CORVANE_BINARY, or --binary given several
// times): their launches alternate, so that every build meets the same load.
const binaries = opts.binary?.length ? opts.binary.map((b) => resolve(b)) : [binary];
const all = new Map(binaries.map((b) => [b, []]));
for (let l = 0; l < LAUNCHES; l++) for (const b of binaries) all.get(b).push(await launch(b));
const pagesOf = (figs, name) => Number.parseInt(figs[0][name].pages, 10);
const summaries = [];
for (const [b, figs] of all) {
  console.log(`Document export in the window, ${b} (${LAUNCHES} launches × ${WARM} warm, load ${load()}), from the Export menu's choice to the file's bytes on disk:`);
  const summary = { binary: b, load: load(), exports: {}, ratios: {} };
  for (const name of Object.keys(figs[0])) {
    const first = median(figs.map((f) => f[name].first));
    const warm = median(figs.map((f) => f[name].warm));
    const preview = median(figs.map((f) => f[name].preview));
    const toPanel = median(figs.map((f) => f[name].toPanel));
    const toDisk = median(figs.map((f) => f[name].toDisk));
    const pages = pagesOf(figs, name);
    const perPage = (ms) => (pages > 0 ? `, ${(ms / pages).toFixed(0)} ms a page` : '');
    summary.exports[name] = { pages, first, warm, toPanel, toDisk, preview, perPage: pages > 0 ? warm / pages : null, bytes: figs[0][name].bytes };
    console.log(
      `  ${name} [${figs[0][name].pages}, ${figs[0][name].bytes} bytes]: first ${first.toFixed(0)} ms, warm ${warm.toFixed(0)} ms${perPage(warm)} (to the panel ${toPanel.toFixed(0)} ms, Return to disk ${toDisk.toFixed(0)} ms); the preview's build before it ${preview.toFixed(0)} ms${perPage(preview)}; preview's file reused ${figs.map((f) => f[name].reused).join(' ')}`,
    );
  }
  const pairs = [
    [PDF_REPORT, PDF_ONE],
    [WORD_REPORT, WORD_ONE],
    ...SIZES.map((n) => [pdfReport(n), wordReport(n)]),
  ];
  for (const [big, small] of pairs) {
    const ratio = median(figs.map((f) => f[big].warm)) / median(figs.map((f) => f[small].warm));
    summary.ratios[`${big} / ${small}`] = ratio;
    console.log(`  ${big} / ${small}: ${ratio.toFixed(2)}`);
  }
  // The cost per page of the largest PDF against the smallest document's and the first report's.
  const perPage = (name) => summary.exports[name].perPage;
  const largest = pdfReport(Math.max(...SIZES));
  for (const small of [PDF_ONE, PDF_REPORT]) {
    if (small === largest) continue;
    const ratio = perPage(largest) / perPage(small);
    summary.ratios[`per page ${largest} / ${small}`] = ratio;
    console.log(`  cost per page, ${largest} / ${small}: ${ratio.toFixed(2)}`);
  }
  summaries.push(summary);
}
if (opts.json) writeFileSync(opts.json, JSON.stringify(summaries[0], null, 2));
