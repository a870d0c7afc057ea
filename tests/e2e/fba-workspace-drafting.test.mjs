// The FBA write-up's AI actions and its saving on quit, in the real window
// under Xvfb with real X input. The student has no pronouns on record and the
// local AI is on; the write-up holds a typed paragraph and a drafted
// hypothesis statement. This build carries its prompt pack but has no model
// file in place, so nothing here waits on a model's answer: the cursor in the
// statement offers "Regenerate statement", which asks for the pronouns and,
// the AI unable to run, puts the template statement in its place and says
// why; an entry's "Write" asks for the pronouns in a dialog worked by
// keyboard (Escape cancels and nothing runs; a choice runs the write-up,
// whose refusal says why as text and stays until dismissed, and is not asked
// for again); and
// text typed just before Ctrl+Q is there when the application starts again.
// Screenshots, light and dark, go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome, newSession, reloadPage, waitForMainWindow } from './webdriver.mjs';
import { startSeeded, STUDENT_WITH_TARGETS, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Sam Rivera';
// What the write-up holds, what is typed into it, and what the page says.
const TEXTS = {
  notes: 'Seeded notes.',
  statement: "During math, when a demand is placed, Sam leaves the seat. It is hypothesized that Sam's out of seat is maintained by escape from tasks.",
  typed: ' Typed right before quitting.',
  modelMissing: 'The AI model file isn’t in the models folder yet. Open Settings › AI Assistant › Set up AI to see where it goes, then try again.',
  eventFailed: "AI couldn't write this entry. The AI model file isn’t in the models folder yet. Open Settings › AI Assistant › Set up AI to see where it goes, then try again.",
  write: 'Write this entry with AI',
  pronouns: 'Pronouns for the write-up',
};

// The student with its targets and no pronouns, two ABC sessions in math, the local AI on,
// and a write-up holding typed notes and a drafted statement.
const SEED = `async (storage, name, teacher, notes, statement) => {
  const { studentId } = await (${STUDENT_WITH_TARGETS})(storage, name, teacher);
  await storage.set('prefs:llm', { enabled: true, provider: 'llamacpp', model: 'qwen3.5:4b', apiKey: '' });
  // Per session, per behaviour, the consequence of each of its entries in order.
  const plan = [
    { date: '2026-03-02T14:05:00.000Z', 'Out of seat': ['Task ended', 'Task ended', 'Task ended', 'Task ended'], 'Calling out': ['Peer attention/reaction', 'Peer attention/reaction'] },
    { date: '2026-03-03T14:05:00.000Z', 'Out of seat': ['Task ended', 'Task ended', 'Peer attention/reaction', 'Peer attention/reaction'], 'Calling out': ['Peer attention/reaction', 'Peer attention/reaction', 'Task ended'] },
  ];
  let n = 0;
  for (const { date, ...byBehavior } of plan) {
    const abcEntries = Object.entries(byBehavior).flatMap(([behavior, consequences]) => consequences.map((tag) => ({
      id: 'entry-' + n, elapsed: 60 * n++, behaviors: [behavior], behaviorDescription: 'left the desk',
      antecedent: { tags: ['Demand placed'], tagIds: [], text: 'worksheet handed out' }, consequence: { tags: [tag], tagIds: [], text: '' } })));
    await storage.sessions.save({ studentId, studentName: name, date, method: 'ABC', context: 'Math', behaviors: [{ name: 'Out of seat' }, { name: 'Calling out' }],
      duration: 1800, observationDuration: 1800, abcEntries });
  }
  const mark = { type: 'trackedInsertMark', attrs: { insertId: 'ins-seeded', sourceBlock: 'hypothesis' } };
  const doc = { type: 'doc', content: [
    { type: 'paragraph', content: [{ type: 'text', text: notes }] },
    { type: 'paragraph', content: [{ type: 'text', text: statement, marks: [mark] }] },
  ] };
  await storage.students.update(studentId, { fbaWriteUp: { writeUpDraft: doc, writeUpPlainText: notes + '\\n\\n' + statement,
    insertSnapshots: { 'ins-seeded': { sourceBlock: 'hypothesis', behaviors: { 'Out of seat': { effective: 'escape', voteHash: 'seeded' } }, sessionBasis: '', insertedAt: '2026-03-04T10:00:00.000Z' } } } });
  return { studentId };
}`;

const { home, env: homeEnv } = isolatedHome('corvane-fba-drafting-e2e-');
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
let driver;
let session;
let seeded;
// The hypothesis statement in the write-up: the seeded one until the first test regenerates it.
let statement = TEXTS.statement;
const { xdo, poll, screenshot, findWindow, realClick, openStudent } = xWindow({ env, current: () => ({ driver, session }) });

before(async () => {
  ({ driver, session, seeded } = await startSeeded({ driverPath, binary, env, seed: SEED, args: [STUDENT, 'Ms. Lee', TEXTS.notes, TEXTS.statement] }));
});
after(async () => endApp({ session, driver, home }));

const EDITOR = `document.querySelector('.cv-fba-editor .cv-writeup-document')`;
const blocksText = `return [...${EDITOR}.children].map((b) => b.textContent)`;
const focused = `return document.activeElement?.textContent ?? null`;
const dialogOpen = `return [...document.querySelectorAll('[role=dialog]')].some((d) => d.textContent.includes(${JSON.stringify(TEXTS.pronouns)}))`;

async function openWorkspace(windowId) {
  await openStudent(windowId, STUDENT);
  await realClick(windowId, 'button.cv-nav-button', 'FBA Workspace');
  await poll(`return ${EDITOR}?.children.length === 2`, 'the write-up with its statement', 30_000);
}

async function openEntries(windowId) {
  await realClick(windowId, '.cv-fba-entries > summary');
  await poll(`return document.querySelector('.cv-fba-entries')?.open === true`, 'the entries shown');
}

/** Presses an entry's Write and waits for the pronoun dialog, focused on its first choice. */
async function writeAsking(windowId) {
  await realClick(windowId, '.cv-fba-entries .cv-abc-card button', TEXTS.write);
  await poll(dialogOpen, 'the pronoun dialog');
  await poll(`return document.activeElement?.textContent === 'he/him'`, 'the first choice focused');
}

test('the cursor in a drafted statement offers to regenerate it, which without a model puts the template in its place and says why', async () => {
  const windowId = await findWindow();
  await openWorkspace(windowId);
  await poll(`return document.querySelector('.cv-fba-statement-actions') === null`, 'no statement actions yet');
  await realClick(windowId, '.cv-fba-editor .cv-writeup-document p:nth-child(2)');
  await poll(`return document.querySelector('.cv-fba-statement-actions')?.textContent.includes('Regenerate statement') ?? false`, 'the statement actions');
  await screenshot('fba-drafting-statement-light');
  await realClick(windowId, '.cv-fba-statement-actions button', 'Regenerate statement');
  // The student has no pronouns on record: the write-up asks first.
  await poll(dialogOpen, 'the pronoun dialog');
  await poll(`return document.activeElement?.textContent === 'he/him'`, 'the first choice focused');
  await xdo('key', '--clearmodifiers', 'Tab');
  await xdo('key', '--clearmodifiers', 'Tab');
  await poll(`return document.activeElement?.textContent === 'they/them'`, 'they/them focused');
  await xdo('key', '--clearmodifiers', 'Return');
  const notice = await poll(`return [...document.querySelectorAll('.cv-fba-writeup .cv-writeup-drafting-notice')].map((n) => n.textContent).find((t) => t.startsWith('AI unavailable.')) ?? null`, 'the outcome of the regeneration', 60_000);
  assert.equal(notice, `AI unavailable. Inserted template hypothesis. ${TEXTS.modelMissing}`);
  const blocks = await session.execute(blocksText);
  assert.equal(blocks[0], TEXTS.notes, 'what was typed stays');
  assert.equal(blocks.length, 2);
  assert.ok(blocks[1].includes('It is hypothesized that Sam') && blocks[1] !== TEXTS.statement, `the template stands in for the statement: ${blocks[1]}`);
  statement = blocks[1];
  // The template is written with the student like anything typed.
  await poll(`return window.__corvaneStorage.students.get(${JSON.stringify(seeded.studentId)}).then((s) => s.fbaWriteUp.writeUpPlainText.endsWith(${JSON.stringify(statement)}))`, 'the template stored', 30_000);
  await realClick(windowId, '.cv-fba-writeup .cv-writeup-notice-box button', 'Dismiss');
  await poll(`return ![...document.querySelectorAll('.cv-writeup-drafting-notice')].some((n) => n.textContent.startsWith('AI unavailable.'))`, 'the notice dismissed');
});

test('the pronoun dialog works by keyboard: Escape cancels the write-up, a choice runs it and is not asked again', async () => {
  // A fresh look at the workspace, which asks for the pronouns again.
  await reloadPage(session);
  const windowId = await findWindow();
  await openWorkspace(windowId);
  await openEntries(windowId);
  await writeAsking(windowId);
  await screenshot('fba-drafting-pronouns-light');
  await xdo('key', '--clearmodifiers', 'Escape');
  await poll(`return !(${dialogOpen.slice(7)})`, 'the dialog closed');
  assert.equal(await session.execute(`return document.querySelector('.cv-fba-workspace .cv-writeup-drafting-notice')`), null, 'nothing ran');
  assert.deepEqual(await session.execute(blocksText), [TEXTS.notes, statement]);

  await writeAsking(windowId);
  await xdo('key', '--clearmodifiers', 'Tab');
  await xdo('key', '--clearmodifiers', 'Tab');
  assert.equal((await poll(`return document.activeElement?.textContent === 'they/them' ? 'they/them' : null`, 'they/them focused')), 'they/them');
  await xdo('key', '--clearmodifiers', 'Return');
  await poll(`return !(${dialogOpen.slice(7)})`, 'the dialog closed');
  const notice = await poll(`const n = document.querySelector('.cv-fba-workspace .cv-writeup-drafting-notice'); return n ? { text: n.textContent, elements: n.children.length } : null`, 'the outcome of the write-up', 60_000);
  assert.deepEqual(notice, { text: TEXTS.eventFailed, elements: 0 }, 'the refusal is a sentence of plain text');
  assert.deepEqual(await session.execute(blocksText), [TEXTS.notes, statement], 'nothing went into the write-up');

  // The refusal stays until dismissed; asked again, the answer given stands: the write-up runs without a question.
  await realClick(windowId, '.cv-fba-workspace .cv-writeup-notice-box button', 'Dismiss');
  await poll(`return document.querySelector('.cv-fba-workspace .cv-writeup-drafting-notice') === null`, 'the notice dismissed', 10_000);
  await realClick(windowId, '.cv-fba-entries .cv-abc-card button', TEXTS.write);
  await poll(`return document.querySelector('.cv-fba-workspace .cv-writeup-drafting-notice')?.textContent === ${JSON.stringify(TEXTS.eventFailed)}`, 'the second outcome', 60_000);
  assert.equal(await session.execute(`return ${dialogOpen.slice(7)}`), false);
});

test('dark: the workspace and its pronoun dialog', async () => {
  const theme = await session.executeAsync(`const done = arguments[0]; window.__corvaneStorage.set('prefs:theme', 'dark').then(() => done(true), (e) => done(String(e)));`);
  assert.equal(theme, true);
  await reloadPage(session);
  await poll(`return document.documentElement.dataset.theme === 'dark'`, 'the dark theme');
  const windowId = await findWindow();
  await openWorkspace(windowId);
  await realClick(windowId, '.cv-fba-editor .cv-writeup-document p:nth-child(2)');
  await poll(`return document.querySelector('.cv-fba-statement-actions') !== null`, 'the statement actions');
  await screenshot('fba-drafting-statement-dark');
  await openEntries(windowId);
  await writeAsking(windowId);
  await screenshot('fba-drafting-pronouns-dark');
  await xdo('key', '--clearmodifiers', 'Escape');
  await poll(`return !(${dialogOpen.slice(7)})`, 'the dialog closed');
});

test('text typed just before Ctrl+Q is written on the way out and is there after a new start', async () => {
  let windowId = await findWindow();
  await realClick(windowId, '.cv-fba-editor .cv-writeup-document p:nth-child(1)');
  await xdo('key', '--clearmodifiers', 'End');
  await xdo('type', '--delay', '20', TEXTS.typed);
  // The quit comes while the write-up still waits for typing to pause.
  const state = await poll(`return ${EDITOR}.children[0].textContent === ${JSON.stringify(TEXTS.notes + TEXTS.typed)} ? document.querySelector('.cv-fba-writeup .cv-writeup-save').textContent : null`, 'the typed text');
  await xdo('key', '--clearmodifiers', 'ctrl+q');
  assert.equal(state, 'Saving…', 'the text was not written before the quit');
  const gone = async () => session.url().then(() => false, () => true);
  for (const deadline = Date.now() + 60_000; !(await gone()); ) {
    if (Date.now() > deadline) throw new Error('the application did not quit');
    await new Promise((r) => setTimeout(r, 100));
  }
  await session.end().catch(() => {});

  session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
  windowId = await findWindow();
  await openWorkspace(windowId);
  assert.deepEqual(await session.execute(blocksText), [TEXTS.notes + TEXTS.typed, statement]);
  const stored = await session.executeAsync(
    `const done = arguments[1]; window.__corvaneStorage.students.get(arguments[0]).then((s) => done(s.fbaWriteUp.writeUpPlainText), (e) => done(String(e)));`,
    seeded.studentId,
  );
  assert.equal(stored, `${TEXTS.notes + TEXTS.typed}\n\n${statement}`);
});
