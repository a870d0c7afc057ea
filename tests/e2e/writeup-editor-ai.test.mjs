// The write-up editor's AI actions in the real window under real keys and
// clicks sent through the X server. The engine is the stand-in helper beside a
// copy of the application, with a fixed rewrite for the passage's prompt, and
// the application has fetched the prompt pack from a server on loopback. With
// the local AI off the editor offers the AI setup, which finds the installed
// model and turns the AI on; the actions then appear. A passage selected with
// the keyboard is sent to "Rewrite" reached with Tab and pressed with Enter:
// the request is worded with the pack, the stand-in's rewrite shows in the
// review beside the original, Enter accepts it, the write-up holds it and the
// refine audit log records it. Screenshots, light and dark, go to
// CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { reloadPage } from './webdriver.mjs';
import { startWindowWithPromptPack } from './prompt-pack-window.mjs';

const STUDENT = 'Robin Rewrite';
const FIRST = 'Robin settled at the reading table.';
const SECOND = 'Robin hit the desk 3 times during math.';
const REWRITE = 'During math, Robin hit the desk 3 times.';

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
  let seeded;
  ({ session, seeded, x, end } = await startWindowWithPromptPack({
    prefix: 'corvane-editor-ai-',
    seed: SEED,
    args: [STUDENT, FIRST, SECOND],
    answers: [{ match: SECOND, text: REWRITE }],
  }));
  sessionId = seeded;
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

test('a passage selected by keyboard goes to Rewrite with Tab and Enter; the rewrite is reviewed, accepted and recorded (dark)', async () => {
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
  const review = await x.poll(
    `const d = document.querySelector('[role=dialog][aria-label="Review AI refinement"]');
     if (!d) return null;
     const pane = (label) => d.querySelector('.cv-refine-pane[aria-label="' + label + '"] .cv-refine-text')?.textContent;
     return { title: d.querySelector('.cv-confirm-title').textContent, original: pane('Original'), refined: pane('Refined'),
       warnings: d.querySelector('.cv-refine-warnings')?.textContent ?? null, focused: document.activeElement?.textContent };`,
    'the review of the rewrite',
    60_000,
  );
  assert.deepEqual(review, { title: 'Review refinement', original: SECOND, refined: REWRITE, warnings: null, focused: 'Accept' });
  await x.screenshot('editor-ai-review-dark');
  assert.deepEqual(await session.execute(documentText), [SECOND], 'nothing changes before the review is answered');

  await x.xdo('key', 'Return');
  await x.poll(`return document.querySelector('[role=dialog]') === null`, 'the review closed');
  await x.poll(`return document.querySelector('.cv-writeup-document').textContent === ${JSON.stringify(REWRITE)}`, 'the rewrite in the write-up');
  await x.poll(`return window.__corvaneStorage.refineAuditLog.listForSession(${JSON.stringify(sessionId)}).then((l) => l.length === 1)`, 'the audit entry');
  const entry = (await x.inPage(`async (storage, id) => (await storage.refineAuditLog.listForSession(id))[0]`, sessionId)).value;
  assert.equal(entry.rawText, SECOND);
  assert.equal(entry.refinedText, REWRITE);
  assert.equal(entry.promptVersion, 'refine-v1');
  await x.screenshot('editor-ai-accepted-dark');
  assert.equal(await auditCount(), 1);
});
