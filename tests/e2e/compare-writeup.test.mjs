// The cross-session write-up drafted in the comparison's side panel, in the
// real window under real clicks and typing through the X server, the real
// engine on the tiny random-weight model beside it. The computed draft lands
// in the text area, an edit typed into it is saved on the student's record
// and is there again after a reload. The test home has no prompt pack, so an
// AI draft is refused on its way: the refusal shows as a sentence (or the AI
// readiness notice) and the saved draft comes back, on screen and in the
// record. A front end built without VITE_COMPARE_WRITEUP=true has no panel
// and the test says so. Screenshots, light and dark, go to CORVANE_SCREENSHOTS.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { reloadPage } from './webdriver.mjs';
import { startWindowOnTinyModel } from './tiny-model-window.mjs';
import { xWindow } from './xwindow.mjs';

const STUDENT = 'Robin Writeup';
const ADDED = ' Reviewed with the team.';

const SEED = `async (storage, name) => {
  await storage.set('prefs:llm', { enabled: true, provider: 'llamacpp', model: 'qwen3.5:4b', apiKey: '' });
  const studentId = await storage.students.save({ name, pronouns: 'she/her/her' });
  for (let i = 0; i < 4; i++) {
    const hits = i < 2 ? 8 : 3;
    await storage.sessions.save({
      studentId, studentName: name, date: '2026-03-0' + (i + 2) + 'T09:00:00.000Z', method: 'PARTIAL_INTERVAL', phase: i < 2 ? 'Baseline' : 'CICO',
      behaviors: [{ name: 'Off task' }], intervalSec: 10, intervalCount: 12, duration: 120, observationDuration: 120,
      data: Array.from({ length: 12 }, (_, k) => [(k * 5 + i) % 12 < hits]), pauses: [], peerEnabled: false, peerEveryN: 1, context: 'Math block',
    });
  }
  return studentId;
}`;

let end;
let session;
let x;
let studentId;
let windowId;
const stored = () => x.inPage(`async (storage, id) => (await storage.students.get(id))?.compareWriteUp ?? null`, studentId);
const DRAFT = `(document.querySelector('.cv-compare-writeup-text')?.value ?? null)`;

/** Asks again, round trip after round trip, until `read` answers something. */
async function until(what, read, deadlineMs = 20_000) {
  const deadline = Date.now() + deadlineMs;
  while (Date.now() < deadline) {
    const value = await read();
    if (value) return value;
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function openPanel() {
  await x.openStudent(windowId, STUDENT);
  await x.poll(`return document.querySelector('.cv-compare-open') !== null`, 'the Compare sessions button');
  await x.realClick(windowId, '.cv-compare-open');
  await x.poll(`return document.querySelector('table[aria-label="Sessions"] tbody tr') !== null`, 'the session record');
  return session.execute(`return document.querySelector('.cv-compare-writeup-open') !== null`);
}

before(async () => {
  let driver;
  let env;
  ({ session, driver, env, end } = await startWindowOnTinyModel('corvane-compare-writeup-', { GDK_BACKEND: 'x11' }));
  x = xWindow({ driver, session: () => session, env });
  const outcome = await x.inPage(SEED, STUDENT);
  assert.equal(outcome.failed, undefined, outcome.failed);
  studentId = outcome.value;
  await reloadPage(session);
  windowId = await x.findWindow();
});

after(() => end?.());

test('a computed draft lands, an edit typed into it is saved, and the draft is there after a reload', async (t) => {
  if (!(await openPanel())) return t.skip('this front end was built without VITE_COMPARE_WRITEUP=true');
  await x.realClick(windowId, '.cv-compare-writeup-open');
  await x.poll(`return document.querySelector('.cv-compare-writeup')?.textContent.includes('Start a draft from these sessions.') ?? false`, 'the empty panel');
  await x.screenshot('compare-writeup-empty-light');
  await x.realClick(windowId, '.cv-compare-writeup-choice button', 'Draft');
  const drafted = await x.poll(`const v = document.querySelector('.cv-compare-writeup-text')?.value; return v ? v : null`, 'the computed draft');
  assert.match(drafted, /Off task/);
  await x.poll(`return document.querySelector('.cv-compare-writeup')?.textContent.includes('Computed from the session record · no AI · editable') ?? false`, 'the computed line');

  await x.realClick(windowId, '.cv-compare-writeup-text');
  await x.xdo('key', '--window', windowId, 'ctrl+End');
  await x.xdo('type', '--window', windowId, '--delay', '20', ADDED);
  await x.poll(`return ${DRAFT}?.endsWith(${JSON.stringify(ADDED)})`, 'the typed text');
  const saved = await until('the edit saved on the record', async () => {
    const record = (await stored()).value;
    return record?.text?.endsWith(ADDED) ? record : null;
  });
  assert.equal(saved.mode, 'conventional');
  assert.equal(saved.text, drafted + ADDED);
  assert.equal(saved.sessionIds.length, 4);
  assert.equal(await session.execute(`return document.querySelector('.cv-compare-writeup-save')?.textContent ?? null`), null, '"Saved" is not shown');
  await x.screenshot('compare-writeup-drafted-light');

  await reloadPage(session);
  assert.ok(await openPanel());
  await x.realClick(windowId, '.cv-compare-writeup-open');
  await x.poll(`return ${DRAFT} === ${JSON.stringify(drafted + ADDED)}`, 'the saved draft after the reload');
});

test('an AI draft refused on its way says why and puts the saved draft back (dark)', async (t) => {
  const before = await stored();
  if (before.value === null) return t.skip('no saved draft to come back (the first test did not run)');
  const theme = await x.inPage(`async (storage) => storage.set('prefs:theme', 'dark')`);
  assert.equal(theme.failed, undefined, theme.failed);
  await reloadPage(session);
  await x.poll(`return document.documentElement.dataset.theme === 'dark'`, 'the dark theme');
  assert.ok(await openPanel());
  await x.realClick(windowId, '.cv-compare-writeup-open');
  await x.poll(`return ${DRAFT} === ${JSON.stringify(before.value.text)}`, 'the saved draft');
  await x.screenshot('compare-writeup-saved-dark');

  await x.realClick(windowId, '.cv-compare-writeup-actions button', 'Redraft');
  await x.poll(`return document.querySelector('[role=menu]') !== null`, 'the Redraft menu');
  await x.realClick(windowId, '[role=menuitem]', 'Switch to AI descriptive summary');
  await x.poll(`return document.querySelector('[role=alertdialog]')?.textContent.includes("Replace this draft? The current text can't be recovered.") ?? false`, 'the replace question');
  await x.realClick(windowId, '[role=alertdialog] button', 'Replace');

  const failure = await x.poll(
    `const f = document.querySelector('.cv-compare-writeup-failure'); return f && !document.querySelector('.cv-ai-run-progress') ? { text: f.textContent, markup: f.querySelectorAll(':scope > p *').length } : null`,
    'the AI draft to end',
    180_000,
  );
  assert.ok(failure.text.trim().length > 0, 'the refusal is worded');
  assert.equal(failure.markup, 0, 'the message is plain text');
  await x.poll(`return ${DRAFT} === ${JSON.stringify(before.value.text)}`, 'the saved draft back on screen');
  assert.deepEqual(await stored(), before, 'the record still holds the saved draft');
  await x.screenshot('compare-writeup-refused-dark');
});
