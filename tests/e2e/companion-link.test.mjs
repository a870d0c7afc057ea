// The companion link under faults, in the real window under real X input,
// against the BLE helper stand-in, the phone simulator and the session's
// Secret Service keyring: a phone that confirms the pairing with another
// code than the window's is never paired and leaves nothing in the keyring;
// a frame the phone sends again or late is dropped and counted while the
// fresh ones score; a phone that goes away mid-recording is said on the
// screen until it is back; a copy of an observation already taken in that
// the phone sealed again is acknowledged and never becomes a second session;
// an observation of a student deleted meanwhile waits under "Needs
// attention" and is saved for nobody; and one larger than a real
// observation can be stays on the phone with the reason in the phone menu.
// Screenshots in the light and the dark theme go to CORVANE_SCREENSHOTS.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

import { bothThemes, sendObservationToPhone, toastShown } from './checkout-phone.mjs';
import { commandCaller, endedAfterTests, settingsLabelShown, startPhone as startSimulatedPhone } from './phone-sim.mjs';
import { appBesideAudioStandin } from './voice-engine.mjs';
import { isolatedHome } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const phoneSim = join(dirname(binary), 'corvane-phone-sim');
const audioStandin = resolve(process.env.CORVANE_AUDIO_STANDIN ?? join(dirname(binary), 'corvane-audio-standin'));
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const PHONE = { id: 'sim-phone-bo', name: 'Bo’s iPhone' };
const STUDENT = 'Robin Example';
const LEAVER = 'Sam Leaving';
const BEHAVIOR = 'Calling out';
const LINK_LOST = 'Phone connection lost. Taps from your phone are not being recorded.';

const { running, phones } = endedAfterTests();

const labelShown = settingsLabelShown;

/** The companion's pairing record in the session's keyring, as another reader finds it; null when there is none. */
function keyringPairing() {
  const found = spawnSync('secret-tool', ['lookup', 'service', 'Corvane Companion', 'account', 'pairing-v2'], { encoding: 'utf8' });
  return found.status === 0 && found.stdout !== '' ? found.stdout : null;
}

/** The session a returned bundle becomes, as the ingest names it. */
function returnedSessionId(token, manifestSha256) {
  const hex = createHash('sha256').update(`untethered:${token}:${manifestSha256}`).digest('hex').slice(0, 32);
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

test('the companion link refuses what it must, says what it must, and keeps what the phone returned', async () => {
  const { home, env } = isolatedHome('corvane-companion-link-e2e-');
  const socket = join(home, 'ble-helper.sock');
  const xenv = { ...env, GDK_BACKEND: 'x11', CORVANE_BLE_HELPER_SOCKET: socket };
  const seed = `async (storage, a, b) => ({ kept: await storage.students.save({ name: a }), leaving: await storage.students.save({ name: b }) })`;
  const { driver, session, seeded } = await startSeeded({
    driverPath, binary: appBesideAudioStandin(home, binary, audioStandin, ['corvane-ble-helper']), env: xenv, seed, args: [STUDENT, LEAVER],
  });
  const app = { driver, session, home };
  running.push(app);
  const x = xWindow({ env: xenv, current: () => ({ driver, session }) });
  const invoke = commandCaller(session);
  const startPhone = (mode) => startSimulatedPhone(phoneSim, [...mode, socket, PHONE.id, PHONE.name], xenv, phones);
  const id = await x.findWindow();
  const openCompanionSettings = async () => {
    await x.xdo('windowfocus', '--sync', id);
    await x.xdo('key', '--clearmodifiers', 'ctrl+comma');
    await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
    await x.realClick(id, '.cv-settings-nav-item', 'Companion');
  };
  const shownCode = () => x.poll(`const c = document.querySelector('[role=dialog] .cv-pairing-code'); return c ? c.textContent.replace(/\\s/g, '') : null`, 'the code in the window');

  // ---- A phone whose keys a man in the middle agreed shows another code;
  // confirmed on both sides anyway, it is never paired.
  await openCompanionSettings();
  await x.poll(labelShown('No phone paired'), 'no phone paired');
  assert.equal(keyringPairing(), null, 'nothing in the keyring on a new computer');
  await x.realClick(id, '[role=dialog] button', 'Pair a phone');
  const relayed = startPhone(['--pairing-other-code']);
  const { code: phoneCode } = await relayed.screen('code');
  const windowCode = await shownCode();
  assert.notEqual(windowCode, phoneCode, 'the two screens show different codes');
  await x.screenshot('companion-link-codes-differ-light');
  await x.realClick(id, '.cv-pairing-code-controls button', 'Pair');
  relayed.choose('confirm');
  // The desktop finds the phone's commitment does not verify, tells the phone
  // the pairing is off and goes on looking: a new exchange, new codes.
  await relayed.screen('cancelled');
  const codes = await relayed.until((shown) => {
    const all = shown.filter((s) => s.phone === 'code').map((s) => s.code);
    return all.length === 2 ? all : null;
  }, 'a second exchange');
  await x.poll(`const c = document.querySelector('[role=dialog] .cv-pairing-code'); return c && c.textContent.replace(/\s/g, '') !== ${JSON.stringify(windowCode)} || null`, 'the window on its second code');
  assert.notEqual(await shownCode(), codes[1]);
  assert.deepEqual(await invoke('companion_list_paired'), []);
  assert.equal(keyringPairing(), null, 'nothing stored in the keyring');
  // Cancelled here: the attempt ends, nothing is paired.
  await x.realClick(id, '.cv-pairing-code-controls button', 'Cancel');
  await x.poll(labelShown('Pairing didn’t finish'), 'the attempt that did not finish');
  await bothThemes(x, session, 'companion-link-not-paired');
  await relayed.stop();
  assert.deepEqual(await invoke('companion_list_paired'), []);
  assert.equal(keyringPairing(), null);

  // ---- The same codes: paired, and the record is in the keyring.
  await x.poll(`return [...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent === 'Pair a phone')`, 'Pair a phone offered again');
  await x.realClick(id, '[role=dialog] button', 'Pair a phone');
  let phone = startPhone(['--pairing']);
  const { code } = await phone.screen('code');
  assert.equal(await shownCode(), code);
  await x.realClick(id, '.cv-pairing-code-controls button', 'Pair');
  phone.choose('confirm');
  const paired = await phone.screen('paired');
  await phone.screen('connected');
  await x.poll(labelShown('Phone connected'), 'the phone connected');
  assert.notEqual(keyringPairing(), null, 'the pairing is in the keyring');
  await x.xdo('key', '--clearmodifiers', 'Escape');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') === null`, 'Settings closed');

  // ---- A live frequency observation scored from the phone.
  await x.openStudent(id, STUDENT);
  const beginFrequency = async () => {
    await x.realClick(id, 'button', 'Start Observation');
    await x.poll(`return document.querySelector('[role=region][aria-label="Observation setup"]') !== null`, 'the setup');
    await x.realClick(id, '.setup-method', 'Frequency');
    await x.realClick(id, 'input[placeholder="Add behavior…"]');
    await x.xdo('type', '--delay', '20', BEHAVIOR);
    await x.realClick(id, 'button', 'Begin');
  };
  await beginFrequency();
  await phone.screen('message', (m) => m.type === 'open_session');
  await x.realClick(id, 'button', 'Start');
  const marks = (n) => x.poll(`return document.querySelector('[aria-label="Total marks"]')?.textContent === ${JSON.stringify(`${n} ${n === 1 ? 'mark' : 'marks'}`)} || null`, `${n} marks on the screen`);
  const dropped = async () => (await invoke('companion_status')).dropped_frames;
  const droppedBecomes = async (n) => {
    for (const deadline = Date.now() + 10_000; (await dropped()) !== n; ) {
      assert.ok(Date.now() < deadline, `the dropped frames never came to ${n}: ${await dropped()}`);
      await new Promise((r) => setTimeout(r, 25));
    }
  };
  const before = await dropped();
  phone.choose('tap 1');
  await marks(1);
  // The same frame again: dropped, counted, and no second mark.
  phone.choose('replay');
  await phone.screen('replayed');
  await droppedBecomes(before + 1);
  await marks(1);
  // A tap sealed first but sent after a newer one: the newer scores, the late one is dropped.
  phone.choose('late tap 1');
  phone.choose('tap 1');
  await phone.screen('sent', (s) => s.late === true);
  await droppedBecomes(before + 2);
  await marks(2);

  // ---- The phone goes away mid-recording: said on the screen, until it is back.
  const gone = Date.now();
  await phone.kill();
  await x.poll(`return document.querySelector('.cv-rec-phone-lost')?.textContent.includes(${JSON.stringify(LINK_LOST)}) || null`, 'the lost phone said on the screen');
  console.log(`[companion-link] the screen said the phone was gone ${Date.now() - gone} ms after it went`);
  await bothThemes(x, session, 'companion-link-phone-gone');
  phone = startPhone(['--live', paired.k_pair_b64, paired.pairing_id]);
  await phone.screen('connected');
  await x.poll(`return document.querySelector('.cv-rec-phone-lost') === null`, 'the notice gone with the phone back');
  phone.choose('tap 1');
  await marks(3);
  await x.realClick(id, 'button', 'End');
  await x.realClick(id, '[role=alertdialog] button', 'End Session');
  await x.poll(`return document.getElementById('cv-done-title')?.textContent === 'Session complete'`, 'the session complete');
  await x.realClick(id, '.cv-done-actions button', 'Review later');
  await x.poll(`return document.querySelector('main[data-screen=hub]') !== null`, "the student's page");

  // ---- Taken in, then sent again sealed anew: acknowledged, no second session.
  const sessionsOf = async (studentId) => (await invoke('list_sessions', {})).filter((s) => s.studentId === studentId);
  const token = await sendObservationToPhone({ x, id, session, invoke, phone, behavior: BEHAVIOR, context: 'Reading block' });
  const start = Date.now() - 120_000;
  const recorded = { start_ts_ms: start, sealed_at_ms: start + 60_000, commands: [{ cmd: 'mark', target: 1, ts_ms: start + 5_000 }, { cmd: 'observation_end', ts_ms: start + 60_000 }] };
  phone.choose(`record ${token} ${JSON.stringify(recorded)}`);
  const first = await phone.screen('recorded', (s) => s.token === token);
  const sessionsBefore = (await sessionsOf(seeded.kept)).length;
  phone.choose(`announce ${token}`);
  await phone.screen('bundle_acked', (s) => s.token === token, 30_000);
  await x.poll(toastShown(`Observation returned for ${STUDENT}`), 'the notice of the returned observation');
  const returned = await invoke('get_checked_out_observation', { token });
  assert.deepEqual([returned.status, returned.returnedSessionId], ['returned', returnedSessionId(token, first.manifest_sha256)]);
  phone.choose(`record ${token} ${JSON.stringify({ ...recorded, sealed_at_ms: start + 61_000 })}`);
  const again = await phone.screen('recorded', (s) => s.token === token && s.manifest_sha256 !== first.manifest_sha256);
  const shownBefore = phone.shown.length;
  phone.choose(`announce ${token}`);
  const ack = await phone.screen('message', (m) => m.type === 'send_bundle' && JSON.parse(m.payload).manifest_sha256 === again.manifest_sha256);
  assert.equal(JSON.parse(ack.payload).kind, 'ack', 'the copy is acknowledged');
  await phone.until((shown) => (shown.filter((s) => s.phone === 'bundle_acked' && s.token === token).length === 2 ? true : null), 'the copy deleted on the phone');
  assert.deepEqual(phone.shown.slice(shownBefore).filter((s) => s.phone === 'bundle_request'), [], 'nothing of the copy is pulled');
  assert.equal((await sessionsOf(seeded.kept)).length, sessionsBefore + 1, 'one session of the observation');
  assert.equal(await invoke('get_session', { id: returnedSessionId(token, again.manifest_sha256) }), null);
  assert.equal((await invoke('get_checked_out_observation', { token })).returnedSessionId, returned.returnedSessionId);

  // ---- Recorded for a student deleted before it came back: saved for nobody.
  await x.realClick(id, 'button', 'Back to Students');
  await x.openStudent(id, LEAVER);
  const orphan = await sendObservationToPhone({ x, id, session, invoke, phone, behavior: BEHAVIOR, context: 'Art room' });
  phone.choose(`record ${orphan} ${JSON.stringify(recorded)}`);
  const orphanBundle = await phone.screen('recorded', (s) => s.token === orphan);
  const deleted = await x.inPage(`async (storage, id) => storage.students.delete(id)`, seeded.leaving);
  assert.equal(deleted.value?.sessions, 0, JSON.stringify(deleted));
  assert.equal(await invoke('get_checked_out_observation', { token: orphan }), null, 'its checkout went with the student');
  const allSessionsBefore = (await invoke('list_sessions', {})).length;
  phone.choose(`announce ${orphan}`);
  await x.poll(toastShown('Art room, Calling out: returned observation needs attention'), 'the notice of the orphaned observation', 30_000);
  assert.equal(await invoke('get_session', { id: returnedSessionId(orphan, orphanBundle.manifest_sha256) }), null);
  assert.equal((await invoke('list_sessions', {})).length, allSessionsBefore, 'no session saved for anyone');
  assert.equal(phone.shown.some((s) => s.phone === 'bundle_acked' && s.token === orphan), false, 'the phone keeps its copy');

  // ---- Larger than a real observation can be: stays on the phone, and the phone menu says why.
  // The roster holds the one student left (its name now carries a mark of
  // the observation to review beside it).
  await x.realClick(id, 'button', 'Back to Students');
  await x.poll(`return document.querySelectorAll('tr[data-student-id]').length === 1 || null`, 'the roster without the deleted student');
  await x.realClick(id, 'tr[data-student-id] .cv-name');
  await x.poll(`return document.querySelector('main[data-screen=hub] h1')?.textContent === ${JSON.stringify(STUDENT)}`, 'the hub');
  const large = await sendObservationToPhone({ x, id, session, invoke, phone, behavior: BEHAVIOR, context: 'Math block' });
  const bigClip = join(home, 'long-voice-note.aac');
  writeFileSync(bigClip, randomBytes(5 * 1024 * 1024));
  phone.choose(`record ${large} ${JSON.stringify({ ...recorded, clips: [{ id: 1, file: bigClip }] })}`);
  await phone.screen('recorded', (s) => s.token === large);
  phone.choose(`announce ${large}`);
  await x.poll(toastShown('Math block, Calling out: returned observation was not taken from the phone'), 'the notice of the refused observation', 30_000);
  assert.deepEqual(phone.shown.filter((s) => s.phone === 'bundle_request' && s.member_id === 'clips/1.aac'), [], 'the large voice note is never pulled');
  assert.equal((await invoke('get_checked_out_observation', { token: large })).status, 'checked-out');

  // Both under "Needs attention" in the phone menu of a recording screen.
  await beginFrequency();
  await x.poll(`return document.querySelector('.cv-phone-button')?.getAttribute('aria-label')?.startsWith('2 observations need attention') || null`, 'the phone menu counting two');
  await x.realClick(id, '.cv-phone-button');
  const rows = await x.poll(
    `const rows = [...document.querySelectorAll('.cv-phone-menu .cv-attention-row')];
     return rows.length === 2 ? rows.map((row) => ({ title: row.querySelector('.cv-attention-title span').textContent,
       reason: row.querySelector('.cv-attention-reason').textContent, actions: [...row.querySelectorAll('button')].map((b) => b.textContent) })) : null`,
    'the two observations under Needs attention',
  );
  assert.deepEqual(rows, [
    {
      title: 'Math block, Calling out',
      reason: 'Corvane did not take this observation from the phone: its voice note clips/1.aac is 5.2 MB, and a voice note can be at most 4.2 MB. It stays on the phone; update Companion there and send it again.',
      actions: [],
    },
    { title: 'Art room, Calling out', reason: 'Student record missing', actions: ['Attach to student…', 'Discard…'] },
  ]);
  await bothThemes(x, session, 'companion-link-needs-attention');
  await x.xdo('key', '--clearmodifiers', 'Escape');
  await x.poll(`return document.querySelector('.cv-phone-menu') === null`, 'the phone menu closed');
});
