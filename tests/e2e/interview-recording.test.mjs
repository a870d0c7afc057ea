// An interview recorded from the microphone in the real window under Xvfb
// with real X input: espeak-ng speech plays into a sound server of the
// test's own whose null sink's monitor is the default microphone; the
// recording is started from the student's hub, shown on the overlay at the
// top right, stopped with "Stop & import", given its direction in the dialog
// by keyboard, saved as a raw recording, converted by ffmpeg and transcribed
// by the stand-in audio engine; the interview appears on the hub and the raw
// recording is gone. Screenshots of the overlay and the dialog, light and
// dark, go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, linkSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

import { appBesideStandin, endApp, isolatedHome } from './webdriver.mjs';
import { playOnRepeat, startSoundServer } from './sound-server.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';
import { windowNamed } from './recording.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const standin = resolve(process.env.CORVANE_INFER_STANDIN ?? join(dirname(binary), 'corvane-infer-standin'));
const audioStandin = resolve(process.env.CORVANE_AUDIO_STANDIN ?? join(dirname(binary), 'corvane-audio-standin'));
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Riley Recorder';

const cleanups = [];
const { home, env: homeEnv } = isolatedHome('corvane-interview-rec-');
let env;
let driver;
let session;
let seeded;
const x = xWindow({ env: homeEnv, current: () => ({ driver, session }) });
const { poll, screenshot, findWindow, realClick, inPage, openStudent, xdo, useTheme } = x;
const interviewsFolder = () => join(env.XDG_DATA_HOME, 'com.corvane.app', 'corvane-data', 'interviews');
const overlay = (what) => `const o = document.querySelector('.cv-irec'); return o ? (${what}) : null`;

before(async () => {
  const sound = await startSoundServer(homeEnv, [
    'module-null-sink sink_name=corvane_voice rate=48000',
    'module-remap-source master=corvane_voice.monitor source_name=corvane_mic',
  ], cleanups);
  execFileSync('pactl', ['set-default-source', 'corvane_mic'], { env: sound.env });
  env = { ...sound.env, HOME: home, GDK_BACKEND: 'x11' };
  const speech = join(sound.runtime, 'speech.wav');
  execFileSync('espeak-ng', ['-w', speech, 'He puts his head down when the reading block starts.']);
  // The speech plays again and again for as long as the test runs.
  playOnRepeat(sound.env, 'corvane_voice', speech, cleanups);

  const app = appBesideStandin({ home, env, binary, standin });
  try {
    linkSync(audioStandin, join(dirname(app), 'corvane-audio'));
  } catch {
    copyFileSync(audioStandin, join(dirname(app), 'corvane-audio'));
  }
  ({ driver, session, seeded } = await startSeeded({
    driverPath,
    binary: app,
    env,
    seed: `async (storage, name) => ({ studentId: await storage.students.save({ name }) })`,
    args: [STUDENT],
  }));
});

after(async () => {
  await endApp({ session, driver, home });
  for (const clean of cleanups.reverse()) await clean();
});

const NO_SPEECH_MODEL =
  'No speech-to-text model is installed, so this interview can’t be transcribed yet. You can record it now: the recording is kept, and Retry transcribes it once Whisper Medium.en (~1.5 GB) is in Settings › Transcription.';

/**
 * Starts a recording from the hub and waits until it has run for a second.
 * This computer has no speech-to-text model: the hub says so before anything
 * is recorded, and the recording starts with "Record anyway".
 */
async function startRecording(windowId, shot) {
  await openStudent(windowId, STUDENT);
  await realClick(windowId, '.cv-interviews button', 'Record interview');
  assert.equal(await poll(`return document.querySelector('.cv-interviews [role=alert] p')?.textContent ?? null`, 'the missing model said first'), NO_SPEECH_MODEL);
  assert.equal(await session.execute(`return document.querySelector('.cv-irec') === null`), true, 'it recorded before it was asked to');
  if (shot) await screenshot(shot);
  await realClick(windowId, '.cv-interviews [role=alert] button', 'Record anyway');
  const started = await poll(
    overlay(`o.querySelector('.cv-irec-error')?.textContent ?? (o.querySelector('.cv-irec-toggle').textContent >= '0:01' ? o.querySelector('.cv-irec-title').textContent : null)`),
    'the recording to run',
  );
  // Without GStreamer's AAC encoder (gstreamer1.0-plugins-bad, which setup installs) the overlay says "Audio recording is not supported in this build."
  assert.equal(started, `Interview: ${STUDENT}`, `the recording did not start: ${started}`);
}

test('an interview recorded on the hub is stopped, given its direction and imported', async () => {
  const windowId = await findWindow();
  await startRecording(windowId, 'interview-recording-no-model-light');
  await poll(overlay(`[...o.querySelectorAll('.cv-irec-bar[data-lit]')].length > 0`), 'the level meter to move');
  await screenshot('interview-recording-overlay-light');

  await realClick(windowId, '.cv-irec button', 'Stop & import');
  await poll(`return document.querySelector('[role=dialog] h2')?.textContent === 'Guide the interview draft'`, 'the direction dialog');
  assert.equal(await poll(overlay(`o.querySelector('.cv-irec-dot').dataset.state`), 'the recording paused'), 'paused');
  // By keyboard: the first field has the focus; a name, Tab, a role, Tab, the routine.
  await xdo('windowfocus', '--sync', windowId);
  await poll(`return document.activeElement?.closest('[role=dialog]') !== null && document.activeElement.tagName === 'INPUT'`, 'the focus in the dialog');
  await xdo('type', '--delay', '15', 'Ms. Park');
  await xdo('key', 'Tab');
  await xdo('type', '--delay', '15', 'The reading teacher');
  await xdo('key', 'Tab');
  await xdo('type', '--delay', '15', 'reading block');
  // Escape closes the dialog and the recording goes on; what was typed is still there when it opens again.
  await xdo('key', 'Escape');
  await poll(overlay(`o.querySelector('.cv-irec-dot').dataset.state === 'recording'`), 'the recording resumed');
  // More than a second of sound is kept, however slowly this computer got here.
  await poll(overlay(`o.querySelector('.cv-irec-toggle').textContent >= '0:02'`), 'two seconds recorded');
  await realClick(windowId, '.cv-irec button', 'Stop & import');
  const typed = await poll(
    `const inputs = [...document.querySelectorAll('[role=dialog] input[type=text]')]; return inputs.length ? inputs.slice(0, 3).map((i) => i.value) : null`,
    'the dialog again',
  );
  assert.deepEqual(typed, ['Ms. Park', 'The reading teacher', 'reading block']);
  await realClick(windowId, '[role=dialog] [data-pick="task-too-hard"]');
  await poll(`return document.querySelector('[data-pick="task-too-hard"]').getAttribute('aria-pressed') === 'true'`, 'the trigger picked');
  await screenshot('interview-direction-dialog-light');
  await realClick(windowId, '[role=dialog] button', 'Start the draft');

  // The recording is handed over: the overlay says it is importing, then the interview is on the hub.
  // A failure on the way shows on the overlay: it ends the wait with its text.
  const row = await poll(
    `return document.querySelector('.cv-irec-error')?.textContent ?? document.querySelector('.cv-interview-row [data-status]')?.dataset.status ?? null`,
    'the interview on the hub',
    60_000,
  );
  assert.ok(row && !row.includes(' '), `the recording was not imported: ${row}`);
  const stored = (await inPage(`async (storage, id) => storage.interviews.listForStudent(id)`, seeded.studentId)).value;
  assert.equal(stored.length, 1);
  const [interview] = stored;
  assert.deepEqual(interview.direction, {
    version: 3,
    routine: 'reading block',
    triggers: ['task-too-hard'],
    consequences: [],
    respondentName: 'Ms. Park',
    respondentRole: 'reading teacher',
  });
  assert.match(interview.audioPath, /\/corvane-data\/interviews\/interview_[0-9a-f-]+\.wav$/);
  // The recording was real audio: ffmpeg converted it to more than a second of 16 kHz floats.
  const seconds = Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', interview.audioPath], { encoding: 'utf8' }));
  assert.ok(seconds > 1, `the converted recording lasts ${seconds} s`);
  // Once the interview exists its raw recording goes, and the overlay with it.
  await poll(`return document.querySelector('.cv-irec') === null`, 'the overlay to go', 60_000);
  const left = readdirSync(interviewsFolder()).filter((name) => name.startsWith('rec_'));
  assert.deepEqual(left, []);
  assert.ok(existsSync(interview.audioPath));
});

test('the overlay and the direction dialog in the dark theme, and quitting while recording asks first', async () => {
  await useTheme('dark');
  const windowId = await findWindow();
  await startRecording(windowId, 'interview-recording-no-model-dark');
  await screenshot('interview-recording-overlay-dark');
  await realClick(windowId, '.cv-irec button', 'Stop & import');
  await poll(`return document.querySelector('[role=dialog] h2')?.textContent === 'Guide the interview draft'`, 'the direction dialog');
  await screenshot('interview-direction-dialog-dark');
  await xdo('key', 'Escape');
  await poll(overlay(`o.querySelector('.cv-irec-dot').dataset.state === 'recording'`), 'the recording resumed');

  // Quitting asks first; answering no keeps the application and the recording running.
  await xdo('windowfocus', '--sync', windowId);
  await xdo('key', '--clearmodifiers', 'ctrl+q');
  const question = await windowNamed('Quit Corvane\\?', 10_000);
  await screenshot('interview-recording-quit-question');
  await xdo('key', '--window', question, 'Escape');
  await poll(overlay(`o.querySelector('.cv-irec-dot').dataset.state === 'recording' && o.querySelector('.cv-irec-toggle').textContent >= '0:03'`), 'the recording still running');
});
