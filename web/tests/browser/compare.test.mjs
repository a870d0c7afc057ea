import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';
import { comparisonSessions, seedComparison } from './fixtures/comparisonSessions.mjs';

let app;
before(async () => {
  app = await startFrontEnd();
});
after(async () => app?.close());

/** Presses Tab until the focused element matches, as a keyboard user walks the page. */
async function tabTo(page, matches, limit = 80) {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate(matches)) return;
  }
  assert.fail(`no focus stop matched ${matches}`);
}
const rowTexts = (table) => table.evaluate((t) => [...t.querySelectorAll('tr')].map((r) => [...r.querySelectorAll('th, td')].map((c) => c.textContent)));

test('the comparison opens from the sessions by keyboard, shows the tables, and Escape returns to the same place', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.getByRole('heading', { name: 'Add your first student.' }).waitFor();
  await seedComparison(page, 8);
  await page.reload();
  await page.getByRole('row', { name: /Robin Example/ }).waitFor();
  await tabTo(page, () => document.activeElement?.closest('tr')?.textContent?.includes('Robin Example') ?? false);
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: 'Sessions' }).waitFor();
  await tabTo(page, () => document.activeElement?.textContent === 'Compare sessions');
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: 'Compare sessions' }).waitFor();

  const tabs = await page.getByRole('tab').allTextContents();
  assert.deepEqual(tabs, ['Intervals', 'ABC']);
  const record = page.getByRole('table', { name: 'Sessions' });
  const rows = await rowTexts(record);
  assert.deepEqual(rows[0], ['Observation', 'Minutes observed', 'Off task', 'Off task (peer)', 'Calling out', 'Calling out (peer)']);
  assert.deepEqual(rows[1], ['Intervals scored', '% of intervals', '% of intervals', 'Intervals scored', '% of intervals', '% of intervals']);
  // The first session samples a peer every third interval, so twenty intervals are the target's.
  const first = comparisonSessions(8)[0];
  const target = first.data.filter((_, k) => (k + 1) % 3 !== 0);
  const occurred = target.filter((r) => r[0]).length;
  assert.deepEqual(rows[2], ['Baseline']);
  assert.deepEqual(rows[3].slice(0, 4), ['Jan 6, 2025 9:00 AM', '5.0', `${occurred} of 20`, `${((occurred / 20) * 100).toFixed(1)}%`]);
  assert.deepEqual(rows.map((r) => r[0]).slice(7, 11), ['Total', 'Average', 'Range', 'CICO']);
  const difference = rows.find((r) => r[0] === 'Difference from Baseline');
  assert.match(difference[2], /^\u2212\d+\.\d%$/);
  await page.getByText('Off task: PND 100% (Baseline → CICO)').waitFor();
  const activity = await rowTexts(page.getByRole('table', { name: 'By activity' }));
  assert.deepEqual(activity.slice(2).map((r) => r.slice(0, 3)), [['Whole group', '8', '20.0'], ['Seatwork', '8', '20.0']]);
  await page.screenshot({ path: process.env.COMPARE_SCREENSHOT ?? '/tmp/compare-intervals.png', fullPage: true });

  // Arrow keys move between the tabs; the ABC tab counts entries.
  await page.getByRole('tab', { name: 'Intervals' }).focus();
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'ABC');
  const abc = await rowTexts(page.getByRole('table', { name: 'Sessions' }));
  assert.deepEqual(abc.slice(2), [['CICO'], ['Jan 14, 2025', '10.0', '1'], ['Jan 15, 2025', '10.0', '2'], ['Jan 16, 2025', '10.0', '3'],
    ['Total', '6'], ['Average', '2.0'], ['Range', '1–3']]);
  await page.screenshot({ path: '/tmp/compare-abc.png', fullPage: true });

  // Escape goes back to the sessions, onto the button that opened the comparison; opening it again finds the ABC tab still chosen.
  await page.keyboard.press('Escape');
  await page.getByRole('heading', { name: 'Sessions' }).waitFor();
  await page.waitForFunction(() => document.activeElement?.textContent === 'Compare sessions');
  await page.screenshot({ path: '/tmp/compare-back.png' });
  await page.keyboard.press('Enter');
  await page.getByRole('tab', { name: 'ABC', selected: true }).waitFor();
  await page.getByRole('button', { name: /Back to Sessions/ }).click();
  await page.getByRole('heading', { name: 'Sessions' }).waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});
