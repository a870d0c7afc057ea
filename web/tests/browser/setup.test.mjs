// The observation setup in headless Chromium, opened from a student's hub in
// the real front end: reached, filled and begun by keyboard alone, with the
// Begin button in view at a small window size.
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

const shoot = async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png` });
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const label = el?.getAttribute('aria-label') ?? el?.labels?.[0]?.textContent ?? '';
    return `${label}|${el?.textContent ?? ''}|${el?.getAttribute('placeholder') ?? ''}`;
  });

async function tabTo(page, pattern, limit = 60) {
  for (let i = 0; i < limit; i++) {
    if (pattern.test(await focused(page))) return;
    await page.keyboard.press('Tab');
  }
  throw new Error(`never reached ${pattern} by Tab; last ${await focused(page)}`);
}

/** A page whose storage holds just one student, on that student's hub. */
async function openHub() {
  const opened = await openPage(app.context, `${app.origin}/index.html`);
  const { page } = opened;
  await page.setViewportSize({ width: 1024, height: 700 });
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await page.getByRole('heading', { name: 'Add your first student.' }).waitFor();
  await page.evaluate(() => localStorage.setItem('obs:students:st-1', JSON.stringify({ id: 'st-1', name: 'Robin Example', archivedAt: null })));
  await page.reload();
  await page.getByRole('row', { name: /Robin Example/ }).click();
  await page.getByRole('heading', { name: 'Robin Example', level: 1 }).waitFor();
  return opened;
}

test('from the hub the setup opens, is filled and begun by keyboard, and Escape goes back', async () => {
  const { page, problems } = await openHub();

  await page.getByRole('button', { name: 'Start Observation' }).focus();
  await page.keyboard.press('Enter');
  const setup = page.getByRole('region', { name: 'Observation setup' });
  await setup.waitFor();
  // The setup covers the hub and the keyboard starts on the chosen method.
  assert.match(await focused(page), /Partial Interval/);
  const box = await setup.boundingBox();
  assert.ok(box.width >= 1000 && box.height >= 680, `setup fills the window: ${JSON.stringify(box)}`);
  await page.keyboard.press('Escape');
  await setup.waitFor({ state: 'detached' });
  await page.getByRole('heading', { name: 'Robin Example', level: 1 }).waitFor();

  await page.getByRole('button', { name: 'Start Observation' }).focus();
  await page.keyboard.press('Enter');
  await setup.waitFor();
  await page.getByText('Add a behavior', { exact: true }).waitFor();
  // Arrow keys pick the method: Whole Interval follows Partial Interval.
  await page.keyboard.press('ArrowRight');
  assert.match(await focused(page), /Whole Interval/);
  await tabTo(page, /Add behavior…/);
  await page.keyboard.type('Out of seat');
  assert.equal(await page.getByLabel('Behavior 1 name').inputValue(), 'Out of seat');
  // A stray Escape asks before anything typed is thrown away.
  await page.keyboard.press('Escape');
  await page.getByRole('alertdialog', { name: 'Leave the setup?' }).waitFor();
  await page.keyboard.press('Escape');
  await page.getByRole('alertdialog').waitFor({ state: 'detached' });
  assert.equal(await page.getByLabel('Behavior 1 name').inputValue(), 'Out of seat');
  await page.getByLabel('Behavior 1 name').focus();
  await tabTo(page, /^\|10 s\|/);
  await page.keyboard.press('Enter');
  await tabTo(page, /^Peer comparison/);
  await page.keyboard.press('Space');
  await page.getByText('every 5 intervals').first().waitFor({ state: 'attached' });
  await page.getByText('24 peer · 96 target').waitFor();
  await shoot(page, 'setup-interval');

  // The Begin button stays in view while the form scrolls.
  const begin = page.getByRole('button', { name: 'Begin', exact: true });
  const b = await begin.boundingBox();
  assert.ok(b.y + b.height <= 700, 'Begin is visible without scrolling');
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);

  await page.keyboard.press('Control+Enter');
  await page.waitForFunction(() => document.querySelector('main')?.getAttribute('data-screen') === 'record');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the ABC setup moves through its stages by keyboard and shows the tag columns', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.setViewportSize({ width: 1024, height: 700 });
  await page.evaluate(() => localStorage.setItem('obs:students:st-2', JSON.stringify({ id: 'st-2', name: 'Kai Abbott', archivedAt: null })));
  await page.reload();
  await page.getByRole('row', { name: /Kai Abbott/ }).click();
  await page.getByRole('button', { name: 'Start Observation' }).click();
  await page.getByRole('region', { name: 'Observation setup' }).waitFor();
  await page.getByRole('radio', { name: 'ABC' }).check();
  await page.getByLabel('Add behavior…').fill('Elopement');
  await page.getByText('Activity tracking always on for ABC sessions.').waitFor();
  await shoot(page, 'setup-abc-behaviors');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByText('What happens right before the behavior. Press the number to tag it live.').waitFor();
  await page.getByText('8 / 8 · Keypad full. Remove one to add another.').waitFor();
  // Keyboard in the column: a digit focuses that row, Delete removes it, and the add row appears.
  await page.locator('.tag-row').first().focus();
  await page.keyboard.press('3');
  await page.keyboard.press('Delete');
  await page.getByText(/^Removed “/).waitFor();
  await page.getByRole('button', { name: '+ Add antecedent · assigns key 8' }).waitFor();
  await shoot(page, 'setup-abc-antecedents');
  await page.getByRole('button', { name: 'Replace set ▾' }).click();
  await page.getByRole('dialog', { name: 'Replace with a set' }).waitFor();
  await shoot(page, 'setup-abc-replace');
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByText('What happened after the behavior, grouped by outcome.').waitFor();
  await shoot(page, 'setup-abc-consequences');
  await page.keyboard.press('Control+Enter');
  await page.waitForFunction(() => document.querySelector('main')?.getAttribute('data-screen') === 'record');
  assert.deepEqual(problems, []);
  await page.close();
});

test("the setup's activity set opens in its editor over the setup; Escape comes back to the setup with the typed text", async () => {
  const { page, problems } = await openHub();
  await page.getByRole('button', { name: 'Start Observation' }).click();
  const setup = page.getByRole('region', { name: 'Observation setup' });
  await setup.waitFor();
  await setup.getByRole('checkbox', { name: /Track activities/ }).check();
  const context = setup.getByPlaceholder('e.g., Math block, Room 12');
  await context.fill('Math block');
  await setup.getByRole('button', { name: /^Set · General/ }).click();
  await page.getByRole('button', { name: 'Edit “General”…' }).click();
  const editor = page.getByRole('dialog', { name: 'Edit “General”' });
  await editor.getByRole('article', { name: 'General' }).waitFor();
  assert.equal(await editor.getByRole('article').count(), 1);
  await shoot(page, 'setup-activity-set-editor');
  await page.keyboard.press('Escape');
  await editor.waitFor({ state: 'detached' });
  await setup.getByRole('button', { name: /^Set · General/ }).waitFor();
  await shoot(page, 'setup-after-editor');
  assert.equal(await context.inputValue(), 'Math block');
  assert.deepEqual(problems, []);
});
