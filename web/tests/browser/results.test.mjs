// A stored session's results reached from the student's sessions list by
// keyboard alone, in the built front end on the in-memory backend: the list
// is in month groups, Enter on a row opens the results, the charts and
// raster cells take the focus, and Back returns to the same row.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';
import { SESSIONS, STUDENT, seed } from './fixtures/results-sessions.mjs';

const shots = process.env.CORVANE_SCREENSHOTS;
let app;
before(async () => {
  app = await startFrontEnd();
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());

const shoot = async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png`, fullPage: true });
const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent ?? '');

/** Presses Tab until the focused element's accessible name matches, at most `limit` times. */
async function tabTo(page, pattern, limit = 60) {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    if (pattern.test(await focused(page))) return;
  }
  throw new Error(`nothing matching ${pattern} took the focus; last: ${await focused(page)}`);
}

test('a stored session opens from the history by keyboard and Back returns to its row', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.evaluate(seed, [STUDENT, SESSIONS]);
  await page.reload();

  await page.getByRole('row', { name: /Jordan Alvarez/ }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { level: 1, name: 'Jordan Alvarez' }).waitFor();
  await page.getByRole('heading', { name: /^March 2026/ }).waitFor();
  assert.deepEqual(await page.locator('.cv-history-month h3').allInnerTexts(), [
    'March 2026 1 observation',
    'February 2026 2 observations',
  ]);
  assert.equal(await page.locator('.cv-history-archived h3').innerText(), '▸ Archived 1 observation');
  await shoot(page, 'history');

  await tabTo(page, /^Mar 4, 9:05 AM, Partial Interval, Math block/);
  await page.keyboard.press('Enter');
  const summary = page.getByRole('region', { name: 'Session summary statistics' });
  await summary.waitFor();
  assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Results · Jordan Alvarez');
  // Peer intervals (every 3rd of 40: 13) are left out of the target's percent.
  const offTask = await summary.getByLabel(/^Off task:/).getAttribute('aria-label');
  assert.match(offTask, /^Off task: \d+(\.\d)?%, \d+ of 26 scored, Peer \d+(\.\d)?%$/);
  await page.getByRole('region', { name: 'Behavior Comparison · Jordan vs Peer' }).waitFor();

  // The chart's bars and the raster's cells are reached with Tab and walked with the arrows.
  await tabTo(page, /^Off task, Jordan \d+%, Peer \d+%, [+−]\d+ pts vs peer · peer n = \d+$/);
  await page.keyboard.press('ArrowRight');
  assert.match(await focused(page), /^Calling out, Jordan/);
  await tabTo(page, /^Target Off task, interval 1, occurred$/);
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.equal(await focused(page), 'Target Off task, interval 3, unavailable during peer sample');
  await shoot(page, 'results-partial');

  await page.getByRole('button', { name: 'Back to sessions' }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: /^March 2026/ }).waitFor();
  await page.waitForFunction(() => document.activeElement?.closest('[data-session-id]')?.getAttribute('data-session-id') === 'ses-partial');

  // The frequency session: its rate blocks and its event record.
  await tabTo(page, /^Feb 18, 1:30 PM, Frequency, Reading/);
  await page.keyboard.press('Enter');
  await page.getByRole('region', { name: 'Event Record' }).waitFor();
  assert.equal(await page.locator('.cv-results-header-note').first().innerText(), '10 min observed');
  assert.match(await summary.getByLabel(/^Out of seat:/).getAttribute('aria-label'), /^Out of seat: 0\.5 \/min, 5 occurrences, avg gap 1m 40s, Peer 0\.1\/min$/);
  await shoot(page, 'results-frequency');
  await page.getByRole('button', { name: 'Back to sessions' }).click();

  await tabTo(page, /^Feb 11, 10:00 AM, Duration, Other/);
  await page.keyboard.press('Enter');
  await summary.waitFor();
  assert.equal(await summary.getByLabel(/^Tantrum:/).getAttribute('aria-label'), 'Tantrum: 1:35, 11% of time, 2 episodes');
  await shoot(page, 'results-duration');

  assert.deepEqual(problems, []);
  await page.close();
});

// A latency card reads "4.2 s" over "average latency": its unit never breaks
// inside, at any width the cards take, in either theme.
test('a latency card keeps its value and unit whole at every width', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  const student = { id: 'st-lat', name: 'Sam Latency', archivedAt: null };
  const trial = (n, prompt, latency) => ({ behaviorIndex: 0, behaviorName: 'Begins work', trialNumber: n, promptElapsed: prompt, responseElapsed: prompt + latency, latency, noResponse: false });
  const session = {
    id: 'ses-latency', studentId: student.id, studentName: student.name, date: '2026-03-02T09:00:00', method: 'LATENCY', context: '',
    behaviors: [{ name: 'Begins work' }], data: [], latencyEntries: [trial(1, 10, 3.2), trial(2, 60, 5.2)], observationDuration: 300, duration: 300, archivedAt: null,
  };
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.evaluate(seed, [student, [session]]);
  await page.reload();
  await page.getByRole('row', { name: /Sam Latency/ }).click();
  await page.locator('[data-session-id="ses-latency"] .cv-history-open').click();
  const card = page.locator('.cv-results-block').filter({ hasText: 'average latency' });
  await card.waitFor();
  for (const width of [1280, 1100, 960, 800, 700, 560]) {
    await page.setViewportSize({ width, height: 900 });
    const lines = await card.locator('.cv-results-value').evaluate((value) => {
      const unit = value.querySelector('.cv-results-unit');
      return { unit: unit.getClientRects().length, text: value.textContent, cardWidth: Math.round(value.getBoundingClientRect().width) };
    });
    assert.equal(lines.text, '4.2 s average latency');
    assert.equal(lines.unit, 1, `at ${width}px (card ${lines.cardWidth}px) the unit breaks over ${lines.unit} lines`);
    await shoot(page, `results-latency-card-${width}`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});
