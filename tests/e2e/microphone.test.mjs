// The microphone in the real window under Xvfb: the application's page may
// record audio (dictation), fed here with espeak-ng speech through a sound
// server of the test's own, and is refused the camera.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join, resolve } from 'node:path';

import { launchApp } from './recording.mjs';
import { playOnRepeat, startSoundServer } from './sound-server.mjs';
import { isolatedHome, pollPage, removeTestHome } from './webdriver.mjs';

const program = {
  binary: resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane'),
  driverPath: process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver',
};

// Opens the microphone and keeps the loudest level it has heard in
// window.__micLevel; the failure's name in window.__micError.
const LISTEN = `window.__micLevel = 0; window.__micError = null;
  navigator.mediaDevices.getUserMedia({ audio: true }).then((stream) => {
    const context = new AudioContext();
    const analyser = context.createAnalyser();
    analyser.fftSize = 2048;
    context.createMediaStreamSource(stream).connect(analyser);
    const samples = new Float32Array(analyser.fftSize);
    const measure = () => {
      analyser.getFloatTimeDomainData(samples);
      let sum = 0;
      for (const s of samples) sum += s * s;
      window.__micLevel = Math.max(window.__micLevel, Math.sqrt(sum / samples.length));
    };
    window.__micTimer = setInterval(measure, 20);
    return context.resume();
  }).catch((error) => { window.__micError = error.name || String(error); });
  return null;`;

const ASK_CAMERA = `window.__cameraAnswer = null;
  navigator.mediaDevices.getUserMedia({ video: true }).then(
    (stream) => { stream.getTracks().forEach((t) => t.stop()); window.__cameraAnswer = 'granted'; },
    (error) => { window.__cameraAnswer = error.name || String(error); });
  return null;`;

test('the page hears speech on the microphone and is refused the camera', async (t) => {
  const cleanups = [];
  t.after(async () => {
    for (const clean of cleanups.reverse()) await clean();
  });
  const { home, env } = isolatedHome('corvane-mic-');
  cleanups.push(() => removeTestHome(home));
  // One null sink: what is played into it is what the default source, a
  // microphone over the sink's monitor, records (WebKit offers no monitor
  // as a microphone).
  const sound = await startSoundServer(env, [
    'module-null-sink sink_name=corvane_voice rate=48000',
    'module-remap-source master=corvane_voice.monitor source_name=corvane_mic',
  ], cleanups);
  execFileSync('pactl', ['set-default-source', 'corvane_mic'], { env: sound.env });
  const speech = join(sound.runtime, 'speech.wav');
  execFileSync('espeak-ng', ['-w', speech, 'the student finished the reading task and asked for the next one']);

  // The application keeps the user's own HOME; the sound server's folder
  // is only its runtime folder.
  const { session } = await launchApp({ ...sound.env, HOME: home }, { ...program, cleanups });
  await session.execute(LISTEN);
  // The speech plays again and again until the page has heard it.
  playOnRepeat(sound.env, 'corvane_voice', speech, cleanups);
  const heard = await pollPage(session, `return window.__micError ? 'error: ' + window.__micError : (window.__micLevel > 0.01 ? window.__micLevel : null)`,
    'speech on the microphone');
  assert.equal(typeof heard, 'number', `the microphone was not opened: ${heard}`);

  await session.execute(ASK_CAMERA);
  const camera = await pollPage(session, 'return window.__cameraAnswer', 'the answer to the camera request');
  assert.notEqual(camera, 'granted');
});
