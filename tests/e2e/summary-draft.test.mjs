// The session summary drafted on the results screen in the real window, under
// real clicks sent through the X server, with the real engine on the tiny
// random-weight model beside it. The tiny model sits in the models folder at
// its own size, not at the size the catalogue pins for the file (the drafts
// that land are in summary-draft-pack.test.mjs and shipped-ai.test.mjs), so
// the native side refuses to serve it: the test holds to that path. "Draft
// with AI" runs the draft, the refusal is shown as a whole sentence that
// names the file and what to do, with Retry, and nothing is stored; on a session that already has a
// summary, "Regenerate" asks first and the failed draft puts the earlier
// summary back, on the screen and in the store. A summary saved with the
// fingerprint of the data it was drafted from shows no warning until a coded
// interval is corrected by a click; then the banner says the data changed.
// Screenshots, light and dark, go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

import { reloadPage } from './webdriver.mjs';
import { startWindowOnTinyModel } from './tiny-model-window.mjs';
import { xWindow } from './xwindow.mjs';

const STUDENT = 'Robin Draft';
const EARLIER = 'Robin worked steadily through the math block with two short breaks.';
// The file is named with its folder, what differs, and what to do; then the panel's Retry.
const WRONG_FILE =
  /^Qwen_Qwen3\.5-4B-Q4_K_M\.gguf in \/.+\/models is the wrong file for Corvane Lookout: it has [\d,]+ bytes instead of 3,013,027,808\. Replace it with the model's own file, then try again\.Retry$/;

const SEED = `async (storage, name, earlier) => {
  await storage.set('prefs:llm', { enabled: true, provider: 'llamacpp', model: 'qwen3.5:4b', apiKey: '' });
  const studentId = await storage.students.save({ name });
  const session = (date) => storage.sessions.save({
    studentId, studentName: name, date, method: 'PARTIAL_INTERVAL',
    behaviors: [{ name: 'Off task' }, { name: 'Calling out' }], intervalSec: 20, intervalCount: 6,
    duration: 120, observationDuration: 120, data: [[true, false], [false, true], [true, null], [false, false], [true, true], [false, false]],
    peerData: null, pauses: [], peerEnabled: false, peerEveryN: 1, context: 'Math block',
  });
  const fresh = await session('2026-03-04T14:05:00.000Z');
  const drafted = await session('2026-03-05T14:05:00.000Z');
  await storage.sessions.update(drafted, { aiSummary: earlier });
  return { fresh, drafted };
}`;

const WEB = resolve(import.meta.dirname, '../../web');
const STALE_TEXT =
  'Data changed since this summary was generated. You corrected coded data, so the figures and claims below may no longer match. Regenerate to update the figures and prose before citing or exporting.';

/** The summary source fingerprint of a stored session, taken by the front end's own modules loaded in this process. */
async function fingerprintOf(row) {
  const { runnerImport } = await import(pathToFileURL(resolve(WEB, 'node_modules/vite/dist/node/index.js')).href);
  const load = async (path) => (await runnerImport(resolve(WEB, path), { root: WEB, configFile: false, logLevel: 'silent' })).module;
  const { buildSessionResults } = await load('src/domain/results/resultsRecord.ts');
  const { summaryFingerprint } = await load('src/features/results/summaryDraftSource.ts');
  return summaryFingerprint(buildSessionResults(row, { studentName: row.studentName }));
}

let end;
let session;
let appEnv;
let x;
let seeded;
const button = (label) => `[...document.querySelectorAll('.cv-results-session-summary button')].some((b) => b.textContent.trim() === ${JSON.stringify(label)})`;
/** The panel once the draft has ended: its failure line (text only) and whether a draft still runs. */
const ENDED = `const failure = document.querySelector('.cv-summary-failure');
  return failure && !document.querySelector('.cv-summary-progress') ? { text: failure.textContent, elements: failure.querySelectorAll(':scope > p *').length } : null;`;
const storedSummary = (id) => x.inPage(`async (storage, id) => (await storage.sessions.get(id))?.aiSummary ?? ''`, id);

before(async () => {
  let driver;
  let env;
  // Clicks go through the X server, so the window must be an X window.
  ({ session, driver, env, end } = await startWindowOnTinyModel('corvane-summary-draft-', { GDK_BACKEND: 'x11' }, { asIs: true }));
  appEnv = env;
  x = xWindow({ driver, session: () => session, env });
  const outcome = await x.inPage(SEED, STUDENT, EARLIER);
  assert.equal(outcome.failed, undefined, outcome.failed);
  seeded = outcome.value;
  await reloadPage(session);
});

after(() => end?.());

test('a first draft refused by the native side says why, offers Retry and stores nothing', async () => {
  const windowId = await x.findWindow();
  await x.openResults(windowId, STUDENT, seeded.fresh);
  await x.poll(`return ${button('Draft with AI')}`, 'the Draft with AI button', 60_000);
  await x.realClick(windowId, '.cv-results-session-summary button', 'Draft with AI');

  const ended = await x.poll(ENDED, 'the draft to end', 120_000);
  assert.match(ended.text, WRONG_FILE);
  assert.equal(ended.elements, 0, 'the message is plain text');
  assert.ok(await session.execute(`return ${button('Draft with AI')}`), 'drafting is offered again');
  assert.equal(await session.execute(`return document.querySelector('.cv-summary-ai-text')`), null, 'no AI draft is shown');
  assert.deepEqual(await storedSummary(seeded.fresh), { value: '' }, 'nothing was stored');
  await x.screenshot('summary-draft-refused-light');
});

test('a regeneration asks first, and a failed draft puts the earlier summary back (dark)', async () => {
  const theme = await x.inPage(`async (storage) => storage.set('prefs:theme', 'dark')`);
  assert.equal(theme.failed, undefined, theme.failed);
  await reloadPage(session);
  await x.poll(`return document.documentElement.dataset.theme === 'dark'`, 'the dark theme');
  const windowId = await x.findWindow();
  await x.openResults(windowId, STUDENT, seeded.drafted);
  await x.poll(`return document.querySelector('.cv-summary-ai-text')?.textContent === ${JSON.stringify(EARLIER)} && ${button('Regenerate')}`, 'the earlier summary', 60_000);
  await x.screenshot('summary-draft-earlier-dark');

  await x.realClick(windowId, '.cv-results-session-summary button', 'Regenerate');
  await x.poll(`return document.querySelector('[role=alertdialog]')?.textContent.includes('This will replace the current summary.') ?? false`, 'the regenerate question');
  await x.realClick(windowId, '[role=alertdialog] button', 'Regenerate');

  const ended = await x.poll(ENDED, 'the draft to end', 120_000);
  assert.match(ended.text, WRONG_FILE);
  await x.poll(`return document.querySelector('.cv-summary-ai-text')?.textContent === ${JSON.stringify(EARLIER)}`, 'the earlier summary back');
  assert.deepEqual(await storedSummary(seeded.drafted), { value: EARLIER }, 'the stored summary is the earlier one');
  await x.screenshot('summary-draft-restored-dark');
});

test('a summary drafted from the data as it is shows no warning; correcting a coded interval brings the stale banner (dark, then light)', async () => {
  // The first session still has no summary (the refused draft stored nothing) and its data as seeded.
  const corrected = seeded.fresh;
  const stored = await x.inPage(`async (storage, id) => storage.sessions.get(id)`, corrected);
  // The window's clock words the session's date; this process words it the same way.
  if (appEnv.TZ) process.env.TZ = appEnv.TZ;
  const hash = await fingerprintOf(stored.value);
  const saved = await x.inPage(`async (storage, id, earlier, hash) => storage.sessions.update(id, { aiSummary: earlier, aiSummarySourceHash: hash })`, corrected, EARLIER, hash);
  assert.equal(saved.failed, undefined, saved.failed);

  await reloadPage(session);
  const windowId = await x.findWindow();
  await x.openResults(windowId, STUDENT, corrected);
  await x.poll(`return document.querySelector('.cv-summary-ai-text')?.textContent === ${JSON.stringify(EARLIER)}`, 'the saved summary', 60_000);
  assert.equal(await session.execute(`return document.querySelector('.cv-summary-stale')`), null, 'a summary of the data as it is is not stale');

  // Interval 1 of Off task occurred; one click says it did not.
  await x.realClick(windowId, 'rect.cv-cell', 'Target Off task, interval 1, occurred');
  await x.poll(`return document.querySelector('rect.cv-cell[aria-label="Target Off task, interval 1, did not occur"]') !== null`, 'the corrected cell');
  const banner = await x.poll(
    `const b = document.querySelector('.cv-summary-stale');
     return b ? { text: b.querySelector('p').textContent, bold: b.querySelector('strong')?.textContent, regenerate: [...b.querySelectorAll('button')].map((e) => e.textContent) } : null;`,
    'the stale banner',
  );
  assert.deepEqual(banner, { text: STALE_TEXT, bold: 'Data changed since this summary was generated.', regenerate: ['Regenerate'] });
  assert.deepEqual(await storedSummary(corrected), { value: EARLIER }, 'the summary itself is kept');
  await x.poll(`const b = document.querySelector('.cv-summary-stale'); if (!b) return false; b.scrollIntoView({ block: 'center' }); return true;`, 'the banner in view');
  await x.screenshot('summary-stale-banner-dark');

  const theme = await x.inPage(`async (storage) => storage.set('prefs:theme', 'light')`);
  assert.equal(theme.failed, undefined, theme.failed);
  await reloadPage(session);
  await x.poll(`return document.documentElement.dataset.theme !== 'dark'`, 'the light theme');
  await x.openResults(await x.findWindow(), STUDENT, corrected);
  await x.poll(`const b = document.querySelector('.cv-summary-stale'); if (!b) return false; b.scrollIntoView({ block: 'center' }); return b.querySelector('p').textContent === ${JSON.stringify(STALE_TEXT)};`, 'the stale banner after a reload', 60_000);
  await x.screenshot('summary-stale-banner-light');
});
