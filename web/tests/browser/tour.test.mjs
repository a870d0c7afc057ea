// The guided tour in headless Chromium: the page is masked except for the
// step's element, a step far down is scrolled into view before it shows,
// nothing under the mask can be clicked, and a click on the mask ends the
// tour and marks it seen.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

const PAGE = 'tests/browser/fixtures/tour.html';
const shots = process.env.CORVANE_SCREENSHOTS;
let app;
before(async () => {
  app = await startFrontEnd([PAGE]);
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());
const shoot = async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png`, fullPage: false });

test('the results tour masks the page, scrolls to a far step, and ends on a click on the mask', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}`);
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.getByRole('heading', { name: 'Results' }).waitFor();
  assert.equal(await page.evaluate(() => window.__openTour()), true);
  // Three of the four steps are on the page: the compose step is left out.
  const first = page.getByRole('dialog', { name: 'Antecedent · behavior · consequence' });
  await first.waitFor();
  assert.equal(await page.locator('.cv-tour-dot').count(), 3);
  await shoot(page, 'tour-step-1');

  // Nothing under the mask can be reached: the button's centre belongs to the tour.
  const target = await page.getByRole('button', { name: 'Group by: Function' }).boundingBox();
  const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('.cv-tour') !== null, {
    x: target.x + target.width / 2,
    y: target.y + target.height / 2,
  });
  assert.equal(hit, true);
  // A click on the mask (over the heading) presses nothing and ends the tour.
  const heading = await page.getByRole('heading', { name: 'Results' }).boundingBox();
  await page.mouse.click(heading.x + 5, heading.y + 5);
  assert.deepEqual(await page.evaluate(() => window.__clicked), []);
  await first.waitFor({ state: 'detached' });
  await page.waitForFunction(() => localStorage.getItem('obs:settings:resultsTourSeen') === 'true');

  // Opened again (as "Show tour" does), the far step is brought into view before it shows.
  assert.equal(await page.evaluate(() => window.__openTour()), true);
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByRole('dialog', { name: 'Review function coding' }).waitFor();
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByRole('dialog', { name: 'Export' }).waitFor();
  const exportBox = await page.getByRole('button', { name: 'Export' }).boundingBox();
  assert.ok(exportBox.y >= 0 && exportBox.y + exportBox.height <= 700, `the export step is in view (${exportBox.y})`);
  const hole = await page.locator('.cv-tour-hole').boundingBox();
  assert.ok(Math.abs(hole.y - (exportBox.y - 6)) <= 1, 'the unmasked area is the element with its padding');
  await shoot(page, 'tour-step-3');
  await page.getByRole('button', { name: 'Done' }).click();
  await page.locator('.cv-tour').waitFor({ state: 'detached' });
  assert.deepEqual(problems, []);
  await page.close();
});
