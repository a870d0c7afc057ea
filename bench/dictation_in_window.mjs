// Dictation in the real window on the real engine: from the release of the
// dictation key (the frame its indicator turns to "working") to the words in
// the field, against a baseline taken in the
// same run, round by round: the page's own transcribe_dictation call on the
// same speech (the native gate, the temporary file and the engine, without
// the capture, its flush and the insertion). The application is
// corvane-loopback with a deployment that pins the voice model to a Whisper
// model generated here (the shape of Whisper's base model unless
// MODEL_SHAPE says otherwise) whose decoder writes one sentence, so each
// round decodes the same few tokens; the speech is espeak-ng's, played into a
// PulseAudio null sink whose monitor is the microphone.
//
//   cmake --build build --target corvane-loopback corvane-audio corvane-tiny-whisper-model
//   scripts/with-own-desktop-session.sh node bench/dictation_in_window.mjs [rounds]
//
// Environment: MODEL_SHAPE ("512 8 6"), CORVANE_AUDIO_THREADS (the engine's
// default when unset).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { fileDigest, writeDeployment } from '../tests/e2e/loopback-servers.mjs';
import { startSoundServer } from '../tests/e2e/sound-server.mjs';
import { endApp, isolatedHome } from '../tests/e2e/webdriver.mjs';
import { startSeeded, xWindow } from '../tests/e2e/xwindow.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const build = process.env.CORVANE_BUILD_DIR ?? join(root, 'build');
const binary = join(build, 'native/corvane-loopback');
const generator = join(build, 'helpers/tiny_whisper_model/corvane-tiny-whisper-model');
const rounds = Number(process.argv[2] ?? 7);
const HEARD = 'Robin asked the teacher for help.';
const FIELD = 'input[aria-label="Search students"]';

const cleanups = [];
const { home, env } = isolatedHome('corvane-dictation-bench-');
try {
  const model = join(home, 'made', 'ggml-small.en.bin');
  execFileSync(generator, [model, ...(process.env.MODEL_SHAPE ?? '512 8 6').split(' '), '--says', HEARD]);
  const { sha256, size } = await fileDigest(model);
  const whisper = join(env.XDG_DATA_HOME, 'com.corvane.app', 'corvane-data', 'audio-models', 'whisper');
  mkdirSync(whisper, { recursive: true, mode: 0o700 });
  execFileSync('cp', [model, join(whisper, 'ggml-small.en.bin')]);
  const deployment = writeDeployment(join(home, 'deployment.json'), {
    model_base_url: 'https://127.0.0.1:9/models',
    served_speech_files: [{ relative_path: 'whisper/ggml-small.en.bin', sha256, size_bytes: size }],
  });
  const sound = await startSoundServer(env, ['module-null-sink sink_name=mic rate=48000 channels=1', 'module-remap-source source_name=voice master=mic.monitor'], cleanups);
  execFileSync('pactl', ['set-default-source', 'voice'], { env: sound.env });
  const speech = join(home, 'speech.wav');
  execFileSync('espeak-ng', ['-w', speech, 'Robin raised her hand and asked the teacher for help with the worksheet.']);
  const clip = join(home, 'clip.wav');
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-i', speech, '-ac', '1', '-ar', '16000', '-c:a', 'pcm_s16le', clip]);
  const clipBase64 = readFileSync(clip).toString('base64');

  const xenv = { ...env, GDK_BACKEND: 'x11', CORVANE_LOOPBACK_DEPLOYMENT: deployment, PULSE_SERVER: sound.env.PULSE_SERVER };
  const { driver, session } = await startSeeded({ driverPath: '/usr/bin/WebKitWebDriver', binary, env: xenv, seed: `async (storage) => storage.students.save({ name: 'Robin Example' })` });
  cleanups.push(() => endApp({ driver, session, home }));
  const x = xWindow({ env: xenv, current: () => ({ driver, session }) });
  const id = await x.findWindow();
  await x.poll(`return document.documentElement.dataset.dictation === 'ready' || null`, 'dictation ready');
  await session.execute(`
    // The key's release itself is the dictation's own (its hook stops it): the
    // moment is when the indicator turns from listening to working.
    new MutationObserver(() => {
      if (!window.__released && document.querySelector('.cv-dictation-indicator[data-state=working]')) window.__released = performance.now();
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-state'] });
    document.addEventListener('input', (e) => { if (e.target.value === ${JSON.stringify(HEARD)}) window.__inserted = performance.now(); }, true);
    return null;`);
  const modelDir = whisper;

  const dictated = [];
  const baseline = [];
  for (let round = 0; round < rounds + 1; round++) {
    // The dictation: the key held while the speech plays, released, the words awaited.
    await x.realClick(id, FIELD);
    await x.xdo('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
    await session.execute(`window.__released = null; window.__inserted = null; return null;`);
    await x.xdo('keydown', 'Control_R');
    await x.poll(`return document.querySelector('[role=status][aria-label="Dictation is listening"]') !== null || null`, 'listening');
    const player = spawn('paplay', ['--device=mic', speech], { env: sound.env, stdio: 'ignore' });
    assert.equal(await new Promise((r) => player.once('exit', r)), 0);
    await x.xdo('keyup', 'Control_R');
    const taken = await x.poll(`return window.__inserted && window.__released ? window.__inserted - window.__released : null`, 'the words in the field', 60_000).catch(async (error) => {
      const shown = await session.execute(`return { value: document.querySelector(${JSON.stringify(FIELD)})?.value, message: document.querySelector('.cv-dictation-message')?.textContent ?? null, released: window.__released }`);
      throw new Error(`${error.message}: ${JSON.stringify(shown)}`);
    });
    // The baseline in the same round: the same speech through transcribe_dictation alone.
    const base = await session.executeAsync(
      `const [data, modelDir, done] = arguments; const started = performance.now();
       window.__CORVANE_SHELL__.invoke('transcribe_dictation', { data, modelDir, durationMs: 4000, startDelayMs: 0, micOpenMs: 0 })
         .then((reply) => done(reply?.kind === 'text' ? performance.now() - started : 'reply ' + JSON.stringify(reply)), (e) => done('failed ' + e));`,
      clipBase64, modelDir);
    assert.equal(typeof base, 'number', String(base));
    if (round === 0) continue; // the first round warms the engine and the audio context
    dictated.push(taken);
    baseline.push(base);
    console.log(`round ${round}: key release to text ${taken.toFixed(0)} ms, transcribe_dictation alone ${base.toFixed(0)} ms`);
  }
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const span = (v) => `median ${median(v).toFixed(0)} ms (min ${Math.min(...v).toFixed(0)}, max ${Math.max(...v).toFixed(0)}, ${v.length} rounds)`;
  console.log(`key release to text in the field: ${span(dictated)}`);
  console.log(`transcribe_dictation alone:        ${span(baseline)}`);
  console.log(`difference, round by round:        ${span(dictated.map((d, i) => d - baseline[i]))}`);
  if (process.env.SHOW_LOG) {
    const log = readFileSync(join(env.XDG_STATE_HOME, 'com.corvane.app', 'Corvane.log'), 'utf8');
    console.log(log.split('\n').filter((l) => l.includes('dictation') || l.includes('corvane-audio')).join('\n'));
  }
} finally {
  for (const clean of cleanups.reverse()) await Promise.resolve().then(clean).catch(() => {});
}
