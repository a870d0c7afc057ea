// The review of a write-up rewrite in the real window under real keys sent
// through the X server, the stand-in engine answering the rewrite with a
// fixed text that changes the passage's numbers, with the prompt pack the
// application fetched from a server on loopback. The review opens on its
// warnings, where the focus shows; Enter there takes nothing; Tab moves to
// Reject and then to Accept, each showing the focus, and Enter on Accept
// takes the rewrite into the write-up and the refine audit log. Screenshots,
// light and dark, go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { startWindowWithPromptPack } from './prompt-pack-window.mjs';

const STUDENT = 'Robin Review';
const PASSAGES = [
  { text: 'Robin hit the desk 3 times during math.', rewrite: 'During math, Robin hit the desk three times in 2 minutes.', theme: 'light' },
  { text: 'Robin left the seat 4 times in reading.', rewrite: 'In reading, Robin left the seat twice.', theme: 'dark' },
];

const SEED = `async (storage, name) => {
  await storage.set('prefs:llm', { enabled: true, provider: 'llamacpp', model: 'qwen3.5:4b', apiKey: '' });
  const studentId = await storage.students.save({ name });
  return storage.sessions.save({
    studentId, studentName: name, date: '2026-03-04T14:05:00.000Z', method: 'PARTIAL_INTERVAL',
    behaviors: [{ name: 'Off task' }], intervalSec: 20, intervalCount: 6, duration: 120, observationDuration: 120,
    data: [[true], [false], [true], [false], [false], [false]], peerData: null, pauses: [], peerEnabled: false, peerEveryN: 1,
    context: 'Library',
  });
}`;

let end;
let session;
let x;
let sessionId;
const DOCUMENT = `document.querySelector('.cv-writeup-document').textContent`;
const REVIEW = `document.querySelector('[role=dialog][aria-label="Review AI refinement"]')`;
const button = (label, enabled) =>
  `return [...document.querySelectorAll('.cv-editor-ai button')].some((b) => b.textContent.trim() === ${JSON.stringify(label)}${enabled ? ' && !b.disabled' : ''})`;
/** What has the focus, and whether an outline of at least 2 pixels shows it. */
const FOCUS = `const el = document.activeElement;
  const style = getComputedStyle(el);
  return { name: el.getAttribute('aria-label') ?? el.textContent.trim(), outlined: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };`;
const audits = async () => (await x.inPage(`async (storage, id) => (await storage.refineAuditLog.listForSession(id)).map((e) => e.refinedText)`, sessionId)).value;

before(async () => {
  ({ session, seeded: sessionId, x, end } = await startWindowWithPromptPack({
    prefix: 'corvane-refinement-review-',
    seed: SEED,
    args: [STUDENT],
    answers: PASSAGES.map(({ text, rewrite }) => ({ match: text, text: rewrite })),
  }));
});

after(() => end?.());

for (const [i, { text, rewrite, theme }] of PASSAGES.entries()) {
  test(`a rewrite that changes the numbers is taken only from Accept (${theme})`, async () => {
    if (theme === 'dark') await x.useTheme('dark');
    const windowId = await x.findWindow();
    await x.openResults(windowId, STUDENT, sessionId);
    await x.openWriteUp(windowId);
    await x.poll(button('Rewrite', false), 'the Rewrite action', 30_000);

    // The passage typed over what the write-up holds, selected with Ctrl+A, sent to Rewrite with Tab and Enter.
    await x.realClick(windowId, '.cv-writeup-document', 'Write-up');
    await x.xdo('key', '--clearmodifiers', 'ctrl+a');
    await x.xdo('type', '--delay', '20', text);
    await x.poll(`return ${DOCUMENT} === ${JSON.stringify(text)}`, 'the typed passage');
    await x.xdo('key', '--clearmodifiers', 'ctrl+a');
    await x.poll(button('Rewrite', true), 'Rewrite offered for the selection');
    await x.xdo('key', 'Tab');
    assert.equal(await session.execute(`return document.activeElement?.textContent.trim()`), 'Rewrite');
    await x.xdo('key', 'Return');

    await x.poll(`return ${REVIEW} !== null`, 'the review', 60_000);
    const warnings = await session.execute(`return ${REVIEW}.querySelector('.cv-refine-warnings').textContent`);
    assert.match(warnings, /^Numbers removed from the selected text: [34]/);
    assert.deepEqual(await session.execute(FOCUS), { name: 'Refinement warnings', outlined: true }, 'the review opens on its warnings, with the focus shown');
    await x.screenshot(`refinement-review-warnings-${theme}`);

    // Enter on the warnings takes nothing; Tab then moves on to Reject, so the Enter was read first.
    await x.xdo('key', 'Return');
    await x.xdo('key', 'Tab');
    await x.poll(`return document.activeElement?.textContent.trim() === 'Reject'`, 'the focus on Reject');
    assert.equal(await session.execute(`return ${REVIEW} !== null`), true, 'the review is still open');
    assert.equal(await session.execute(`return ${DOCUMENT}`), text, 'the passage is unchanged');
    assert.equal((await audits()).length, i, 'nothing was recorded');
    assert.deepEqual(await session.execute(FOCUS), { name: 'Reject', outlined: true });

    await x.xdo('key', 'Tab');
    await x.poll(`return document.activeElement?.textContent.trim() === 'Accept'`, 'the focus on Accept');
    assert.deepEqual(await session.execute(FOCUS), { name: 'Accept', outlined: true });
    await x.screenshot(`refinement-review-accept-${theme}`);
    await x.xdo('key', 'Return');
    await x.poll(`return ${REVIEW} === null && ${DOCUMENT} === ${JSON.stringify(rewrite)}`, 'the rewrite in the write-up');
    await x.poll(`return window.__corvaneStorage.refineAuditLog.listForSession(${JSON.stringify(sessionId)}).then((l) => l.length === ${i + 1})`, 'the audit entry');
    assert.equal((await audits()).at(-1), rewrite);
  });
}
