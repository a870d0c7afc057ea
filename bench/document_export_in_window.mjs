// An evaluation report in the real window under Xvfb, as the user waits for
// it: a student with nine observations whose report (appendices included)
// runs to about 20 pages (--observations 18: about 40), exported from the
// export workspace as a PDF and as a Word document, timed from the choice in
// the Export menu until the file's bytes are in hand (just before the save
// panel opens; the panel is then cancelled). The baseline, in the same
// window, is the same export of a one-observation document without its
// appendix (the student's first observation only). The preview's last build
// before each export is timed too, with the cost per page of both.
//
//   scripts/with-desktop-session.sh node bench/document_export_in_window.mjs [--launches 2] [--warm 3] [--observations 9]
//   CORVANE_BINARY=build/native/corvane, or --binary A --binary B to compare builds in one run
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { parseArgs } from 'node:util';

import { navigate, windowNamed, xdotool } from '../tests/e2e/recording.mjs';
import { isolatedHome, newSession, pollPage, removeTestHome, screenshotAfterPaint, startDriver, waitForMainWindow } from '../tests/e2e/webdriver.mjs';
import { xWindow } from '../tests/e2e/xwindow.mjs';

const { values: opts } = parseArgs({
  options: {
    launches: { type: 'string', default: String(process.env.CORVANE_BENCH_ROUNDS ? 1 : 2) },
    warm: { type: 'string', default: process.env.CORVANE_BENCH_ROUNDS ?? '3' },
    binary: { type: 'string', multiple: true },
    observations: { type: 'string', default: '9' },
  },
});
const OBSERVATIONS = Number(opts.observations);
// Two counted observations for each interval one, as in the nine of the default report.
const COUNTED = Math.round((OBSERVATIONS * 2) / 3);
const LAUNCHES = Number(opts.launches);
const WARM = Number(opts.warm);
const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Six frequency sessions (40 to 50 marks each, with a peer) and three partial-interval sessions of 90 intervals
// (for other counts, two frequency sessions for each partial-interval one).
const SEED = `async (storage) => {
  const studentId = await storage.students.save({ name: 'Jordan Avery', teacher: 'Ms. Rivera', grade: '3', school: 'Lincoln Elementary' });
  await storage.set('library:custom:' + studentId, [
    { id: 'def-1', name: 'Calling out', definition: 'Speaks without being called on, loud enough to be heard across the room.' },
    { id: 'def-2', name: 'Off task', definition: 'Eyes or hands away from the assigned task for three seconds or more.' },
  ]);
  const settings = ['Math block', 'Reading group', 'Science lab', 'Recess line'];
  const marks = (n, subject, seconds) => Array.from({ length: n }, (_, k) => ({ id: subject + k, subject, behaviorIndex: 0, behaviorName: 'Calling out', elapsed: Math.floor(((k + 0.5) * seconds) / n) }));
  for (let i = 0; i < ${COUNTED}; i++) {
    await storage.sessions.save({
      studentId, studentName: 'Jordan Avery', date: new Date(Date.UTC(2026, 1, 2 + i * 3, 14, 5)).toISOString(), method: 'FREQUENCY',
      behaviors: [{ name: 'Calling out' }], duration: 1200, observationDuration: 1200, data: [], pauses: [], peerEnabled: true, peerEveryN: 1, intervalSec: 15,
      frequencyEvents: [...marks(40 + i * 2, 'target', 1200), ...marks(12, 'peer', 1200)].sort((a, b) => a.elapsed - b.elapsed),
      context: settings[i % 4], teacher: 'Ms. Rivera', sessionNotes: 'Observed from the back of the room; the class was working in pairs.',
    });
  }
  for (let i = 0; i < ${OBSERVATIONS - COUNTED}; i++) {
    await storage.sessions.save({
      studentId, studentName: 'Jordan Avery', date: new Date(Date.UTC(2026, 2, 2 + i * 4, 15, 0)).toISOString(), method: 'PARTIAL_INTERVAL',
      behaviors: [{ name: 'Off task' }], intervalSec: 20, intervalCount: 90, duration: 1800, observationDuration: 1800,
      data: Array.from({ length: 90 }, (_, k) => [(k * 7 + i) % 3 === 0]), peerData: null, pauses: [], peerEnabled: false, peerEveryN: 1,
      context: settings[(i + 1) % 4], teacher: 'Ms. Rivera',
    });
  }
  return studentId;
}`;

const PDF_REPORT = `PDF, ${OBSERVATIONS}-observation report`;
const WORD_REPORT = `Word, ${OBSERVATIONS}-observation report`;
const PDF_ONE = 'PDF, one observation (baseline)';
const WORD_ONE = 'Word, one observation (baseline)';

async function launch(binary) {
  const { home, env: homeEnv } = isolatedHome('corvane-bench-document-export-');
  const env = { ...homeEnv, GDK_BACKEND: 'x11' };
  const driver = await startDriver({ driverPath, env });
  let session;
  try {
    session = await newSession(driver, { binary, args: ['--automation'] });
    await waitForMainWindow(session);
    await session.setScriptTimeout(120_000);
    const x = xWindow({ env, current: () => ({ driver, session }) });
    const poll = (script, what, ms = 90_000) => pollPage(session, script, what, ms);
    const seeded = await x.inPage(SEED);
    if (seeded.failed) throw new Error(seeded.failed);
    const studentId = seeded.value;
    await session.execute('location.reload()');
    await waitForMainWindow(session);
    await poll(`return document.querySelector('main[data-screen=picker]') !== null`, 'the roster');
    const windowId = await x.findWindow();
    await navigate(session, 'selectStudent', { id: studentId, name: 'Jordan Avery' });
    await poll(`return document.querySelector('main[data-screen=hub]') !== null`, 'the hub');
    await poll(`return [...document.querySelectorAll('button.cv-nav-button')].some((b) => b.textContent === 'Sessions')`, 'the hub navigation');
    await x.realClick(windowId, 'button.cv-nav-button', 'Sessions');
    await poll(`return document.querySelectorAll('.cv-history [data-session-id]').length === ${OBSERVATIONS}`, 'the observations');

    const ready = () =>
      poll(
        `const ws = document.querySelector('.cv-ws'); const pages = [...document.querySelectorAll('.cv-ws canvas.cv-pdf-page')];
         return ws?.dataset.preview === 'ready' && pages.length > 0 && pages.every((c) => c.dataset.drawn !== '0');`,
        'the preview drawn',
        600_000,
      );
    const openWorkspace = async () => {
      await x.realClick(windowId, '.cv-history-toolbar button', 'Export ▾');
      await poll(`return [...document.querySelectorAll('[role=menuitem]')].some((m) => m.textContent === 'Document…')`, 'the menu');
      await x.realClick(windowId, '[role=menuitem]', 'Document…');
      await ready();
      return session.execute(`return document.querySelector('.cv-dp-count')?.textContent`);
    };
    const exportOnce = async (item, shrink) => {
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
      await x.realClick(windowId, '[role=menuitem]', label);
      const panel = await windowNamed('Save', 600_000);
      const [total, render, reused] = await session.execute(
        `const at = (n) => performance.getEntriesByName(n).at(-1)?.startTime;
         const [c, s, b, r] = ['document-export-chosen', 'document-export-start', 'document-export-bytes', 'document-export-reused'].map(at);
         return [c !== undefined && b !== undefined ? b - c : null, s !== undefined && b !== undefined ? b - s : null, r !== undefined];`,
      );
      xdotool('windowfocus', '--sync', panel);
      xdotool('key', '--clearmodifiers', 'Escape');
      await sleep(800);
      if (typeof total !== 'number') throw new Error('the export left no marks');
      return { total, render, reused, preview, pages: shrink ? shown : pages };
    };
    // Interleaved: each round exports every kind once, so that a change of
    // load during the run weighs on all figures alike.
    const kinds = [
      [PDF_REPORT, 'PDF', false],
      [WORD_REPORT, 'Word document', false],
      [PDF_ONE, 'PDF', true],
      [WORD_ONE, 'Word document', true],
    ];
    const runs = Object.fromEntries(kinds.map(([name]) => [name, []]));
    for (let i = 0; i <= WARM; i++) for (const [name, item, shrink] of kinds) runs[name].push(await exportOnce(item, shrink));
    const figures = {};
    for (const [name] of kinds) {
      const r = runs[name];
      const warm = r.slice(1);
      figures[name] = {
        first: r[0].total,
        warm: median(warm.map((x) => x.total)),
        render: median(warm.map((x) => x.render)),
        preview: median(warm.map((x) => x.preview ?? NaN)),
        reused: warm.filter((x) => x.reused).length + '/' + warm.length,
        pages: r[0].pages,
      };
      const f = figures[name];
      console.error(`  ${name} (${r[0].pages}): first ${r[0].total.toFixed(0)} ms, warm ${f.warm.toFixed(0)} ms (rendering ${f.render.toFixed(0)} ms; preview's file reused ${f.reused}; preview build ${f.preview.toFixed(0)} ms)`);
    }
    return figures;
  } finally {
    await session?.end().catch(() => {});
    driver.stop();
    removeTestHome(home);
  }
}

// One or more builds side by side (CORVANE_BINARY, or --binary given several
// times): their launches alternate, so that every build meets the same load.
const binaries = opts.binary?.length ? opts.binary.map((b) => resolve(b)) : [binary];
const all = new Map(binaries.map((b) => [b, []]));
for (let l = 0; l < LAUNCHES; l++) for (const b of binaries) all.get(b).push(await launch(b));
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
for (const [b, figs] of all) {
  console.log(`Document export in the window, ${b} (${LAUNCHES} launches × ${WARM} warm, load ${load()}), from the Export menu's choice to the file's bytes:`);
  for (const name of Object.keys(figs[0])) {
    const first = median(figs.map((f) => f[name].first));
    const warm = median(figs.map((f) => f[name].warm));
    const preview = median(figs.map((f) => f[name].preview));
    const pages = Number.parseInt(figs[0][name].pages, 10);
    const perPage = (ms) => (pages > 0 ? `, ${(ms / pages).toFixed(0)} ms a page` : '');
    console.log(
      `  ${name} [${figs[0][name].pages}]: first ${first.toFixed(0)} ms, warm ${warm.toFixed(0)} ms${perPage(warm)}; the preview's build before it ${preview.toFixed(0)} ms${perPage(preview)}; preview's file reused ${figs.map((f) => f[name].reused).join(' ')}`,
    );
  }
  for (const [big, small] of [
    [PDF_REPORT, PDF_ONE],
    [WORD_REPORT, WORD_ONE],
    [PDF_REPORT, WORD_REPORT],
  ]) {
    const ratio = median(figs.map((f) => f[big].warm)) / median(figs.map((f) => f[small].warm));
    console.log(`  ${big} / ${small}: ${ratio.toFixed(2)}`);
  }
}
