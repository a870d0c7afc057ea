// Pairing a phone through Settings › Companion in the real window under real
// X input, against the BLE helper stand-in and the phone simulator playing
// the phone's half of the ceremony: the window shows the same six-digit code
// as the phone, Pair here and on the phone saves the pairing in the session's
// Secret Service keyring, the phone then opens its companion session and the
// window shows "Phone connected" with the phone's row "Connected", its voice
// connection comes back after an outage when asked to, and Forget removes
// it. Between the two, an observation goes to the phone and is deleted there
// (checkout-phone.mjs), two recorded on the phone away from the computer come
// back, one as a session and one under "Needs attention" (returned-phone.mjs),
// and the phone, back as a phone paired before, scores a live frequency
// observation, then dictates a voice note into a live partial-interval one
// (live-phone.mjs).
// Screenshots in the light and the dark theme go to CORVANE_SCREENSHOTS.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';

import { sendToPhoneAndReclaim } from './checkout-phone.mjs';
import { commandCaller, endedAfterTests, settingsLabelShown, startPhone as startSimulatedPhone } from './phone-sim.mjs';
import { dictateDuringIntervalRecording, recordFrequencyFromPhone } from './live-phone.mjs';
import { VOICE_NOTE, returnObservationsFromPhone } from './returned-phone.mjs';
import { appBesideAudioStandin, installVoiceModel } from './voice-engine.mjs';
import { INVOKE, isolatedHome } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const phoneSim = join(dirname(binary), 'corvane-phone-sim');
const audioStandin = resolve(process.env.CORVANE_AUDIO_STANDIN ?? join(dirname(binary), 'corvane-audio-standin'));
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const PHONE = { id: 'sim-phone-ada', name: 'Ada’s iPhone' };
const STUDENT = 'Robin Example';

const { running, phones } = endedAfterTests();

/** A simulated phone (`mode` its first arguments): what its screen shows, in order, and its user's choices. */
const startPhone = (mode, socket, env) => startSimulatedPhone(phoneSim, [...mode, socket, PHONE.id, PHONE.name], env, phones);

/**
 * The application in `home`/app with the BLE helper stand-in and the
 * stand-in voice engine beside it, under the names it looks for.
 */
const labelShown = settingsLabelShown;

test('a phone paired through Settings › Companion by real clicks, shown and forgotten', async () => {
  const { home, env } = isolatedHome('corvane-companion-pairing-e2e-');
  const socket = join(home, 'ble-helper.sock');
  const xenv = { ...env, GDK_BACKEND: 'x11', CORVANE_BLE_HELPER_SOCKET: socket, CORVANE_AUDIO_STANDIN_TEXT: VOICE_NOTE };
  // Voice notes, returned or dictated live, are transcribed by the stand-in engine.
  installVoiceModel(env);
  // The phone's live voice note: a second of tone as the phone encodes it.
  const clip = join(home, 'clip.aac');
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-c:a', 'aac', '-f', 'adts', clip]);
  const { driver, session } = await startSeeded({ driverPath, binary: appBesideAudioStandin(home, binary, audioStandin, ['corvane-ble-helper']), env: xenv, seed: `async (storage) => storage.students.save({ name: ${JSON.stringify(STUDENT)} })` });
  const app = { driver, session, home };
  running.push(app);
  const x = xWindow({ env: xenv, current: () => ({ driver, session }) });
  const invoke = commandCaller(session);
  const id = await x.findWindow();

  assert.deepEqual(await invoke('companion_list_paired'), [], 'nothing paired on a new computer');
  await x.xdo('windowfocus', '--sync', id);
  await x.xdo('key', '--clearmodifiers', 'ctrl+comma');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
  await x.realClick(id, '.cv-settings-nav-item', 'Companion');
  await x.poll(labelShown('No phone paired'), 'no phone paired');
  await x.screenshot('companion-window-none-light');

  await x.realClick(id, '[role=dialog] button', 'Pair a phone');
  await x.poll(labelShown('Looking for your phone…'), 'the search for the phone');
  assert.equal(await session.execute(`return localStorage.getItem('cv.companion.configured')`), '1');
  const phone = startPhone(['--pairing'], socket, xenv);

  // Both screens show the same code.
  const { code } = await phone.screen('code');
  assert.match(code, /^\d{6}$/);
  const shownCode = await x.poll(
    `const c = document.querySelector('[role=dialog] .cv-pairing-code'); return c ? c.textContent.replace(/\\s/g, '') : null`,
    'the code in the window',
  );
  assert.equal(shownCode, code, 'the window shows the phone’s code');
  await x.screenshot('companion-window-code-light');
  await session.execute(`document.documentElement.setAttribute('data-theme', 'dark')`);
  await x.screenshot('companion-window-code-dark');
  await session.execute(`document.documentElement.removeAttribute('data-theme')`);

  // Pair here, then on the phone.
  await x.realClick(id, '.cv-pairing-code-controls button', 'Pair');
  await x.poll(`return document.querySelector('.cv-pairing-waiting') !== null`, 'the wait for the phone');
  phone.choose('confirm');
  const paired = await phone.screen('paired');

  // The phone's first session follows at once: the window shows it
  // connected, the pairing is confirmed in the keychain (without its key in
  // the reply) and the first sealed message opens on the phone.
  await phone.screen('connected');
  await x.poll(labelShown('Phone connected'), 'the phone connected');
  const meta = await x.poll(
    `const label = [...document.querySelectorAll('[role=dialog] .cv-settings-label')].find((l) => l.textContent === ${JSON.stringify(PHONE.name)});
     const row = label && label.closest('.cv-settings-row');
     const m = row && row.querySelector('.cv-settings-meta');
     return m && m.textContent === 'Connected' ? m.textContent : null`,
    'the paired phone connected',
  );
  assert.equal(meta, 'Connected');
  assert.deepEqual(await invoke('companion_list_paired'), [{ id: PHONE.id, name: PHONE.name, confirmed: true }]);
  const status = await invoke('companion_status');
  assert.equal(status.pairing.phase?.phase, 'paired');
  assert.equal(status.pairing.phase?.deviceName, PHONE.name);
  assert.equal(status.session_established, true);
  const first = await phone.screen('message');
  assert.deepEqual([first.type, first.seq, first.payload], ['update_state', 1, '{"session_absent":true,"state":"ended","v":2}']);
  await x.screenshot('companion-window-paired-light');

  // The phone's voice connection drops: the retry asks the helper to rebuild
  // it, and the voice connection is ready again in the same outage.
  const voiceBecomes = async (state) => {
    const deadline = Date.now() + 10_000;
    for (;;) {
      const { voice_transport: voice } = await invoke('companion_status');
      if (voice.state === state && !voice.retrying) return voice;
      assert.ok(Date.now() < deadline, `the voice connection never became ${state}: ${JSON.stringify(voice)}`);
      await new Promise((r) => setTimeout(r, 25));
    }
  };
  phone.choose('voice unavailable');
  const outage = await voiceBecomes('unavailable');
  assert.equal(outage.outage_id, 1);
  assert.equal(await invoke('companion_retry_voice_connection'), null);
  const ready = await voiceBecomes('ready');
  assert.deepEqual([ready.outage_id, ready.revision], [1, outage.revision + 2]);
  const again = await session.executeAsync(INVOKE, 'companion_retry_voice_connection', {});
  assert.deepEqual(again, { ok: false, error: 'Voice connection does not need a retry' });

  // An observation handed to the phone is accepted there and can be
  // withdrawn; the phone's capabilities came with its first reconcile.
  const token = '2b7c9e10-4f3a-4d8e-9b1c-5a6f7e8d9c0b';
  const packetRaw = JSON.stringify({
    token,
    label: 'Maya, reading',
    checked_out_at_ms: Date.now(),
    manifest: { v: 2, kind: 'narrative_voice', session_token: token },
  });
  assert.equal(await invoke('companion_send_checkout', { packetRaw }), 'accepted');
  await phone.screen('checkouts', (s) => s.held.includes(token));
  let capabilities = null;
  for (let tries = 0; tries < 200 && capabilities === null; tries += 1) {
    capabilities = (await invoke('companion_status')).phone_capabilities;
  }
  assert.deepEqual(capabilities, ['frequency_peer']);
  assert.equal(await invoke('companion_revoke_checkout', { token }), 'revoked');
  assert.equal(await invoke('companion_revoke_checkout', { token }), 'not_found');

  await sendToPhoneAndReclaim({ x, id, session, invoke, phone, student: STUDENT });
  await x.poll(labelShown('Phone connected'), 'the phone still connected');

  await returnObservationsFromPhone({ x, id, session, invoke, phone, home, student: STUDENT });
  await x.xdo('key', '--clearmodifiers', 'ctrl+comma');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
  await x.realClick(id, '.cv-settings-nav-item', 'Companion');
  await x.poll(labelShown('Phone connected'), 'the phone connected after the returns');

  const live = await recordFrequencyFromPhone({ x, id, session, invoke, phone, paired, student: STUDENT, startPhone: (mode) => startPhone(mode, socket, xenv) });
  await dictateDuringIntervalRecording({ x, id, session, live, student: STUDENT, clip, transcript: VOICE_NOTE });
  await x.xdo('key', '--clearmodifiers', 'ctrl+comma');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
  await x.realClick(id, '.cv-settings-nav-item', 'Companion');
  await x.poll(labelShown('Phone connected'), 'the phone back and connected');

  // Forget the connected phone.
  await x.realClick(id, '[role=dialog] button', 'Forget');
  await x.poll(labelShown('No phone paired'), 'no phone paired after Forget');
  assert.deepEqual(await invoke('companion_list_paired'), []);
  assert.equal(await session.execute(`return localStorage.getItem('cv.companion.configured')`), null);
  const after = await invoke('companion_status');
  assert.equal(after.pairing.phase, null);
  assert.equal(after.session_established, false);
});
