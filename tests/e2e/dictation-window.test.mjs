// Push-to-talk dictation in the real window under Xvfb: the dictation key is
// held with real X input while espeak-ng speech plays into a sound server of
// the test's own, whose null sink's monitor is the default microphone. The
// page records it, the native side gates and writes it, the stand-in voice
// engine answers a scripted text, and the focused field receives that text.
// Screenshots in the light and the dark theme go to CORVANE_SCREENSHOTS.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';

import { invokeIn, launchApp, windowNamed, xdotool } from './recording.mjs';
import { appBesideAudioStandin, installVoiceModel } from './voice-engine.mjs';
import { isolatedHome, pollPage, reloadPage, removeTestHome, screenshotAfterPaint } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const standin = resolve(process.env.CORVANE_AUDIO_STANDIN ?? join(dirname(binary), 'corvane-audio-standin'));
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const pulseaudio = process.env.CORVANE_PULSEAUDIO ?? 'pulseaudio';
const pactl = process.env.CORVANE_PACTL ?? 'pactl';
const paplay = process.env.CORVANE_PAPLAY ?? 'paplay';
const espeak = process.env.CORVANE_ESPEAK ?? 'espeak-ng';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const SCRIPTED = 'The student read quietly at her desk.';
const FIELD = 'input[aria-label="Search students"]';

let cleanups = [];
afterEach(async () => {
  for (const clean of cleanups.reverse()) await clean();
  cleanups = [];
});

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill();
  const late = setTimeout(() => child.kill('SIGKILL'), 5_000);
  await exited;
  clearTimeout(late);
}

const exited = (child) => (child.exitCode !== null ? Promise.resolve(child.exitCode) : new Promise((r) => child.once('exit', r)));

// A sound server of the test's own: one null sink, and a source made from
// its monitor as the default microphone (the web view lists no monitor as
// a microphone), so whatever is played into the sink is what it hears.
async function soundServer(env) {
  const runtime = mkdtempSync(join(tmpdir(), 'corvane-pulse-'));
  cleanups.push(() => removeTestHome(runtime));
  const socket = join(runtime, 'native');
  const soundEnv = { ...env, XDG_RUNTIME_DIR: runtime, PULSE_SERVER: `unix:${socket}` };
  const server = spawn(pulseaudio,
    ['--daemonize=no', '-n', '--exit-idle-time=-1', '--log-target=stderr', '--log-level=error',
      '--load=module-null-sink sink_name=corvane_mic rate=48000 channels=1',
      '--load=module-remap-source source_name=corvane_voice master=corvane_mic.monitor',
      `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`],
    { env: { ...soundEnv, HOME: runtime }, stdio: 'inherit' });
  cleanups.push(() => stopChild(server));
  const deadline = Date.now() + 60_000;
  while (!existsSync(socket)) {
    assert.ok(Date.now() < deadline && server.exitCode === null, 'the sound server did not start');
    await sleep(50);
  }
  execFileSync(pactl, ['set-default-source', 'corvane_voice'], { env: soundEnv });
  execFileSync(pactl, ['set-default-sink', 'corvane_mic'], { env: soundEnv });
  return soundEnv;
}

const field = (session) => session.execute(`return document.querySelector(${JSON.stringify(FIELD)})?.value ?? null`);
// The window listens for the dictation key and knows whether the voice model is there.
const dictationIs = (state) => `return document.documentElement.dataset.dictation === ${JSON.stringify(state)}`;
const shown = (selector) => `return !!document.querySelector(${JSON.stringify(selector)})`;

// The search field focused and emptied with real keys.
async function emptyField(session, window) {
  await session.execute(`document.querySelector(arguments[0]).focus(); return null;`, FIELD);
  xdotool('windowfocus', '--sync', window);
  xdotool('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
  await pollPage(session, `return document.querySelector(${JSON.stringify(FIELD)}).value === ''`, 'the emptied field');
}

// Holds the dictation key (Right Ctrl) through the X server while `during` runs.
async function holdDictationKey(window, during) {
  xdotool('windowfocus', '--sync', window);
  xdotool('keydown', 'Control_R');
  try {
    await during();
  } finally {
    xdotool('keyup', 'Control_R');
  }
}

// Settings › Transcription with its Dictation group, photographed, then closed with Escape.
async function photographSettings(session, window, name) {
  if (!process.env.CORVANE_SCREENSHOTS) return;
  // The no-speech message fades by itself after five seconds.
  await pollPage(session, `return !document.querySelector('.cv-dictation-message')`, 'the message faded');
  await session.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent === 'Settings').click(); return null;`);
  await pollPage(session, `return !!document.querySelector('.cv-settings-nav-item')`, 'the settings');
  await session.execute(`[...document.querySelectorAll('.cv-settings-nav-item')].find((b) => b.textContent.includes('Transcription')).click(); return null;`);
  await pollPage(session, `return [...document.querySelectorAll('h3')].some((h) => h.textContent === 'Dictation')`, 'the dictation settings');
  await screenshotAfterPaint(session, name);
  xdotool('windowfocus', '--sync', window);
  xdotool('key', '--clearmodifiers', 'Escape');
  await pollPage(session, `return !document.querySelector('.cv-settings-nav-item')`, 'the settings closed');
}

test('holding the dictation key while speech plays puts the engine\'s text into the focused field', async () => {
  const { home, env } = isolatedHome('corvane-dictation-');
  cleanups.push(() => removeTestHome(home));
  const soundEnv = await soundServer(env);
  const speech = join(home, 'speech.wav');
  execFileSync(espeak, ['-w', speech, 'The student read quietly at her desk while the class worked.']);

  installVoiceModel(env);
  const appEnv = { ...soundEnv, CORVANE_AUDIO_STANDIN_TEXT: SCRIPTED };
  const { session } = await launchApp(appEnv, { driverPath, binary: appBesideAudioStandin(home, binary, standin), cleanups });
  await invokeIn(session, 'create_student', { id: 'st-1', name: 'Robin Example' });
  // The roster shows its search once it has a student to search.
  await reloadPage(session);
  await pollPage(session, shown(FIELD), 'the student search field');
  await pollPage(session, dictationIs('ready'), 'dictation listening for its key');
  const window = await windowNamed('Corvane');

  const dictate = async (shot) => {
    await emptyField(session, window);
    await holdDictationKey(window, async () => {
      await pollPage(session, shown('[role=status][aria-label="Dictation is listening"]'), 'the listening indicator');
      if (shot) await screenshotAfterPaint(session, `${shot}-listening`);
      // The whole phrase plays into the microphone while the key is held.
      const player = spawn(paplay, ['--device=corvane_mic', speech], { env: soundEnv, stdio: 'inherit' });
      cleanups.push(() => stopChild(player));
      assert.equal(await exited(player), 0, 'paplay failed');
    });
    await pollPage(session, `return document.querySelector(${JSON.stringify(FIELD)}).value === ${JSON.stringify(SCRIPTED)}`, 'the dictated text in the field');
    assert.equal(await session.execute(`return document.activeElement === document.querySelector(arguments[0])`, FIELD), true, 'the field lost the focus');
    await pollPage(session, `return !document.querySelector('.cv-dictation-indicator')`, 'the indicator gone');
  };

  await dictate('dictation-light');
  assert.equal(await field(session), SCRIPTED);

  // A tap with nothing said: the page hears silence, nothing is inserted and the message says so.
  await emptyField(session, window);
  xdotool('windowfocus', '--sync', window);
  xdotool('key', 'Control_R');
  await pollPage(session, shown('[role=status][aria-label="Dictation is listening"]'), 'listening after a tap');
  xdotool('key', 'Control_R');
  await pollPage(session, `return document.querySelector('.cv-dictation-message')?.textContent.startsWith('No speech was heard.')`, 'the no-speech message');
  await screenshotAfterPaint(session, 'dictation-light-no-speech');
  assert.equal(await field(session), '');
  await photographSettings(session, window, 'dictation-light-settings');

  // The same in the dark theme.
  await invokeIn(session, 'set_setting', { key: 'prefs:theme', value: 'dark', isDemo: false });
  await reloadPage(session);
  await pollPage(session, `return document.documentElement.dataset.theme === 'dark'`, 'the dark theme');
  await pollPage(session, shown(FIELD), 'the student search field, dark');
  await pollPage(session, dictationIs('ready'), 'dictation listening for its key, dark');
  await dictate('dictation-dark');
  await emptyField(session, window);
  xdotool('key', 'Control_R');
  await pollPage(session, shown('[role=status][aria-label="Dictation is listening"]'), 'listening after a tap, dark');
  xdotool('key', 'Control_R');
  await pollPage(session, `return !!document.querySelector('.cv-dictation-message')`, 'the no-speech message, dark');
  await screenshotAfterPaint(session, 'dictation-dark-no-speech');
  await photographSettings(session, window, 'dictation-dark-settings');
});

test('without the voice model a tap of the dictation key offers its download and records nothing', async () => {
  const { home, env } = isolatedHome('corvane-dictation-missing-');
  cleanups.push(() => removeTestHome(home));
  const soundEnv = await soundServer(env);
  const { session } = await launchApp(soundEnv, { driverPath, binary: appBesideAudioStandin(home, binary, standin), cleanups });
  await invokeIn(session, 'create_student', { id: 'st-1', name: 'Robin Example' });
  const window = await windowNamed('Corvane');
  for (const theme of ['light', 'dark']) {
    await invokeIn(session, 'set_setting', { key: 'prefs:theme', value: theme, isDemo: false });
    await reloadPage(session);
    await pollPage(session, `return document.documentElement.dataset.theme === ${JSON.stringify(theme)}`, `the ${theme} theme`);
    await pollPage(session, shown(FIELD), 'the student search field');
    await pollPage(session, dictationIs('no-model'), 'dictation knowing the model is missing');
    await emptyField(session, window);
    xdotool('key', 'Control_R');
    await pollPage(
      session,
      `return document.querySelector('.cv-dictation-message')?.textContent.startsWith('Download the ~488 MB transcription model to use dictation.')`,
      'the download offer',
    );
    assert.equal(await session.execute(shown('.cv-dictation-message button.cv-button')), true, 'no Download button');
    assert.equal(await session.execute(shown('.cv-dictation-indicator')), false, 'it listened without a model');
    await screenshotAfterPaint(session, `dictation-${theme}-model-missing`);
    assert.equal(await field(session), '');
  }
});
