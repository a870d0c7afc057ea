// The printable teacher form in the real window under Xvfb, as the user waits
// for it:
//  - the live preview after a change of the form that shows on both preview
//    pages (the teacher's name), from the change until both pages are drawn
//    again: the first change after the screen opened, and warm;
//  - the live preview after a change that shows on the log page only (another
//    response list chosen, so another column highlighted), until the log
//    page is drawn again (warm);
//  - the 8-row form's PDF from the press of "Export PDF" until its bytes are
//    in hand (just before the save panel opens), first (pressed 3 s after
//    the reopened form's preview is drawn) and warm; the panel is then
//    cancelled.
// The preview figures include whatever the build waits before it starts.
// The load average is printed before and after the run.
//
//   scripts/with-desktop-session.sh node bench/teacher_form_in_window.mjs [--launches 4] [--warm 5]
//   CORVANE_BINARY=build/native/corvane  CORVANE_BASELINE=<older build's corvane>
//
// Each launch opens the form on a fresh home and takes every figure once
// first and `warm` times warm. With CORVANE_BASELINE the two builds take turns
// launch by launch (the order swapped every launch), and the figures are
// given per build with the ratio after / before.
import { resolve } from 'node:path';
import { parseArgs } from 'node:util';

import { navigate, windowNamed, xdotool } from '../tests/e2e/recording.mjs';
import { isolatedHome, newSession, pollPage, removeTestHome, startDriver, waitForMainWindow } from '../tests/e2e/webdriver.mjs';
import { alternateBuilds, openTeacherForm } from './in_window.mjs';

const { values: opts } = parseArgs({
  options: {
    launches: { type: 'string', default: String(process.env.CORVANE_BENCH_ROUNDS ? 1 : 4) },
    warm: { type: 'string', default: process.env.CORVANE_BENCH_ROUNDS ?? '5' },
  },
});
const LAUNCHES = Number(opts.launches);
const WARM = Number(opts.warm);
const builds = [['after', resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane')]];
if (process.env.CORVANE_BASELINE) builds.unshift(['before', resolve(process.env.CORVANE_BASELINE)]);
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const SEED = `
  const [done] = arguments;
  const storage = window.__corvaneStorage;
  (async () => {
    const studentId = await storage.students.save({ name: 'Jordan Avery', teacher: 'Ms. Rivera', grade: '3', school: 'Lincoln Elementary' });
    await storage.set('library:custom:' + studentId, [
      { id: 'def-1', name: 'Calling out', definition: 'Speaks without being called on, loud enough to be heard across the room.' },
      { id: 'def-2', name: 'Out of seat', definition: 'Leaves the assigned seat without permission.' },
    ]);
    await storage.set('caseBehaviors:' + studentId, [{ definitionId: 'def-1' }, { definitionId: 'def-2' }]);
    await storage.realAdapter.set('settings:teacherLogUnlocked', true);
    return studentId;
  })().then((id) => done(id), (e) => done('failed: ' + e));`;

// Makes a change and times it until the watched preview pages (canvas indexes; the log page is first) are drawn again.
const PREVIEW_AFTER = `
  const [change, argument, watched, done] = arguments;
  const canvases = () => [...document.querySelectorAll('canvas.cv-pdf-page')];
  const before = canvases().map((c) => Number(c.dataset.drawn));
  const start = performance.now();
  if (change === 'teacher') {
    const input = document.querySelector('input[placeholder="Teacher name"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, argument);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  } else {
    document.querySelector('[role=tab][data-list="' + argument + '"]').click();
  }
  const check = () => {
    const now = canvases();
    if (now.length === 2 && watched.every((i) => Number(now[i].dataset.drawn) > (before[i] ?? 0))) done(performance.now() - start);
    else if (performance.now() - start > 30000) done('failed: the preview was not drawn again');
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);`;

// How long the user looks at the opened form before the first export, the same for every build.
const LOOK_MS = 3000;
const BOTH_PAGES = [0, 1];
const LOG_PAGE = [0];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** One launch of `binary`: every figure once first and WARM times warm. */
async function launch(binary) {
  const { home, env } = isolatedHome('corvane-bench-teacher-form-');
  const driver = await startDriver({ driverPath, env });
  let session;
  try {
    session = await newSession(driver, { binary, args: ['--automation'] });
    await waitForMainWindow(session);
    await session.setScriptTimeout(120_000);
    const poll = (script, what, ms = 60_000) => pollPage(session, script, what, ms);
    const studentId = await session.executeAsync(SEED);
    if (String(studentId).startsWith('failed')) throw new Error(studentId);
    await session.execute('location.reload()');
    await waitForMainWindow(session);
    await poll(`return document.querySelector('main[data-screen=picker]') !== null`, 'the roster');

    const openForm = async () => {
      await openTeacherForm(session, navigate, poll, studentId);
      await poll(`return document.querySelector('input[placeholder="Teacher name"]')?.value === 'Ms. Rivera' && document.querySelectorAll('.cv-tf-targets input:checked').length === 2`, 'the form loaded');
    };
    const settled = () => poll(`return document.querySelector('.cv-tf-previews')?.dataset.status === 'ready'`, 'the preview to settle');
    const timed = async (change, argument, watched) => {
      const ms = await session.executeAsync(PREVIEW_AFTER, change, argument, watched);
      if (typeof ms !== 'number') throw new Error(ms);
      await settled();
      return ms;
    };

    // The first preview: the screen has just opened, nothing of the PDF libraries is loaded yet.
    await openForm();
    const first = await timed('teacher', 'Mr. Okafor', BOTH_PAGES);
    const warm = [];
    const column = [];
    for (let i = 0; i < WARM; i++) {
      warm.push(await timed('teacher', `Teacher ${i}`, BOTH_PAGES));
      column.push(await timed('list', i % 2 === 0 ? 'antecedents' : 'setting', LOG_PAGE));
    }
    // Where the last preview's time went: drawn from the layout (laid out on its thread, painted), or
    // in a build that shows the PDF: the document made (PDF renderer), opened (PDF.js), drawn.
    const steps = await session.execute(`const last = (n) => performance.getEntriesByName(n).at(-1)?.startTime;
      const [ds, db, dd] = ['drawn-preview-build-start', 'drawn-preview-built', 'drawn-preview-drawn'].map(last);
      if (ds !== undefined) {
        // The thread's own time per part, over the launch's changes.
        const median = (n) => { const v = performance.getEntriesByName(n).map((e) => e.duration).sort((a, b) => a - b); return v[Math.floor(v.length / 2)]; };
        return { laidOut: db - ds, painted: dd - db, referenceThread: median('teacher-form-drawing-layout:reference'), logThread: median('teacher-form-drawing-layout:log') };
      }
      const [s, b, o, d] = ['pdf-preview-build-start', 'pdf-preview-built', 'pdf-preview-opened', 'pdf-preview-drawn'].map(last);
      return { rendered: b - s, opened: o - b, drawn: d - o };`);

    // Export: the press of "Export PDF" until the PDF's bytes, read from the page's marks.
    const exportOnce = async () => {
      await session.execute(`performance.clearMarks(); document.querySelector('.cv-tf-footer .cv-primary').click();`);
      const panel = await windowNamed('Save', 60_000);
      const [ms, layout] = await session.execute(
        `const [s] = performance.getEntriesByName('teacher-form-export-start'); const [b] = performance.getEntriesByName('teacher-form-pdf-bytes');
         return [s && b ? b.startTime - s.startTime : null, performance.getEntriesByName('teacher-form-export-layout').at(-1)?.duration ?? null];`,
      );
      if (layout !== null) console.error(`  export: ${ms?.toFixed(0)} ms, of which laid out on the thread ${layout.toFixed(0)} ms`);
      xdotool('windowfocus', '--sync', panel);
      xdotool('key', '--clearmodifiers', 'Escape');
      await poll(`return !document.querySelector('.cv-tf-footer .cv-primary').disabled`, 'the export to end after the panel was cancelled');
      await sleep(300);
      if (typeof ms !== 'number') throw new Error('the export left no marks');
      return ms;
    };
    // A fresh screen for the first export: the renderer is loaded, the document's first layout of the 8 rows is not.
    await navigate(session, 'finishPrintableTeacherForm');
    await openForm();
    await settled();
    // The user looks at the form before pressing "Export PDF".
    await sleep(LOOK_MS);
    const firstExport = await exportOnce();
    const warmExport = [];
    for (let i = 0; i < WARM; i++) warmExport.push(await exportOnce());
    return { first, warm, column, steps, firstExport, warmExport };
  } finally {
    await session?.end().catch(() => {});
    driver.stop();
    removeTestHome(home);
  }
}

const { loadavg } = await import('node:os');
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
console.log(`load average before: ${load()}`);
const results = await alternateBuilds(builds, LAUNCHES, launch, (figures, name, l) =>
  console.error(`[launch ${l + 1}/${LAUNCHES} ${name}] first ${figures.first.toFixed(0)} ms, warm ${median(figures.warm).toFixed(0)} ms, log page only ${median(figures.column).toFixed(0)} ms, export first ${figures.firstExport.toFixed(0)} ms, warm ${median(figures.warmExport).toFixed(0)} ms`),
);

const fmt = (ms) => `${ms.toFixed(0)} ms`;
const summary = {};
for (const [name] of builds) {
  const runs = results[name];
  const figures = {
    'preview, first change': median(runs.map((r) => r.first)),
    'preview, warm change on both pages': median(runs.flatMap((r) => r.warm)),
    'preview, warm change on the log page only': median(runs.flatMap((r) => r.column)),
    'export, first': median(runs.map((r) => r.firstExport)),
    'export, warm': median(runs.flatMap((r) => r.warmExport)),
  };
  summary[name] = figures;
  const steps = runs.at(-1).steps;
  console.log(`${name} (${runs.length} launches × ${WARM} warm):`);
  for (const [what, ms] of Object.entries(figures)) console.log(`  ${what}: ${fmt(ms)}`);
  if (steps.laidOut !== undefined) {
    console.log(`  last preview: laid out and listed on its thread ${fmt(steps.laidOut)}, painted ${fmt(steps.painted)}`);
    console.log(`  on the threads (median of the last launch): reference sheet ${fmt(steps.referenceThread)}, log page ${fmt(steps.logThread)}`);
  }
  else console.log(`  last preview: PDF made ${fmt(steps.rendered)}, opened in PDF.js ${fmt(steps.opened)}, drawn ${fmt(steps.drawn)}`);
}
if (summary.before) {
  console.log('after / before:');
  for (const what of Object.keys(summary.after)) console.log(`  ${what}: ${(summary.after[what] / summary.before[what]).toFixed(2)}`);
}
console.log(`load average after: ${load()}`);
