// The FBA Workspace's write-up in the real window under Xvfb with real X
// input: a student with two target behaviours and two ABC sessions opens on
// each behaviour's function evidence; a function is chosen with the keyboard
// and stored as the student's claim; text typed into the write-up is stored
// with the student and is still there after the page is loaded again. This
// build has no prompt pack, so "Draft hypothesis" says drafting content could
// not be loaded and adds nothing. Screenshots, light and dark, go to
// CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome, reloadPage } from './webdriver.mjs';
import { startSeeded, STUDENT_WITH_TARGETS, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Sam Rivera';
const TYPED = 'Sam was observed during math on two mornings.';
const NO_CONTENT = 'AI drafting content could not be loaded. Check AI settings, then try again.';

// The student with its targets, and two ABC sessions of them in math.
const SEED = `async (storage, name, teacher) => {
  const { studentId } = await (${STUDENT_WITH_TARGETS})(storage, name, teacher);
  const side = (tags, text = '') => ({ tags, tagIds: [], text });
  const entry = (behavior, consequence, i) => ({ id: behavior + i, elapsed: 60 * i, behaviors: [behavior],
    behaviorDescription: 'left the desk', antecedent: side(['Demand placed'], 'worksheet handed out'), consequence: side([consequence]) });
  const out = ['Task ended', 'Task ended', 'Task ended', 'Task ended', 'Task ended', 'Task ended', 'Peer attention/reaction', 'Peer attention/reaction'].map((c, i) => entry('Out of seat', c, i));
  const calling = ['Peer attention/reaction', 'Peer attention/reaction', 'Peer attention/reaction', 'Peer attention/reaction', 'Task ended'].map((c, i) => entry('Calling out', c, i + 8));
  const session = (date, abcEntries) => storage.sessions.save({ studentId, studentName: name, date, method: 'ABC', context: 'Math',
    behaviors: [{ name: 'Out of seat' }, { name: 'Calling out' }], duration: 1800, observationDuration: 1800, abcEntries });
  await session('2026-03-02T14:05:00.000Z', [...out.slice(0, 4), ...calling.slice(0, 2)]);
  await session('2026-03-03T14:05:00.000Z', [...out.slice(4), ...calling.slice(2)]);
  return { studentId };
}`;

const { home, env: homeEnv } = isolatedHome('corvane-fba-workspace-e2e-');
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
let driver;
let session;
let seeded;
const { xdo, poll, screenshot, findWindow, realClick, inPage, openStudent } = xWindow({ env, current: () => ({ driver, session }) });

before(async () => {
  ({ driver, session, seeded } = await startSeeded({ driverPath, binary, env, seed: SEED, args: [STUDENT, 'Ms. Lee'] }));
});
after(async () => endApp({ session, driver, home }));

const CARD = (behavior) => `document.querySelector('.cv-fba-claim[data-behavior="${behavior}"]')`;
const EDITOR = `document.querySelector('.cv-fba-editor .cv-writeup-document')`;
const stored = async (body) => (await inPage(body, seeded.studentId)).value;

async function openWorkspace(windowId) {
  await openStudent(windowId, STUDENT);
  await realClick(windowId, 'button.cv-nav-button', 'FBA Workspace');
  await poll(`return ${CARD('Out of seat')}?.textContent.includes('Data majority: Escape') ?? false`, 'the behaviour cards');
  await poll(`return ${EDITOR} !== null`, 'the write-up editor', 30_000);
}

test('a function chosen by keyboard and the typed write-up are stored with the student and survive a reload', async () => {
  const windowId = await findWindow();
  await openWorkspace(windowId);
  assert.match(await session.execute(`return ${CARD('Out of seat')}.textContent`), /8 events in 2 sessions.*Escape 6 of 8 · Attention 2 of 8/);
  await screenshot('fba-workspace-light');

  // The label takes the keyboard to its select without opening the list; a letter chooses.
  await realClick(windowId, '.cv-fba-claim[data-behavior="Out of seat"] label', 'Function');
  await poll(`return document.activeElement === ${CARD('Out of seat')}.querySelector('select')`, 'the function select focused');
  for (let attempt = 1; ; attempt++) {
    await xdo('type', 'a');
    const chosen = await poll(`return document.activeElement.value === 'attention'`, 'attention chosen', 3_000).catch((error) => {
      if (attempt === 5) throw error;
      return false;
    });
    if (chosen) break;
  }
  await poll(
    `return window.__corvaneStorage.studentData.getStudentFbaClaims(${JSON.stringify(seeded.studentId)}).then((c) => c['Out of seat'] === 'attention')`,
    'the stored choice',
  );
  await poll(`return ${CARD('Out of seat')}.textContent.includes('Use majority')`, 'Use majority offered');

  await realClick(windowId, '.cv-fba-editor .cv-writeup-document');
  await poll(`return document.activeElement === ${EDITOR}`, 'the editor focused');
  await xdo('type', '--delay', '20', TYPED);
  await poll(`return ${EDITOR}.textContent === ${JSON.stringify(TYPED)}`, 'the typed text');
  await poll(
    `return window.__corvaneStorage.students.get(${JSON.stringify(seeded.studentId)}).then((s) => s?.fbaWriteUp?.writeUpPlainText === ${JSON.stringify(TYPED)})`,
    'the write-up stored',
  );
  const value = await stored(`async (storage, id) => (await storage.students.get(id)).fbaWriteUp`);
  assert.deepEqual(value.sessionIds.length, 2);
  assert.equal(value.writeUpDraft.type, 'doc');

  await reloadPage(session);
  await openWorkspace(windowId);
  assert.equal(await session.execute(`return ${EDITOR}.textContent`), TYPED);
  assert.equal(await session.execute(`return ${CARD('Out of seat')}.querySelector('select').value`), 'attention');
});

test('without a prompt pack, Draft hypothesis says why and adds nothing (dark)', async () => {
  const theme = await inPage(`async (storage) => storage.set('prefs:theme', 'dark')`);
  assert.equal(theme.failed, undefined, theme.failed);
  await reloadPage(session);
  await poll(`return document.documentElement.dataset.theme === 'dark'`, 'the dark theme');
  const windowId = await findWindow();
  await openWorkspace(windowId);
  await realClick(windowId, '.cv-fba-writeup-head button', 'Draft hypothesis');
  await poll(`return document.querySelector('.cv-toasts')?.textContent.includes(${JSON.stringify(NO_CONTENT)}) ?? false`, 'the drafting-content message', 30_000);
  assert.equal(await session.execute(`return ${EDITOR}.textContent`), TYPED);
  await screenshot('fba-workspace-dark');
});
