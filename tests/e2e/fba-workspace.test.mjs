// The FBA Workspace's write-up in the real window under Xvfb with real X
// input: a student with two target behaviours and two ABC sessions opens on
// each behaviour's function evidence; a function is chosen with the keyboard
// and stored as the student's claim; text typed into the write-up is stored
// with the student and is still there after the page is loaded again.
// "Draft hypothesis" words each behaviour with the prompt pack, and the
// statements are stored and exported in the FBA document's PDF through the
// save panel. Screenshots, light and dark, go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { PAIRINGS } from '../../native/registry/packs/pack-registry.mjs';
import { reloadPage } from './webdriver.mjs';
import { startWindowWithPromptPack } from './prompt-pack-window.mjs';
import { STUDENT_WITH_TARGETS } from './xwindow.mjs';

const STUDENT = 'Sam Rivera';
const TYPED = 'Sam was observed during math on two mornings.';
// What the stand-in answers for each behaviour: the condition clause, the
// hypothesis tail of the function chosen (attention, for Out of seat, by the
// first test) and the rival's sentence as the checks of a drafted hypothesis
// require them, and no figures. The write-up then shows each with the counts
// behind its function after the tail.
const OUT_OF_SEAT =
  "During math, when a worksheet is handed out, Sam leaves the assigned seat. The behavior was most often followed by the task ending, and at times by others reacting. It is hypothesized that Sam's out-of-seat behavior is maintained by access to peer attention. A competing hypothesis is that the behavior is maintained by escape from the task.";
const CALLING_OUT =
  "During math, Sam calls out without being called on. The behavior was most often followed by others reacting. It is hypothesized that Sam's calling-out behavior is maintained by access to peer attention. A competing hypothesis is that the behavior is maintained by escape from the task.";
const withCounts = (answer, counts) => answer.replace('maintained by access to peer attention.', `maintained by access to peer attention ${counts}.`);
const LANDED = [withCounts(CALLING_OUT, '(4/5 events, 80%)'), withCounts(OUT_OF_SEAT, '(2/8 events, 25%)')];
// The template's own second sentence (the pack's wording up to its phrase), which a drafted statement does not use.
const TEMPLATE_SENTENCE = JSON.parse(readFileSync(PAIRINGS['qwen3.5:4b'].packPath, 'utf8')).entries['web.hyp.s2_typical'].split('{phrase}')[0];

// The local AI on, the student with its targets, and two ABC sessions of them in math.
const SEED = `async (storage, name, teacher) => {
  await storage.set('prefs:llm', { enabled: true, provider: 'llamacpp', model: 'qwen3.5:4b', apiKey: '' });
  const { studentId } = await (${STUDENT_WITH_TARGETS})(storage, name, teacher);
  // Pronouns on record, so drafting does not stop to ask for them.
  await storage.students.update(studentId, { pronouns: 'they/them/their' });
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

let session;
let home;
let seeded;
let x;
let end;
const xdo = (...args) => x.xdo(...args);
const poll = (...args) => x.poll(...args);
const screenshot = (...args) => x.screenshot(...args);
const findWindow = () => x.findWindow();
const realClick = (...args) => x.realClick(...args);
const inPage = (...args) => x.inPage(...args);
const openStudent = (...args) => x.openStudent(...args);
const exportPdfThroughPanel = (...args) => x.exportPdfThroughPanel(...args);

before(async () => {
  ({ session, home, seeded, x, end } = await startWindowWithPromptPack({
    prefix: 'corvane-fba-workspace-e2e-',
    seed: SEED,
    args: [STUDENT, 'Ms. Lee'],
    answers: [
      { match: 'Behavior: Out of seat', text: OUT_OF_SEAT },
      { match: 'Behavior: Calling out', text: CALLING_OUT },
    ],
  }));
});
after(() => end?.());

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

test('Draft hypothesis words each behaviour with the prompt pack, and the statements land before the typed text (dark) and in the exported PDF', async () => {
  const theme = await inPage(`async (storage) => storage.set('prefs:theme', 'dark')`);
  assert.equal(theme.failed, undefined, theme.failed);
  await reloadPage(session);
  await poll(`return document.documentElement.dataset.theme === 'dark'`, 'the dark theme');
  const windowId = await findWindow();
  await openWorkspace(windowId);
  // What the drafting logs as a warning (a draft that fell back to the template says why).
  await session.execute(`window.__warnings = []; const warn = console.warn; console.warn = (...a) => { window.__warnings.push(a.map(String).join(' ')); warn(...a); };`);
  await realClick(windowId, '.cv-fba-writeup-head button', 'Draft hypothesis');
  const text = await poll(
    `const t = ${EDITOR}.textContent; return ${JSON.stringify(LANDED)}.every((s) => t.includes(s)) ? t : null`,
    'both drafted statements in the write-up',
    60_000,
  ).catch(async (error) => {
    const seen = await session.execute(`return { editor: ${EDITOR}.textContent, warnings: window.__warnings }`);
    throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
  });
  assert.equal(text, `${LANDED.join('')}${TYPED}`, 'the statements, one per behaviour in the case order, then the typed text');
  assert.ok(!text.includes(TEMPLATE_SENTENCE), 'no template statement stood in for a drafted one');
  await poll(
    `return window.__corvaneStorage.students.get(${JSON.stringify(seeded.studentId)}).then((s) => (s?.fbaWriteUp?.writeUpPlainText ?? '').includes(${JSON.stringify(LANDED[1])}))`,
    'the drafted write-up stored',
  );
  await poll(`${EDITOR}.scrollIntoView({ block: 'center' }); return true;`, 'the write-up in view');
  await screenshot('fba-workspace-drafted-dark');

  // The exported FBA document holds both drafted statements as sentences.
  const pdfText = await exportPdfThroughPanel(windowId, '.cv-fba-evidence-actions button', 'Export PDF', join(home, 'Sam_Rivera_FBA.pdf'), 'fba-workspace-save-pdf');
  for (const statement of LANDED.map((s) => s.replace(/\s+/g, ' ')))
    assert.ok(pdfText.includes(statement), `the PDF says ${statement}: ${pdfText.slice(0, 1200)}`);

  const light = await inPage(`async (storage) => storage.set('prefs:theme', 'light')`);
  assert.equal(light.failed, undefined, light.failed);
  await reloadPage(session);
  await poll(`return document.documentElement.dataset.theme !== 'dark'`, 'the light theme');
  await openWorkspace(await findWindow());
  await poll(`return ${EDITOR}.textContent === ${JSON.stringify(`${LANDED.join('')}${TYPED}`)}`, 'the drafted statements after a reload');
  await poll(`${EDITOR}.scrollIntoView({ block: 'center' }); return true;`, 'the write-up in view');
  await screenshot('fba-workspace-drafted-light');
});
