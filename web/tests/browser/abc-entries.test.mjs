// ABC function coding and entry cards in headless Chromium: the recode
// popover driven by keyboard alone (open, choose, Apply to the other entries,
// Undo, Escape back to the button), the count line following each write, and
// quoting from an entry card in a narrow rail.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { focusReaches, openPage } from './support/frontEnd.mjs';
import { frontEndSuite } from './support/suite.mjs';

const PAGE = 'tests/browser/fixtures/abc-entries.html';
const suite = frontEndSuite([PAGE]);
const { shoot } = suite;

const tally = (page) => page.getByRole('group', { name: 'Function coding tally' }).innerText();
const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent);

test('recoding by keyboard: choose, Apply to the other entries, Undo, and Escape back to the button', async () => {
  const { page, problems } = await openPage(suite.app.context, `${suite.app.origin}/${PAGE}?student=keyboard`);
  await page.setViewportSize({ width: 1200, height: 900 });
  await page.getByText('Across 7 entries').waitFor();
  assert.equal((await tally(page)).replace(/\s+/g, ' '), 'Escape 1 Attention 5 Uncategorized tags 1 No consequence tags 1');

  const first = page.getByRole('button', { name: 'Change function, now Attention' }).first();
  await first.focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'Function' });
  await dialog.waitFor();
  // Focus lands on the checked choice; arrow keys move the choice as in any radio group.
  assert.equal(await focusReaches(dialog.locator('input[type="radio"][value="attention"]')), true, `focus is on ${await focused(page)}`);
  await page.keyboard.press('ArrowUp');
  await dialog.getByText('was Attention').waitFor();
  await dialog.getByText('3 more still Attention').waitFor();
  await page.getByText('Escape 2', { exact: false }).waitFor();
  await shoot(page, 'abc-recode-changed');

  await dialog.getByRole('button', { name: 'Apply' }).focus();
  await page.keyboard.press('Enter');
  await dialog.getByText('Applied to 3').waitFor();
  await page.waitForFunction(() => document.querySelector('[aria-label="Function coding tally"]')?.textContent?.startsWith('Escape 4Attention 1'));
  await shoot(page, 'abc-recode-applied');

  await dialog.getByRole('button', { name: 'Undo' }).focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('[aria-label="Function coding tally"]')?.textContent?.startsWith('Escape 1Attention 5'));
  assert.equal(await dialog.getByText('was Attention').count(), 0);

  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await focusReaches(first), true, `focus is on ${await focused(page)}, not back on the entry's button`);
  assert.deepEqual(problems, []);
  await page.close();
});

test('an entry with two tags shows a group per tag; the rail quotes an entry once', async () => {
  const { page, problems } = await openPage(suite.app.context, `${suite.app.origin}/${PAGE}?student=rail`);
  await page.setViewportSize({ width: 1200, height: 900 });
  await page.getByRole('button', { name: 'Change function, now Escape, Attention' }).click();
  const dialog = page.getByRole('dialog', { name: 'Function' });
  assert.deepEqual(await dialog.getByRole('heading', { level: 4 }).allInnerTexts(), ['Help given', 'Task ended']);
  await dialog.getByText('Applies to these tags for Jordan only. Counts recompute.').waitFor();
  await shoot(page, 'abc-recode-two-tags');
  await page.keyboard.press('Escape');

  const rail = page.getByRole('complementary', { name: 'Write-up rail' });
  assert.deepEqual(await rail.getByRole('heading', { level: 4 }).allInnerTexts(), ['Large group instruction\n5 entries', 'Transition\n1 entries', 'No routine recorded\n1 entries']);
  const card = rail.getByRole('listitem').filter({ hasText: 'the bell rang' });
  await card.hover();
  await shoot(page, 'abc-cards-hover');
  await card.getByRole('button', { name: 'Quote entry: When the bell rang, peers laughed.' }).click();
  assert.equal(await page.getByRole('status', { name: 'Quoted text' }).innerText(), 'When the bell rang, peers laughed.');
  assert.equal(await card.getByRole('button', { name: 'Quoted: When the bell rang, peers laughed.' }).isDisabled(), true);
  await rail.getByRole('combobox', { name: 'Group by' }).selectOption('function');
  assert.deepEqual((await rail.getByRole('heading', { level: 4 }).allInnerTexts()).map((t) => t.split('\n')[0]), ['Attention', 'Attention + escape', 'No category', 'Consequence not recorded']);
  await shoot(page, 'abc-cards-function');
  assert.deepEqual(problems, []);
  await page.close();
});
