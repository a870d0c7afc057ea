// Observations the simulated phone recorded away from the computer, coming
// back in the real window: one recorded with a voice note is pulled, landed
// and taken in as a session of the student, its voice note transcribed and
// its checkout returned; one whose journal is damaged lands under "Needs
// attention" in the phone menu of a recording screen and is exported for
// support through the desktop's folder chooser, answered with real keys (a
// path typed after ctrl+L), as private files in the chosen folder, and then
// discarded after asking.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { bothThemes, sendObservationToPhone, toastShown } from './checkout-phone.mjs';

/** What the stand-in voice engine hears in every voice note. */
export const VOICE_NOTE = 'Robin asked the teacher for help twice.';
const BEHAVIOR = 'Calling out';
const EXPORT_TITLE = 'Export observation files';

const ffmpeg = process.env.CORVANE_FFMPEG ?? 'ffmpeg';

/** A second of tone as the phone records a voice note: AAC in ADTS frames. */
function voiceClip(folder) {
  const clip = join(folder, 'voice-note.aac');
  execFileSync(ffmpeg, ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-c:a', 'aac', '-f', 'adts', clip]);
  return clip;
}

/** The checkout's record once its status is `status`. */
async function checkoutBecomes(invoke, token, status) {
  const deadline = Date.now() + 20_000;
  for (;;) {
    const record = await invoke('get_checked_out_observation', { token });
    if (record?.status === status) return record;
    assert.ok(Date.now() < deadline, `the checkout never became ${status}: ${JSON.stringify(record)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** The folder chooser titled `title` answered with `folder`, typed into its location field. */
async function chooseFolder(x, title, folder) {
  let panel = '';
  const deadline = Date.now() + 20_000;
  while (!panel) {
    panel = (await x.xdo('search', '--onlyvisible', '--name', `^${title}$`).catch(() => '')).split('\n')[0];
    assert.ok(panel || Date.now() < deadline, `the folder chooser "${title}" never showed`);
    if (!panel) await new Promise((r) => setTimeout(r, 50));
  }
  await x.xdo('windowfocus', '--sync', panel);
  await x.xdo('key', '--clearmodifiers', 'ctrl+l');
  await x.xdo('type', '--delay', '20', `${folder}/`);
  await x.xdo('key', '--clearmodifiers', 'Return');
}

/** Everything under `folder` with its mode, as "path mode" lines in order. */
function modesUnder(folder, prefix = '') {
  return readdirSync(folder, { withFileTypes: true })
    .sort((a, b) => a.name.localeCompare(b.name))
    .flatMap((entry) => {
      const path = join(folder, entry.name);
      const line = `${prefix}${entry.name} ${(statSync(path).mode & 0o777).toString(8)}`;
      return entry.isDirectory() ? [line, ...modesUnder(path, `${prefix}${entry.name}/`)] : [line];
    });
}

export async function returnObservationsFromPhone({ x, id, session, invoke, phone, home, student }) {
  // Out of Settings, on the student's page.
  await x.xdo('key', '--clearmodifiers', 'Escape');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') === null`, 'Settings closed');

  // Recorded on the phone with two marks and a voice note, then announced.
  const token = await sendObservationToPhone({ x, id, session, invoke, phone, behavior: BEHAVIOR, context: 'Reading block' });
  const start = Date.now() - 120_000;
  const recorded = {
    start_ts_ms: start,
    sealed_at_ms: start + 60_000,
    commands: [
      { cmd: 'mark', target: 1, ts_ms: start + 5_000 },
      { cmd: 'voice_clip_start', clip_id: 1, press_ts_ms: start + 8_000, ts_ms: start + 8_000 },
      { cmd: 'mark', target: 1, ts_ms: start + 20_000 },
      { cmd: 'observation_end', ts_ms: start + 60_000 },
    ],
    clips: [{ id: 1, file: voiceClip(home) }],
  };
  phone.choose(`record ${token} ${JSON.stringify(recorded)}`);
  await phone.screen('recorded', (s) => s.token === token);
  phone.choose(`announce ${token}`);

  // Pulled, landed and taken in: the phone is told, the checkout is returned.
  await phone.screen('bundle_acked', (s) => s.token === token, 30_000);
  const returned = await checkoutBecomes(invoke, token, 'returned');
  assert.ok(returned.returnedSessionId, 'the returned checkout names its session');
  await x.poll(toastShown(`Observation returned for ${student}`), 'the notice of the returned observation');

  // The session is the student's, with its voice note.
  await x.realClick(id, 'nav[aria-label="Student"] .cv-nav-button', 'Sessions');
  const row = `.cv-history [data-session-id="${returned.returnedSessionId}"] .cv-history-open`;
  await x.poll(`return document.querySelector('${row}') !== null`, 'the returned session in the history');
  const onPhone = `.cv-pending-checkout__status[aria-label^=${JSON.stringify('Reading block, Calling out: On phone')}]`;
  assert.equal(await session.execute(`return document.querySelector(${JSON.stringify(onPhone)}) === null`), true, 'the returned observation is no longer listed as on the phone');
  await bothThemes(x, session, 'returned-session-history');
  // Its marks and its voice note, transcribed, as the page's repositories read them back.
  const { value: stored } = await x.inPage(`async (storage, id) => storage.sessions.get(id)`, returned.returnedSessionId);
  assert.deepEqual(
    [stored.studentId, stored.method, stored.context, stored.source, stored.frequencyEvents.map((e) => [e.behaviorName, e.elapsed])],
    [returned.studentId, 'FREQUENCY', 'Reading block', 'companion-untethered', [[BEHAVIOR, 5], [BEHAVIOR, 20]]],
  );
  assert.deepEqual(stored.logEntries.map((e) => [e.text, e.elapsed, e._clipId, e._source]), [[VOICE_NOTE, 8, '1', 'voice_companion']]);
  await x.realClick(id, row);
  await x.poll(`return document.body.innerText.includes('Calling out was recorded 2 times')`, 'the results of the returned session');
  await bothThemes(x, session, 'returned-session-results');
  await x.realClick(id, '.cv-results-detail-bar button', '← Back to sessions');
  await x.poll(`return document.querySelector('main[data-screen=hub]') !== null`, "the student's page");

  // A second one whose journal lost a line on the phone: it lands but cannot be taken in.
  const damaged = await sendObservationToPhone({ x, id, session, invoke, phone, behavior: BEHAVIOR, context: 'Art room' });
  const broken = { start_ts_ms: start, commands: [{ cmd: 'mark', target: 1, seq: 2 }, { cmd: 'mark', target: 1, seq: 4 }] };
  phone.choose(`record ${damaged} ${JSON.stringify(broken)}`);
  await phone.screen('recorded', (s) => s.token === damaged);
  phone.choose(`announce ${damaged}`);
  await x.poll(toastShown('returned observation could not be read'), 'the notice of the unreadable observation', 30_000);
  assert.equal((await invoke('get_checked_out_observation', { token: damaged })).status, 'checked-out');

  // Under "Needs attention" in the phone menu of a recording screen.
  await x.realClick(id, 'button', 'Start Observation');
  await x.realClick(id, '.setup-method', 'Frequency');
  await x.realClick(id, 'input[placeholder="Add behavior…"]');
  await x.xdo('type', '--delay', '20', BEHAVIOR);
  await x.realClick(id, 'button', 'Begin');
  // A computer without a sleep inhibitor (no logind) adds the sleep notice to
  // the label once the recording's live session has tried to take the lock.
  const phoneLabel = `return document.querySelector('.cv-phone-button')?.getAttribute('aria-label') ?? null`;
  const attentionLabel = '1 observation needs attention';
  const sleepNotice = " · Couldn't prevent computer sleep";
  const shownLabel = await x.poll(`const label = ${phoneLabel.slice(7)};
     return label === ${JSON.stringify(attentionLabel)} || label === ${JSON.stringify(attentionLabel + sleepNotice)} ? label : null`,
  'the phone menu saying one observation needs attention').catch(async (error) => {
    await x.screenshot('returned-phone-button-failed');
    throw new Error(`${error.message}; the phone button says ${JSON.stringify(await session.execute(phoneLabel))}`);
  });
  if (shownLabel.endsWith(sleepNotice)) assert.equal((await invoke('companion_status')).sleep_guard, 'failed');
  await x.realClick(id, '.cv-phone-button');
  const attention = await x.poll(
    `const row = document.querySelector('.cv-phone-menu .cv-attention-row');
     return row ? { title: row.querySelector('.cv-attention-title span').textContent, reason: row.querySelector('.cv-attention-reason').textContent,
       actions: [...row.querySelectorAll('button')].map((b) => b.textContent) } : null`,
    'the observation under Needs attention',
  );
  assert.deepEqual(attention, { title: 'Unreadable observation', reason: "Couldn't be read", actions: ['Export for support…', 'Discard…'] });
  await bothThemes(x, session, 'returned-phone-menu');

  // Exported for support into a folder picked in the desktop's chooser.
  const chosen = join(home, 'support-export');
  mkdirSync(chosen);
  await x.realClick(id, '.cv-attention-row button', 'Export for support…');
  await chooseFolder(x, EXPORT_TITLE, chosen);
  const folder = join(chosen, `CorvaneBundle-${damaged.slice(0, 8)}`);
  await x.poll(toastShown(`Observation files exported to ${folder}`), 'the export notice');
  await bothThemes(x, session, 'returned-export');
  assert.deepEqual(modesUnder(chosen), [
    `CorvaneBundle-${damaged.slice(0, 8)} 700`,
    `CorvaneBundle-${damaged.slice(0, 8)}/envelope.json 600`,
    `CorvaneBundle-${damaged.slice(0, 8)}/journal.jsonl 600`,
    `CorvaneBundle-${damaged.slice(0, 8)}/manifest.json 600`,
  ]);

  // Discarded after asking: the phone is told to delete its copy, and nothing needs attention.
  await x.realClick(id, '.cv-attention-row button', 'Discard…');
  await x.realClick(id, '.cv-discard-confirm button', 'Discard');
  await phone.screen('bundle_acked', (s) => s.token === damaged);
  await x.poll(`return document.querySelector('.cv-phone-menu .cv-attention-row') === null`, 'Needs attention emptied');
  await x.poll(`return document.querySelector('.cv-phone-button')?.getAttribute('aria-label').startsWith('Phone connected') || null`, 'the phone button back to the connection');

  // Away from the recording screen without keeping it, back on the student's page.
  await x.xdo('key', '--clearmodifiers', 'Escape');
  await x.realClick(id, 'button', 'Discard');
  await x.realClick(id, '[role=alertdialog] button', 'Discard');
  await x.poll(`return document.querySelector('main[data-screen=hub]') !== null`, "the student's page");
  return { token, damaged };
}
