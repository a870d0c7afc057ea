// A recording screen in the real window under Xvfb, with real X input: its
// Alt chords reach the page past the menus' mnemonics, "Keep screen awake"
// holds the desktop's idle inhibitor exactly while the clock runs, and the
// interval cue is heard on the audio output.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { resolve } from 'node:path';

import { intervalSetup, invokeIn, launchApp, openIntervalScreen, pressKeys, windowNamed, xdotool } from './recording.mjs';
import { startSoundServer, stopChild } from './sound-server.mjs';
import { isolatedHome, pollPage, removeTestHome, waitForMainWindow } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Each test ends what it started before the next opens its window: the keys
// go to the one window titled Corvane.
let cleanups = [];
afterEach(async () => {
  for (const clean of cleanups.reverse()) await clean();
  cleanups = [];
});

// A child whose standard output is read line by line.
function lineReader(command, args, env) {
  const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let partial = '';
  child.stdout.on('data', (chunk) => {
    partial += chunk;
    const parts = partial.split('\n');
    partial = parts.pop();
    lines.push(...parts);
  });
  const waitFor = async (what, match, from = 0, deadlineMs = 60_000) => {
    const deadline = Date.now() + deadlineMs;
    for (;;) {
      const found = lines.slice(from).find(match);
      if (found) return found;
      if (child.exitCode !== null) throw new Error(`${command} ended (${child.exitCode}) before ${what}`);
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; lines so far: ${JSON.stringify(lines)}`);
      await sleep(25);
    }
  };
  return { child, lines, waitFor };
}


const startApp = async (env) => (await launchApp(env, { driverPath, binary, cleanups })).session;
const invoke = invokeIn;
const keys = pressKeys;

// What the page saw of the keys, from now on.
const RECORD_KEYS = `window.__seenKeys = [];
  const modifiers = ['Alt', 'Control', 'Shift', 'Meta'];
  if (!window.__recordingKeys) {
    window.__recordingKeys = true;
    window.addEventListener('keydown', (e) => {
      if (!modifiers.includes(e.key)) window.__seenKeys.push((e.altKey ? 'alt+' : '') + e.key);
    }, true);
  }
  return null;`;
const seenKeys = (session) => session.execute('return window.__seenKeys');

// Escape until the page sees one: the menu, then the menu bar, let go first.
async function closeMenus(session, window) {
  for (let tries = 0; tries < 6 && !(await seenKeys(session)).includes('Escape'); tries++) await keys(window, 'Escape');
}

test('Alt chords reach a recording page, and "Keep screen awake" inhibits idle only while the clock runs', async () => {
  const { home, env } = isolatedHome('corvane-rec-platform-');
  cleanups.push(() => removeTestHome(home));
  const desktop = lineReader(process.env.CORVANE_FAKE_IDLE_INHIBITORS, [], env);
  cleanups.push(() => stopChild(desktop.child));
  await desktop.waitFor('the inhibitors on the bus', (l) => l === 'ready');
  const held = (prefix) => desktop.lines.filter((l) => l.startsWith(prefix)).length;

  const session = await startApp(env);
  await invoke(session, 'create_student', { id: 'st-1', name: 'Robin Example' });
  await invoke(session, 'set_setting', { key: 'corvane:settings', value: { keepScreenAwake: true, signalStyle: 'off' }, isDemo: false });
  const window = await windowNamed('Corvane');
  const setup = intervalSetup({ studentId: 'st-1', studentName: 'Robin Example', behaviors: 2 });

  // Outside a recording the menus keep their Alt keys: Alt+F opens File,
  // and Escape reaches the page again only once the menu bar has let go.
  await session.execute(RECORD_KEYS);
  await keys(window, 'alt+f');
  await closeMenus(session, window);
  await keys(window, 'x');
  const outside = await seenKeys(session);
  assert.ok(!outside.includes('alt+f') && outside.at(-1) === 'x', `outside a recording Alt+F should open the File menu: ${JSON.stringify(outside)}`);

  await openIntervalScreen(session, setup);
  // The page reports the open recording screen to the shell a moment after
  // it shows; until the report has arrived Alt+F still opens File.
  // A loaded machine can take seconds over it, so the chord is tried again
  // until the page sees it, for up to a minute.
  for (const giveUp = Date.now() + 60_000; ; ) {
    await session.execute(RECORD_KEYS);
    await sleep(300);
    await keys(window, 'alt+f');
    if ((await seenKeys(session)).includes('alt+f')) break;
    assert.ok(Date.now() < giveUp, 'Alt+F never reached the recording page');
    await closeMenus(session, window);
  }
  await session.execute(RECORD_KEYS);
  await keys(window, 'alt+f', 'alt+1', '1');
  assert.deepEqual(await seenKeys(session), ['alt+f', 'alt+1', '1'], 'the Alt chords went to the menus instead of the page');
  // The plain key marked behaviour 1 and started the clock.
  await pollPage(session, `return document.querySelector('[aria-label="Interval 1 current, occurred"]')`, 'the mark');

  // After the observer's key the web view grants its own wake lock, which
  // holds the desktop's screen saver.
  const first = (await desktop.waitFor('the web view holding the screen saver', (l) => l.startsWith('screensaver-inhibit '))).split(' ')[1];
  let from = desktop.lines.length;
  await keys(window, 'space'); // pause
  await desktop.waitFor('the lock given back at the pause', (l) => l === `screensaver-uninhibit ${first}`, from);
  from = desktop.lines.length;
  await keys(window, 'space'); // resume
  const second = (await desktop.waitFor('the lock taken again', (l) => l.startsWith('screensaver-inhibit '), from)).split(' ')[1];
  from = desktop.lines.length;
  await session.execute('location.reload(); return null;');
  await desktop.waitFor('the lock given back at the reload', (l) => l === `screensaver-uninhibit ${second}`, from);
  assert.equal(held('inhibit '), 0, 'the shell held an inhibitor while the web view had its lock');

  // A web view without a wake lock: the shell holds the session manager's
  // idle inhibitor for the window instead.
  await waitForMainWindow(session);
  await session.execute(`Object.defineProperty(Navigator.prototype, 'wakeLock', { get: () => undefined, configurable: true });
    return null;`);
  await openIntervalScreen(session, setup);
  await keys(window, '1');
  const running = await desktop.waitFor('the shell holding an idle inhibitor', (l) => l.startsWith('inhibit '));
  const [, cookie, flags, ...reason] = running.split(' ');
  assert.equal(Number(flags), 8, 'not an idle inhibitor'); // GTK_APPLICATION_INHIBIT_IDLE
  assert.equal(reason.join(' '), 'Recording an observation');
  from = desktop.lines.length;
  await keys(window, 'space'); // pause
  await desktop.waitFor('the inhibitor given back at the pause', (l) => l === `uninhibit ${cookie}`, from);
  from = desktop.lines.length;
  await keys(window, 'space'); // resume
  const resumed = (await desktop.waitFor('a new inhibitor at the resume', (l) => l.startsWith('inhibit '), from)).split(' ')[1];
  from = desktop.lines.length;
  // A page that reloads mid-recording cannot let go itself: the shell does.
  await session.execute('location.reload(); return null;');
  await desktop.waitFor('the inhibitor given back at the reload', (l) => l === `uninhibit ${resumed}`, from);
  await waitForMainWindow(session);

  // Quitting while the clock runs gives the inhibitor back on the way out.
  await session.execute(`Object.defineProperty(Navigator.prototype, 'wakeLock', { get: () => undefined, configurable: true });
    return null;`);
  await openIntervalScreen(session, setup);
  from = desktop.lines.length;
  await keys(window, '1');
  const last = (await desktop.waitFor('the inhibitor of the last recording', (l) => l.startsWith('inhibit '), from)).split(' ')[1];
  from = desktop.lines.length;
  // The quit is asked for after this script has answered. On a loaded
  // machine the application can still end before the driver has passed the
  // answer on, which fails the call; what counts is checked below: the
  // inhibitor given back as the application exits.
  await session
    .execute(`setTimeout(() => window.__CORVANE_SHELL__.invoke('quit_app', { install: false }), 0); return null;`)
    .catch((error) => console.log(`# the driver lost the answer to the quit: ${error.message}`));
  await desktop.waitFor('the inhibitor given back at the exit', (l) => l === `uninhibit ${last}`, from);
  assert.equal(held('inhibit '), 3, JSON.stringify(desktop.lines));
  assert.equal(held('uninhibit '), 3, JSON.stringify(desktop.lines));
});

// The strongest response of the samples at `hz`, in windows of 1024 samples
// (Goertzel), against the window's energy: near 1 for a pure tone at `hz`.
function toneShare(samples, rate, hz) {
  const size = 1024;
  let best = 0;
  const coeff = 2 * Math.cos((2 * Math.PI * hz) / rate);
  for (let start = 0; start + size <= samples.length; start += size / 2) {
    let s1 = 0, s2 = 0, energy = 0;
    for (let i = start; i < start + size; i++) {
      const s0 = samples[i] + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
      energy += samples[i] * samples[i];
    }
    if (energy < 1e6) continue; // silence
    const power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    best = Math.max(best, power / ((energy * size) / 2));
  }
  return best;
}

test('the interval cue is heard on the audio output', async () => {
  const { home, env } = isolatedHome('corvane-rec-audio-');
  cleanups.push(() => removeTestHome(home));
  // A sound server of the test's own with one null sink; its monitor hears
  // what the application plays.
  const { env: soundEnv } = await startSoundServer(env, ['module-null-sink sink_name=corvane_cues rate=44100'], cleanups);
  const chunks = [];
  const recorder = spawn(process.env.CORVANE_PAREC ?? 'parec',
    ['-d', 'corvane_cues.monitor', '--raw', '--format=s16le', '--rate=44100', '--channels=1'],
    { env: soundEnv, stdio: ['ignore', 'pipe', 'inherit'] });
  recorder.stdout.on('data', (c) => chunks.push(c));
  cleanups.push(() => stopChild(recorder));

  const session = await startApp(soundEnv);
  await invoke(session, 'create_student', { id: 'st-2', name: 'Sam Example' });
  await invoke(session, 'set_setting', { key: 'corvane:settings', value: { signalStyle: 'beep', signalVolume: 80 }, isDemo: false });
  await openIntervalScreen(session, intervalSetup({ studentId: 'st-2', studentName: 'Sam Example', behaviors: 1, intervalSec: 2, intervals: 10 }));
  // Started without a key or a click of the observer's, as a resume from the
  // phone starts it: the page must be allowed to sound all the same. Every 2 s
  // an interval ends with a beep.
  await session.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Start').click(); return null;`);
  await pollPage(session, `return document.querySelector('[aria-label="Interval 2 current"]')`, 'the second interval');
  // The sound server hears the tone a moment after the page plays it.
  const heard = () => {
    const bytes = Buffer.concat(chunks);
    const samples = new Float64Array(bytes.length >> 1);
    for (let i = 0; i < samples.length; i++) samples[i] = bytes.readInt16LE(i * 2);
    return { samples: samples.length, beep: toneShare(samples, 44100, 880), off: toneShare(samples, 44100, 660) };
  };
  let result = heard();
  for (const stop = Date.now() + 30_000; result.beep <= 0.5 && Date.now() < stop; result = heard()) await sleep(250);
  recorder.kill();
  assert.ok(result.samples > 44100, `the monitor recorded only ${result.samples} samples`);
  assert.ok(result.beep > 0.5, `no 880 Hz tone on the output (share ${result.beep.toFixed(3)}, at 660 Hz ${result.off.toFixed(3)})`);
  assert.ok(result.off < 0.1, `the output is not a clean 880 Hz tone (share at 660 Hz ${result.off.toFixed(3)})`);
});
