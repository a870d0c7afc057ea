// Export of 200 sessions to one sealed session file as the user waits for it,
// in the real window under Xvfb: from the press of Export in the share dialog
// until the dialog closes on the saved file, less the time the save panel
// waited for the user (from the panel showing to the press of Return in it).
// That is the sealing in the web view (envelopes, JSON, key derivation,
// AES-GCM, Base64) plus the native save (staging file, sync, rename).
// Baseline: the key derivation alone (PBKDF2, 100,000 rounds) in the same
// page, interleaved with the exports in alternating order, one run; beside
// it the save step alone (the file's bytes from the page to the disk).
//
//   node bench/session_file_export_in_window.mjs   (inside
//   scripts/with-desktop-session.sh; CORVANE_BENCH_ROUNDS, default 5)
import { existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';

import { windowNamed, xdotool } from '../tests/e2e/recording.mjs';
import { isolatedHome, newSession, pollPage, removeTestHome, startDriver, waitForMainWindow } from '../tests/e2e/webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const rounds = Number(process.env.CORVANE_BENCH_ROUNDS ?? 5);
const PASSWORD = 'a long enough password';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The same week of sessions as bench/session_file_export.mjs: interval
// sessions with notes, frequency sessions with events, ABC sessions with entries.
const SEED = `
  const [done] = arguments;
  const storage = window.__corvaneStorage;
  (async () => {
    const studentId = await storage.students.save({ name: 'Ada Lee' });
    for (let i = 0; i < 200; i++) {
      const date = new Date(Date.UTC(2026, 0, 5) + i * 3600000).toISOString();
      const common = { studentId, studentName: 'Ada Lee', date, behaviors: [{ name: 'Calling out' }, { name: 'Out of seat' }, { name: 'Off task' }], duration: 3600 };
      const notes = Array.from({ length: 5 }, (_, n) => ({ id: 'n' + i + '-' + n, text: 'Left the table during the reading group and returned after a prompt.', role: 'note', elapsed: n * 600, tags: [] }));
      let s;
      if (i % 3 === 0) s = { ...common, method: 'PARTIAL_INTERVAL', intervalSec: 10, intervalCount: 360, data: Array.from({ length: 360 }, (_, k) => [k % 3 === 0, k % 5 === 0, k % 7 === 0]), observationEntries: notes };
      else if (i % 3 === 1) s = { ...common, method: 'FREQUENCY', frequencyEvents: Array.from({ length: 120 }, (_, k) => ({ id: 'e' + i + '-' + k, behaviorIndex: k % 3, behaviorName: 'Calling out', elapsed: k * 30, subject: k % 4 ? 'target' : 'peer', timestamp: date, source: 'keyboard' })), data: [], peerData: null, observationEntries: notes };
      else s = { ...common, method: 'ABC', abcEntries: Array.from({ length: 30 }, (_, k) => ({ id: 'a' + i + '-' + k, timestamp: 1767600000000 + k * 1000, elapsed: k * 120, behaviors: ['Calling out'], behaviorDefinitionIds: [null], behaviorDescription: 'Shouted an answer', antecedent: { tags: ['Told no'], text: '' }, consequence: { tags: ['Ignored'], text: '' }, activity: null, activityText: null, _source: 'desktop', _isDraft: false })), abcTags: { antecedents: [{ id: 'told-no', label: 'Told no' }], consequences: [{ id: 'ignored', label: 'Ignored', category: null }] } };
      await storage.sessions.save(s);
    }
    return studentId;
  })().then((id) => done(id), (e) => done('failed: ' + e));`;

const DERIVE = `
  const [password, done] = arguments;
  (async () => {
    const start = performance.now();
    const material = await crypto.subtle.importKey('raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveKey']);
    await crypto.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt: crypto.getRandomValues(new Uint8Array(16)), iterations: 100000 }, material, { name: 'AES-GCM', length: 256 }, false, ['encrypt']);
    return performance.now() - start;
  })().then(done, (e) => done('failed: ' + e));`;

// The save step alone: bytes of the file's size from the page to the disk
// through save_export_file, to a path the panel handed out earlier.
const SAVE_ONLY = `
  const [path, size, done] = arguments;
  const bytes = new Uint8Array(size).fill(65);
  const header = btoa(String.fromCharCode(...new TextEncoder().encode(path)));
  const start = performance.now();
  window.__CORVANE_SHELL__.invoke('save_export_file', bytes, { headers: { 'x-export-path': header } })
    .then(() => done(performance.now() - start), (e) => done('failed: ' + e));`;

const SET_PASSWORDS = `
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  for (const input of document.querySelectorAll('[role=dialog] input')) { set.call(input, arguments[0]); input.dispatchEvent(new Event('input', { bubbles: true })); }`;

const { home, env } = isolatedHome('corvane-bench-session-file-');
const out = mkdtempSync(join(tmpdir(), 'corvane-bench-files-'));
const driver = await startDriver({ driverPath, env });
let session;
try {
  session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
  await session.setScriptTimeout(600_000);
  const poll = (script, what, ms = 60_000) => pollPage(session, script, what, ms);
  const studentId = await session.executeAsync(SEED);
  if (String(studentId).startsWith('failed')) throw new Error(studentId);
  await session.execute('location.reload()');
  await waitForMainWindow(session);
  await poll(`const b = document.querySelector('tr[data-student-id="${studentId}"] .cv-name'); if (b) b.click(); return !!b;`, 'the student');
  await poll(`return document.querySelector('main[data-screen=hub] h1')?.textContent === 'Ada Lee'`, 'the hub');
  const main = await windowNamed('Corvane');

  const exportOnce = async (round) => {
    const target = join(out, `round-${round}.corvane`);
    // Export ▾ opens on a real key press; Share opens the dialog.
    for (let attempt = 0; ; attempt++) {
      await poll(`const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Export ▾'); b?.focus(); return document.activeElement === b;`, 'the export menu button');
      xdotool('windowfocus', '--sync', main);
      xdotool('key', '--clearmodifiers', 'Return');
      try {
        await poll(`const m = [...document.querySelectorAll('[role=menuitem]')].find((x) => x.textContent === 'Share'); m?.click(); return !!m;`, 'Share', 3000);
        break;
      } catch (error) {
        if (attempt === 3) throw error;
      }
    }
    await poll(`return document.querySelector('[role=dialog] h2')?.textContent === 'Share Sessions'`, 'the share dialog');
    await session.execute(SET_PASSWORDS, PASSWORD);
    const pressed = performance.now();
    await session.execute(`[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === 'Export').click();`);
    const panel = await windowNamed('Save', 120_000);
    const panelShown = performance.now();
    xdotool('windowfocus', '--sync', panel);
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    xdotool('type', '--delay', 5, target);
    const answered = performance.now();
    xdotool('key', '--clearmodifiers', 'Return');
    while ((await session.execute(`return document.querySelector('[role=dialog]') !== null`))) await sleep(10);
    const closed = performance.now();
    if (!existsSync(target)) throw new Error('the file was not saved');
    return { ms: closed - pressed - (answered - panelShown), bytes: statSync(target).size };
  };

  // Warm both once.
  await session.executeAsync(DERIVE, PASSWORD);
  const warm = await exportOnce('warm');
  const exports = [];
  const derives = [];
  const saves = [];
  const warmPath = join(out, 'round-warm.corvane');
  for (let r = 0; r < rounds; r++) {
    const order = r % 2 === 0 ? ['export', 'derive', 'save'] : ['save', 'derive', 'export'];
    for (const kind of order) {
      if (kind === 'export') exports.push((await exportOnce(r)).ms);
      else if (kind === 'derive') derives.push(await session.executeAsync(DERIVE, PASSWORD));
      else {
        const ms = await session.executeAsync(SAVE_ONLY, warmPath, warm.bytes);
        if (typeof ms !== 'number') throw new Error(String(ms));
        saves.push(ms);
      }
    }
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  console.log(JSON.stringify({
    sessions: 200,
    fileBytes: warm.bytes,
    rounds,
    exportMedianMs: Number(median(exports).toFixed(1)),
    exportMaxMs: Number(Math.max(...exports).toFixed(1)),
    keyDerivationMedianMs: Number(median(derives).toFixed(1)),
    saveStepMedianMs: Number(median(saves).toFixed(1)),
    exportOverDerivation: Number((median(exports) / median(derives)).toFixed(2)),
    targetMs: 2000,
  }));
} finally {
  try {
    await session?.end();
  } finally {
    driver.stop();
    removeTestHome(home);
    rmSync(out, { recursive: true, force: true });
  }
}
