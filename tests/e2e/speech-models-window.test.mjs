// The speech models of the shipped build (no download source) in the real
// window under real X input: Settings › Transcription offers Whisper
// Small.en for dictation and voice notes and lists the ONNX models as not
// available on this computer even with their files on disk; Download says
// this build has no download source, names the real folder and the file the
// engine expects, opens that folder in the desktop's file manager, and after
// a file of the wrong size is put there says what is wrong with it. The
// dictation key's download offer says the same. Screenshots in the light and
// the dark theme go to CORVANE_SCREENSHOTS.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, ftruncateSync, mkdirSync, openSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

import { INVOKE, endApp, fakeFileManager, isolatedHome } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const generator = resolve(process.env.CORVANE_TINY_WHISPER ?? join(dirname(binary), '../helpers/tiny_whisper_model/corvane-tiny-whisper-model'));
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

const running = [];
after(async () => {
  for (const app of running) await endApp(app).catch(() => {});
});

/** A file of exactly `size` bytes that costs no disk (readiness reads sizes only). */
function sparse(path, size) {
  mkdirSync(dirname(path), { recursive: true });
  const fd = openSync(path, 'w', 0o600);
  ftruncateSync(fd, size);
  closeSync(fd);
}

/** What a user may have copied in from elsewhere: a Parakeet export with its marker, and a Sortformer file. */
function onnxModelsOnDisk(models) {
  const artifacts = [
    { filename: 'encoder-model.int8.onnx', size_bytes: 652184014, sha256: '3e0581fda6ab843888b51e56d7ee78b6d5bc3237ec113af1f732d1d5286aa155' },
    { filename: 'decoder_joint-model.int8.onnx', size_bytes: 8998286, sha256: 'a449f49acd68979d418651dd2dcb737cc0f1bf0225e009e29ee326354edbf7d3' },
    { filename: 'vocab.txt', size_bytes: 9384, sha256: 'ec182b70dd42113aff6c5372c75cac58c952443eb22322f57bbd7f53977d497d' },
  ];
  for (const a of artifacts) sparse(join(models, 'parakeet-tdt-v2-int8', a.filename), a.size_bytes);
  writeFileSync(join(models, 'parakeet-tdt-v2-int8', '.corvane-integrity.json'), JSON.stringify({ revision: '0bbb45a3365852604aef28b538a8f066f4ccaa85', artifacts }, null, 2));
  sparse(join(models, 'sortformer', 'diar_streaming_sortformer_4spk-v2.1.onnx'), 492243003);
}

const rowState = (label) =>
  `const row = [...document.querySelectorAll('[role=dialog] .cv-settings-row')].find((r) => r.querySelector('.cv-settings-label')?.textContent === ${JSON.stringify(label)});
   return row ? [...row.querySelectorAll('.cv-speech-model-state, button')].map((e) => e.textContent) : null`;
const alertText = `return document.querySelector('[role=dialog] .cv-speech-model-failure')?.textContent ?? null`;

test('Settings › Transcription and the dictation offer of a build without a download source', async () => {
  const { home, env } = isolatedHome('corvane-speech-models-window-');
  const xenv = { ...env, GDK_BACKEND: 'x11' };
  const files = fakeFileManager(xenv);
  const models = join(env.XDG_DATA_HOME, 'com.corvane.app', 'corvane-data', 'audio-models');
  const whisper = join(models, 'whisper');
  onnxModelsOnDisk(models);
  const { driver, session } = await startSeeded({ driverPath, binary, env: xenv, seed: `async (storage) => storage.students.save({ name: 'Robin Example' })` });
  const app = { driver, session, home };
  running.push(app);
  const x = xWindow({ env: xenv, current: () => ({ driver, session }) });
  const invoke = async (command, args = {}) => {
    const reply = await session.executeAsync(INVOKE, command, args);
    assert.ok(reply.ok, `${command}: ${JSON.stringify(reply.error)}`);
    return reply.value;
  };
  const id = await x.findWindow();

  // The ONNX models on disk never count, and the voice model is the one the engine runs.
  const status = await invoke('check_audio_models', { audioModelsDir: models });
  assert.deepEqual(
    [status.parakeet, status.sortformer, status.voice_ready, status.voice_engine, status.voice_model_id, status.diarization_supported, status.download_source],
    [false, false, false, null, 'whisper-small-en', false, false],
  );
  assert.deepEqual(status.models.map((m) => [m.id, m.available, m.ready]), [
    ['whisper-medium-en', true, false], ['whisper-small-en', true, false], ['sortformer', false, false], ['parakeet-tdt-v2-int8', false, false],
  ]);

  // Settings › Transcription, reached by keyboard.
  await x.xdo('windowfocus', '--sync', id);
  await x.xdo('key', '--clearmodifiers', 'ctrl+comma');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
  await x.realClick(id, '.cv-settings-nav-item', 'Transcription');
  assert.deepEqual(await x.poll(rowState('Dictation and voice notes'), 'the voice row'), ['~488 MB', 'Download']);
  assert.deepEqual(await x.poll(rowState('Parakeet TDT v2'), 'the Parakeet row'), ['Not available on this computer']);
  assert.deepEqual(await x.poll(rowState('Sortformer'), 'the Sortformer row'), ['Not available on this computer']);
  await x.screenshot('speech-models-offered-light');

  // Download: the build has no source; the message names the folder and the file.
  const byHand = `This build of Corvane has no download source for speech models, so Whisper Small.en can't be downloaded here. Put the file ggml-small.en.bin (487,614,201 bytes) in the folder ${whisper}, then press Check again.`;
  await x.realClick(id, '[role=dialog] .cv-settings-row button', 'Download');
  assert.equal(await x.poll(alertText, 'the message of the Download'), byHand);
  assert.deepEqual(await x.poll(rowState('Dictation and voice notes'), 'the voice row after the Download'), ['~488 MB', 'Check again']);
  await x.screenshot('speech-models-no-source-light');
  await session.execute(`document.documentElement.setAttribute('data-theme', 'dark')`);
  await x.screenshot('speech-models-no-source-dark');
  await session.execute(`document.documentElement.removeAttribute('data-theme')`);

  // Open folder shows that folder, made for this user only.
  await x.realClick(id, '[role=dialog] .cv-speech-model-failure-row button', 'Open folder');
  for (let tries = 0; files.shown().length === 0 && tries < 200; tries++) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(files.shown(), [whisper]);
  assert.equal(statSync(whisper).mode & 0o777, 0o700);

  // A file of the wrong size put there: Check again says what is wrong with it.
  execFileSync(generator, [join(whisper, 'ggml-small.en.bin')]);
  const size = statSync(join(whisper, 'ggml-small.en.bin')).size.toLocaleString('en-US');
  await x.realClick(id, '[role=dialog] .cv-settings-row button', 'Check again');
  await x.poll(`return document.querySelector('[role=dialog] .cv-speech-model-failure')?.textContent.includes('which is ${size} bytes') || null`, 'the message about the file there');
  assert.equal(
    await session.execute(alertText),
    `This build of Corvane has no download source for speech models, so Whisper Small.en can't be downloaded here. Replace the file ggml-small.en.bin in the folder ${whisper}, which is ${size} bytes, with the one of 487,614,201 bytes, then press Check again.`,
  );
  await x.screenshot('speech-models-wrong-size-light');

  // The dictation key's offer, in the search field: the same answer where it is pressed.
  await x.xdo('key', '--clearmodifiers', 'Escape');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') === null`, 'Settings closed');
  await x.poll(`return document.documentElement.dataset.dictation === 'no-model'`, 'dictation knowing the model is missing');
  await x.realClick(id, 'input[aria-label="Search students"]');
  await x.xdo('key', 'Control_R');
  await x.poll(`return document.querySelector('.cv-dictation-message')?.textContent.startsWith('Download the ~488 MB transcription model to use dictation.') || null`, 'the dictation offer');
  await x.realClick(id, '.cv-dictation-message button', 'Download');
  await x.poll(`return document.querySelector('.cv-dictation-message [role=alert]')?.textContent.startsWith('This build of Corvane has no download source') || null`, 'the dictation offer answering the Download');
  assert.deepEqual(await session.execute(`return [...document.querySelectorAll('.cv-dictation-message .cv-dictation-download button')].map((b) => b.textContent)`), ['Check again', 'Open folder']);
  await x.screenshot('speech-models-dictation-offer-light');
  await session.execute(`document.documentElement.setAttribute('data-theme', 'dark')`);
  await x.screenshot('speech-models-dictation-offer-dark');
  await session.execute(`document.documentElement.removeAttribute('data-theme')`);
});
