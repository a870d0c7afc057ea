// The session summary of an anecdotal session drafted on the results screen in
// the real window under real clicks sent through the X server, by the real
// engine on the tiny random-weight model with the prompt pack the application
// fetched from nginx on loopback (and the adapter made for the tiny model).
// The model's text is noise, so the test holds to the path the draft takes:
// "Draft with AI" extracts claims, checks them, streams the summary onto the
// screen (its text grows while it arrives), checks the prose, and ends in one
// of the outcomes the screen can tell, asserted word for word. On a session
// that already has a summary, a regeneration stopped with "Stop drafting"
// puts the earlier summary back, on the screen and in the store.
// Screenshots, light and dark, go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { reloadPage } from './webdriver.mjs';
import { startWindowWithPromptPack } from './prompt-pack-window.mjs';
import { TINY_ENGINE } from './tiny-model-window.mjs';

const STUDENT = 'Robin Draft';
const EARLIER = 'Robin read at the table, left the seat twice and came back after one reminder.';
const STOPPED = 'Drafting stopped. Nothing added.';
const CHECKING = 'Checking against session data…';
const DISCARDED = 'The draft included a number or time not in your notes and was discarded. Try again.';
const UNVALIDATED = /^Validation unavailable — no AI draft was produced \((.+)\)\. The standard summary remains available\.$/;

// Three observation entries of an anecdotal session, above the drafting floor of 2 entries and 60 words.
const SEED = `async (storage, name, earlier) => {
  await storage.set('prefs:llm', { enabled: true, provider: 'llamacpp', model: 'qwen3.5:4b', apiKey: '' });
  const studentId = await storage.students.save({ name });
  const entry = (id, elapsed, text, tags) => ({ id, text, tags, elapsed, interval: null, timestamp: null, role: 'primary', activity: null, activityText: null });
  const session = (date) => storage.sessions.save({
    studentId, studentName: name, date, method: 'ANECDOTAL', behaviors: [], duration: 900, observationDuration: 900,
    pauses: [], peerEnabled: false, peerEveryN: 1, context: 'Reading block',
    narrativeEntries: [
      entry('e1', 60, 'Robin sat at the reading table with a partner and opened the book to the marked page, then read the first page aloud quietly while following the words with a finger.', ['on-task']),
      entry('e2', 300, 'Robin got up from the seat and walked to the window, looked outside for a while, then wandered over to the shelf by the door and picked up a different book.', []),
      entry('e3', 600, 'After one quiet reminder from the teacher Robin came back to the table, sat down again beside the partner and went on reading until the end of the block.', ['prompted']),
    ],
  });
  const fresh = await session('2026-03-04T14:05:00.000Z');
  const drafted = await session('2026-03-05T14:05:00.000Z');
  const stopped = await session('2026-03-06T14:05:00.000Z');
  await storage.sessions.update(drafted, { aiSummary: earlier });
  return { fresh, drafted, stopped };
}`;

// What the panel shows while a draft runs, recorded by the page at every change: the step's line and the streamed text's length.
const WATCH = `const region = document.querySelector('.cv-results-session-summary');
  window.__draftSeen = [];
  const note = () => {
    const step = region.querySelector('.cv-summary-step')?.textContent ?? null;
    const streamed = region.querySelector('.cv-summary-streamed')?.textContent.length ?? 0;
    const last = window.__draftSeen.at(-1);
    if (!last || last.step !== step || last.streamed !== streamed) window.__draftSeen.push({ step, streamed });
  };
  window.__draftWatch?.disconnect();
  window.__draftWatch = new MutationObserver(note);
  window.__draftWatch.observe(region, { subtree: true, childList: true, characterData: true });
  return true;`;
const SEEN = `return window.__draftSeen`;
/** The panel once the draft has ended: the failure line or the summary shown, as text, and whether either holds elements. */
const ENDED = `const region = document.querySelector('.cv-results-session-summary');
  if (region.querySelector('.cv-summary-progress')) return null;
  const failure = region.querySelector('.cv-summary-failure > p');
  const summary = region.querySelector('.cv-summary-ai-text');
  if (!failure && !summary) return null;
  return { failure: failure?.textContent ?? null, summary: summary?.textContent ?? null, elements: (failure?.children.length ?? 0) + (summary?.children.length ?? 0) };`;
const button = (label) => `[...document.querySelectorAll('.cv-results-session-summary button')].some((b) => b.textContent.trim() === ${JSON.stringify(label)})`;
const SHOWN = `document.querySelector('.cv-summary-ai-text')?.textContent`;
const RESULTS = '.cv-results .cv-results-session-summary';

let session;
let x;
let end;
let seeded;
const stored = (id) => x.inPage(`async (storage, id) => (await storage.sessions.get(id))?.aiSummary ?? ''`, id);

before(async () => {
  ({ session, seeded, x, end } = await startWindowWithPromptPack({
    prefix: 'corvane-summary-real-e2e-',
    seed: SEED,
    args: [STUDENT, EARLIER],
    engine: TINY_ENGINE,
    // One thread: the desktop tests run beside others.
    environment: { CORVANE_INFER_THREADS: '1' },
  }));
});

after(() => end?.());

test('"Draft with AI" streams the summary onto the screen, checks it and ends as the screen says', async () => {
  const windowId = await x.findWindow();
  await x.openResults(windowId, STUDENT, seeded.fresh, RESULTS);
  await x.poll(`return ${button('Draft with AI')}`, 'the Draft with AI button', 60_000);
  await session.execute(WATCH);
  await x.realClick(windowId, '.cv-results-session-summary button', 'Draft with AI');

  // The summary's tokens arrive on the screen while it is written: its text grows. Noise for claims can
  // fail to parse, and the draft then ends before any summary is written; the panel's "Retry" drafts again.
  for (let attempt = 1; ; attempt++) {
    const reached = await x.poll(
      `const seen = window.__draftSeen.filter((s) => s.streamed > 0);
       if (seen.length >= 2 && seen.at(-1).streamed > seen[0].streamed) return 'growing';
       if (seen.length > 0) return null;
       const failure = document.querySelector('.cv-summary-progress') ? null : document.querySelector('.cv-summary-failure > p');
       return failure ? failure.textContent : null;`,
      'the streamed summary to grow',
      300_000,
    );
    if (reached === 'growing') break;
    assert.match(reached, UNVALIDATED, 'a draft that ends before its summary is written says the checks could not run');
    assert.ok(attempt < 3, `three drafts in a row ended before the summary was written: ${reached}`);
    console.info(`draft ${attempt} ended before the summary was written: ${reached}`);
    await session.execute(WATCH);
    await x.realClick(windowId, '.cv-summary-failure button', 'Retry');
  }
  await x.screenshot('summary-draft-real-streaming-light');
  const ended = await x.poll(ENDED, 'the draft to end', 600_000);
  const seen = await session.execute(SEEN);
  // The lines of the steps in the order shown; the summary is written under the plain "Drafting…".
  const steps = seen.map((s) => s.step).filter((step, i, all) => step && step !== all[i - 1]);
  const shown = JSON.stringify(seen);
  assert.equal(steps.find((step) => step !== 'Drafting…'), 'Processing session data…', `the claims are extracted first: ${shown}`);
  const streamedAt = seen.findIndex((s) => s.streamed > 0);
  assert.ok(seen.slice(0, streamedAt).some((s) => s.step === CHECKING), `the claims are checked before the summary is written: ${shown}`);
  assert.ok(seen.slice(streamedAt).some((s) => s.step === CHECKING), `the prose is checked after it is written: ${shown}`);
  assert.equal(ended.elements, 0, 'the panel shows text only');

  if (ended.failure !== null) {
    // Noise that failed the checks: the prose check found a figure twice, or the checks could not run on it.
    assert.ok(ended.failure === DISCARDED || UNVALIDATED.test(ended.failure), `an outcome the panel tells: ${ended.failure}`);
    if (ended.failure === DISCARDED) assert.ok(steps.includes('Revising the draft…'), 'a discarded draft was revised once first');
    assert.equal(await session.execute(`return ${SHOWN} ?? null`), null, 'no AI draft is shown');
    assert.ok(await session.execute(`return ${button('Retry')} && ${button('Draft with AI')}`), 'Retry and Draft with AI are offered');
    assert.deepEqual(await stored(seeded.fresh), { value: '' }, 'nothing was stored');
  } else {
    // Noise the checks let through: the checked prose is shown and stored.
    assert.ok(ended.summary.trim() !== '', 'a summary is shown');
    await x.poll(`return window.__corvaneStorage.sessions.get(${JSON.stringify(seeded.fresh)}).then((s) => s?.aiSummary === ${JSON.stringify(ended.summary)})`, 'the summary stored');
  }
  console.info(`the draft ended: ${JSON.stringify(ended)}; steps: ${steps.join(' → ')}`);
  await x.screenshot('summary-draft-real-ended-light');
});

test('a regeneration stopped with "Stop drafting" puts the earlier summary back (dark)', async () => {
  await x.useTheme('dark');
  const windowId = await x.findWindow();
  await x.openResults(windowId, STUDENT, seeded.drafted, RESULTS);
  await x.poll(`return ${SHOWN} === ${JSON.stringify(EARLIER)} && ${button('Regenerate')}`, 'the earlier summary', 60_000);

  await x.realClick(windowId, '.cv-results-session-summary button', 'Regenerate');
  await x.poll(`return document.querySelector('[role=alertdialog]')?.textContent.includes('This will replace the current summary.') ?? false`, 'the regenerate question');
  await x.realClick(windowId, '[role=alertdialog] button', 'Regenerate');
  // Stopped while the engine extracts the claims, which takes the tiny model some seconds.
  await x.poll(`return document.querySelector('.cv-summary-step')?.textContent === 'Processing session data…'`, 'the claims being extracted', 60_000);
  await x.screenshot('summary-draft-real-regenerating-dark');
  await x.realClick(windowId, '.cv-summary-progress button', 'Stop drafting');

  await x.poll(`return !document.querySelector('.cv-summary-progress') && ${SHOWN} === ${JSON.stringify(EARLIER)}`, 'the earlier summary back', 60_000);
  assert.equal(await session.execute(`return document.querySelector('.cv-summary-failure')`), null, 'a stop is no failure');
  assert.deepEqual(await stored(seeded.drafted), { value: EARLIER }, 'the stored summary is the earlier one');
  await x.screenshot('summary-draft-real-stopped-dark');

  // The earlier summary is the view; the stopped note belongs beside "Draft with AI", which a shown summary replaces.
  assert.equal(await session.execute(`return document.querySelector('.cv-summary-draft-line')`), null, 'no draft line beside the earlier summary');
});

test('a first draft stopped with "Stop drafting" adds nothing and says so beside "Draft with AI" (dark)', async () => {
  await reloadPage(session);
  const windowId = await x.findWindow();
  await x.openResults(windowId, STUDENT, seeded.stopped, RESULTS);
  await x.poll(`return ${button('Draft with AI')}`, 'the Draft with AI button', 60_000);
  await x.realClick(windowId, '.cv-results-session-summary button', 'Draft with AI');
  await x.poll(`return document.querySelector('.cv-summary-step')?.textContent === 'Processing session data…'`, 'the claims being extracted', 60_000);
  await x.realClick(windowId, '.cv-summary-progress button', 'Stop drafting');

  const line = await x.poll(`return document.querySelector('.cv-summary-progress') ? null : document.querySelector('.cv-summary-draft-line')?.textContent ?? null`, 'the draft line again', 60_000);
  assert.equal(line, `Draft with AI${STOPPED}`);
  assert.equal(await session.execute(`return document.querySelector('.cv-summary-failure')`), null, 'a stop is no failure');
  assert.equal(await session.execute(`return ${SHOWN} ?? null`), null, 'no AI draft is shown');
  assert.deepEqual(await stored(seeded.stopped), { value: '' }, 'nothing was stored');
  await x.screenshot('summary-draft-real-first-stopped-dark');
});
