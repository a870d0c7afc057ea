// The session summary drafted on the results screen in the real window under
// real clicks sent through the X server, with the prompt pack the application
// fetched from a server on loopback and the stand-in engine answering the
// summary prompt with a fixed summary. "Draft with AI" words the prompt with
// the pack; the stand-in's summary shows on the screen as text and is stored
// with the session; it is still there after the page is loaded again.
// (summary-draft.test.mjs holds the draft refused where no pack is stored.)
// Screenshots, light and dark, go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { reloadPage } from './webdriver.mjs';
import { INTERVAL_SESSION_SEED, startWindowWithPromptPack } from './prompt-pack-window.mjs';

const STUDENT = 'Robin Draft';
const SUMMARY =
  'Robin was off task at several points during the math block and called out now and then. Each episode was brief, and Robin returned to the work without a prompt.';

const SEED = INTERVAL_SESSION_SEED;

let session;
let x;
let end;
let sessionId;
const button = (label) => `[...document.querySelectorAll('.cv-results-session-summary button')].some((b) => b.textContent.trim() === ${JSON.stringify(label)})`;
const SHOWN = `document.querySelector('.cv-summary-ai-text')?.textContent`;

before(async () => {
  let seeded;
  ({ session, seeded, x, end } = await startWindowWithPromptPack({
    prefix: 'corvane-summary-pack-e2e-',
    seed: SEED,
    args: [STUDENT],
    answers: [{ match: 'Below is the record of one observation session', text: SUMMARY }],
  }));
  sessionId = seeded;
});

after(() => end?.());

test('"Draft with AI" drafts with the prompt pack; the summary shows as text and is stored', async () => {
  const windowId = await x.findWindow();
  await x.openResults(windowId, STUDENT, sessionId);
  await x.poll(`return ${button('Draft with AI')}`, 'the Draft with AI button', 60_000);
  await x.realClick(windowId, '.cv-results-session-summary button', 'Draft with AI');

  await x.poll(`return ${SHOWN} === ${JSON.stringify(SUMMARY)} && !document.querySelector('.cv-summary-progress')`, 'the drafted summary', 60_000);
  assert.equal(await session.execute(`return document.querySelector('.cv-summary-failure')`), null, 'no failure is told');
  assert.equal(await session.execute(`return document.querySelector('.cv-summary-ai-text').children.length`), 0, 'the summary is plain text');
  await x.poll(`return window.__corvaneStorage.sessions.get(${JSON.stringify(sessionId)}).then((s) => s?.aiSummary === ${JSON.stringify(SUMMARY)})`, 'the summary stored');
  await x.screenshot('summary-draft-pack-light');
});

test('the stored summary after a reload, in the dark theme', async () => {
  const theme = await x.inPage(`async (storage) => storage.set('prefs:theme', 'dark')`);
  assert.equal(theme.failed, undefined, theme.failed);
  await reloadPage(session);
  await x.poll(`return document.documentElement.dataset.theme === 'dark'`, 'the dark theme');
  await x.openResults(await x.findWindow(), STUDENT, sessionId);
  await x.poll(`return ${SHOWN} === ${JSON.stringify(SUMMARY)} && ${button('Regenerate')}`, 'the stored summary', 60_000);
  await x.screenshot('summary-draft-pack-dark');
});
