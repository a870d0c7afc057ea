// A live frequency observation scored from the simulated phone in the real
// window: the paired phone comes back as a phone that opens its session at
// start, the recording screen opens the live session on it, a real click on
// Start runs the clock, the phone's taps count on the screen and the phone
// is shown the counts, the top bar's phone menu says the phone is connected,
// and a real click on End finishes the run and tells the phone the session
// ended.
import assert from 'node:assert/strict';

import { bothThemes } from './checkout-phone.mjs';

const BEHAVIOR = 'Calling out';

/** The payload of a sealed desktop message as the phone opened it. */
const body = (message) => JSON.parse(message.payload);

export async function recordFrequencyFromPhone({ x, id, session, invoke, phone, startPhone, paired, student }) {
  // The paired phone goes away and comes back as one that opens its session at start.
  await phone.stop();
  let established = true;
  for (let tries = 0; tries < 400 && established; tries += 1) established = (await invoke('companion_status')).session_established;
  assert.equal(established, false, 'the desktop sees the phone go');
  const live = startPhone(['--live', paired.k_pair_b64, paired.pairing_id]);
  await live.screen('connected');

  // Out of Settings, back on the student's page, to a new frequency observation.
  await x.xdo('key', '--clearmodifiers', 'Escape');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') === null`, 'Settings closed');
  await x.poll(`return document.querySelector('main[data-screen=hub] h1')?.textContent === ${JSON.stringify(student)}`, "the student's page");
  await x.realClick(id, 'button', 'Start Observation');
  await x.poll(`return document.querySelector('[role=region][aria-label="Observation setup"]') !== null`, 'the setup');
  await x.realClick(id, '.setup-method', 'Frequency');
  await x.realClick(id, 'input[placeholder="Add behavior…"]');
  await x.xdo('type', '--delay', '20', BEHAVIOR);
  await x.realClick(id, 'button', 'Begin');

  // The recording screen opens the live session on the phone with its manifest.
  const opened = body(await live.screen('message', (m) => m.type === 'open_session'));
  assert.equal(opened.kind, 'interval');
  assert.equal(opened.method, 'FREQUENCY');
  assert.equal(opened.interval_s, 15);
  assert.deepEqual(opened.buttons.map((b) => [b.id, b.label]), [[1, BEHAVIOR]]);

  await x.realClick(id, 'button', 'Start');
  for (let i = 0; i < 3; i += 1) live.choose('tap 1');
  await live.until((shown) => shown.filter((s) => s.phone === 'sent').length === 3 || null, 'three taps sent');
  assert.deepEqual(live.shown.filter((s) => s.phone === 'not_sent'), []);
  await x.poll(`return document.querySelector('[aria-label="Total marks"]')?.textContent === '3 marks' || null`, 'three marks on the screen');
  const counted = await live.screen('message', (m) => m.type === 'update_state' && body(m).frequency_total === 3);
  const state = body(counted);
  assert.equal(state.state, 'running');
  assert.equal(state.session_token, opened.session_token);
  assert.deepEqual(state.frequency_counts, { 1: 3 });
  assert.equal(state.frequency_undo_target_id, 1);
  await bothThemes(x, session, 'live-phone-frequency');

  // The top bar's phone menu says the phone is connected, and opens on a real click.
  const label = await x.poll(`return document.querySelector('.cv-rec-top .cv-phone-button')?.getAttribute('aria-label') || null`, 'the phone menu');
  assert.match(label, /^Phone connected/);
  await x.realClick(id, '.cv-rec-top .cv-phone-button');
  await x.poll(`return document.querySelector('.cv-phone-menu .cv-phone-menu-status')?.textContent === 'Phone connected' || null`, 'the phone menu open');
  await bothThemes(x, session, 'live-phone-menu');
  await x.xdo('key', '--clearmodifiers', 'Escape');
  await x.poll(`return document.querySelector('.cv-phone-menu') === null`, 'the phone menu closed');

  // End here: the run finishes and the phone is told the session ended.
  await x.realClick(id, 'button', 'End');
  await x.realClick(id, '[role=alertdialog] button', 'End Session');
  await x.poll(`return document.getElementById('cv-done-title')?.textContent === 'Session complete'`, 'the session complete');
  await x.screenshot('live-phone-complete-light');
  const ended = await live.screen('message', (m) => m.type === 'update_state_queued' && body(m).state === 'ended');
  assert.equal(body(ended).session_token, opened.session_token);
  assert.equal(await session.execute(`return document.querySelector('[aria-label="Total marks"]')?.textContent ?? null`), null);
  return live;
}
