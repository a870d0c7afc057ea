// Speech on the real engine in the real window: corvane-loopback (the
// application with a test deployment that pins the voice model to a Whisper
// model the test generates) beside the real corvane-audio, the model put in
// the speech-model folder as a user would. The generated model's decoder
// writes one sentence for any sound (its weights point each position at the
// next word), so what arrives is known while the whole road runs for real.
//
// A phone paired by real clicks returns an observation with a voice note
// while the model on disk is damaged: the clip cannot be transcribed, so the
// observation waits under "Needs attention" with its audio, untold to the
// phone. With the model put right, Retry takes it in with the engine's words
// and only then is the phone told it may delete its copy. Then, on the
// recording screen, the dictation key held while espeak-ng speaks into a
// PulseAudio source puts the engine's words into a note.
// Screenshots in the light and the dark theme go to CORVANE_SCREENSHOTS.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

import { bothThemes, sendObservationToPhone, toastShown } from './checkout-phone.mjs';
import { fileDigest, writeDeployment } from './loopback-servers.mjs';
import { startSoundServer, stopChild } from './sound-server.mjs';
import { INVOKE, endApp, isolatedHome } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_LOOPBACK_BINARY ?? 'build/native/corvane-loopback');
const generator = resolve(process.env.CORVANE_TINY_WHISPER ?? join(dirname(binary), '../helpers/tiny_whisper_model/corvane-tiny-whisper-model'));
const phoneSim = join(dirname(binary), 'corvane-phone-sim');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Robin Example';
const BEHAVIOR = 'Calling out';
/** What the generated model writes for any stretch of sound. */
const HEARD = 'Robin asked the teacher for help.';

const cleanups = [];
after(async () => {
  for (const clean of cleanups.reverse()) await Promise.resolve().then(clean).catch(() => {});
});

/** The simulated phone: every screen it shows, in order, and its user's input lines. */
function simulatedPhone(mode, socket, env) {
  const child = spawn(phoneSim, [...mode, socket, 'sim-phone-kai', 'Kai’s phone'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  cleanups.push(() => stopChild(child));
  const shown = [];
  let changed = () => {};
  createInterface({ input: child.stdout }).on('line', (line) => {
    const parsed = JSON.parse(line);
    if (!parsed.phone) return;
    shown.push(parsed);
    changed();
  });
  /** The first screen `what` that `matches`, once it has shown. */
  const screen = async (what, matches = () => true, deadlineMs = 30_000) => {
    const deadline = Date.now() + deadlineMs;
    for (;;) {
      const found = shown.find((s) => s.phone === what && matches(s));
      if (found) return found;
      assert.ok(Date.now() < deadline, `the phone never showed ${what}: ${JSON.stringify(shown.slice(-5))}`);
      await new Promise((r) => {
        changed = r;
        setTimeout(r, 200);
      });
    }
  };
  return { shown, screen, choose: (line) => child.stdin.write(`${line}\n`) };
}

/** The checkout's record once its status is `status`. */
async function checkoutBecomes(invoke, token, status) {
  const deadline = Date.now() + 30_000;
  for (;;) {
    const record = await invoke('get_checked_out_observation', { token });
    if (record?.status === status) return record;
    assert.ok(Date.now() < deadline, `the checkout never became ${status}: ${JSON.stringify(record)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const labelShown = (text) => `return [...document.querySelectorAll('[role=dialog] .cv-settings-label')].some((l) => l.textContent === ${JSON.stringify(text)})`;

test('a returned voice note and a dictation transcribed by the real engine, a failed clip kept and retried', async () => {
  const { home, env } = isolatedHome('corvane-speech-real-engine-');
  // The sentence-writing model, and the same number of zero bytes: a copy damaged on its way.
  const made = join(home, 'made', 'ggml-small.en.bin');
  execFileSync(generator, [made, '--says', HEARD]);
  const { sha256, size } = await fileDigest(made);
  const whisper = join(env.XDG_DATA_HOME, 'com.corvane.app', 'corvane-data', 'audio-models', 'whisper');
  mkdirSync(whisper, { recursive: true, mode: 0o700 });
  writeFileSync(join(whisper, 'ggml-small.en.bin'), Buffer.alloc(size));
  // No server: the deployment only pins the voice model's file to the one made here.
  const deployment = writeDeployment(join(home, 'deployment.json'), {
    model_base_url: 'https://127.0.0.1:9/models',
    served_speech_files: [{ relative_path: 'whisper/ggml-small.en.bin', sha256, size_bytes: size }],
  });

  // A microphone the test speaks into: a null sink whose monitor is the default source.
  const sound = await startSoundServer(env, [
    'module-null-sink sink_name=corvane_mic rate=48000 channels=1',
    'module-remap-source source_name=corvane_voice master=corvane_mic.monitor',
  ], cleanups);
  execFileSync(process.env.CORVANE_PACTL ?? 'pactl', ['set-default-source', 'corvane_voice'], { env: sound.env });
  execFileSync(process.env.CORVANE_PACTL ?? 'pactl', ['set-default-sink', 'corvane_mic'], { env: sound.env });
  const speech = join(home, 'speech.wav');
  execFileSync(process.env.CORVANE_ESPEAK ?? 'espeak-ng', ['-w', speech, 'Robin raised her hand and asked the teacher for help with the worksheet.']);
  // The phone's voice note: the same speech as the phone encodes it.
  const clip = join(home, 'voice-note.aac');
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-i', speech, '-c:a', 'aac', '-f', 'adts', clip]);

  const socket = join(home, 'ble-helper.sock');
  const xenv = { ...env, GDK_BACKEND: 'x11', CORVANE_LOOPBACK_DEPLOYMENT: deployment, CORVANE_BLE_HELPER_SOCKET: socket, PULSE_SERVER: sound.env.PULSE_SERVER };
  const { driver, session } = await startSeeded({ driverPath, binary, env: xenv, seed: `async (storage) => storage.students.save({ name: ${JSON.stringify(STUDENT)} })` });
  cleanups.push(() => endApp({ driver, session, home }));
  const x = xWindow({ env: xenv, current: () => ({ driver, session }) });
  const invoke = async (command, args = {}) => {
    const reply = await session.executeAsync(INVOKE, command, args);
    assert.ok(reply.ok, `${command}: ${JSON.stringify(reply.error)}`);
    return reply.value;
  };
  const id = await x.findWindow();
  // Pinned by the deployment, the file's size makes it count as there.
  assert.equal((await invoke('check_audio_models', { audioModelsDir: dirname(whisper) })).voice_ready, true);

  // A phone paired through Settings › Companion.
  await x.xdo('windowfocus', '--sync', id);
  await x.xdo('key', '--clearmodifiers', 'ctrl+comma');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
  await x.realClick(id, '.cv-settings-nav-item', 'Companion');
  await x.realClick(id, '[role=dialog] button', 'Pair a phone');
  const phone = simulatedPhone(['--pairing'], socket, xenv);
  await phone.screen('code');
  await x.poll(`return document.querySelector('[role=dialog] .cv-pairing-code') !== null`, 'the code in the window');
  await x.realClick(id, '.cv-pairing-code-controls button', 'Pair');
  phone.choose('confirm');
  await phone.screen('connected');
  await x.poll(labelShown('Phone connected'), 'the phone connected');
  await x.xdo('key', '--clearmodifiers', 'Escape');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') === null`, 'Settings closed');

  // An observation sent to the phone comes back with a voice note.
  await x.openStudent(id, STUDENT);
  const token = await sendObservationToPhone({ x, id, session, invoke, phone, behavior: BEHAVIOR, context: 'Reading block' });
  const start = Date.now() - 120_000;
  const recorded = {
    start_ts_ms: start,
    sealed_at_ms: start + 60_000,
    commands: [
      { cmd: 'mark', target: 1, ts_ms: start + 5_000 },
      { cmd: 'voice_clip_start', clip_id: 1, press_ts_ms: start + 8_000, ts_ms: start + 8_000 },
      { cmd: 'observation_end', ts_ms: start + 60_000 },
    ],
    clips: [{ id: 1, file: clip }],
  };
  phone.choose(`record ${token} ${JSON.stringify(recorded)}`);
  await phone.screen('recorded', (s) => s.token === token);
  phone.choose(`announce ${token}`);

  // The damaged model cannot hear it: nothing is saved, the phone is not told, the bundle stays.
  await x.poll(toastShown(`${STUDENT}: returned observation has a voice note that could not be transcribed`), 'the notice of the voice note', 60_000);
  assert.equal((await invoke('get_checked_out_observation', { token })).status, 'checked-out');
  assert.deepEqual((await invoke('companion_list_landed_bundles')).map((b) => b.token), [token]);
  assert.equal(phone.shown.some((s) => s.phone === 'bundle_acked' && s.token === token), false, 'the phone was told to delete it');

  // The model put right, as a user copies it in.
  copyFileSync(made, join(whisper, 'ggml-small.en.bin'));

  // Under "Needs attention" in the phone menu of a recording screen, with a retry.
  await x.realClick(id, 'button', 'Start Observation');
  await x.realClick(id, '.setup-method', 'Frequency');
  await x.realClick(id, 'input[placeholder="Add behavior…"]');
  await x.xdo('type', '--delay', '20', BEHAVIOR);
  await x.realClick(id, 'button', 'Begin');
  await x.poll(`return document.querySelector('.cv-phone-button')?.getAttribute('aria-label')?.startsWith('1 observation needs attention') || null`, 'the phone menu counting it');
  await x.realClick(id, '.cv-phone-button');
  const row = await x.poll(
    `const row = document.querySelector('.cv-phone-menu .cv-attention-row');
     return row ? { reason: row.querySelector('.cv-attention-reason').textContent, extra: row.querySelector('.cv-attention-extra').textContent,
       actions: [...row.querySelectorAll('button')].map((b) => b.textContent) } : null`,
    'the observation under Needs attention',
  );
  assert.equal(row.reason, "A voice note couldn't be transcribed");
  assert.deepEqual(row.actions, ['Retry', 'Export for support…', 'Discard…']);
  assert.match(row.extra, /The voice engine said: Transcription failed: .*could not be loaded/);
  await bothThemes(x, session, 'speech-real-needs-transcription');
  await x.realClick(id, '.cv-attention-row button', 'Retry');

  // Taken in with the engine's words; only now is the phone told.
  await phone.screen('bundle_acked', (s) => s.token === token, 60_000);
  const returned = await checkoutBecomes(invoke, token, 'returned');
  const { value: stored } = await x.inPage(`async (storage, id) => storage.sessions.get(id)`, returned.returnedSessionId);
  assert.deepEqual(stored.logEntries.map((e) => [e.text, e.elapsed, e._clipId]), [[HEARD, 8, '1']]);
  assert.deepEqual(await invoke('companion_list_landed_bundles'), []);
  await x.poll(`return document.querySelector('.cv-phone-menu .cv-attention-row') === null`, 'Needs attention emptied');
  await x.xdo('key', '--clearmodifiers', 'Escape');
  await x.poll(`return document.querySelector('.cv-phone-menu') === null`, 'the phone menu closed');

  // A note dictated on the recording screen: the key held while the speech plays.
  await x.realClick(id, '.cv-rec-notes button', 'New note N');
  await x.poll(`return document.activeElement?.getAttribute('aria-label') === 'Note' || null`, 'the note field focused');
  await x.xdo('keydown', 'Control_R');
  try {
    await x.poll(`return document.querySelector('[role=status][aria-label="Dictation is listening"]') !== null || null`, 'dictation listening');
    await bothThemes(x, session, 'speech-real-dictation-listening');
    const player = spawn(process.env.CORVANE_PAPLAY ?? 'paplay', ['--device=corvane_mic', speech], { env: sound.env, stdio: 'inherit' });
    assert.equal(await new Promise((r) => player.once('exit', r)), 0, 'paplay failed');
  } finally {
    await x.xdo('keyup', 'Control_R');
  }
  await x.poll(`return document.querySelector('textarea[aria-label="Note"]')?.value === ${JSON.stringify(HEARD)} || null`, 'the dictated words in the note', 60_000);
  await bothThemes(x, session, 'speech-real-dictated-note');
});
