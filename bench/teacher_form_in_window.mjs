// The printable teacher form in the real window under Xvfb, as the user waits
// for it:
//  - the live preview: from a change of the form (the teacher's name typed)
//    until both preview pages are drawn again, the first time the screen opens
//    (PDF renderer, viewer and worker still loading) and warm; the figures
//    include the 250 ms the preview waits for typing to pause;
//  - the 8-row form's PDF from the press of "Export PDF" until its bytes are
//    in hand (just before the save panel opens), first and warm; the panel is
//    then cancelled.
//
//   node bench/teacher_form_in_window.mjs   (inside
//   scripts/with-desktop-session.sh; CORVANE_BENCH_ROUNDS, default 5)
import { resolve } from 'node:path';

import { navigate, windowNamed, xdotool } from '../tests/e2e/recording.mjs';
import { isolatedHome, newSession, pollPage, removeTestHome, startDriver, waitForMainWindow } from '../tests/e2e/webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const rounds = Number(process.env.CORVANE_BENCH_ROUNDS ?? 5);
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

// Times a change of the teacher's name until both preview pages are drawn again.
const PREVIEW_AFTER_CHANGE = `
  const [name, done] = arguments;
  const canvases = () => [...document.querySelectorAll('canvas.cv-pdf-page')];
  const before = canvases().map((c) => Number(c.dataset.drawn));
  const input = document.querySelector('input[placeholder="Teacher name"]');
  const start = performance.now();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, name);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  const check = () => {
    const now = canvases();
    if (now.length === 2 && now.every((c, i) => Number(c.dataset.drawn) > (before[i] ?? 0))) done(performance.now() - start);
    else if (performance.now() - start > 30000) done('failed: the preview was not drawn again');
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (ms) => `${ms.toFixed(0)} ms`;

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
    await navigate(session, 'selectStudent', { id: studentId, name: 'Jordan Avery' });
    await poll(`return document.querySelector('main[data-screen=hub]') !== null`, 'the hub');
    await navigate(session, 'startPrintableTeacherForm', { returnTo: 'fba' });
    await poll(`return document.querySelector('input[placeholder="Teacher name"]')?.value === 'Ms. Rivera' && document.querySelectorAll('.cv-tf-targets input:checked').length === 2`, 'the form loaded');
  };

  // The first preview: the screen has just opened, nothing of the PDF libraries is loaded yet.
  await openForm();
  const firstPreview = await session.executeAsync(PREVIEW_AFTER_CHANGE, 'Mr. Okafor');
  if (typeof firstPreview !== 'number') throw new Error(firstPreview);
  const warmPreview = [];
  for (let i = 0; i < rounds; i++) {
    const ms = await session.executeAsync(PREVIEW_AFTER_CHANGE, `Teacher ${i}`);
    if (typeof ms !== 'number') throw new Error(ms);
    warmPreview.push(ms);
  }

  // Where the last warm preview's time went: the document made (PDF renderer), opened (PDF.js), drawn.
  const steps = await session.execute(`const last = (n) => performance.getEntriesByName(n).at(-1)?.startTime;
    const [s, b, o, d] = ['pdf-preview-build-start', 'pdf-preview-built', 'pdf-preview-opened', 'pdf-preview-drawn'].map(last);
    return { rendered: b - s, opened: o - b, drawn: d - o };`);

  // Export: the press of "Export PDF" until the PDF's bytes, read from the page's marks.
  const exportOnce = async () => {
    await session.execute(`performance.clearMarks(); document.querySelector('.cv-tf-footer .cv-primary').click();`);
    const panel = await windowNamed('Save', 60_000);
    const ms = await session.execute(
      `const [s] = performance.getEntriesByName('teacher-form-export-start'); const [b] = performance.getEntriesByName('teacher-form-pdf-bytes'); return s && b ? b.startTime - s.startTime : null;`,
    );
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
  const firstExport = await exportOnce();
  const warmExport = [];
  for (let i = 0; i < rounds; i++) warmExport.push(await exportOnce());

  console.log(`Live preview after a change (250 ms debounce included): first ${fmt(firstPreview)}; warm median ${fmt(median(warmPreview))} (min ${fmt(Math.min(...warmPreview))}, max ${fmt(Math.max(...warmPreview))}, ${rounds} rounds)`);
  console.log(`  of the last: PDF rendered ${fmt(steps.rendered)}, opened in PDF.js ${fmt(steps.opened)}, both pages drawn ${fmt(steps.drawn)}`);
  console.log(`8-row teacher form PDF, Export PDF to bytes: first ${fmt(firstExport)}; warm median ${fmt(median(warmExport))} (min ${fmt(Math.min(...warmExport))}, max ${fmt(Math.max(...warmExport))}, ${rounds} rounds)`);
} finally {
  await session?.end().catch(() => {});
  driver.stop();
  removeTestHome(home);
}
