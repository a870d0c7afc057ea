// An ABC entry written up by the local model from the rail beside a session's
// write-up, in the real window under Xvfb with real X input. The engine is the
// stand-in helper, placed beside a copy of the application under the name the
// application looks for, with an answers file that gives a fixed write-up for
// the entry's prompt. This build serves no prompt pack, so the draft's serving
// request has no texts to word the prompt with: the test holds to that path.
// "Write" runs the draft through the run manager, the refusal is shown as a
// sentence of text, the write-up and the text it exports are left as they
// were, and "Write" is offered again. Screenshots, light and dark, go to
// CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { appBesideStandin, endApp, isolatedHome, reloadPage } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const standin = resolve(process.env.CORVANE_INFER_STANDIN ?? 'build/native/corvane-infer-standin');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Robin Drafting';
const ANSWER = 'Robin left the reading table and walked to the door. The teacher redirected Robin to the table.';
const FAILED = "AI couldn't write this entry. Try again.";
const WRITE = 'Write this entry with AI';

const { home, env: homeEnv } = isolatedHome('corvane-writeup-drafting-e2e-');
// Keys and clicks go through the X server, so the window must be an X window.
const env = { ...homeEnv, GDK_BACKEND: 'x11', CORVANE_STANDIN_ANSWERS: join(home, 'answers.json') };
let driver;
let session;
const { poll, screenshot, findWindow, realClick, inPage, openResults, openWriteUp } = xWindow({ env, current: () => ({ driver, session }) });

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

const storedText = async (id) => (await inPage(`async (storage, id) => (await storage.sessions.get(id)).writeUpPlainText ?? ''`, id)).value;
const documentText = `return [...document.querySelectorAll('.cv-writeup-document > *')].map((b) => b.textContent).join('\\n\\n')`;

let seeded;

before(async () => {
  const app = appBesideStandin({ home, env, binary, standin });
  writeFileSync(env.CORVANE_STANDIN_ANSWERS, JSON.stringify([{ match: 'BEHAVIOR EVENT: walked to the door', text: ANSWER }]));
  ({ driver, session, seeded } = await startSeeded({ driverPath, binary: app, env, seed: SEED, args: [STUDENT] }));
});

after(() => endApp({ session, driver, home }));

test('"Write" on an ABC entry runs the draft, and a draft the build cannot word leaves the write-up as it was', async () => {
  const windowId = await findWindow();
  await openResults(windowId, STUDENT, seeded.id);
  await openWriteUp(windowId);
  await poll(`return [...document.querySelectorAll('.cv-abc-card button')].some((b) => b.getAttribute('aria-label') === ${JSON.stringify(WRITE)} && !b.disabled)`, 'the Write action of the entry');
  await screenshot('writeup-drafting-rail-light');

  await realClick(windowId, '.cv-abc-card button', WRITE);
  const notice = await poll(
    `const n = document.querySelector('.cv-writeup-drafting-notice'); return n ? { text: n.textContent, elements: n.children.length } : null`,
    'the outcome of the draft',
    60_000,
  );
  await screenshot('writeup-drafting-refused-light');
  assert.deepEqual(notice, { text: FAILED, elements: 0 }, 'the refusal is a sentence of plain text');
  assert.equal(await session.execute(documentText), '', 'nothing went into the write-up');
  assert.equal(await session.execute(`return document.querySelector('.cv-writeup-document [data-tracked-insert]')`), null);
  await poll(`return [...document.querySelectorAll('.cv-abc-card button')].some((b) => b.getAttribute('aria-label') === ${JSON.stringify(WRITE)} && !b.disabled)`, 'Write offered again');
  assert.equal(await storedText(seeded.id), '', 'the text the write-up exports is unchanged');
});

test('the rail and its Write action in the dark theme', async () => {
  const theme = await inPage(`async (storage) => storage.set('prefs:theme', 'dark')`);
  assert.equal(theme.failed, undefined, theme.failed);
  await reloadPage(session);
  await poll(`return document.documentElement.dataset.theme === 'dark'`, 'the dark theme');
  const windowId = await findWindow();
  await openResults(windowId, STUDENT, seeded.id);
  await openWriteUp(windowId);
  await poll(`return [...document.querySelectorAll('.cv-abc-card button')].some((b) => b.getAttribute('aria-label') === ${JSON.stringify(WRITE)})`, 'the Write action of the entry');
  await realClick(windowId, '.cv-abc-card button', WRITE);
  await poll(`return document.querySelector('.cv-writeup-drafting-notice')?.textContent === ${JSON.stringify(FAILED)}`, 'the outcome of the draft', 60_000);
  await screenshot('writeup-drafting-refused-dark');
});
