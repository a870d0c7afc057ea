// Lists as the user waits for them: inside the real window, from the page's
// call to the parsed value, against JSON.parse of the same reply text in the
// same page. The data is filled through the window (create_student,
// create_session), so it is what a user's own database would hold.
//
// Per size it prints, from one run with the kinds interleaved in random order:
//   - the first list call of a fresh launch of the application (the data is
//     filled, the application quit and started again on the same folder, so
//     the first call meets a database nothing has read yet) and the warm
//     calls (median),
//   - JSON.parse of the reply text (median) and the ratio call / parse, with
//     the middle half (p25–p75) of the calls, the parses and each round's ratio,
//   - the reply read the plain fetch way (the scheme's body read with
//     response.text(), the way replies travelled before) up to 20,000 rows,
//     unless CORVANE_BENCH_PLAIN_FETCH=0,
//   - the longest gap between animation frames while a list is on its way,
//     against the longest gap while the page is idle for as long,
//   - with two sizes or more, the cost per session of the largest against the smallest.
//
//   node bench/list_in_window.mjs [sessions...]   (default 10000; 0 for the
//   students' list alone; inside
//   scripts/with-desktop-session.sh; CORVANE_BENCH_ROUNDS, CORVANE_BENCH_STUDENTS)
import { resolve } from 'node:path';

import { isolatedHome, newSession, pollPage, removeTestHome, startDriver } from '../tests/e2e/webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const asked = process.argv.slice(2).map(Number);
const sizes = asked.filter((n) => n > 0);
if (sizes.length === 0 && !asked.includes(0)) sizes.push(10_000);
const rounds = Number(process.env.CORVANE_BENCH_ROUNDS ?? 7);
const students = Number(process.env.CORVANE_BENCH_STUDENTS ?? 2000);
const withPlainFetchAsked = process.env.CORVANE_BENCH_PLAIN_FETCH !== '0';

// Fills `count` more rows through the bridge, 64 calls in flight at a time.
const FILL = `
  const [kind, from, count, students, done] = arguments;
  const shell = window.__CORVANE_SHELL__;
  const grid = '[' + Array.from({ length: 40 }, () => '[true,false]').join(',') + ']';
  const session = (i) => ({
    id: 'bench-' + i, studentId: 'student-' + (i % students), studentName: 'Student ' + (i % students),
    date: '2024-' + String(1 + (i % 12)).padStart(2, '0') + '-' + String(1 + (i % 28)).padStart(2, '0') + 'T10:00:00.000Z',
    method: 'PARTIAL_INTERVAL',
    behaviors: [{ id: 'b1', name: 'Out of seat' }, { id: 'b2', name: 'Calling out' }],
    duration: 600, intervalCount: 40, data: JSON.parse(grid), phase: 'Baseline', context: 'Math',
    sessionNotes: 'Quiet room after lunch.',
    logEntries: [{ elapsed: 30, id: 'n1', role: 'note', text: 'Started late' }, { elapsed: 300, id: 'n2', role: 'note', text: 'Fire drill' }],
    peerEnabled: true, intervalSec: 15, observationDuration: 600, promptEachInterval: false,
    pauses: [{ end: '2024-03-01T10:05:00Z', reason: 'observer', start: '2024-03-01T10:04:00Z' }],
    abcTags: { antecedents: [{ id: 'demand', label: 'Demand' }], consequences: [{ category: 'escape', id: 'break', label: 'Break' }] },
  });
  const student = (i) => ({ id: 'student-' + i, name: 'Student ' + i, school: 'North Elementary', grade: '3', teacher: 'Ms. Rivera' });
  (async () => {
    let next = from;
    const end = from + count;
    const worker = async () => {
      while (next < end) {
        const i = next++;
        if (kind === 'students') await shell.invoke('create_student', student(i));
        else await shell.invoke('create_session', session(i));
      }
    };
    await Promise.all(Array.from({ length: 64 }, worker));
    done(null);
  })().catch((e) => done(String(e && e.message ? e.message : JSON.stringify(e))));`;

// The first call of the command in this process; the reply text is kept in
// the page (the text the bridge hands to JSON.parse) for the rounds.
const FIRST = `
  const [command, withPlainFetch, done] = arguments;
  const shell = window.__CORVANE_SHELL__;
  const parse = JSON.parse;
  (async () => {
    const out = {};
    // Only the parts of a long reply: the page's own start-up parses other
    // texts meanwhile.
    const texts = [];
    let taking = false;
    JSON.parse = (t) => {
      if (taking && (new Error().stack || '').includes('receiveReply')) texts.push(t);
      return parse(t);
    };
    let last = performance.now(), longest = 0, running = true;
    const tick = (now) => { longest = Math.max(longest, now - last); last = now; if (running) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    let t = performance.now();
    let value = await shell.invoke(command, {});
    out.first = performance.now() - t;
    running = false;
    out.stallFirst = Math.max(longest, performance.now() - last);
    // The text is taken from a call of its own: during the first one the
    // page's start-up may be reading the same list, whose parts would be
    // counted in.
    taking = true;
    try { value = await shell.invoke(command, {}); } finally { JSON.parse = parse; }
    // A long list arrives as arrays of its elements, each parsed on its own:
    // the reply's text is theirs put back together.
    if (texts.length === 0) throw new Error('the reply did not come in parts; the list is too short for this benchmark');
    const inner = texts.map((part) => part.slice(1, -1)).filter((part) => part.length > 0);
    const text = '[' + inner.join(',') + ']';
    if (parse(text).length !== value.length) throw new Error('the parts taken are not those of one reply');
    out.parts = texts.length;
    if (withPlainFetch) {
      // The reply read the way replies travelled before: the scheme's body.
      t = performance.now();
      const response = await fetch('ipc://localhost/' + command, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
      const plain = await response.text();
      out.plainFirst = performance.now() - t;
      out.sameAsPlain = plain === text;
    }
    window.__benchText = text;
    out.bytes = text.length;
    out.rows = Array.isArray(value) ? value.length : -1;
    done(out);
  })().catch((e) => done({ error: String(e && e.message ? e.message : JSON.stringify(e)) }));`;

// One round: the kinds in random order, then frame gaps during a call
// against the page idle for as long as the call took.
const ROUND = `
  const [command, withPlainFetch, done] = arguments;
  const shell = window.__CORVANE_SHELL__;
  const text = window.__benchText;
  const frameGaps = () => {
    let last = performance.now(), longest = 0, running = true;
    const tick = (t) => { longest = Math.max(longest, t - last); last = t; if (running) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    return () => { running = false; return Math.max(longest, performance.now() - last); };
  };
  const idle = (ms) => new Promise((r) => setTimeout(r, ms));
  (async () => {
    const out = {};
    const kinds = {
      call: async () => { await shell.invoke(command, {}); },
      parse: async () => { JSON.parse(text); },
      plain: async () => {
        const r = await fetch('ipc://localhost/' + command, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
        JSON.parse(await r.text());
      },
    };
    const order = withPlainFetch ? ['call', 'parse', 'plain'] : ['call', 'parse'];
    for (const kind of [...order].sort(() => Math.random() - 0.5)) {
      await idle(50);
      const started = performance.now();
      await kinds[kind]();
      out[kind] = performance.now() - started;
    }
    await idle(50);
    // The gaps over the whole call: the command's and the reply's way and the page's parsing of every part.
    const stop = frameGaps();
    const s = performance.now();
    await kinds.call();
    const took = performance.now() - s;
    out.stallCall = stop();
    await idle(50);
    const stopIdle = frameGaps();
    await idle(took);
    out.stallIdle = stopIdle();
    done(out);
  })().catch((e) => done({ error: String(e && e.message ? e.message : JSON.stringify(e)) }));`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (s.length - 1) * q;
  const low = Math.floor(at);
  return s[low] + (s[Math.min(low + 1, s.length - 1)] - s[low]) * (at - low);
};
const ms = (v) => `${v.toFixed(1)} ms`;
// The middle half of a set of figures.
const spread = (xs, show) => `${show(quantile(xs, 0.25))}–${show(quantile(xs, 0.75))}`;

// In pieces, each well inside the driver's 30 s limit for a script.
async function fill(session, kind, from, count) {
  for (let at = from; at < from + count; at += 1000) {
    const failure = await session.executeAsync(FILL, kind, at, Math.min(1000, from + count - at), students);
    if (failure) throw new Error(`filling ${kind}: ${failure}`);
  }
}

// The old way is read only up to 20,000 rows: beyond, one read takes minutes.
async function measure(session, command, label, rows) {
  const withPlainFetch = withPlainFetchAsked && rows <= 20_000;
  const first = await session.executeAsync(FIRST, command, withPlainFetch);
  if (first.error) throw new Error(first.error);
  const out = { ...first, call: [], parse: [], plain: [], stallCall: [], stallIdle: [] };
  for (let r = 0; r < rounds; r++) {
    const round = await session.executeAsync(ROUND, command, withPlainFetch);
    if (round.error) throw new Error(round.error);
    for (const [key, value] of Object.entries(round)) out[key].push(value);
  }
  const call = median(out.call);
  const parse = median(out.parse);
  console.log(`${label}: ${out.rows} rows, ${(out.bytes / 1e6).toFixed(2)} MB reply text in ${out.parts} part(s)` +
    (withPlainFetch ? `, the same text as the scheme's body: ${out.sameAsPlain}` : ''));
  console.log(`  first call after a fresh launch ${ms(out.first)} (longest frame gap over it ${ms(out.stallFirst)}), warm call ${ms(call)}, JSON.parse ${ms(parse)}; ratio call/parse ${(call / parse).toFixed(2)}, first/parse ${(out.first / parse).toFixed(2)}`);
  const ratios = out.call.map((c, i) => c / out.parse[i]);
  console.log(`  over ${rounds} rounds (p25–p75): warm call ${spread(out.call, ms)}, JSON.parse ${spread(out.parse, ms)}, ratio of each round ${spread(ratios, (r) => r.toFixed(2))} (median ${median(ratios).toFixed(2)})`);
  if (withPlainFetch) {
    const plain = median(out.plain);
    console.log(`  plain fetch + response.text() + JSON.parse: first ${ms(out.plainFirst)}, warm ${ms(plain)}; ratio call/plain ${(call / plain).toFixed(2)}`);
  }
  const stallCall = Math.max(...out.stallCall);
  const stallIdle = Math.max(...out.stallIdle);
  console.log(`  longest frame gap over the whole call, the page's parsing included: ${ms(stallCall)} (median of runs ${ms(median(out.stallCall))}); idle page ${ms(stallIdle)}; ratio ${(stallCall / stallIdle).toFixed(2)}`);
  return { rows: out.rows, call, parse, perRow: call / out.rows };
}

const { home, env } = isolatedHome('corvane-list-bench-');
const driver = await startDriver({ driverPath: process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver', env });
let session = null;
// A launch of the application on the benchmark's data folder; the one before is quit first.
async function launch() {
  if (session) await session.end();
  session = null;
  session = await newSession(driver, { binary, args: ['--automation'] });
  await pollPage(session, "return document.readyState === 'complete' && !!window.__CORVANE_SHELL__", 'the page');
  // A run over 100,000 sessions takes minutes.
  await session.setScriptTimeout(30 * 60 * 1000);
  return session;
}
try {
  try {
    await fill(await launch(), 'students', 0, students);
    await measure(await launch(), 'list_students', `list_students of ${students}`, students);
    let filled = 0;
    const results = [];
    for (const size of [...sizes].sort((a, b) => a - b)) {
      const t = Date.now();
      await fill(session, 'sessions', filled, size - filled);
      filled = size;
      console.log(`(filled ${size} sessions through the window in ${((Date.now() - t) / 1000).toFixed(1)} s)`);
      results.push(await measure(await launch(), 'list_sessions', `list_sessions of ${size}`, size));
    }
    if (results.length > 1) {
      const [small, large] = [results[0], results.at(-1)];
      console.log(`cost per session: ${large.rows} against ${small.rows}: ${(large.perRow / small.perRow).toFixed(2)}`);
    }
  } finally {
    await session?.end();
  }
} finally {
  driver.stop();
  removeTestHome(home);
}
