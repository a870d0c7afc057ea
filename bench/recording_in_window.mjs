// Two costs of a live recording, measured inside the real window:
//
//  (a) The crash-slot save of a 60-interval session with 200 notes: the slot
//      built as the interval screen builds it, then `set_setting` through the
//      bridge to the database. The page's share of the main thread is timed
//      (building the slot; the bridge's JSON text of the call), then the whole
//      call to its reply, and the longest gap between animation frames while
//      it runs. WebKitGTK reports no long tasks (no "longtask" entry type), so
//      the synchronous parts are timed directly. Baseline: the same command
//      with a one-member value, interleaved in random order.
//
//  (b) A behaviour key to its mark painted on a 240-interval, 5-behaviour
//      grid: real key presses through the X server (xdotool), the mark seen as
//      the cell's change, the paint as the frame after it (requestAnimationFrame,
//      then the task after that frame). Baseline: the same key in the same
//      window taken by a listener that only changes one small text (the empty
//      page's answer to a key), presses of both kinds interleaved in random
//      order. Times are from the key event in the page, and from the moment
//      xdotool was started (X server, GTK and the web process included).
//
// Prints first-call and warm figures and the ratios against the baselines.
//   node bench/recording_in_window.mjs   (inside scripts/with-desktop-session.sh;
//   CORVANE_BENCH_ROUNDS for (a), CORVANE_BENCH_PRESSES for (b))
import { execFileSync } from 'node:child_process';
import { resolve } from 'node:path';

import { intervalSetup, openIntervalScreen, windowNamed } from '../tests/e2e/recording.mjs';
import { INVOKE, isolatedHome, newSession, pollPage, removeTestHome, startDriver, waitForMainWindow } from '../tests/e2e/webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const rounds = Number(process.env.CORVANE_BENCH_ROUNDS ?? 40);
const presses = Number(process.env.CORVANE_BENCH_PRESSES ?? 60);
const xdotool = process.env.XDOTOOL ?? 'xdotool';

// The slot of a 60-interval, 3-behaviour session 20 minutes in, with 200
// notes, built afresh each time as the screen builds it for every save.
const SLOT_SAVE = `
  const [kind, done] = arguments;
  const shell = window.__CORVANE_SHELL__;
  const started = Date.UTC(2026, 2, 3, 9);
  const config = { method: 'PARTIAL_INTERVAL', studentId: 'st-1', studentName: 'Robin Example',
    behaviors: [{ name: 'Off task', key: '1', definition: 'Eyes or body away from the assigned task for 3 s or more.' },
      { name: 'Calling out', key: '2', definition: 'Speaking without permission.' }, { name: 'Out of seat', key: '3', definition: '' }],
    intervalSec: 20, totalIntervals: 60, totalMin: 20, continuous: false, promptEachInterval: false, signalEnabled: true,
    peerEnabled: true, peerEveryN: 5, trackActivity: true, context: 'Math, independent work' };
  const build = () => ({
    elapsed: 1200, startTime: started, timestamp: Date.now(), sessionToken: 'k3v9x2ma',
    runSegments: [{ wallStartMs: started, elapsedAtStart: 0, stop: { wallMs: started + 600000, elapsed: 600 } },
      { wallStartMs: started + 660000, elapsedAtStart: 600, stop: null }],
    pauses: [{ start: new Date(started + 600000).toISOString(), end: new Date(started + 660000).toISOString(), reason: 'observer' }],
    openPause: null,
    activityLog: Array.from({ length: 6 }, (_, i) => ({ activity: i % 2 ? 'independent' : 'whole_group', text: '',
      startElapsed: i * 200, endElapsed: i === 5 ? null : (i + 1) * 200, startedAt: new Date(started + i * 200000).toISOString(), endedAt: null })),
    logEntries: Array.from({ length: 200 }, (_, i) => ({ id: 'note-' + i, role: 'note', elapsed: i * 6, interval: Math.floor(i * 6 / 20),
      timestamp: new Date(started + i * 6000).toISOString(), tags: i % 3 ? ['#offtask'] : [],
      text: 'Note ' + i + ': left the seat during independent work and came back after a quiet prompt from the teacher.',
      activity: 'independent', activityText: null })),
    sessionNotes: 'Quiet room after lunch; the aide was out for the first ten minutes.',
    data: Array.from({ length: 60 }, (_, i) => [0, 1, 2].map((b) => (i * 7 + b) % 3 === 0 ? true : (i + b) % 4 === 0 ? 'defaulted_no' : false)),
    peerData: null,
    config,
  });
  const frameGaps = () => {
    let last = performance.now(), longest = 0, running = true;
    const tick = (t) => { longest = Math.max(longest, t - last); last = t; if (running) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    return () => { running = false; return Math.max(longest, performance.now() - last); };
  };
  (async () => {
    await new Promise((r) => setTimeout(r, 30));
    const stop = frameGaps();
    await new Promise((r) => requestAnimationFrame(() => r()));
    const t0 = performance.now();
    const value = kind === 'slot' ? build() : { ok: true };
    const t1 = performance.now();
    // The bridge writes the call's arguments as JSON text before it posts them.
    const text = JSON.stringify({ key: 'session:current', value, isDemo: false });
    const t2 = performance.now();
    await shell.invoke('set_setting', { key: 'session:current', value, isDemo: false });
    const t3 = performance.now();
    const gap = stop();
    done({ build: t1 - t0, json: t2 - t1, call: t3 - t2, total: t3 - t0 - (t2 - t1), bytes: text.length, gap });
  })().catch((e) => done({ error: String(e && e.message ? e.message : JSON.stringify(e)) }));`;

// Arms the page for one press and reports what it saw of the last one.
const INSTALL_PRESS_PROBE = `
  const lanes = document.querySelector('.cv-rec-lanes');
  const probe = document.createElement('span');
  probe.style.cssText = 'position:fixed;left:4px;bottom:4px;font-size:10px;opacity:0.6';
  probe.textContent = '-';
  document.body.appendChild(probe);
  window.addEventListener('keydown', (e) => {
    const b = window.__press;
    if (!b || b.keyAt !== undefined) return;
    b.keyAt = e.timeStamp;
    if (b.mode === 'baseline') {
      e.stopImmediatePropagation();
      e.preventDefault();
      probe.textContent = probe.textContent === '-' ? '+' : '-';
    }
  }, true);
  const changed = () => {
    const b = window.__press;
    if (!b || b.keyAt === undefined || b.changedAt !== undefined) return;
    b.changedAt = performance.now();
    requestAnimationFrame(() => {
      b.frameAt = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { b.paintedAt = performance.now(); b.done = true; };
      channel.port2.postMessage(null);
    });
  };
  new MutationObserver(changed).observe(lanes, { subtree: true, attributes: true, attributeFilter: ['data-value'] });
  new MutationObserver(changed).observe(probe, { childList: true, characterData: true, subtree: true });
  return performance.timeOrigin;`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
const ms = (v) => `${v.toFixed(2)} ms`;
const shuffle = (xs) => xs.map((x) => [Math.random(), x]).sort((a, b) => a[0] - b[0]).map(([, x]) => x);

async function benchSlotSave(session) {
  const first = await session.executeAsync(SLOT_SAVE, 'slot');
  if (first.error) throw new Error(first.error);
  const firstBase = await session.executeAsync(SLOT_SAVE, 'baseline');
  const out = { slot: [], baseline: [] };
  for (const kind of shuffle([...Array(rounds).fill('slot'), ...Array(rounds).fill('baseline')])) {
    const r = await session.executeAsync(SLOT_SAVE, kind);
    if (r.error) throw new Error(r.error);
    out[kind].push(r);
  }
  const pick = (kind, key) => out[kind].map((r) => r[key]);
  console.log(`(a) crash-slot save, 60 intervals x 3 behaviours, 200 notes: ${(first.bytes / 1024).toFixed(1)} KiB of call text, ${rounds} rounds of each kind`);
  console.log(`  first save of the process: build ${ms(first.build)}, JSON ${ms(first.json)}, call to reply ${ms(first.call)}, build + call ${ms(first.total)}; longest frame gap ${ms(first.gap)}`);
  console.log(`  first baseline call: ${ms(firstBase.call)}`);
  console.log(`  warm (median / p95 / max): build ${ms(median(pick('slot', 'build')))} / ${ms(pct(pick('slot', 'build'), 95))} / ${ms(Math.max(...pick('slot', 'build')))}; JSON ${ms(median(pick('slot', 'json')))} / ${ms(pct(pick('slot', 'json'), 95))}`);
  console.log(`    call to reply ${ms(median(pick('slot', 'call')))} / ${ms(pct(pick('slot', 'call'), 95))} / ${ms(Math.max(...pick('slot', 'call')))}; build + call ${ms(median(pick('slot', 'total')))} / ${ms(pct(pick('slot', 'total'), 95))}`);
  console.log(`    page's synchronous part (build + JSON) ${ms(median(pick('slot', 'build').map((b, i) => b + pick('slot', 'json')[i])))} / max ${ms(Math.max(...pick('slot', 'build').map((b, i) => b + pick('slot', 'json')[i])))}`);
  console.log(`    longest frame gap during a save ${ms(median(pick('slot', 'gap')))} / max ${ms(Math.max(...pick('slot', 'gap')))}; during a baseline call ${ms(median(pick('baseline', 'gap')))} / max ${ms(Math.max(...pick('baseline', 'gap')))}`);
  console.log(`  baseline call (one-member value) median ${ms(median(pick('baseline', 'call')))}, p95 ${ms(pct(pick('baseline', 'call'), 95))}; ratio slot/baseline (call to reply) median ${(median(pick('slot', 'call')) / median(pick('baseline', 'call'))).toFixed(2)}, p95 ${(pct(pick('slot', 'call'), 95) / pct(pick('baseline', 'call'), 95)).toFixed(2)}`);
  console.log(`  (performance.now() is rounded to whole milliseconds in WebKitGTK)`);
}

async function benchKeyToPaint(session) {
  const window = await windowNamed('Corvane');
  execFileSync(xdotool, ['windowfocus', '--sync', window]);
  const origin = await session.execute(INSTALL_PRESS_PROBE);
  const press = async (mode) => {
    await session.execute(`window.__press = { mode: arguments[0] }; return null;`, mode);
    const sent = performance.timeOrigin + performance.now();
    execFileSync(xdotool, ['key', '1']);
    const b = await pollPage(session, 'const b = window.__press; return b && b.done ? b : null;', 'the mark painted', 10_000);
    await new Promise((r) => setTimeout(r, 40 + Math.random() * 60)); // presses at a person's pace, off the frame beat
    return { page: b.paintedAt - b.keyAt, frame: b.frameAt - b.keyAt, whole: origin + b.paintedAt - sent };
  };
  // The first press also starts the clock.
  const first = await press('grid');
  const firstBase = await press('baseline');
  const out = { grid: [], baseline: [] };
  for (const mode of shuffle([...Array(presses).fill('grid'), ...Array(presses).fill('baseline')])) out[mode].push(await press(mode));
  const line = (label, xs) => `${label} p50 ${ms(median(xs))}, p95 ${ms(pct(xs, 95))}, max ${ms(Math.max(...xs))}`;
  const pick = (mode, key) => out[mode].map((r) => r[key]);
  console.log(`(b) key to mark painted, 240 intervals x 5 behaviours, clock running; ${presses} presses of each kind`);
  console.log(`  first press (starts the clock): from the key event ${ms(first.page)}, from xdotool ${ms(first.whole)}; first baseline ${ms(firstBase.page)} / ${ms(firstBase.whole)}`);
  console.log(`  ${line('grid, from the key event:', pick('grid', 'page'))}; frame callback p95 ${ms(pct(pick('grid', 'frame'), 95))}`);
  console.log(`  ${line('baseline, from the key event:', pick('baseline', 'page'))}`);
  console.log(`  ${line('grid, from xdotool:', pick('grid', 'whole'))}`);
  console.log(`  ${line('baseline, from xdotool:', pick('baseline', 'whole'))}`);
  console.log(`  ratio grid/baseline p95: from the key event ${(pct(pick('grid', 'page'), 95) / pct(pick('baseline', 'page'), 95)).toFixed(2)}, from xdotool ${(pct(pick('grid', 'whole'), 95) / pct(pick('baseline', 'whole'), 95)).toFixed(2)}`);
}

const { home, env } = isolatedHome('corvane-recording-bench-');
const driver = await startDriver({ driverPath: process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver', env });
try {
  const session = await newSession(driver, { binary, args: ['--automation'] });
  try {
    await waitForMainWindow(session);
    await session.setScriptTimeout(5 * 60 * 1000);
    const created = await session.executeAsync(INVOKE, 'create_student', { id: 'st-1', name: 'Robin Example' });
    if (!created.ok) throw new Error(JSON.stringify(created.error));
    await benchSlotSave(session);
    // 60-second intervals: no interval ends while the keys are pressed.
    await openIntervalScreen(session, intervalSetup({ studentId: 'st-1', studentName: 'Robin Example', behaviors: 5, intervals: 240, intervalSec: 60 }));
    await benchKeyToPaint(session);
  } finally {
    await session.end();
  }
} finally {
  driver.stop();
  removeTestHome(home);
}
