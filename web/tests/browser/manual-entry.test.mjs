// A paper interval sheet typed in by keyboard, in a front end built with
// manual entry shown, on the in-memory backend: the student without sessions
// opens "Enter it by hand", reconstructs a partial-interval session of ten
// intervals, saves it, and finds it in the sessions list and its results.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';
import { seed } from './fixtures/results-sessions.mjs';

const shots = process.env.CORVANE_SCREENSHOTS;
let app;
before(async () => {
  // Manual entry is a build-time switch; this build turns it on.
  process.env.VITE_MANUAL_ENTRY = 'true';
  app = await startFrontEnd();
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());

const STUDENT = { id: 'st-paper', name: 'Riley Chen', archivedAt: null };

test('a partial-interval sheet entered by keyboard is saved once and shows in the sessions and results', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.evaluate(seed, [STUDENT, []]);
  await page.reload();
  await page.getByRole('row', { name: /Riley Chen/ }).focus();
  await page.keyboard.press('Enter');
  // A student without sessions opens on the case file; the sessions destination holds the way in.
  await page.getByRole('list', { name: 'Destinations' }).getByRole('button', { name: 'Sessions' }).focus();
  await page.keyboard.press('Enter');

  await page.getByText('Already have it on paper? Enter it by hand.', { exact: false }).waitFor();
  await page.getByRole('button', { name: /Enter it by hand/ }).focus();
  await page.keyboard.press('Enter');
  const menu = page.getByRole('menu');
  await menu.waitFor();
  assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), ['Log totals', 'ABC', 'Anecdotal', 'Partial interval', 'Whole interval', 'Momentary sampling']);
  await menu.getByRole('menuitem', { name: 'Partial interval' }).focus();
  await page.keyboard.press('Enter');

  const screen = page.getByRole('region', { name: 'Riley Chen: Partial interval entry' });
  await screen.waitFor();
  const save = screen.getByRole('button', { name: 'Save' });
  assert.equal(await save.isDisabled(), true);
  await screen.getByRole('status').filter({ hasText: /^Name a behavior to save$/ }).waitFor();

  await screen.getByLabel('Setting').focus();
  await page.keyboard.type('Reading group');
  await screen.getByLabel('Intervals').focus();
  await page.keyboard.press('Control+A');
  await page.keyboard.type('10');
  await page.keyboard.press('Enter');
  await screen.getByText('10 × 20 sec = 3 min 20 sec').waitFor();

  await screen.getByRole('button', { name: 'Name of Behavior 1' }).focus();
  await page.keyboard.press('Enter');
  await page.keyboard.type('Off task');
  await page.keyboard.press('Enter');
  // Enter on the name puts the cursor on the grid: Space occurred, 0 did not, Backspace steps back and clears.
  for (const key of ['Space', '0', 'Space', 'Space', '0', '0', 'Backspace', 'Space', '0', '0', 'Space', '0']) await page.keyboard.press(key);
  // Waited for rather than read at once: a loaded machine may still be drawing the last mark.
  await screen.locator('.me-figures').filter({ hasText: /^5 of 10 · 50%$/ }).waitFor({ timeout: 10_000 });
  if (shots) await page.screenshot({ path: `${shots}/manual-entry-grid.png`, fullPage: true });

  await screen.getByRole('button', { name: 'Save', disabled: false }).waitFor();
  await save.focus();
  await page.keyboard.press('Enter');
  await screen.waitFor({ state: 'detached' });

  const stored = await page.evaluate(() =>
    Object.keys(localStorage)
      .filter((k) => k.startsWith('obs:sessions:'))
      .map((k) => JSON.parse(localStorage.getItem(k))),
  );
  assert.equal(stored.length, 1);
  const [session] = stored;
  assert.equal(session.sessionKind, 'manual-grid');
  assert.equal(session.source, 'manual');
  assert.equal(session.method, 'PARTIAL_INTERVAL');
  assert.equal(session.context, 'Reading group');
  assert.equal(session.intervalSec, 20);
  assert.equal(session.intervalCount, 10);
  assert.equal(session.duration, 200);
  assert.deepEqual(session.behaviors.map((b) => b.name), ['Off task']);
  assert.deepEqual(
    session.data.map((row) => row[0]),
    [true, false, true, true, false, true, false, false, true, false],
  );

  const row = page.locator(`[data-session-id="${session.id}"]`);
  await row.waitFor();
  assert.match(await row.innerText(), /Reading group/);
  await row.locator('.cv-history-open').focus();
  await page.keyboard.press('Enter');
  await page.getByText('5 of 10 scored').first().waitFor();
  if (shots) await page.screenshot({ path: `${shots}/manual-entry-results.png`, fullPage: true });
  assert.deepEqual(problems, []);
});
