// The Library's ABC Tags section in headless Chromium: a card's column is
// edited by keyboard, the change is written after the pause and survives a
// reload, and a student's view shows the shared sets read-only.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

const PAGE = 'tests/browser/fixtures/abc-tags.html';
const shots = process.env.CORVANE_SCREENSHOTS;
let app;
before(async () => {
  app = await startFrontEnd([PAGE]);
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());
const shoot = async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png`, fullPage: false });

test('a shared set is edited by keyboard, saved after the pause, and kept across a reload', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}`);
  await page.setViewportSize({ width: 1100, height: 800 });
  const card = page.getByRole('article', { name: 'Escape/task' });
  await card.waitFor();
  const first = card.locator('.tag-row').first();
  await first.focus();
  // Alt+Down moves the focused tag one place; Delete removes the next one.
  const before = await card.locator('.tag-column').first().locator('.tag-row:not(.tag-row--add) .tag-row__label').allInnerTexts();
  await page.keyboard.press('Alt+ArrowDown');
  await page.waitForFunction(() => document.activeElement?.textContent?.startsWith('2'));
  await page.keyboard.press('Delete');
  await card.getByText('Saved').waitFor();
  await shoot(page, 'abc-tags-all');
  await page.reload();
  await card.waitFor();
  const after = await card.locator('.tag-column').first().locator('.tag-row:not(.tag-row--add) .tag-row__label').allInnerTexts();
  // The first tag moved down a place and was then removed from there.
  assert.deepEqual(after, [before[1], ...before.slice(2)]);
  await card.getByText('Built-in, edited').waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

test('in a student’s library the shared sets are read-only and offer the student’s own copy', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}`);
  await page.setViewportSize({ width: 1100, height: 800 });
  await page.evaluate(() => localStorage.setItem('obs:students:st-9', JSON.stringify({ id: 'st-9', name: 'Noor Haddad', archivedAt: null })));
  await page.goto(`${app.origin}/${PAGE}?student=st-9`);
  const card = page.getByRole('article', { name: 'Standard' });
  await card.waitFor();
  assert.equal(await card.getByRole('button', { name: /^Remove “/ }).count(), 0);
  await card.getByRole('button', { name: 'Edit for Noor' }).click();
  await page.getByText('Standard is now customized for Noor.').waitFor();
  await card.getByText('Customized for Noor').waitFor();
  assert.ok((await card.getByRole('button', { name: /^Remove “/ }).count()) > 0);
  await shoot(page, 'abc-tags-student');
  assert.deepEqual(problems, []);
  await page.close();
});
