// The tours on the real page in demo mode: opening the first ABC session of
// the demo caseload's escape case starts the results tour at its first step;
// once it has been closed the next visit starts nothing, "Show tour" opens it
// again, and the session's write-up starts its own tour.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

const shots = process.env.CORVANE_SCREENSHOTS;
let app;
before(async () => {
  app = await startFrontEnd();
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());
const shoot = async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png`, fullPage: false });

const RESULTS_FIRST = 'Antecedent · behavior · consequence';

/** Waits until the unmasked area has come to rest around the step's element (it glides between steps). */
const holeAround = (page, step) =>
  page.waitForFunction((step) => {
    const hole = document.querySelector('.cv-tour-hole')?.getBoundingClientRect();
    const target = document.querySelector(`[data-tour="${step}"]`)?.getBoundingClientRect();
    return !!hole && !!target && [hole.x - (target.x - 6), hole.y - (target.y - 6), hole.width - (target.width + 12)].every((d) => Math.abs(d) <= 1);
  }, step);

async function openFirstAbcSession(page) {
  await page.getByRole('row', { name: /Jordan Avery/ }).click();
  await page.getByRole('heading', { name: 'Jordan Avery' }).waitFor();
  await page.locator('[aria-label^="Oct 15, 9:00 AM, ABC"]').first().click();
  await page.getByRole('heading', { name: 'Results · Jordan Avery' }).waitFor();
}

test('the first demo ABC session opens with the results tour; seen, it waits for "Show tour"; the write-up starts its own', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole('button', { name: 'Try demo mode' }).click();
  await page.getByRole('button', { name: 'Leave demo mode' }).waitFor();
  await openFirstAbcSession(page);

  const first = page.getByRole('dialog', { name: RESULTS_FIRST });
  await first.waitFor();
  assert.match(await first.innerText(), /Every antecedent, behavior, and consequence you coded, laid out as flow\./);
  assert.equal(await page.locator('.cv-tour-dot').count(), 4);
  // The unmasked area is the flow diagram with its padding, and it is in view.
  await holeAround(page, 'tour-sankey');
  const diagram = await page.locator('[data-tour="tour-sankey"]').boundingBox();
  assert.ok(diagram.y < 800 && diagram.y + diagram.height > 0, `the diagram is in view (${diagram.y})`);
  // Taller than the window, the diagram leaves no room beside it: the popover keeps off its heading.
  const title = await page.getByRole('heading', { name: 'Antecedents and Consequences' }).boundingBox();
  const popover = await first.boundingBox();
  const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  assert.equal(overlaps(title, popover), false, `the popover covers the diagram's heading: ${JSON.stringify({ title, popover })}`);
  await shoot(page, 'tour-demo-results-1');
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByRole('dialog', { name: 'Review function coding' }).waitFor();
  await holeAround(page, 'tour-function');
  await shoot(page, 'tour-demo-results-2');
  // Escape ends the tour and nothing more: the session stays open.
  await page.keyboard.press('Escape');
  await first.waitFor({ state: 'detached' });
  await page.waitForFunction(() => localStorage.getItem('obs:settings:resultsTourSeen') === 'true');
  assert.equal(await page.getByRole('heading', { name: 'Results · Jordan Avery' }).count(), 1);

  // The next visit starts nothing; the menu item opens the tour all the same.
  await page.getByRole('button', { name: 'Back to sessions' }).click();
  await page.locator('[aria-label^="Oct 15, 9:00 AM, ABC"]').first().click();
  await page.getByRole('heading', { name: 'Results · Jordan Avery' }).waitFor();
  await page.locator('[data-tour="tour-function"]').waitFor();
  await page.waitForTimeout(500);
  assert.equal(await page.locator('.cv-tour').count(), 0);
  await page.getByRole('button', { name: 'More ▾' }).click();
  await page.getByRole('menuitem', { name: 'Show tour' }).click();
  await first.waitFor();
  await page.keyboard.press('Escape');
  await first.waitFor({ state: 'detached' });

  // The sample write-up of this session walks through its own tour.
  await page.getByRole('button', { name: 'Open write-up' }).click();
  const writeUp = page.getByRole('dialog', { name: 'Where this draft came from' });
  await writeUp.waitFor();
  await holeAround(page, 'tour-writeup-provenance');
  assert.match(await writeUp.innerText(), /This one was written for the sample from the six entries in the record\./);
  await shoot(page, 'tour-demo-writeup-1');
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByRole('dialog', { name: 'The record' }).waitFor();
  await holeAround(page, 'tour-writeup-record');
  await shoot(page, 'tour-demo-writeup-2');
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByRole('dialog', { name: 'Yours to edit' }).waitFor();
  await holeAround(page, 'tour-writeup-status');
  await shoot(page, 'tour-demo-writeup-3');
  await page.getByRole('button', { name: 'Done' }).click();
  await page.locator('.cv-tour').waitFor({ state: 'detached' });
  await page.waitForFunction(() => localStorage.getItem('obs:settings:writeUpTourSeen') === 'true');
  // Nothing of the tours went to the demo records.
  assert.equal(await page.evaluate(() => Object.keys(localStorage).filter((k) => /TourSeen/.test(k) && !k.startsWith('obs:settings:')).length), 0);
  assert.deepEqual(problems, []);
  await page.close();
});
