// A second AI action on the FBA write-up while a rewrite waits for review,
// in the real window under real X input, the stand-in engine answering the
// rewrite and the prompt pack fetched from nginx on
// loopback. The review is modal: a real click where "Draft hypothesis"
// stands lands on the review or its backdrop (which rejects the rewrite)
// and starts nothing; Tab keeps the focus inside the review, so the keyboard
// cannot reach another action either. The workspace's own guard ("Accept or
// reject the current suggestion first") is therefore never met, and no
// draft runs while a suggestion waits. Screenshots go to CORVANE_SCREENSHOTS.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { startWindowWithPromptPack } from './prompt-pack-window.mjs';
import { STUDENT_WITH_TARGETS } from './xwindow.mjs';

const STUDENT = 'Sam Guard';
const PASSAGE = 'Sam left the seat during math and walked to the window.';
const GUARD = 'Accept or reject the current suggestion first';

const SEED = `async (storage, name, teacher, passage) => {
  const { studentId } = await (${STUDENT_WITH_TARGETS})(storage, name, teacher);
  await storage.set('prefs:llm', { enabled: true, provider: 'llamacpp', model: 'qwen3.5:4b', apiKey: '' });
  const doc = { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: passage }] }] };
  await storage.students.update(studentId, { pronouns: 'he/him', fbaWriteUp: { writeUpDraft: doc, writeUpPlainText: passage } });
  return { studentId };
}`;

const EDITOR = '.cv-fba-editor .cv-writeup-document';
const REVIEW = `document.querySelector('[role=dialog][aria-label="Review AI refinement"]')`;
const BLOCKS = `return [...document.querySelector('${EDITOR}').children].map((b) => b.textContent)`;
let session;
let x;
let end;

before(async () => {
  ({ session, x, end } = await startWindowWithPromptPack({
    prefix: 'corvane-fba-suggestion-guard-',
    seed: SEED,
    args: [STUDENT, 'Ms. Lee', PASSAGE],
  }));
});
after(() => end?.());

/** The passage selected with real keys and sent to Rewrite with a real click; answers once the review is open. */
async function rewriteWaiting(windowId) {
  await x.realClick(windowId, `${EDITOR} > :nth-child(1)`);
  await x.xdo('key', '--clearmodifiers', 'Home');
  await x.xdo('key', '--clearmodifiers', 'shift+End');
  await x.poll(`return [...document.querySelectorAll('.cv-editor-ai button')].some((b) => b.textContent === 'Rewrite' && !b.disabled)`, 'Rewrite offered', 30_000);
  await x.realClick(windowId, '.cv-editor-ai button', 'Rewrite');
  const answer = await x.poll(
    `const notice = document.querySelector('.cv-editor-ai-notice')?.textContent;
     return ${REVIEW} !== null ? { review: (${REVIEW}.querySelector('.cv-refine-pane[aria-label="Refined"] .cv-refine-text')?.textContent ?? '').trim() !== '' } : notice ? { notice } : null`,
    'the answer to Rewrite',
    60_000,
  );
  assert.deepEqual(answer, { review: true }, 'a rewrite waits for review');
}

// Every text the page shows from now on (toasts included, however briefly), and every AI run begun.
const WATCH = `window.__shown = [];
  window.__runs = 0;
  new MutationObserver((changes) => {
    for (const c of changes) for (const n of c.addedNodes) if (n.textContent) window.__shown.push(n.textContent);
    if (document.querySelector('.cv-fba-writeup .cv-ai-run-progress')) window.__runs += 1;
  }).observe(document.body, { subtree: true, childList: true, characterData: true });`;

test('while a rewrite waits, neither the pointer nor the keyboard reaches another AI action of the FBA write-up', async () => {
  const windowId = await x.findWindow();
  await x.openStudent(windowId, STUDENT);
  await x.realClick(windowId, 'button.cv-nav-button', 'FBA Workspace');
  await x.poll(`return document.querySelector('${EDITOR}')?.textContent === ${JSON.stringify(PASSAGE)}`, 'the write-up', 30_000);

  // The keyboard: Tab goes round the review's own controls and never leaves it.
  await rewriteWaiting(windowId);
  await session.execute(WATCH);
  await x.screenshot('fba-suggestion-guard-review-light');
  const visited = [];
  for (let i = 0; i < 6; i++) {
    await x.xdo('key', '--clearmodifiers', 'Tab');
    visited.push(await session.execute(`const el = document.activeElement; return { inReview: ${REVIEW}?.contains(el) ?? false, name: el?.textContent.trim() ?? '' }`));
  }
  assert.ok(visited.every((v) => v.inReview), `the focus stays in the review: ${JSON.stringify(visited)}`);
  assert.ok(!visited.some((v) => v.name === 'Draft hypothesis'));

  // The pointer: a real click where "Draft hypothesis" stands meets the review or its backdrop, never the button.
  // The backdrop rejects the rewrite; the review itself keeps it waiting (Escape then rejects it).
  const place = await session.execute(`const b = [...document.querySelectorAll('.cv-fba-writeup-head button')].find((e) => e.textContent.trim() === 'Draft hypothesis');
    const r = b.getBoundingClientRect(); const x = r.left + r.width / 2; const y = r.top + r.height / 2;
    const under = document.elementFromPoint(x, y);
    return { x, y, onButton: b.contains(under), onReview: ${REVIEW}.contains(under) }`);
  assert.equal(place.onButton, false, 'the review or its backdrop covers the button');
  const origin = await x.pageOrigin(windowId);
  await x.xdo('mousemove', '--sync', Math.round(origin.x + place.x * origin.scale), Math.round(origin.y + place.y * origin.scale));
  await x.xdo('click', 1);
  if (place.onReview) {
    await x.poll(`return document.activeElement !== null && ${REVIEW}?.contains(document.activeElement)`, 'the review still in hand');
    await x.xdo('key', '--clearmodifiers', 'Escape');
  }
  await x.poll(`return ${REVIEW} === null`, place.onReview ? 'the review rejected with Escape' : 'the review rejected by the click on its backdrop');
  assert.deepEqual(await session.execute(BLOCKS), [PASSAGE], 'the rejected rewrite changed nothing and no statement was drafted');
  const seen = await session.execute(`return { shown: window.__shown, runs: window.__runs }`);
  assert.equal(seen.runs, 0, 'no AI run began');
  assert.ok(!seen.shown.some((t) => t.includes(GUARD)), 'the guard was never needed');

  // With no suggestion waiting, the same click reaches the button: a draft begins, lands, or the workspace says why not.
  const shownBefore = (await session.execute(`return window.__shown.length`));
  await x.realClick(windowId, '.cv-fba-writeup-head button', 'Draft hypothesis');
  await x.poll(
    `return window.__runs > 0 || [...document.querySelectorAll('${EDITOR} p')].some((p) => p.textContent.includes('It is hypothesized that')) ||
      document.querySelector('.cv-fba-writeup .cv-writeup-drafting-notice, .cv-fba-writeup .cv-ai-preparation') !== null || window.__shown.length > ${shownBefore}`,
    'the hypothesis draft begun or answered',
    120_000,
  );
  assert.ok(!(await session.execute(`return window.__shown`)).some((t) => t.includes(GUARD)), 'no guard without a waiting suggestion');
});
