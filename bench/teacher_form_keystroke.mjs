// The teacher form's live preview as the practitioner types: a real key
// pressed through the X server in the "Teacher" field (timed from the moment
// the page has it), to the frame that shows both preview pages
// drawn again with the new name (the teacher's name prints on the reference
// sheet and on the log page). The baseline is the same keystroke's echo: the
// frame that shows the typed letter in the field itself, taken from the same
// key in the same window, so that what the X server, WebKit and the page's
// input handling cost is in both figures alike.
//
//   scripts/with-desktop-session.sh node bench/teacher_form_keystroke.mjs [--launches 3] [--keys 8]
//   CORVANE_BINARY=build/native/corvane  CORVANE_BASELINE=<older build's corvane>
//
// Each launch opens the form on a fresh home, clicks into the field and then
// presses `keys` keys, a letter and a Backspace in turn, each once the page
// has drawn ten quiet frames after the last preview; the first key after the
// form opened is reported apart (the renderer's code is cold then). With
// CORVANE_BASELINE the two builds take turns launch by launch (the order
// swapped every launch) and the figures come per build with after / before.
import { resolve } from 'node:path';
import { parseArgs } from 'node:util';

import { navigate } from '../tests/e2e/recording.mjs';
import { isolatedHome, pollPage, removeTestHome } from '../tests/e2e/webdriver.mjs';
import { startSeeded, STUDENT_WITH_TARGETS, xWindow } from '../tests/e2e/xwindow.mjs';
import { alternateBuilds, openTeacherForm, QUIET } from './in_window.mjs';

const { values: opts } = parseArgs({
  options: {
    launches: { type: 'string', default: '3' },
    keys: { type: 'string', default: '8' },
  },
});
const LAUNCHES = Number(opts.launches);
const KEYS = Number(opts.keys);
const builds = [['after', resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane')]];
if (process.env.CORVANE_BASELINE) builds.unshift(['before', resolve(process.env.CORVANE_BASELINE)]);
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

// The seeded student, with the teacher-log screens switched on.
const SEED = `async (storage, name, teacher) => {
  const seeded = await (${STUDENT_WITH_TARGETS})(storage, name, teacher);
  await storage.realAdapter.set('settings:teacherLogUnlocked', true);
  return seeded;
}`;
const FIELD = 'input[placeholder="Teacher name"]';

// Arms the page for the next key in the field: the key event's own stamp is
// kept; the echo is the frame after the field's value changed, the preview
// the frame after both pages were drawn again after the key.
const ARM = `
  const field = document.querySelector('${FIELD}');
  const canvases = () => [...document.querySelectorAll('canvas.cv-pdf-page')];
  const before = canvases().map((c) => Number(c.dataset.drawn));
  window.__typed = null;
  const result = { trusted: false, echo: null, preview: null };
  let start = null;
  // The frame after the one in which a change is in the page is the one that shows it.
  const shown = (then) => requestAnimationFrame(() => requestAnimationFrame(() => then(performance.now() - start)));
  // Timed from the moment the page has the key: WebKitGTK stamps key events
  // with the X server's own clock, which can run ahead of the page's.
  window.addEventListener('keydown', (event) => {
    start = performance.now();
    result.trusted = event.isTrusted;
    const drawn = () => {
      const now = canvases();
      if (now.length === before.length && now.every((c, i) => Number(c.dataset.drawn) > before[i])) {
        shown((ms) => { result.preview = ms; if (result.echo !== null) window.__typed = result; });
      } else if (performance.now() - start > 30000) {
        window.__typed = { ...result, preview: 'not drawn again' };
      } else {
        setTimeout(drawn, 1);
      }
    };
    drawn();
  }, { capture: true, once: true });
  field.addEventListener('input', () => shown((ms) => { result.echo = ms; if (result.preview !== null) window.__typed = result; }), { once: true });
  return before.length;`;

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function launch(binary) {
  const { home, env } = isolatedHome('corvane-bench-teacher-keys-');
  const { driver, session, seeded } = await startSeeded({ driverPath, binary, env, seed: SEED, args: ['Jordan Avery', 'Ms. Rivera'] });
  try {
    const x = xWindow({ env, current: () => ({ driver, session }) });
    const poll = (script, what, ms = 60_000) => pollPage(session, script, what, ms);
    await poll(`return document.querySelector('main[data-screen=picker]') !== null`, 'the roster');
    await openTeacherForm(session, navigate, poll, seeded.studentId);
    const ready = () => poll(`return document.querySelector('.cv-tf-previews')?.dataset.status === 'ready' && document.querySelectorAll('canvas.cv-pdf-page').length === 2 && [...document.querySelectorAll('canvas.cv-pdf-page')].every((c) => Number(c.dataset.drawn) > 0)`, 'the preview drawn');
    await poll(`return document.querySelector('${FIELD}')?.value === 'Ms. Rivera'`, 'the form loaded');
    await ready();
    const windowId = await x.findWindow();
    await x.realClick(windowId, FIELD);
    await poll(`return document.activeElement === document.querySelector('${FIELD}')`, 'the field focused');
    await x.xdo('key', '--clearmodifiers', 'End');

    const keys = [];
    for (let k = 0; k < KEYS; k++) {
      await session.executeAsync(QUIET);
      const pages = await session.execute(ARM);
      if (pages !== 2) throw new Error(`expected two preview pages, found ${pages}`);
      await x.xdo('key', '--clearmodifiers', k % 2 === 0 ? 'x' : 'BackSpace');
      const typed = await poll('return window.__typed', 'the preview after the key', 40_000);
      if (!typed.trusted) throw new Error('the key did not come from the X server');
      if (typeof typed.preview !== 'number') throw new Error(`the preview was ${typed.preview}`);
      keys.push(typed);
      await ready();
    }
    const expected = KEYS % 2 ? 'Ms. Riverax' : 'Ms. Rivera';
    const value = await session.execute(`return document.querySelector('${FIELD}').value`);
    if (value !== expected) throw new Error(`the field reads ${JSON.stringify(value)}, not ${JSON.stringify(expected)}: a key was lost`);
    // Where the last preview's time went, from the page's marks.
    const steps = await session.execute(`const last = (n) => performance.getEntriesByName(n).at(-1)?.startTime;
      const [s, b, o, d] = ['pdf-preview-build-start', 'pdf-preview-built', 'pdf-preview-opened', 'pdf-preview-drawn'].map(last);
      const layout = performance.getEntriesByName('teacher-form-preview-layout').at(-1)?.duration ?? null;
      return { made: b - s, layout, opened: o - b, drawn: d - o };`);
    return { first: keys[0], warm: keys.slice(1), steps };
  } finally {
    await session.end().catch(() => {});
    driver.stop();
    removeTestHome(home);
  }
}

const results = await alternateBuilds(builds, LAUNCHES, launch, (r, name, l) =>
  console.error(
    `[launch ${l + 1}/${LAUNCHES} ${name}] first key: preview ${r.first.preview.toFixed(0)} ms (echo ${r.first.echo.toFixed(0)} ms); warm: preview ${median(r.warm.map((k) => k.preview)).toFixed(0)} ms, echo ${median(r.warm.map((k) => k.echo)).toFixed(0)} ms`,
  ),
);

const fmt = (ms) => `${ms.toFixed(0)} ms`;
const summary = {};
for (const [name] of builds) {
  const runs = results[name];
  const warm = runs.flatMap((r) => r.warm);
  const figures = {
    firstPreview: median(runs.map((r) => r.first.preview)),
    firstEcho: median(runs.map((r) => r.first.echo)),
    warmPreview: median(warm.map((k) => k.preview)),
    warmEcho: median(warm.map((k) => k.echo)),
  };
  summary[name] = figures;
  const steps = runs.at(-1).steps;
  console.log(`${name} (${runs.length} launches, ${warm.length} warm keys):`);
  console.log(`  key to preview, first: ${fmt(figures.firstPreview)} (echo ${fmt(figures.firstEcho)}, ${(figures.firstPreview / figures.firstEcho).toFixed(1)}x)`);
  console.log(`  key to preview, warm: ${fmt(figures.warmPreview)} (echo ${fmt(figures.warmEcho)}, ${(figures.warmPreview / figures.warmEcho).toFixed(1)}x)`);
  console.log(`  last preview: made ${fmt(steps.made)} (laid out on its thread ${steps.layout === null ? '—' : fmt(steps.layout)}), opened ${fmt(steps.opened)}, drawn ${fmt(steps.drawn)}`);
}
if (summary.before) {
  console.log('after / before:');
  for (const what of ['firstPreview', 'warmPreview', 'warmEcho']) console.log(`  ${what}: ${(summary.after[what] / summary.before[what]).toFixed(2)}`);
}
console.log(`load average at the end: ${(await import('node:fs')).readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
