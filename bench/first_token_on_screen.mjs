// The first drafted word on screen after "Draft": from the real click through
// the X server on the results screen's "Draft with AI" (its time is the
// page's own stamp on the click event) to the first word of the session
// summary in the page's DOM and then painted (the frame after the change, and
// a task after that frame), with the prompt pack fetched from nginx on
// loopback and the stand-in engine writing its scripted summary a word every
// 20 ms. The baseline is the same path up to the moment the native token
// events reach the page. The page holds the first words back until it can
// tell that the answer does not open with a thinking block (the think
// filter, which waits for enough characters), so two shares are given: from
// the first token event, which includes that wait at the engine's pace, and
// from the token event that let the text through, the page's own work
// (filter, render, DOM, paint).
//
//   scripts/with-desktop-session.sh node bench/first_token_on_screen.mjs [--launches 3] [--warm 5]
//   CORVANE_LOOPBACK_BINARY=build/native/corvane-loopback  CORVANE_INFER_STANDIN=build/native/corvane-infer-standin
//
// Each launch is a fresh home and a fresh start of the application: its first
// draft is the first use (the engine starts for it, the summary code loads),
// then `warm` more drafts through "Regenerate" in the same page. Every draft
// begins with a word of its own, so the word found is the new draft's.
import { writeFileSync } from 'node:fs';
import { parseArgs } from 'node:util';

import { INTERVAL_SESSION_SEED, startWindowWithPromptPack } from '../tests/e2e/prompt-pack-window.mjs';
import { QUIET, stampSummaryPaint } from './in_window.mjs';

const { values: opts } = parseArgs({ options: { launches: { type: 'string', default: '3' }, warm: { type: 'string', default: '5' } } });
const LAUNCHES = Number(opts.launches);
const WARM = Number(opts.warm);
const STUDENT = 'Robin Bench';
const MATCH = 'Below is the record of one observation session';
const answer = (word) => `${word} was off task at several points during the math block and called out now and then, returning to the work each time.`;

const SEED = INTERVAL_SESSION_SEED;

// Stamps, in the page's clock: the click, the first token event's arrival,
// the first word in the DOM, and the task after the frame that follows it.
const ARM = `
  const word = arguments[0];
  const ft = (window.__ft = { click: null, event: null, events: [], passed: null, dom: null, painted: null });
  document.addEventListener('click', (e) => { if (ft.click === null) ft.click = e.timeStamp; }, { capture: true, once: true });
  window.__CORVANE_SHELL__.listen('llm-token', () => {
    const now = performance.now();
    if (ft.event === null) ft.event = now;
    if (ft.dom === null) ft.events.push(now);
  }).then((off) => { ft.off = off; });
  ${stampSummaryPaint('panel.textContent.includes(word)', 'ft.passed = ft.events.at(-1) ?? null;')}`;
const TAKEN = `const ft = window.__ft; if (ft.painted === null || ft.click === null || ft.passed === null) return null; ft.off?.(); return ft;`;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const figures = (ft) => ({
  clickToEvent: ft.event - ft.click,
  clickToDom: ft.dom - ft.click,
  clickToPainted: ft.painted - ft.click,
  firstEventToDom: ft.dom - ft.event,
  firstEventToPainted: ft.painted - ft.event,
  heldByThinkFilter: ft.passed - ft.event,
  pageToDom: ft.dom - ft.passed,
  pageToPainted: ft.painted - ft.passed,
});

async function oneDraft(x, session, windowId, answersFile, word, click) {
  writeFileSync(answersFile, JSON.stringify([{ match: MATCH, text: answer(word) }]));
  await session.executeAsync(QUIET);
  await session.execute(ARM, word);
  await click();
  const ft = await x.poll(TAKEN, `the first word of draft ${word}`, 60_000);
  await x.poll(`return !document.querySelector('.cv-summary-progress') && document.querySelector('.cv-summary-ai-text')?.textContent.startsWith(${JSON.stringify(word)})`, 'the draft to end', 60_000);
  return figures(ft);
}

const first = [];
const warm = [];
for (let launch = 0; launch < LAUNCHES; launch++) {
  const { session, seeded, x, env, end } = await startWindowWithPromptPack({
    prefix: 'corvane-first-token-bench-',
    seed: SEED,
    args: [STUDENT],
    answers: [{ match: MATCH, text: answer('Start') }],
    environment: { CORVANE_STANDIN_FAULT: 'token_interval_us=20000' },
  });
  try {
    const windowId = await x.findWindow();
    await x.openResults(windowId, STUDENT, seeded);
    await x.poll(`return [...document.querySelectorAll('.cv-results-session-summary button')].some((b) => b.textContent.trim() === 'Draft with AI')`, 'Draft with AI', 60_000);
    const answers = env.CORVANE_STANDIN_ANSWERS;
    const draft = await oneDraft(x, session, windowId, answers, `Launch${launch}`, () =>
      x.realClick(windowId, '.cv-results-session-summary button', 'Draft with AI'));
    first.push(draft);
    console.log(`launch ${launch + 1} first use: ${JSON.stringify(draft)}`);
    for (let w = 0; w < WARM; w++) {
      await x.realClick(windowId, '.cv-results-session-summary button', 'Regenerate');
      await x.poll(`return document.querySelector('[role=alertdialog]') !== null`, 'the regenerate question');
      const again = await oneDraft(x, session, windowId, answers, `Warm${launch}x${w}`, () =>
        x.realClick(windowId, '[role=alertdialog] button', 'Regenerate'));
      warm.push(again);
      console.log(`launch ${launch + 1} warm ${w + 1}: ${JSON.stringify(again)}`);
    }
  } finally {
    await end();
  }
}

const summary = (runs) =>
  Object.fromEntries(Object.keys(runs[0]).map((key) => [key, Math.round(median(runs.map((r) => r[key])) * 10) / 10]));
console.log(`\nmedians in ms over ${first.length} first uses: ${JSON.stringify(summary(first))}`);
console.log(`medians in ms over ${warm.length} warm drafts: ${JSON.stringify(summary(warm))}`);
const worst = (key) => Math.max(...[...first, ...warm].map((r) => r[key])).toFixed(1);
console.log(`the page's share, worst of all drafts: ${worst('pageToPainted')} ms from the token event that let the text through to painted (goal: at most 50 ms); ${worst('firstEventToPainted')} ms from the first token event`);
