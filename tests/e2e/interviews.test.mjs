// An interview imported from the student's hub in the real window under Xvfb
// with real X input: a WAV spoken by espeak-ng in two voices is picked in the
// open panel, converted by ffmpeg, transcribed by the stand-in audio engine
// and analysed by the stand-in inference engine with canned answers, then
// followed on the interview screen to where it stands at the end: "Ready"
// with its citations, or, when this build serves no prompt pack for the
// extraction's serving request, the stopped step's sentence with its Retry.
// The stored recording seeks and plays in the window, into a sound server's
// null sink, from the page's own controls. Before the import, the
// models the job needs are checked: without the speech-to-text model the hub
// names it with a way to its settings and opens no panel. Screenshots, light
// and dark, go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, linkSync, mkdirSync, truncateSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';

import { answerPanel } from './recording.mjs';
import { startSoundServer } from './sound-server.mjs';
import { appBesideStandin, endApp, isolatedHome, reloadPage } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const standin = resolve(process.env.CORVANE_INFER_STANDIN ?? join(dirname(binary), 'corvane-infer-standin'));
const audioStandin = resolve(process.env.CORVANE_AUDIO_STANDIN ?? join(dirname(binary), 'corvane-audio-standin'));
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Jordan Interview';
const NOTHING_ANALYSED = 'No transcript sections could be analyzed. Retry failed sections.';

const { home, env: homeEnv } = isolatedHome('corvane-interviews-e2e-');
const env = { ...homeEnv, GDK_BACKEND: 'x11', CORVANE_STANDIN_ANSWERS: join(home, 'answers.json') };
let driver;
let session;
const { xdo, poll, screenshot, findWindow, realClick, inPage, openStudent } = xWindow({ env, current: () => ({ driver, session }) });
const cleanups = [];


const SEED = `async (storage, name) => {
  await storage.set('prefs:llm', { enabled: true, provider: 'llamacpp', model: 'qwen3.5:4b', apiKey: '' });
  return { studentId: await storage.students.save({ name }) };
}`;

// The canned extraction: one antecedent quoted from the stand-in transcript, every other list empty.
const EMPTY_LISTS = ['strengths', 'prior_strategies', 'behavior_includes', 'behavior_excludes', 'differential_occurrence', 'teacher_explanations', 'behavior_descriptions', 'consequences', 'setting_events'];
const EXTRACTION = {
  ...Object.fromEntries(EMPTY_LISTS.map((member) => [member, []])),
  priority_routine: { value: '', quote: '' },
  antecedents: [{ id: 'task-too-hard', detail: 'first task', quote: 'first words', readback: 'none' }],
  function_primary: 'not-stated',
  function_evidence: '',
};

/** The speech-to-text model where the speech-model check looks: a file of its pinned size, its bytes never read here. */
function placeSpeechModel() {
  const folder = join(env.XDG_DATA_HOME, 'com.corvane.app', 'corvane-data', 'audio-models', 'whisper');
  mkdirSync(folder, { recursive: true });
  const model = join(folder, 'ggml-medium.en.bin');
  writeFileSync(model, '');
  truncateSync(model, 1533774781);
}

const MISSING = `return [...document.querySelectorAll('.cv-interview-models li')].map((li) => li.dataset.model).join(' ') || null`;

/** Two voices, one after the other, in one WAV file. */
function twoSpeakerWav() {
  const first = join(home, 'teacher.wav');
  const second = join(home, 'interviewer.wav');
  const both = join(home, 'interview.wav');
  execFileSync('espeak-ng', ['-v', 'en-us', '-w', first, 'He puts his head down when the reading block starts.']);
  execFileSync('espeak-ng', ['-v', 'en-gb+f3', '-w', second, 'What happens right after that?']);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-i', first, '-i', second, '-filter_complex', 'concat=n=2:v=0:a=1', both]);
  return both;
}

let seeded;
let wav;

before(async () => {
  // A sound server with one null sink, as a computer's speakers: the web view plays into it.
  const sound = await startSoundServer(env, ['module-null-sink sink_name=corvane_speakers rate=48000 channels=2'], cleanups);
  env.PULSE_SERVER = sound.env.PULSE_SERVER;
  const app = appBesideStandin({ home, env, binary, standin });
  try {
    linkSync(audioStandin, join(dirname(app), 'corvane-audio'));
  } catch {
    copyFileSync(audioStandin, join(dirname(app), 'corvane-audio'));
  }
  writeFileSync(
    env.CORVANE_STANDIN_ANSWERS,
    JSON.stringify([
      { match: 'TRANSCRIPT EXCERPT 1 of 1', text: JSON.stringify(EXTRACTION) },
      { match: 'Write the analysis now', text: 'Analysis\nAccording to the teacher, the first task is too hard. [[task-too-hard]]' },
      { match: 'DOCUMENT:', text: JSON.stringify(EXTRACTION) },
    ]),
  );
  wav = twoSpeakerWav();
  ({ driver, session, seeded } = await startSeeded({ driverPath, binary: app, env, seed: SEED, args: [STUDENT] }));
});

after(async () => {
  await endApp({ session, driver, home });
  for (const clean of cleanups.reverse()) await clean();
});

test('an imported interview is converted, transcribed and followed to where its job ends, and its recording seeks', async () => {
  assert.ok(seeded.studentId);
  const windowId = await findWindow();
  await openStudent(windowId, STUDENT);
  await poll(`return document.querySelector('.cv-interviews') !== null`, 'the interviews of the hub');

  // Without the speech-to-text model no panel opens: the hub names what is missing and where to get it.
  // This computer's engine tells no speakers apart: the separation model is never asked for.
  await realClick(windowId, '.cv-interviews button', 'Import interview');
  assert.equal(await poll(MISSING, 'the missing models'), 'whisper-medium-en');
  assert.match(await session.execute(`return document.querySelector('.cv-interview-models').textContent`), /Download these models before importing an interview:/);
  await screenshot('interviews-models-missing-light');
  await realClick(windowId, '.cv-interview-models button', 'Open Transcription settings');
  await poll(`return document.querySelector('.cv-settings-pane[aria-label="Transcription"]') !== null`, 'Settings at Transcription');
  await xdo('key', '--clearmodifiers', 'Escape');
  await poll(`return document.querySelector('.cv-settings') === null`, 'Settings closed');

  // With it in place the import goes on, with nothing more named.
  placeSpeechModel();
  await realClick(windowId, '.cv-interviews button', 'Import interview');
  await answerPanel('Open', wav, { location: true });
  assert.equal(await session.execute(MISSING), null);

  const settled = await poll(
    `const s = document.querySelector('.cv-interview-status'); return s && ['ready', 'ready-incomplete', 'error', 'paused'].includes(s.dataset.status) ? s.dataset.status : null`,
    'the interview job to end',
    120_000,
  );
  const stored = (await inPage(`async (storage, id) => (await storage.interviews.listForStudent(id))`, seeded.studentId)).value;
  assert.equal(stored.length, 1, 'one interview was stored');
  const [interview] = stored;
  assert.match(interview.audioPath, /\/corvane-data\/interviews\/interview_[0-9a-f-]+\.wav$/);
  assert.deepEqual(
    interview.segments.map((s) => [s.speaker, s.text]),
    [
      ['Speaker 1', 'first words'],
      [null, 'second words'],
    ],
    'the transcript came from the audio engine',
  );
  await screenshot('interviews-hub-light');

  if (settled === 'ready') {
    const cited = await poll(`return [...document.querySelectorAll('.cv-interview-cited')].map((c) => c.dataset.citation)`, 'the citations of the document');
    assert.deepEqual(cited, ['task-too-hard']);
    assert.deepEqual(interview.document.citedKeys, ['task-too-hard']);
  } else {
    // This build has no prompt pack: the extraction's serving request is refused, every excerpt fails, and the
    // interview says so with its way on.
    assert.equal(settled, 'error');
    assert.equal(interview.error, NOTHING_ANALYSED);
    assert.equal(await session.execute(`return document.querySelector('.cv-interview-error')?.textContent`), NOTHING_ANALYSED);
    await poll(`return [...document.querySelectorAll('.cv-interview-actions button')].some((b) => b.textContent === 'Retry')`, 'Retry offered');
    assert.equal(interview.analysisState.chunks[0].status, 'failed');
  }

  // The recording plays from the window's own copy and seeks.
  const loaded = await poll(
    `const a = document.querySelector('audio.cv-interview-audio'); if (!a) return null; if (a.error) return { error: a.error.code, message: a.error.message }; return a.readyState >= 1 && a.duration > 0 ? { duration: a.duration } : null`,
    'the recording loaded',
    30_000,
  );
  assert.equal(loaded.error, undefined, `the recording failed to load: ${JSON.stringify(loaded)}`);
  const { duration } = loaded;
  assert.ok(duration > 2, `the recording is the spoken WAV (${duration} s)`);
  await session.execute(`const a = document.querySelector('audio.cv-interview-audio'); window.__seeked = null; a.addEventListener('seeked', () => { window.__seeked = a.currentTime; }, { once: true }); a.currentTime = 1.5; return null;`);
  const seeked = await poll(`return window.__seeked`, 'the seek to 1.5 s');
  assert.ok(Math.abs(seeked - 1.5) < 0.1, `seeked to ${seeked}`);
  assert.equal(await session.execute(`return document.querySelector('audio.cv-interview-audio').error`), null);

  // The player's own controls show the recording's length and where it stands.
  await poll(`return document.querySelector('.cv-interview-time')?.textContent === '0:01 / 0:0${Math.floor(duration)}' || null`, 'the time of the seek');
  await screenshot('interviews-player-before-light');
  // Play, clicked through the X server: it plays on from there, its time moving on the screen.
  await realClick(windowId, '.cv-interview-player button', 'Play');
  const playing = await poll(
    `const a = document.querySelector('audio.cv-interview-audio'); return !a.paused && a.currentTime > 1.9 ? { at: a.currentTime, state: a.readyState } : null`,
    'the recording playing on from 1.5 s',
    20_000,
  ).catch(async (error) => {
    await screenshot('interviews-player-stuck-light');
    const a = await session.execute(`const a = document.querySelector('audio.cv-interview-audio'); return { paused: a.paused, at: a.currentTime, readyState: a.readyState, networkState: a.networkState, error: a.error?.message ?? null }`);
    throw new Error(`${error.message}: ${JSON.stringify(a)}`);
  });
  assert.ok(playing.state >= 3, `playing with data enough (${playing.state})`);
  await poll(`return document.querySelector('.cv-interview-player button')?.getAttribute('aria-label') === 'Pause' && !document.querySelector('.cv-interview-time').textContent.startsWith('0:01') || null`, 'the time moving on the screen');
  await screenshot('interviews-player-playing-light');
});

test('the interview screen in the dark theme', async () => {
  const theme = await inPage(`async (storage) => storage.set('prefs:theme', 'dark')`);
  assert.equal(theme.failed, undefined, theme.failed);
  await reloadPage(session);
  await poll(`return document.documentElement.dataset.theme === 'dark'`, 'the dark theme');
  const windowId = await findWindow();
  await openStudent(windowId, STUDENT);
  await realClick(windowId, '.cv-interview-row');
  await poll(`return document.querySelector('.cv-interview-status') !== null && document.querySelector('audio.cv-interview-audio') !== null`, 'the interview screen');
  await screenshot('interviews-hub-dark');
});
