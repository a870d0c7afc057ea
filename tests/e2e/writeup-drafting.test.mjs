// An ABC entry written up by the local model from the rail beside a session's
// write-up, in the real window under Xvfb with real X input. The engine is the
// stand-in helper beside a copy of the application, with an answers file that
// gives a fixed write-up for the entry's prompt; the application has fetched
// the prompt pack from a server on loopback, so the draft is worded with its
// texts. "Write" runs the draft through the run manager, the stand-in's
// sentence lands in the write-up as drafted text, and the text the write-up
// exports is stored with the session. Screenshots, light and dark, go to
// CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { reloadPage } from './webdriver.mjs';
import { startWindowWithPromptPack } from './prompt-pack-window.mjs';

const STUDENT = 'Robin Drafting';
const ANSWER = 'Robin left the reading table and walked to the door. The teacher redirected Robin to the table.';
const WRITE = 'Write this entry with AI';

let session;
let x;
let end;
const SEED = `async (storage, name) => {
  await storage.set('prefs:llm', { enabled: true, provider: 'llamacpp', model: 'qwen3.5:4b', apiKey: '' });
  const studentId = await storage.students.save({ name, pronouns: 'they/them' });
  const id = await storage.sessions.save({
    studentId, studentName: name, date: new Date(2026, 2, 4, 9, 5).toISOString(), method: 'ABC',
    behaviors: [{ name: 'Out of seat' }], duration: 600, observationDuration: 600, context: 'Reading',
    abcEntries: [
      { id: 'a1', behaviors: ['Out of seat'], behaviorDescription: 'walked to the door', elapsed: 95,
        antecedent: { tags: ['Demand'], text: 'asked to read aloud' }, consequence: { tags: ['Redirect'], text: 'teacher redirected' } },
    ],
  });
  return { studentId, id };
}`;

const storedText = async (id) => (await x.inPage(`async (storage, id) => (await storage.sessions.get(id)).writeUpPlainText ?? ''`, id)).value;
const DOCUMENT = `[...document.querySelectorAll('.cv-writeup-document > *')].map((b) => b.textContent).join('\\n\\n')`;
const DRAFTED = `[...document.querySelectorAll('.cv-writeup-document [data-tracked-insert]')].map((s) => s.textContent).join('')`;
const writeOffered = `return [...document.querySelectorAll('.cv-abc-card button')].some((b) => b.getAttribute('aria-label') === ${JSON.stringify(WRITE)} && !b.disabled)`;

let seeded;

before(async () => {
  ({ session, seeded, x, end } = await startWindowWithPromptPack({
    prefix: 'corvane-writeup-drafting-e2e-',
    seed: SEED,
    args: [STUDENT],
    answers: [{ match: 'BEHAVIOR EVENT: walked to the door', text: ANSWER }],
  }));
});

after(() => end?.());

test('"Write" on an ABC entry drafts with the prompt pack, and the sentence lands in the write-up and its stored text', async () => {
  const windowId = await x.findWindow();
  await x.openResults(windowId, STUDENT, seeded.id);
  await x.openWriteUp(windowId);
  await x.poll(writeOffered, 'the Write action of the entry');
  await x.screenshot('writeup-drafting-rail-light');

  await x.realClick(windowId, '.cv-abc-card button', WRITE);
  await x.poll(`return ${DRAFTED} === ${JSON.stringify(ANSWER)}`, 'the drafted entry in the write-up', 60_000);
  await x.screenshot('writeup-drafting-landed-light');
  assert.equal(await session.execute(`return ${DOCUMENT}`), ANSWER, 'the write-up holds the drafted sentences and nothing else');
  assert.equal(await session.execute(`return document.querySelector('.cv-writeup-drafting-notice')?.textContent ?? null`), null, 'no failure is told');
  await x.poll(`return window.__corvaneStorage.sessions.get(${JSON.stringify(seeded.id)}).then((s) => s.writeUpPlainText === ${JSON.stringify(ANSWER)})`, 'the exported text stored');
  assert.equal(await storedText(seeded.id), ANSWER);
});

test('the drafted entry after a reload, in the dark theme', async () => {
  const theme = await x.inPage(`async (storage) => storage.set('prefs:theme', 'dark')`);
  assert.equal(theme.failed, undefined, theme.failed);
  await reloadPage(session);
  await x.poll(`return document.documentElement.dataset.theme === 'dark'`, 'the dark theme');
  const windowId = await x.findWindow();
  await x.openResults(windowId, STUDENT, seeded.id);
  await x.openWriteUp(windowId);
  await x.poll(`return ${DOCUMENT} === ${JSON.stringify(ANSWER)}`, 'the stored write-up');
  await x.screenshot('writeup-drafting-landed-dark');
});
