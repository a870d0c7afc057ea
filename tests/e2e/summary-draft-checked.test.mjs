// Summaries of interval sessions drafted on the results screen in the real
// window, under real clicks sent through the X server, by the stand-in engine
// answering the summary prompt with a scripted draft, with the prompt pack the
// application fetched from a server on loopback. Every draft is checked
// against the session's record before it is used: a draft that gives an
// invented percentage is written once more, flagged again and discarded, and
// the summary shown before stays on the screen and in the store; a draft of
// the session's own figures is shown and stored. A draft whose stream dies
// midway (the engine crashes after a few words) is never stored: the earlier
// summary stays. Screenshots, light and dark, go to CORVANE_SCREENSHOTS when set.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { reloadPage } from './webdriver.mjs';
import { startWindowWithPromptPack } from './prompt-pack-window.mjs';

const STUDENT = 'Robin Checked';
const EARLIER = 'Robin worked through the math block with a few short breaks.';
// The seeded data: Off task in 3 of 6 scored intervals (50%), Calling out in 2 of 5 (40%), two minutes from 2:05 PM.
const INVENTED = 'Robin was off task in 5 of 6 scored intervals (83%) during the math block.';
const FAITHFUL = 'Robin was off task in 3 of 6 scored intervals (50%) and called out in 2 of 5 scored intervals (40%) during the two-minute observation.';
const DYING = 'Robin worked at the table through most of the science lab and asked for help once near the end of the observation.';
const DISCARDED = 'The draft included a number or time not in your notes and was discarded. Try again.';
const CRASHED = 'Local AI crashed unexpectedly. It will restart automatically on the next request.';

const SEED = `async (storage, name, earlier) => {
  await storage.set('prefs:llm', { enabled: true, provider: 'llamacpp', model: 'qwen3.5:4b', apiKey: '' });
  const studentId = await storage.students.save({ name });
  const session = (date, context) => storage.sessions.save({
    studentId, studentName: name, date, method: 'PARTIAL_INTERVAL',
    behaviors: [{ name: 'Off task' }, { name: 'Calling out' }], intervalSec: 20, intervalCount: 6,
    duration: 120, observationDuration: 120, data: [[true, false], [false, true], [true, null], [false, false], [true, true], [false, false]],
    peerData: null, pauses: [], peerEnabled: false, peerEveryN: 1, context,
  });
  const checked = await session('2026-03-04T14:05:00.000Z', 'Math block');
  const faithful = await session('2026-03-05T14:05:00.000Z', 'Science lab');
  await storage.sessions.update(checked, { aiSummary: earlier });
  await storage.sessions.update(faithful, { aiSummary: earlier });
  return { checked, faithful };
}`;

const button = (label) => `[...document.querySelectorAll('.cv-results-session-summary button')].some((b) => b.textContent.trim() === ${JSON.stringify(label)})`;
const SHOWN = `document.querySelector('.cv-summary-ai-text')?.textContent`;
// The steps the panel shows while a draft runs, and the text streamed last, recorded by the page at every change.
const WATCH = `const region = document.querySelector('.cv-results-session-summary');
  window.__steps = [];
  window.__streamed = '';
  window.__stepWatch?.disconnect();
  window.__stepWatch = new MutationObserver(() => {
    const step = region.querySelector('.cv-summary-step')?.textContent ?? null;
    if (step && window.__steps.at(-1) !== step) window.__steps.push(step);
    const streamed = region.querySelector('.cv-summary-streamed')?.textContent ?? '';
    if (streamed) window.__streamed = streamed;
  });
  window.__stepWatch.observe(region, { subtree: true, childList: true, characterData: true });
  return true;`;
/** The panel once the draft has ended: its failure line and the summary shown, as text. */
const ENDED = `const region = document.querySelector('.cv-results-session-summary');
  if (region.querySelector('.cv-summary-progress')) return null;
  const failure = region.querySelector('.cv-summary-failure > p');
  const summary = region.querySelector('.cv-summary-ai-text');
  if (!failure && !summary) return null;
  return { failure: failure?.textContent ?? null, summary: summary?.textContent ?? null };`;

/** Starts a window for `body` and ends it whatever the body does. */
async function inWindow(options, body) {
  const started = await startWindowWithPromptPack(options);
  try {
    const stored = async (id) => (await started.x.inPage(`async (storage, id) => (await storage.sessions.get(id))?.aiSummary ?? ''`, id)).value;
    await body({ ...started, stored });
  } finally {
    await started.end();
  }
}

async function regenerate(x, windowId) {
  await x.realClick(windowId, '.cv-results-session-summary button', 'Regenerate');
  await x.poll(`return document.querySelector('[role=alertdialog]')?.textContent.includes('This will replace the current summary.') ?? false`, 'the regenerate question');
  await x.realClick(windowId, '[role=alertdialog] button', 'Regenerate');
}

test('an interval summary with an invented percentage is written once more, discarded, and the earlier summary stays; one of the session\'s own figures is kept', async () => {
  const options = {
    prefix: 'corvane-summary-checked-e2e-',
    seed: SEED,
    args: [STUDENT, EARLIER],
    answers: [
      { match: 'Math block', text: INVENTED },
      { match: 'Science lab', text: FAITHFUL },
    ],
  };
  await inWindow(options, async ({ session, seeded, x, stored }) => {
    let windowId = await x.findWindow();
    await x.openResults(windowId, STUDENT, seeded.checked);
    await x.poll(`return ${SHOWN} === ${JSON.stringify(EARLIER)} && ${button('Regenerate')}`, 'the earlier summary', 60_000);
    await session.execute(WATCH);
    await regenerate(x, windowId);
    const ended = await x.poll(ENDED, 'the draft to end', 120_000);
    assert.equal(ended.failure, DISCARDED, 'the draft is discarded with the message that says why');
    assert.ok(await session.execute(`return ${button('Retry')}`), 'Retry is offered');
    await x.poll(`return ${SHOWN} === ${JSON.stringify(EARLIER)}`, 'the earlier summary back');
    const steps = await session.execute('return window.__steps');
    assert.ok(steps.includes('Checking against session data…') && steps.includes('Revising the draft…'), `checked, then written once more: ${steps.join(' → ')}`);
    assert.equal(await stored(seeded.checked), EARLIER, 'the stored summary is the earlier one');
    await x.screenshot('summary-checked-discarded-light');

    // The session's own figures pass the check: the draft is shown and stored (dark).
    await x.useTheme('dark');
    windowId = await x.findWindow();
    await x.openResults(windowId, STUDENT, seeded.faithful);
    await x.poll(`return ${SHOWN} === ${JSON.stringify(EARLIER)} && ${button('Regenerate')}`, 'the earlier summary of the second session', 60_000);
    await regenerate(x, windowId);
    const kept = await x.poll(ENDED, 'the second draft to end', 120_000);
    assert.deepEqual(kept, { failure: null, summary: FAITHFUL });
    await x.poll(`return window.__corvaneStorage.sessions.get(${JSON.stringify(seeded.faithful)}).then((s) => s?.aiSummary === ${JSON.stringify(FAITHFUL)})`, 'the checked summary stored');
    await x.screenshot('summary-checked-kept-dark');

    // The discarded session, in the dark theme too.
    await reloadPage(session);
    await x.openResults(await x.findWindow(), STUDENT, seeded.checked);
    await x.poll(`return ${SHOWN} === ${JSON.stringify(EARLIER)}`, 'the earlier summary, still');
    await x.screenshot('summary-checked-earlier-dark');
  });
});

test('a draft whose stream dies midway is never stored as the summary', async () => {
  const options = {
    prefix: 'corvane-summary-dies-e2e-',
    seed: SEED,
    args: [STUDENT, EARLIER],
    answers: [{ match: 'Science lab', text: DYING }],
    // The engine aborts after the sixth word of the draft.
    environment: { CORVANE_STANDIN_FAULT: 'crash_after=6' },
  };
  await inWindow(options, async ({ session, seeded, x, stored }) => {
    const windowId = await x.findWindow();
    await x.openResults(windowId, STUDENT, seeded.faithful);
    await x.poll(`return ${SHOWN} === ${JSON.stringify(EARLIER)} && ${button('Regenerate')}`, 'the earlier summary', 60_000);
    await session.execute(WATCH);
    await regenerate(x, windowId);
    const ended = await x.poll(ENDED, 'the draft to end', 120_000);
    assert.equal(ended.failure, CRASHED, 'the failure is told');
    // The first words reached the screen before the engine died.
    const streamed = await session.execute('return window.__streamed');
    assert.ok(streamed.startsWith('Robin worked') && DYING.startsWith(streamed.trim()) && streamed.trim() !== DYING, `part of the draft was shown: ${streamed}`);
    assert.ok(await session.execute(`return ${button('Retry')}`), 'Retry is offered');
    await x.poll(`return ${SHOWN} === ${JSON.stringify(EARLIER)}`, 'the earlier summary back');
    assert.equal(await stored(seeded.faithful), EARLIER, 'the stored summary is the earlier one');
    await x.screenshot('summary-stream-died-light');
  });
});
