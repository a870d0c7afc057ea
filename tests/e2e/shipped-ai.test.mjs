// AI drafting as a new user meets it, on the shipped program itself (no
// loopback deployment, no stand-in): the real engine beside it, and the
// generated tiny model copied into the models folder under the built-in small
// model's file name, padded (sparsely) to the size the catalogue pins for that
// file; a build without a model server pins no digest. Real keys and clicks go
// through the X server.
//
// "Set up AI" says where the file goes (the real folder, the exact name) and
// that it is not there, and "You're all set!" only once the file is placed.
// Then every drafting feature runs through the prompt pack the program
// carries: the session summary of an interval and of an anecdotal session,
// an ABC entry's write-up, Rewrite on the observation write-up, the FBA
// hypothesis, the FBA session write-up, Tighten on the FBA write-up and the
// cross-session summary's prompt (its screen is off in the shipped build). The tiny model's text is noise: the test holds to the path (the
// engine's tokens reached the page), the landing (where the text went, or
// the outcome the screen tells in its own words) and the provenance (the base
// model served, no adapter). Screenshots, light and dark, go to
// CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, truncateSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { INVOKE, endApp, isolatedHome, reloadPage } from './webdriver.mjs';
import { startSeeded, STUDENT_WITH_TARGETS, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const tinyModel = resolve(process.env.CORVANE_INFER_TINY_MODEL ?? 'build/test-tmp/infer/tiny.gguf');
const MODEL_FILE = 'Qwen_Qwen3.5-4B-Q4_K_M.gguf';
// The size the catalogue pins for that file.
const PINNED_BYTES = 3013027808;
const STUDENT = 'Robin Carried';
const BASE_SERVED = { adapterName: null, artifactVersion: null, servingContract: 9 };

const SEED = `async (storage, name, teacher) => {
  const { studentId } = await (${STUDENT_WITH_TARGETS})(storage, name, teacher);
  await storage.students.update(studentId, { pronouns: 'they/them' });
  const base = { studentId, studentName: name, pauses: [], peerEnabled: false, peerEveryN: 1 };
  const interval = await storage.sessions.save({ ...base, date: '2026-03-04T14:05:00.000Z', method: 'PARTIAL_INTERVAL',
    behaviors: [{ name: 'Calling out' }, { name: 'Out of seat' }], intervalSec: 20, intervalCount: 6, duration: 120, observationDuration: 120,
    data: [[true, false], [false, true], [true, null], [false, false], [true, true], [false, false]], peerData: null, context: 'Math block' });
  const entry = (id, elapsed, text) => ({ id, text, tags: [], elapsed, interval: null, timestamp: null, role: 'primary', activity: null, activityText: null });
  const anecdotal = await storage.sessions.save({ ...base, date: '2026-03-05T14:05:00.000Z', method: 'ANECDOTAL', behaviors: [],
    duration: 900, observationDuration: 900, context: 'Reading block', narrativeEntries: [
      entry('n1', 60, 'Robin sat at the reading table with a partner and opened the book to the marked page, then read the first page aloud quietly.'),
      entry('n2', 300, 'Robin got up from the seat and walked to the window, looked outside for a while, then wandered over to the shelf by the door.'),
      entry('n3', 600, 'After one quiet reminder from the teacher Robin came back to the table, sat down beside the partner and went on reading.'),
    ] });
  // Two ABC sessions in math: out of seat mostly ends the task, calling out draws the peers.
  const plan = [
    { date: '2026-03-02T14:05:00.000Z', 'Out of seat': ['Task ended', 'Task ended', 'Task ended', 'Task ended'], 'Calling out': ['Peer attention/reaction', 'Peer attention/reaction'] },
    { date: '2026-03-03T14:05:00.000Z', 'Out of seat': ['Task ended', 'Task ended', 'Peer attention/reaction', 'Task ended'], 'Calling out': ['Peer attention/reaction', 'Peer attention/reaction', 'Task ended'] },
  ];
  const abc = [];
  let n = 0;
  for (const { date, ...byBehavior } of plan) {
    const abcEntries = Object.entries(byBehavior).flatMap(([behavior, consequences]) => consequences.map((tag) => ({
      id: 'entry-' + n, elapsed: 60 * n++, behaviors: [behavior], behaviorDescription: behavior === 'Out of seat' ? 'left the desk' : 'called out an answer',
      antecedent: { tags: ['Demand placed'], tagIds: [], text: 'worksheet handed out' }, consequence: { tags: [tag], tagIds: [], text: '' } })));
    abc.push(await storage.sessions.save({ ...base, date, method: 'ABC', context: 'Math', behaviors: [{ name: 'Out of seat' }, { name: 'Calling out' }],
      duration: 1800, observationDuration: 1800, abcEntries }));
  }
  return { studentId, interval, anecdotal, abc };
}`;

const { home, env: homeEnv } = isolatedHome('corvane-shipped-ai-e2e-');
// One engine thread: the desktop tests run beside others.
const env = { ...homeEnv, GDK_BACKEND: 'x11', CORVANE_INFER_THREADS: '1' };
const modelsFolder = join(env.XDG_DATA_HOME, 'com.corvane.app', 'models');
let driver;
let session;
let seeded;
let x;
let windowId;

before(async () => {
  ({ driver, session, seeded } = await startSeeded({ driverPath, binary, env, seed: SEED, args: [STUDENT, 'Ms. Lee'] }));
  x = xWindow({ env, current: () => ({ driver, session }) });
  windowId = await x.findWindow();
  await watchTokens();
});
after(async () => endApp({ session, driver, home }));

/**
 * From now on the page counts what the engine tells it of its generations
 * as it comes: each streamed token, and each progress report of tokens
 * written (a generation that is not streamed reports only those).
 */
async function watchTokens() {
  await session.executeAsync(`const done = arguments[0];
    window.__tokens = 0;
    Promise.all([
      window.__CORVANE_SHELL__.listen('llm-token', () => { window.__tokens += 1; }),
      window.__CORVANE_SHELL__.listen('llm-progress', (e) => { if ((e.payload?.tokens ?? 0) > 0) window.__tokens += 1; }),
    ]).then(() => done());`);
}
const takeTokens = () => session.execute(`const n = window.__tokens; window.__tokens = 0; return n;`);
/** Back to the roster, as a new look at the application: the page loaded again, its tokens counted anew. */
async function backToRoster() {
  await reloadPage(session);
  windowId = await x.findWindow();
  await watchTokens();
}
const stored = async (id) => (await x.inPage(`async (storage, id) => storage.sessions.get(id)`, id)).value;
const setupTitle = `return document.querySelector('.cv-ai-setup .cv-confirm-title')?.textContent ?? null`;
const setupTexts = `return [...document.querySelectorAll('.cv-ai-setup p, .cv-ai-setup button')].map((e) => e.textContent)`;

test('"Set up AI" says where the model file goes until it is there, then that drafting is ready', async () => {
  await x.turnOnLocalAi(windowId);
  const row = '[data-model="qwen3.5:4b"]';
  await x.poll(`return document.querySelector('${row}')?.textContent.includes('Open models folder') ?? false`, 'the model row of a build without a server', 60_000);
  assert.equal(
    await session.execute(`return document.querySelector('${row} .cv-model-place')?.textContent`),
    `Copy the file ${MODEL_FILE} into ${modelsFolder}. Corvane finds it there.`,
  );
  await x.realClick(windowId, '[role=dialog] button', 'Set up AI');
  await x.poll(`${setupTitle.replace('return ', 'return (')}) === 'Add the AI model file'`, 'the setup asking for the file', 60_000);
  assert.deepEqual(await session.execute(setupTexts), [
    'This build of Corvane has no model server to download AI models from. Corvane drafts summaries and write-up sections on your computer, from a model file you copy there once.',
    `Copy the file ${MODEL_FILE} into ${modelsFolder}, then come back here: Corvane finds it there.`,
    'Skip for now',
    'Check again',
    'Open models folder',
  ]);
  await x.screenshot('shipped-ai-setup-file-light');

  // A file of the wrong size is named as such, and nothing says the AI is ready.
  mkdirSync(modelsFolder, { recursive: true });
  copyFileSync(tinyModel, join(modelsFolder, MODEL_FILE));
  await x.realClick(windowId, '.cv-ai-setup button', 'Check again');
  const problem = await x.poll(`return document.querySelector('.cv-ai-setup-problem')?.textContent ?? null`, 'the wrong file named');
  assert.match(problem, new RegExp(`^${MODEL_FILE.replace(/\./g, '\\.')} in .+ is the wrong file for Corvane Lookout: it has [\\d,]+ bytes instead of 3,013,027,808\\. Replace it with the model's own file, then try again\\.$`));
  assert.equal(await session.execute(setupTitle), 'Add the AI model file');

  // The file the catalogue pins (the tiny model, padded to the pinned size): found, and ready only now.
  truncateSync(join(modelsFolder, MODEL_FILE), PINNED_BYTES);
  await x.realClick(windowId, '.cv-ai-setup button', 'Check again');
  await x.poll(`${setupTitle.replace('return ', 'return (')}) === 'You’re all set!'`, 'the setup ready', 120_000);
  assert.deepEqual(await session.execute(setupTexts), [
    'AI features are ready. Look for the sparkle icon to start drafting with AI.',
    'Not now',
    'Done',
  ]);
  await x.screenshot('shipped-ai-setup-ready-light');
  await x.realClick(windowId, '.cv-ai-setup button', 'Done');
  await x.poll(`return document.querySelector('.cv-ai-setup') === null`, 'the setup closed');
  const settings = (await x.inPage(`async (storage) => storage.get('prefs:llm')`)).value;
  assert.equal(settings.enabled, true);
  assert.equal(settings.model, 'qwen3.5:4b');
  await x.poll(`return document.querySelector('${row}')?.textContent.includes('Active') ?? false`, 'the model row active');
  await x.xdo('key', '--clearmodifiers', 'Escape');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') === null`, 'the settings closed');
});

const SUMMARY = '.cv-results-session-summary';
const summaryEnded = `const region = document.querySelector('${SUMMARY}');
  if (!region || region.querySelector('.cv-summary-progress')) return null;
  const failure = region.querySelector('.cv-summary-failure > p');
  const summary = region.querySelector('.cv-summary-ai-text');
  if (!failure && !summary) return null;
  return { failure: failure?.textContent ?? null, summary: summary?.textContent ?? null, caption: region.querySelector('.cv-summary-caption p')?.textContent ?? null };`;
const DISCARDED = 'The draft included a number or time not in your notes and was discarded. Try again.';
const UNVALIDATED = /^Validation unavailable — no AI draft was produced \((.+)\)\. The standard summary remains available\.$/;

/** "Draft with AI" on a session's results; answers how the draft ended. */
async function draftSummary(sessionId) {
  await backToRoster();
  await x.openResults(windowId, STUDENT, sessionId, `.cv-results ${SUMMARY}`);
  await x.poll(`return [...document.querySelectorAll('${SUMMARY} button')].some((b) => b.textContent === 'Draft with AI')`, 'Draft with AI', 60_000);
  await takeTokens();
  await x.realClick(windowId, `${SUMMARY} button`, 'Draft with AI');
  const ended = await x.poll(summaryEnded, 'the draft to end', 600_000);
  return { ended, tokens: await takeTokens() };
}

/** The landing of a summary: shown and stored with the base model's provenance, or refused in the screen's words with nothing stored. */
async function assertSummaryLanded(sessionId, { ended, tokens }) {
  assert.ok(tokens > 0, 'the engine wrote tokens that reached the page');
  const record = await stored(sessionId);
  if (ended.summary !== null) {
    assert.ok(ended.summary.trim() !== '');
    assert.equal(record.aiSummary, ended.summary, 'the summary shown is the one stored');
    assert.deepEqual(record.aiSummaryModel, BASE_SERVED, 'served by the base model with the carried pack');
  } else {
    assert.ok(ended.failure === DISCARDED || UNVALIDATED.test(ended.failure), `an outcome the panel tells: ${ended.failure}`);
    assert.equal(record.aiSummary ?? '', '', 'nothing was stored');
  }
}

// The single-shot route of an interval session and the grounded route of an anecdotal one (claims,
// their check, the prose and its check); only the interval session's caption speaks of coded intervals.
for (const { what, key, caption } of [
  { what: 'an interval session (single-shot)', key: 'interval', caption: 'Figures are computed from your coded intervals. ' },
  { what: 'an anecdotal session (grounded)', key: 'anecdotal', caption: '' },
]) {
  test(`the session summary of ${what} is drafted with the carried pack and lands with its provenance`, async () => {
    const outcome = await draftSummary(seeded[key]);
    await assertSummaryLanded(seeded[key], outcome);
    if (outcome.ended.summary !== null) {
      assert.equal(outcome.ended.caption, `AI draft Written by your local model. ${caption}Review the draft before using it in a report.`);
    }
    await x.screenshot(`shipped-ai-summary-${key}-light`);
  });
}

const DRAFTED = `[...document.querySelectorAll('.cv-writeup-document [data-tracked-insert]')].map((s) => s.textContent).join('')`;
const DOCUMENT_BLOCKS = `[...document.querySelectorAll('.cv-writeup-document > *')].map((b) => b.textContent)`;
const REVIEW = `const d = document.querySelector('[role=dialog][aria-label="Review AI refinement"]');
  const notice = document.querySelector('.cv-editor-ai-notice')?.textContent ?? null;
  if (!d) return notice ? { notice } : null;
  const pane = (label) => d.querySelector('.cv-refine-pane[aria-label="' + label + '"] .cv-refine-text')?.textContent;
  return { original: pane('Original'), refined: pane('Refined') };`;

/** Selects the text of the document's block `n` (from 1) with real clicks and keys. */
async function selectBlock(editorSelector, n) {
  await x.realClick(windowId, `${editorSelector} > :nth-child(${n})`);
  await x.xdo('key', '--clearmodifiers', 'Home');
  await x.xdo('key', '--clearmodifiers', 'shift+End');
  await x.poll(`const s = window.getSelection(); return s && !s.isCollapsed && s.toString().trim().length > 0`, 'the selection');
}

/** An editor action on the selection, answered by its review (accepted) or by its notice; answers which. */
async function editorAction(editorSelector, label) {
  await x.poll(`return [...document.querySelectorAll('.cv-editor-ai button')].some((b) => b.textContent === ${JSON.stringify(label)} && !b.disabled)`, `${label} offered`);
  await takeTokens();
  await x.realClick(windowId, '.cv-editor-ai button', label);
  const answer = await x.poll(REVIEW, `the answer to ${label}`, 300_000);
  assert.ok((await takeTokens()) > 0, `the engine wrote the ${label} answer`);
  if (answer.notice) {
    // The model's answer was empty or unchanged: said in the editor's own words, nothing changed.
    assert.ok(['AI returned an empty rewrite. Selection unchanged.', 'AI suggested no changes. The selection was not changed.', 'AI did not shorten the selected text. Try a smaller selection or edit it directly.'].includes(answer.notice), answer.notice);
    return answer;
  }
  assert.ok(answer.refined.trim() !== '', 'the review shows the model\'s text');
  return answer;
}

test('an ABC entry is written up and Rewrite is reviewed in the observation write-up', async () => {
  await backToRoster();
  await x.openResults(windowId, STUDENT, seeded.abc[0], `.cv-results ${SUMMARY}`);
  await x.openWriteUp(windowId);
  const write = 'Write this entry with AI';
  await x.poll(`return [...document.querySelectorAll('.cv-abc-card button')].some((b) => b.getAttribute('aria-label') === ${JSON.stringify(write)} && !b.disabled)`, 'the Write action', 60_000);
  await takeTokens();
  await x.realClick(windowId, '.cv-abc-card button', write);
  const drafted = await x.poll(`const t = ${DRAFTED}; const n = document.querySelector('.cv-writeup-drafting-notice')?.textContent; return t ? { text: t } : n ? { notice: n } : null;`, 'the entry written up', 300_000);
  assert.equal(drafted.notice, undefined, `the entry was written: ${drafted.notice}`);
  assert.ok((await takeTokens()) > 0, 'the engine wrote the entry');
  await x.poll(`return window.__corvaneStorage.sessions.get(${JSON.stringify(seeded.abc[0])}).then((s) => (s.writeUpPlainText ?? '').includes(${JSON.stringify(drafted.text.slice(0, 40))}))`, 'the drafted entry stored');
  await x.screenshot('shipped-ai-event-light');

  await selectBlock('.cv-writeup-document', 1);
  const answer = await editorAction('.cv-writeup-document', 'Rewrite');
  if (!answer.notice) {
    await x.screenshot('shipped-ai-rewrite-review-light');
    await x.realClick(windowId, '[role=dialog] button', 'Accept');
    await x.poll(`return document.querySelector('[role=dialog][aria-label="Review AI refinement"]') === null`, 'the review closed');
    const blocks = await session.execute(`return ${DOCUMENT_BLOCKS}`);
    assert.ok(blocks.join('\n\n').includes(answer.refined.trim().slice(0, 30)), 'the accepted text is in the write-up');
  }
});

const FBA_EDITOR = '.cv-fba-editor .cv-writeup-document';
const fbaBlocks = `return [...document.querySelectorAll('${FBA_EDITOR} > *')].map((b) => b.textContent)`;

test('the FBA workspace drafts the hypotheses and the session write-ups, and Tighten is reviewed there', async () => {
  await backToRoster();
  await x.openStudent(windowId, STUDENT);
  await x.realClick(windowId, 'button.cv-nav-button', 'FBA Workspace');
  await x.poll(`return document.querySelector('${FBA_EDITOR}') !== null`, 'the FBA write-up', 60_000);

  await takeTokens();
  await x.realClick(windowId, '.cv-fba-writeup-head button', 'Draft hypothesis');
  // The statements land, the model's own or (its noise refused) the template, and the notice says which.
  const landed = await x.poll(
    `const blocks = [...document.querySelectorAll('${FBA_EDITOR} p')].filter((p) => p.textContent.includes('It is hypothesized that'));
     const notice = [...document.querySelectorAll('.cv-fba-writeup .cv-writeup-drafting-notice')].map((n) => n.textContent);
     return blocks.length >= 2 && !document.querySelector('.cv-fba-writeup [aria-busy="true"]') ? { blocks: blocks.map((b) => b.textContent), notice } : null;`,
    'the hypothesis statements',
    600_000,
  );
  assert.ok((await takeTokens()) > 0, 'the engine drafted the statements');
  assert.equal(landed.blocks.length, 2, 'one statement per behaviour');
  assert.ok(
    landed.notice.length === 0 || ["Couldn't verify the AI draft. Used the template instead.", "Couldn't verify the AI draft for some behaviors. Used the template instead."].includes(landed.notice[0]),
    `the AI ran: no notice says it was unavailable: ${landed.notice}`,
  );
  await x.screenshot('shipped-ai-hypothesis-light');

  await takeTokens();
  const before = (await session.execute(fbaBlocks)).length;
  await x.realClick(windowId, '.cv-fba-writeup-head button', 'Write up sessions');
  const sessions = await x.poll(
    `const headings = [...document.querySelectorAll('${FBA_EDITOR} h3')];
     const notice = document.querySelector('.cv-fba-writeup .cv-writeup-drafting-notice')?.textContent ?? null;
     return headings.length >= 2 && !document.querySelector('.cv-ai-run-progress') ? { headings: headings.length, notice } : null;`,
    'the session write-ups',
    600_000,
  );
  assert.equal(sessions.headings, 2, 'one section per selected session');
  assert.ok((await takeTokens()) > 0, 'the engine wrote the sessions');
  assert.ok((await session.execute(fbaBlocks)).length >= before + 4, 'each session has its heading and at least one paragraph');
  await x.screenshot('shipped-ai-sessions-light');

  // Tighten on the FBA write-up: the suggestion is reviewed, and a rejected one changes nothing.
  const unchanged = await session.execute(fbaBlocks);
  await selectBlock(FBA_EDITOR, 1);
  const tightened = await editorAction(FBA_EDITOR, 'Tighten');
  if (!tightened.notice) {
    await x.screenshot('shipped-ai-tighten-review-light');
    await x.realClick(windowId, '[role=dialog] button', 'Reject');
    await x.poll(`return document.querySelector('[role=dialog][aria-label="Review AI refinement"]') === null`, 'the review closed');
  }
  assert.deepEqual(await session.execute(fbaBlocks), unchanged, 'the write-up is as it was');
  const saved = await x.inPage(`async (storage, id) => (await storage.students.get(id)).fbaWriteUp?.writeUpPlainText ?? ''`, seeded.studentId);
  assert.ok(saved.value.includes('It is hypothesized that'), 'the drafted write-up is stored with the student');
});

test('the cross-session summary prompt is built from the carried pack and generated under its serving request', async () => {
  const begun = await session.executeAsync(INVOKE, 'begin_serving_request', { task: 'cross_session_summary', model: 'qwen3.5:4b' });
  assert.ok(begun.ok, begun.error);
  assert.deepEqual(begun.value.identity, { adapter_name: null, artifact_version: null, serving_contract: 9 });
  const input = {
    studentName: STUDENT, sessionCount: 2,
    sessionDigests: [{ date: '2026-03-04', digest: 'Robin called out during math.' }, { date: '2026-03-05', digest: 'Robin stayed seated.' }],
  };
  const prompt = await session.executeAsync(INVOKE, 'build_cross_session_summary_prompt', { input, servingRequest: begun.value.id });
  const ended = await session.executeAsync(INVOKE, 'end_serving_request', { id: begun.value.id });
  assert.ok(ended.ok);
  assert.ok(prompt.ok, prompt.error);
  assert.deepEqual(prompt.value.map((m) => m.role), ['system', 'user']);
  assert.ok(prompt.value[1].content.includes('Robin called out during math.'), 'the digests are in the prompt');
});

test('dark: the summary panel, the FBA write-up and the models list', async () => {
  await x.useTheme('dark');
  await backToRoster();
  await x.openResults(windowId, STUDENT, seeded.interval, `.cv-results ${SUMMARY}`);
  await x.screenshot('shipped-ai-summary-dark');
  await backToRoster();
  await x.openStudent(windowId, STUDENT);
  await x.realClick(windowId, 'button.cv-nav-button', 'FBA Workspace');
  await x.poll(`return document.querySelector('${FBA_EDITOR}') !== null`, 'the FBA write-up', 60_000);
  await x.screenshot('shipped-ai-fba-dark');
  await x.xdo('key', '--clearmodifiers', 'ctrl+comma');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
  await x.realClick(windowId, '.cv-settings-nav-item', 'AI Assistant');
  await x.poll(`return document.querySelector('[data-model="qwen3.5:4b"]')?.textContent.includes('Active') ?? false`, 'the active model');
  await x.screenshot('shipped-ai-models-dark');
  await reloadPage(session);
});
