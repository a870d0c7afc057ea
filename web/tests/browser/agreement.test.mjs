// Two observers' sessions of one student that share an agreement code, in
// a front end built with agreement shown, on the in-memory backend: the
// results of the first show the agreement with the second under them, with a
// kappa worked out by hand and a dash for a behaviour with nothing to compare.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';
import { seed } from './fixtures/results-sessions.mjs';

const shots = process.env.CORVANE_SCREENSHOTS;
let app;
before(async () => {
  // The agreement surfaces are a build-time switch; this build turns it on.
  process.env.VITE_IOA_ENABLED = 'true';
  app = await startFrontEnd();
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());

const STUDENT = { id: 'st-ioa', name: 'Casey Moreno', archivedAt: null };
// "Off task": observer 1 T T T T F F F F F F, observer 2 T T T F T F F F F F.
// a = 3, b = 1, c = 1, d = 5: observed 0.8, chance (4·4 + 6·6) / 100 = 0.52, kappa 0.28 / 0.48 = 0.58 (Moderate).
// "Calling out": observer 1 never scored it, so no interval is comparable.
const off1 = [true, true, true, true, false, false, false, false, false, false];
const off2 = [true, true, true, false, true, false, false, false, false, false];
const session = (id, date, off, calling) => ({
  id, studentId: STUDENT.id, studentName: STUDENT.name, date, method: 'PARTIAL_INTERVAL', context: 'Reading',
  behaviors: [{ name: 'Off task' }, { name: 'Calling out' }], data: off.map((v) => [v, calling]),
  intervalSec: 15, observationDuration: 150, duration: 150, peerEnabled: false, sessionCode: 'CV-shared-code', archivedAt: null,
});
const SESSIONS = [session('obs-1', '2026-03-04T09:05:00', off1, null), session('obs-2', '2026-03-04T09:05:10', off2, false)];

test('the agreement with the other observer shows under the results, by keyboard', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.evaluate(seed, [STUDENT, SESSIONS]);
  await page.reload();
  await page.getByRole('row', { name: /Casey Moreno/ }).focus();
  await page.keyboard.press('Enter');
  await page.locator('[data-session-id="obs-1"] .cv-history-open').focus();
  await page.keyboard.press('Enter');

  const region = page.getByRole('region', { name: 'Interobserver Agreement' });
  await region.waitFor();
  assert.deepEqual(await region.locator('.cv-ioa-overall > span').allInnerTexts(), ['80.0%', 'Acceptable agreement', '8 / 10 intervals']);
  const table = region.getByRole('table', { name: 'Agreement by behavior' });
  const rows = table.getByRole('row');
  assert.deepEqual(await rows.nth(1).getByRole('cell').allInnerTexts(), ['80.0%', '60.0%', '71.4%', '0.58\nModerate']);
  // Nothing compared is not perfect agreement.
  assert.deepEqual(await rows.nth(2).getByRole('cell').allInnerTexts(), ['—', '—', '—', '—']);
  // One pair of coded sessions is no history yet.
  assert.equal(await region.getByRole('heading', { name: 'IOA History' }).count(), 0);

  // From the table's frame, Tab reaches the behaviour tabs and then the grid, walked with the arrows.
  await region.getByRole('region', { name: 'Scrollable agreement table' }).focus();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Off task');
  await page.keyboard.press('Tab');
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Interval 4: Disagreement');
  assert.equal(await region.locator('.cv-ioa-detail .cv-results-detail').innerText(), 'Interval 4: Obs1=true, Obs2=false');
  if (shots) await page.screenshot({ path: `${shots}/agreement.png`, fullPage: true });
  assert.deepEqual(problems, []);
});
