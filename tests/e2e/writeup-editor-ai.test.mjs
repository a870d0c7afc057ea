// The write-up editor's AI actions in the real window under real keys and
// clicks sent through the X server, with the real engine on the tiny
// random-weight model beside it. With the local AI off the editor offers the
// AI setup, which finds the installed model and turns the AI on; the actions
// then appear. A passage selected with the keyboard is sent to "Rewrite"
// reached with Tab and pressed with Enter: the test home holds no prompt pack,
// so the native side refuses the request's texts, and the test holds to that
// path: the refusal is told as a whole sentence, the write-up is unchanged and
// nothing is written to the refine audit log. Screenshots, light and dark, go
// to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { reloadPage } from './webdriver.mjs';
import { startWindowOnTinyModel } from './tiny-model-window.mjs';
import { xWindow } from './xwindow.mjs';

const STUDENT = 'Robin Rewrite';
const FIRST = 'Robin settled at the reading table.';
const SECOND = 'Robin hit the desk 3 times during math.';
const REFUSAL = 'Local AI error: The AI prompt pack has not been downloaded yet. Retry once the download completes.';

const SEED = `async (storage, name, first, second) => {
  await storage.set('prefs:llm', { enabled: false, provider: 'llamacpp', model: '', apiKey: '' });
  const studentId = await storage.students.save({ name });
  const doc = { type: 'doc', content: [first, second].map((text) => ({ type: 'paragraph', content: [{ type: 'text', text }] })) };
  return storage.sessions.save({
    studentId, studentName: name, date: '2026-03-04T14:05:00.000Z', method: 'PARTIAL_INTERVAL',
    behaviors: [{ name: 'Off task' }], intervalSec: 20, intervalCount: 6, duration: 120, observationDuration: 120,
    data: [[true], [false], [true], [false], [false], [false]], peerData: null, pauses: [], peerEnabled: false, peerEveryN: 1,
    context: 'Library', writeUpDraft: JSON.stringify(doc), writeUpPlainText: first + '\\n\\n' + second, writeUpStatus: 'draft',
  });
}`;

let end;
let session;
let x;
let sessionId;
const documentText = `return [...document.querySelectorAll('.cv-writeup-document > *')].map((b) => b.textContent)`;
const button = (label, enabled) =>
  `return [...document.querySelectorAll('.cv-editor-ai button')].some((b) => b.textContent.trim() === ${JSON.stringify(label)}${enabled ? ' && !b.disabled' : ''})`;
const auditCount = async () => (await x.inPage(`async (storage, id) => (await storage.refineAuditLog.listForSession(id)).length`, sessionId)).value;

/** Opens the session's write-up from its results, pressing "Open write-up" again if a click lands while the results settle. */
async function openWriteUp() {
  const windowId = await x.findWindow();
  await x.openResults(windowId, STUDENT, sessionId);
  const editor = `return document.querySelector('.cv-writeup-document[contenteditable="true"]') !== null`;
  for (let attempt = 1; ; attempt++) {
    await x.realClick(windowId, 'button', 'Open write-up');
    try {
      await x.poll(editor, 'the write-up editor', 10_000);
      return windowId;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

before(async () => {
  let driver;
  let env;
  // Keys and clicks go through the X server, so the window must be an X window.
  ({ session, driver, env, end } = await startWindowOnTinyModel('corvane-editor-ai-', { GDK_BACKEND: 'x11' }));
  x = xWindow({ driver, session: () => session, env });
  const outcome = await x.inPage(SEED, STUDENT, FIRST, SECOND);
  assert.equal(outcome.failed, undefined, outcome.failed);
  sessionId = outcome.value;
  await reloadPage(session);
});

after(() => end?.());

test('with the local AI off, the editor opens the AI setup, which turns it on for the installed model', async () => {
  const windowId = await openWriteUp();
  await x.poll(button('Set up AI to rewrite a selection', true), 'the AI setup opener', 30_000);
  assert.equal(await session.execute(button('Rewrite', false)), false, 'no action is offered while the AI is off');
  await x.screenshot('editor-ai-off-light');
  await x.realClick(windowId, '.cv-editor-ai button', 'Set up AI to rewrite a selection');
  // The setup starts the engine, finds the tiny model installed under the built-in name and is done.
  await x.poll(`return document.querySelector('.cv-ai-setup .cv-confirm-title')?.textContent === 'You’re all set!'`, 'the AI setup to finish', 120_000);
  await x.screenshot('editor-ai-setup-light');
  await x.realClick(windowId, '.cv-ai-setup button', 'Done');
  await x.poll(button('Rewrite', false), 'the Rewrite action', 30_000);
  const stored = await x.inPage(`async (storage) => storage.get('prefs:llm')`);
  assert.equal(stored.value.enabled, true);
  assert.equal(stored.value.model, 'qwen3.5:4b');
});

test('a passage selected by keyboard goes to Rewrite with Tab and Enter; the refusal is told and nothing changes (dark)', async () => {
  const theme = await x.inPage(`async (storage) => storage.set('prefs:theme', 'dark')`);
  assert.equal(theme.failed, undefined, theme.failed);
  await reloadPage(session);
  await x.poll(`return document.documentElement.dataset.theme === 'dark'`, 'the dark theme');
  const windowId = await openWriteUp();
  await x.poll(button('Rewrite', false), 'the Rewrite action', 30_000);

  // A line typed into the write-up, then Ctrl+A selects it.
  await x.realClick(windowId, '.cv-writeup-document', 'Write-up');
  await x.xdo('type', '--delay', '20', SECOND);
  await x.poll(`return document.querySelector('.cv-writeup-document').textContent === ${JSON.stringify(SECOND)}`, 'the typed text');
  await x.xdo('key', '--clearmodifiers', 'ctrl+a');
  await x.poll(button('Rewrite', true), 'Rewrite offered for the selection');
  await x.screenshot('editor-ai-selection-dark');

  // The actions come right after the document: Tab reaches Rewrite, Enter presses it.
  await x.xdo('key', 'Tab');
  assert.equal(await session.execute(`return document.activeElement?.textContent.trim()`), 'Rewrite');
  await x.xdo('key', 'Return');
  const notice = await x.poll(
    `const n = document.querySelector('.cv-editor-ai-notice'); return n ? { text: n.textContent, elements: n.children.length } : null`,
    'the refusal',
    120_000,
  );
  assert.deepEqual(notice, { text: REFUSAL, elements: 0 }, 'the refusal is plain text');
  await x.screenshot('editor-ai-refused-dark');
  assert.equal(await session.execute(`return document.querySelector('[role=dialog]')`), null, 'no review opens');
  assert.deepEqual(await session.execute(documentText), [SECOND], 'the write-up is unchanged');
  assert.equal(await auditCount(), 0, 'nothing was written to the audit log');
  await x.poll(button('Rewrite', true), 'Rewrite offered again once the run has ended');
});
