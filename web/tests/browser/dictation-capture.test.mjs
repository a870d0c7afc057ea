// The dictation recorder in headless Chromium, its microphone fed with speech
// that espeak-ng makes: the capture worklet loads under the page policy,
// resamples the device's rate to 16 kHz, and the recorder gives a 16 kHz
// mono 16-bit WAV that holds the speech and passes the native speech gate's
// rule (7 frames of 30 ms at −45 dBFS or more).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { buildFrontEnd, CHROMIUM, CHROMIUM_FLAGS, freshBrowserHome, openPage, serveStatic, sharedBuild } from './support/frontEnd.mjs';

const PAGE = 'tests/browser/fixtures/dictation-capture.html';
let folder, dist, shared, server, home, context;

before(async () => {
  folder = await mkdtemp(join(tmpdir(), 'corvane-dictation-'));
  const speech = join(folder, 'speech.wav');
  execFileSync('espeak-ng', ['-w', speech, 'please write down that the student finished the reading task']);
  shared = await sharedBuild([PAGE]);
  dist = shared ?? (await buildFrontEnd([PAGE]));
  server = await serveStatic(dist);
  home = await freshBrowserHome();
  context = await chromium.launchPersistentContext(home.profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      ...CHROMIUM_FLAGS,
      '--use-fake-ui-for-media-stream',
      '--use-fake-device-for-media-stream',
      `--use-file-for-fake-audio-capture=${speech}`,
      '--autoplay-policy=no-user-gesture-required',
    ],
    env: home.env,
  });
});

after(async () => {
  await context?.close();
  await server?.close();
  await home?.remove();
  if (dist && !shared) await rm(dist, { recursive: true, force: true });
  if (folder) await rm(folder, { recursive: true, force: true });
});

function readWav(base64) {
  const bytes = Buffer.from(base64, 'base64');
  return {
    tags: [bytes.toString('latin1', 0, 4), bytes.toString('latin1', 8, 12), bytes.toString('latin1', 12, 16), bytes.toString('latin1', 36, 40)],
    format: bytes.readUInt16LE(20),
    channels: bytes.readUInt16LE(22),
    rate: bytes.readUInt32LE(24),
    bits: bytes.readUInt16LE(34),
    dataLength: bytes.readUInt32LE(40),
    samples: new Int16Array(bytes.buffer.slice(bytes.byteOffset + 44, bytes.byteOffset + bytes.length)),
  };
}

function voicedFrames(samples) {
  let voiced = 0;
  for (let at = 0; at + 480 <= samples.length; at += 480) {
    let energy = 0;
    for (let i = at; i < at + 480; i++) energy += (samples[i] / 32768) ** 2;
    if (energy >= 0.015178934) voiced++;
  }
  return voiced;
}

test('a recording of spoken words comes back as a 16 kHz mono 16-bit WAV that holds speech', async () => {
  const { page, problems } = await openPage(context, `${server.origin}/${PAGE}`);
  await page.waitForFunction(() => window.dictationProbe != null);
  const deviceRate = await page.evaluate(() => window.dictationProbe.prepare());
  assert.equal(await page.evaluate(() => window.dictationProbe.contextState()), 'suspended', 'kept suspended while idle');

  assert.deepEqual(await page.evaluate(() => window.dictationProbe.start()), { kind: 'recording' });
  assert.equal(await page.evaluate(() => window.dictationProbe.contextState()), 'running');
  // A two-second dictation: the recording lasts until the page's clock has
  // moved on two seconds since the capture began.
  const began = await page.evaluate(() => performance.now());
  await page.waitForFunction((from) => performance.now() - from >= 2000, began);
  const recording = await page.evaluate(() => window.dictationProbe.stop());
  assert.ok(recording, 'the recorder gave nothing');
  assert.equal(recording.type, 'audio/wav');

  const wav = readWav(recording.base64);
  assert.deepEqual(wav.tags, ['RIFF', 'WAVE', 'fmt ', 'data']);
  assert.deepEqual([wav.format, wav.channels, wav.rate, wav.bits], [1, 1, 16000, 16]);
  assert.equal(wav.dataLength, wav.samples.length * 2);
  // The samples cover the time recorded, at 16 kHz whatever the device's rate
  // (the last 250 ms or less come from the flush).
  const expected = (recording.durationMs / 1000) * 16000;
  assert.ok(Math.abs(wav.samples.length - expected) < 0.25 * 16000 + 0.1 * expected,
    `${wav.samples.length} samples for ${recording.durationMs} ms at a device rate of ${deviceRate} Hz`);
  assert.ok(voicedFrames(wav.samples) >= 7, `only ${voicedFrames(wav.samples)} voiced frames`);
  assert.ok(recording.micOpenMs >= 0 && recording.startDelayMs >= recording.micOpenMs);
  await page.waitForFunction(async () => (await window.dictationProbe.contextState()) === 'suspended');
  assert.deepEqual(problems, []);
});

test('a stop that overtakes the start gives stale and nothing to send', async () => {
  const { page, problems } = await openPage(context, `${server.origin}/${PAGE}`);
  await page.waitForFunction(() => window.dictationProbe != null);
  const outcome = await page.evaluate(async () => {
    const starting = window.dictationProbe.start();
    const stopped = await window.dictationProbe.stop();
    return { start: await starting, stopped };
  });
  assert.deepEqual(outcome, { start: { kind: 'stale' }, stopped: null });
  assert.deepEqual(problems, []);
});
