// Opening a session's results in the real window: from the click on the
// session in the student's history, a real click through the X server (its
// time is the page's own stamp on the click event), to the results painted
// (the frame after the summary and the event record are in the page), and on
// to the agreement
// with the second observer's session when the build shows agreement. The
// session is one hour of frequency recording with 5,000 marks, paired by its
// code with a second observer's session; the baseline is a ten-minute
// session of ten marks, paired the same way, opened the same way in the same
// window, the two taking turns.
//
//   scripts/with-desktop-session.sh node bench/results_in_window.mjs [--launches 4] [--warm 5]
//   CORVANE_BINARY=build/native/corvane  CORVANE_BASELINE=<older build's corvane>
//
// Each launch of the application opens one of the two sessions first (the
// first open of the process: the results code is loaded then), alternating
// between launches, then opens both in turn `warm` times. With
// CORVANE_BASELINE the two builds take turns launch by launch on the same
// data. Figures per build: first open and warm median per session, the ratio
// one-hour / ten-mark session, and with two builds the ratio after / before.
import { resolve } from 'node:path';
import { parseArgs } from 'node:util';

import { endApp, isolatedHome, newSession, pollPage, startDriver, waitForMainWindow } from '../tests/e2e/webdriver.mjs';
import { xWindow } from '../tests/e2e/xwindow.mjs';
import { QUIET } from './in_window.mjs';

const { values: opts } = parseArgs({
  options: {
    launches: { type: 'string', default: '4' },
    warm: { type: 'string', default: '5' },
  },
});
const LAUNCHES = Number(opts.launches);
const WARM = Number(opts.warm);
const builds = [['after', resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane')]];
if (process.env.CORVANE_BASELINE) builds.unshift(['before', resolve(process.env.CORVANE_BASELINE)]);
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const { home, env } = isolatedHome('corvane-results-bench-');

const STUDENT = 'bench-student';
const READ_LIST_MS = 2000;
const HOUR_ID = 'bench-hour';
const SMALL_ID = 'bench-small';

// The sessions go in through the real commands, as a recording would leave them.
const FILL = `
  const [student, hourId, smallId, done] = arguments;
  const invoke = (name, args) => window.__CORVANE_SHELL__.invoke(name, args);
  const behaviors = ['Off task', 'Calling out', 'Out of seat', 'Touching others', 'Talking back'].map((name) => ({ name }));
  let seed = 12345;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const marks = (count, seconds) => Array.from({ length: count }, (_, k) => ({
    id: 'e' + k, subject: random() < 0.2 ? 'peer' : 'target', behaviorIndex: Math.floor(random() * behaviors.length),
    behaviorName: '', elapsed: Math.floor(random() * seconds), timestamp: '', source: 'keyboard',
  })).sort((a, b) => a.elapsed - b.elapsed);
  const activityLog = Array.from({ length: 12 }, (_, k) => ({
    text: ['Reading', 'Math', 'Transition', 'Science'][k % 4], startElapsed: k * 300, endElapsed: k === 11 ? null : (k + 1) * 300 + 5,
  }));
  const session = (id, code, date, events, seconds) => ({
    id, studentId: student, studentName: 'Avery Quinn', date, method: 'FREQUENCY', context: 'Math block', behaviors,
    frequencyEvents: events, activityLog: seconds > 600 ? activityLog : [], intervalSec: 15, peerEnabled: true, peerEveryN: null,
    observationDuration: seconds, duration: seconds, sessionCode: code, data: [],
  });
  // The second observer missed about one mark in twenty.
  const partner = (events) => events.filter((_, k) => k % 20 !== 7);
  (async () => {
    await invoke('create_student', { id: student, name: 'Avery Quinn', school: 'North Elementary', grade: '3' });
    const hour = marks(5000, 3600);
    const small = marks(10, 600);
    await invoke('create_session', session(hourId, 'CV-bench-hour', '2026-03-05T09:00:00', hour, 3600));
    await invoke('create_session', session(hourId + '-b', 'CV-bench-hour', '2026-03-05T09:00:20', partner(hour), 3600));
    await invoke('create_session', session(smallId, 'CV-bench-small', '2026-03-04T09:00:00', small, 600));
    await invoke('create_session', session(smallId + '-b', 'CV-bench-small', '2026-03-04T09:00:20', partner(small), 600));
    done(null);
  })().catch((e) => done(String(e && e.message ? e.message : e)));`;

// Arms the page for the click on the session's row: the click's own time
// stamp is kept, and from then on every frame is watched until the results
// are in the page; the frame after that is the one that shows them. The
// agreement arrives after the results (it reads the partner); it is timed the
// same way when the build shows it.
const ARM = `
  const [id] = arguments;
  const row = document.querySelector('[data-session-id="' + id + '"] .cv-history-open');
  if (!row) return 'no history row for ' + id;
  window.__opened = null;
  const shown = () => {
    const screen = document.querySelector('.cv-results[data-session-id="' + id + '"]');
    return screen && screen.querySelector('[aria-label="Session summary statistics"]') && screen.querySelector('[aria-label="Event Record"]') ? screen : null;
  };
  row.addEventListener('click', (event) => {
    const start = event.timeStamp;
    const trusted = event.isTrusted;
    let painted = null;
    const finish = (agreement) => (window.__opened = { results: painted, agreement, trusted });
    const watch = () => {
      const screen = shown();
      if (!screen) return requestAnimationFrame(watch);
      if (painted === null) {
        return requestAnimationFrame(() => {
          painted = performance.now() - start;
          requestAnimationFrame(watch);
        });
      }
      if (screen.querySelector('.cv-ioa')) return requestAnimationFrame(() => finish(performance.now() - start));
      if (performance.now() - start > 5000) return finish(null);
      requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  }, { capture: true, once: true });
  return null;`;

const BACK = `
  const done = arguments[0];
  [...document.querySelectorAll('.cv-results button')].find((b) => b.textContent.includes('Back')).click();
  const wait = () => (document.querySelector('.cv-results') || !document.querySelector('[data-session-id] .cv-history-open') ? requestAnimationFrame(wait) : done(true));
  requestAnimationFrame(wait);`;

const median = (xs) => {
  const s = xs.filter((x) => x !== null).sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : null;
};

async function launch(binary) {
  const driver = await startDriver({ driverPath, env });
  const session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
  const x = xWindow({ driver, session: () => session, env });
  return { driver, session, x, window: await x.findWindow() };
}

async function close({ driver, session }) {
  await session.end().catch(() => {});
  driver.stop();
  await new Promise((r) => setTimeout(r, 500));
}

async function openHub(session) {
  await pollPage(session, `return document.querySelector('tr[data-student-id="${STUDENT}"]');`, 'the student in the roster');
  await session.execute(`document.querySelector('tr[data-student-id="${STUDENT}"]').click();`);
  await pollPage(session, `return document.querySelectorAll('[data-session-id] .cv-history-open').length >= 4;`, 'the student history');
  // A practitioner reads the list before choosing a session.
  await new Promise((r) => setTimeout(r, READ_LIST_MS));
}

async function open(app, id) {
  const { session, x } = app;
  await session.executeAsync(QUIET);
  const armed = await session.execute(ARM, id);
  if (armed) throw new Error(armed);
  await x.realClick(app.window, `[data-session-id="${id}"] .cv-history-open`);
  const timing = await pollPage(session, 'return window.__opened', 'the results after the click', 30_000);
  if (!timing.trusted) throw new Error('the click did not come from the X server');
  await session.executeAsync(BACK);
  return timing;
}

const blank = () => ({ [HOUR_ID]: { first: [], warm: [], firstAgreement: [], warmAgreement: [] }, [SMALL_ID]: { first: [], warm: [], firstAgreement: [], warmAgreement: [] } });
const figures = Object.fromEntries(builds.map(([name]) => [name, blank()]));
const show = (v) => (v === null ? '—' : `${v.toFixed(0)} ms`);

async function measure(name, binary, l) {
  const order = l % 2 ? [SMALL_ID, HOUR_ID] : [HOUR_ID, SMALL_ID];
  const f = figures[name];
  const app = await launch(binary);
  try {
    await openHub(app.session);
    const first = await open(app, order[0]);
    f[order[0]].first.push(first.results);
    f[order[0]].firstAgreement.push(first.agreement);
    for (let w = 0; w < WARM; w++) {
      for (const id of w % 2 ? [...order].reverse() : order) {
        const t = await open(app, id);
        f[id].warm.push(t.results);
        f[id].warmAgreement.push(t.agreement);
      }
    }
    console.log(`launch ${l + 1} ${name}: first open ${order[0] === HOUR_ID ? 'one hour' : 'ten marks'} ${show(first.results)} (agreement ${show(first.agreement)})`);
  } finally {
    await close(app);
  }
}

try {
  {
    const app = await launch(builds.at(-1)[1]);
    try {
      const failed = await app.session.executeAsync(FILL, STUDENT, HOUR_ID, SMALL_ID);
      if (failed) throw new Error(failed);
    } finally {
      await close(app);
    }
  }
  for (let l = 0; l < LAUNCHES; l++) {
    // Each build opens each session first equally often; the builds alternate who goes first.
    const round = Math.floor(l / 2) % 2 ? [...builds].reverse() : builds;
    for (const [name, binary] of round) await measure(name, binary, l);
  }
  const summary = {};
  for (const [name] of builds) {
    const per = {};
    for (const [id, label] of [[HOUR_ID, 'oneHour'], [SMALL_ID, 'tenMarks']]) {
      const f = figures[name][id];
      per[label] = { firstMs: median(f.first), warmMs: median(f.warm), firstAgreementMs: median(f.firstAgreement), warmAgreementMs: median(f.warmAgreement) };
    }
    const ratio = (k) => (per.oneHour[k] !== null && per.tenMarks[k] ? Number((per.oneHour[k] / per.tenMarks[k]).toFixed(2)) : null);
    per.oneHourOverTenMarks = { first: ratio('firstMs'), warm: ratio('warmMs'), warmAgreement: ratio('warmAgreementMs') };
    summary[name] = per;
  }
  if (summary.before) {
    const ratio = (label, k) => (summary.after[label][k] !== null && summary.before[label][k] ? Number((summary.after[label][k] / summary.before[label][k]).toFixed(2)) : null);
    summary.afterOverBefore = Object.fromEntries(['oneHour', 'tenMarks'].map((label) => [label, { first: ratio(label, 'firstMs'), warm: ratio(label, 'warmMs'), warmAgreement: ratio(label, 'warmAgreementMs') }]));
  }
  console.log(JSON.stringify({ launches: LAUNCHES, warmPerLaunch: WARM, ...summary, targetMs: 300 }));
} finally {
  await endApp({ home });
}
