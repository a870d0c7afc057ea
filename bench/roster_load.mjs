// The roster with a full caseload in the real window: from navigation to the
// whole list painted with every student's session count, the page's memory
// after loading it, and scrolling the long list frame by frame. The data goes
// in through the real commands; two builds (before and after a change) take
// turns on the same data so that drift of the machine hits both.
//
//   scripts/with-desktop-session.sh node bench/roster_load.mjs \
//     [--students 200] [--sessions 100] [--rounds 3] [--warm 3] [--scroll] [--shot roster.png]
//   CORVANE_BINARY=build/native/corvane  CORVANE_BASELINE=<older build's corvane>
//   (under the Xvfb the session script starts, WebKit draws with its CPU
//   rasteriser; WEBKIT_SKIA_ENABLE_CPU_RENDERING=0 measures its OpenGL path)
//
// Without CORVANE_BASELINE only the one build is measured. Figures per build:
//   first   the page the program opens with, from its navigation start (cold caches)
//   warm    the median of the reloads that follow
//   return  the median of opening a student's hub and going back to the roster in the page
//   memory  resident size of the web process once the list is painted (MiB)
//   scroll  frames longer than 1.5 frame budgets while scrolling top to bottom
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { parseArgs } from 'node:util';

import { endApp, isolatedHome, newSession, pollPage, startDriver, waitForMainWindow } from '../tests/e2e/webdriver.mjs';

const { values: opts } = parseArgs({
  options: {
    students: { type: 'string', default: '200' },
    sessions: { type: 'string', default: '100' },
    rounds: { type: 'string', default: '3' },
    warm: { type: 'string', default: '3' },
    scroll: { type: 'boolean', default: false },
    // A picture of the whole screen once the last build's list is painted.
    shot: { type: 'string' },
  },
});
const STUDENTS = Number(opts.students);
const PER_STUDENT = Number(opts.sessions);
const ROUNDS = Number(opts.rounds);
const WARM = Number(opts.warm);
const TOTAL = STUDENTS * PER_STUDENT;

const builds = [['after', resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane')]];
if (process.env.CORVANE_BASELINE) builds.unshift(['before', resolve(process.env.CORVANE_BASELINE)]);
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const { home, env } = isolatedHome('corvane-roster-bench-');

// A session as a practitioner's interval recording leaves it: 60 scored
// intervals, three behaviours, notes.
const FILL = `
  // One slice of the sessions a call, so that no call outlasts the driver's script timeout.
  const [students, perStudent, from, to, done] = arguments;
  const invoke = (name, args) => window.__CORVANE_SHELL__.invoke(name, args);
  const methods = ['WHOLE_INTERVAL', 'PARTIAL_INTERVAL', 'FREQUENCY', 'ABC', 'DURATION'];
  const behaviors = [{ id: 'b1', name: 'Off task' }, { id: 'b2', name: 'Calling out' }, { id: 'b3', name: 'Out of seat' }];
  const data = Array.from({ length: 60 }, (_, i) => ({ interval: i + 1, b1: i % 3 === 0, b2: i % 5 === 0, b3: i % 7 === 0 }));
  const notes = 'Worked with the aide at the back table; transitions were the hard part. '.repeat(3);
  async function pool(count, make) {
    let next = 0;
    const worker = async () => { while (next < count) await make(next++); };
    await Promise.all(Array.from({ length: 32 }, worker));
  }
  (async () => {
    if (from === 0) await pool(students, (s) => invoke('create_student', {
      id: 'st' + s, name: 'Student ' + String(s).padStart(4, '0'), school: 'School ' + (s % 7), grade: String(1 + (s % 12)),
    }));
    await pool(to - from, (i) => {
      const n = from + i;
      const s = n % students, k = Math.floor(n / students);
      const day = new Date(Date.UTC(2026, 0, 1) + (k * 1.5 + (s % 5)) * 86400000).toISOString();
      return invoke('create_session', {
        id: 'se' + n, studentId: 'st' + s, studentName: 'Student ' + String(s).padStart(4, '0'), date: day,
        method: methods[(s + k) % methods.length], behaviors, data, sessionNotes: notes, duration: 900, intervalCount: 60,
      });
    });
    done({ ok: true });
  })().catch((e) => done({ error: String(e) }));`;

// True once the list holds every student and the footer sums every student's
// sessions. A long list draws only the rows near the screen and tells its full
// length in aria-rowcount (header row included); a build without that draws all.
const PAINTED = `
  const footer = document.querySelector('.cv-roster-footer');
  const table = document.querySelector('table.cv-roster');
  const drawn = document.querySelectorAll('tr[data-student-id]').length;
  const windowed = !!table && table.hasAttribute('data-windowed');
  const listed = windowed ? Number(table.getAttribute('aria-rowcount')) - 1 : drawn;
  return listed === ${STUDENTS} && drawn > 0 && !!footer &&
    footer.textContent.includes('${STUDENTS} students · ${TOTAL} sessions recorded') ? performance.now() : null;`;

// The next frame after the list was seen is the one that shows it.
const NEXT_FRAME = `const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now())));`;

const CLICK_NAV = `
  const label = arguments[0];
  const entry = [...document.querySelectorAll('button, [role=button], a')].find((e) => e.textContent.trim().startsWith(label));
  if (!entry) return false;
  entry.click();
  return performance.now();`;

// Scrolls whatever holds the list from the top, one step a frame, to the bottom or for 300 frames.
const SCROLL = `
  const done = arguments[0];
  const row = document.querySelector('tr[data-student-id]');
  let box = row.parentElement;
  while (box && box !== document.body && !(box.scrollHeight > box.clientHeight + 50 && /auto|scroll/.test(getComputedStyle(box).overflowY))) box = box.parentElement;
  if (!box || box === document.body) box = document.scrollingElement;
  box.scrollTop = 0;
  const gaps = [];
  let last = null;
  const step = () => {
    const t = performance.now();
    if (last !== null) gaps.push(t - last);
    last = t;
    if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1 || gaps.length >= 150) return done(gaps);
    box.scrollTop += 120;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

// Swaps the roster's scrolling box for a plain copy of itself (same elements and
// classes, no event handlers or components), for the scroll baseline.
const PLAIN_COPY = `
  const row = document.querySelector('tr[data-student-id]');
  let box = row.parentElement;
  while (box && box !== document.body && !(box.scrollHeight > box.clientHeight + 50 && /auto|scroll/.test(getComputedStyle(box).overflowY))) box = box.parentElement;
  if (!box || box === document.body) box = document.scrollingElement;
  if (box === document.scrollingElement) { document.body.replaceWith(document.body.cloneNode(true)); return; }
  box.replaceWith(box.cloneNode(true));`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
};

/** The resident size of the application's web process, in MiB. */
function webProcessRss(rootPid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const list = children.get(ppid) ?? [];
      list.push(Number(entry));
      children.set(ppid, list);
    } catch {
      // gone meanwhile
    }
  }
  const queue = [rootPid];
  let rss = 0;
  while (queue.length) {
    const pid = queue.shift();
    for (const child of children.get(pid) ?? []) queue.push(child);
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const name = /Name:\s+(\S+)/.exec(status)?.[1] ?? '';
      if (name.startsWith('WebKitWebProces')) rss += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0) / 1024;
    } catch {
      // gone meanwhile
    }
  }
  return rss;
}

async function startApp(binary) {
  const driver = await startDriver({ driverPath, env });
  const session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
  return { driver, session };
}

/** Reloads the page and times navigation start to the painted list. */
async function timedLoad(session) {
  await session.navigate(await session.url());
  await pollPage(session, PAINTED, 'the full roster', 120_000);
  return session.executeAsync(NEXT_FRAME);
}

/** Opens a student's hub, then times "Back to Students" to the painted list. */
async function timedReturn(session) {
  await session.execute(`document.querySelector('tr[data-student-id]').click();`);
  await pollPage(
    session,
    `return !document.querySelector('tr[data-student-id]') &&
       [...document.querySelectorAll('button')].some((e) => e.textContent.trim().startsWith('Back to Students'));`,
    'the student hub',
  );
  const start = await session.execute(CLICK_NAV, 'Back to Students');
  if (!start) throw new Error('no way back to the roster from the hub');
  await pollPage(session, PAINTED, 'the full roster again', 120_000);
  return (await session.executeAsync(NEXT_FRAME)) - start;
}

async function measure(binary) {
  const { driver, session } = await startApp(binary);
  try {
    // The page the program opened with: its navigation start to the painted list.
    await pollPage(session, PAINTED, 'the full roster', 120_000);
    const first = await session.executeAsync(NEXT_FRAME);
    const memory = webProcessRss(driver.pid);
    if (opts.shot && binary === builds.at(-1)[1]) execFileSync('import', ['-window', 'root', resolve(opts.shot)]);
    const warm = [];
    for (let i = 0; i < WARM; i++) warm.push(await timedLoad(session));
    const back = [];
    for (let i = 0; i < WARM; i++) back.push(await timedReturn(session));
    let scroll = null;
    if (opts.scroll) {
      const gaps = await session.executeAsync(SCROLL);
      const frame = median(gaps);
      scroll = { frames: gaps.length, medianFrameMs: frame, long: gaps.filter((g) => g > 1.5 * 16.7).length, worstMs: Math.max(...gaps) };
      // The floor under the same conditions: a static copy of the very same
      // rows and styles, with no script behind it, scrolled the same way.
      await session.execute(PLAIN_COPY);
      const plain = await session.executeAsync(SCROLL);
      scroll.plainMedianFrameMs = median(plain);
      scroll.plainLong = plain.filter((g) => g > 1.5 * 16.7).length;
      if (opts.shot && binary === builds.at(-1)[1]) {
        // The same list scrolled to its middle: the rows drawn there must sit where the scroll bar says.
        await session.executeAsync(`const done = arguments[0];
          const box = document.scrollingElement;
          box.scrollTop = (box.scrollHeight - box.clientHeight) / 2;
          requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));`);
        execFileSync('import', ['-window', 'root', resolve(opts.shot.replace(/(\.png)?$/, '-middle.png'))]);
      }
    }
    return { first, warm: median(warm), back: median(back), memory, scroll };
  } finally {
    await session.end().catch(() => {});
    driver.stop();
    await new Promise((r) => setTimeout(r, 500));
  }
}

try {
  {
    const fillStart = Date.now();
    const { driver, session } = await startApp(builds.at(-1)[1]);
    try {
      for (let from = 0; from < TOTAL; from += 4000) {
        const out = await session.executeAsync(FILL, STUDENTS, PER_STUDENT, from, Math.min(TOTAL, from + 4000));
        if (out.error) throw new Error(out.error);
      }
      const bytes = await session.executeAsync(
        `const done = arguments[0]; window.__CORVANE_SHELL__.invoke('list_sessions', {}).then((r) => done(JSON.stringify(r).length), (e) => done(String(e)));`,
      );
      console.log(`filled ${STUDENTS} students × ${PER_STUDENT} sessions in ${((Date.now() - fillStart) / 1000).toFixed(1)} s; every active session as JSON: ${(bytes / 1048576).toFixed(1)} MiB`);
    } finally {
      await session.end().catch(() => {});
      driver.stop();
      await new Promise((r) => setTimeout(r, 500));
    }
  }
  const results = Object.fromEntries(builds.map(([name]) => [name, []]));
  for (let r = 0; r < ROUNDS; r++) {
    for (const [name, binary] of r % 2 ? [...builds].reverse() : builds) {
      const m = await measure(binary);
      results[name].push(m);
      const scroll = m.scroll ? `, scroll ${m.scroll.long}/${m.scroll.frames} long frames (median ${m.scroll.medianFrameMs.toFixed(1)} ms, worst ${m.scroll.worstMs.toFixed(0)} ms; static copy of the same rows: ${m.scroll.plainLong} long, median ${m.scroll.plainMedianFrameMs.toFixed(1)} ms)` : '';
      console.log(`round ${r + 1} ${name}: first ${m.first.toFixed(0)} ms, warm ${m.warm.toFixed(0)} ms, return ${m.back.toFixed(0)} ms, web process ${m.memory.toFixed(0)} MiB${scroll}`);
    }
  }
  const summary = {};
  for (const [name] of builds) {
    const rs = results[name];
    summary[name] = {
      first: median(rs.map((m) => m.first)),
      warm: median(rs.map((m) => m.warm)),
      back: median(rs.map((m) => m.back)),
      memory: median(rs.map((m) => m.memory)),
      long: rs[0].scroll ? median(rs.map((m) => m.scroll.long)) : null,
    };
    const s = summary[name];
    console.log(`${name} (median of ${rs.length}): first ${s.first.toFixed(0)} ms, warm ${s.warm.toFixed(0)} ms, return ${s.back.toFixed(0)} ms, web process ${s.memory.toFixed(0)} MiB${s.long === null ? '' : `, long frames ${s.long}`}`);
  }
  if (summary.before) {
    const ratio = (k) => (summary.after[k] / summary.before[k]).toFixed(2);
    console.log(`after/before: first ${ratio('first')}, warm ${ratio('warm')}, return ${ratio('back')}, memory ${ratio('memory')}`);
  }
} finally {
  await endApp({ home });
}
