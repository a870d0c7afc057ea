// The Library in headless Chromium with real layout and keys: opened from the
// sidebar by keyboard, its sections walked with the arrow keys, an activity
// button moved with Alt+Right and by dragging, a hashtag pinned with Space, Escape that first
// leaves a field and then closes, and the student's scope from the hub.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { focusReaches, openPage, startFrontEnd } from './support/frontEnd.mjs';

const shots = process.env.CORVANE_SCREENSHOTS;
let app;
before(async () => {
  app = await startFrontEnd();
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());

const shoot = async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png` });
const setting = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(`obs:${k}`) ?? 'null'), key);

test('the Library works by keyboard from the sidebar and opens for the student from the hub', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.evaluate(() => localStorage.setItem('obs:students:st-1', JSON.stringify({ id: 'st-1', name: 'Robin Example', archivedAt: null })));
  await page.reload();
  await page.getByRole('row', { name: /Robin Example/ }).waitFor();

  await page.getByRole('button', { name: 'Library', exact: true }).focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'Library' });
  await dialog.getByText('5 templates').waitFor();
  await shoot(page, 'library-templates');

  // The section list: Tab reaches the current section, the arrows walk the others.
  const current = dialog.locator('[data-section][aria-current="page"]');
  await current.focus();
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
  assert.equal(await current.getAttribute('data-section'), 'activities');
  const general = dialog.getByRole('article', { name: 'General' });
  await general.getByRole('button', { name: /^Key 1:/ }).focus();
  await page.keyboard.press('Alt+ArrowRight');
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('obs:activitySets:overrides') ?? '{}')['set-general']?.activities?.[1]?.id === 'large-group');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-key')), '2');
  // A button dragged onto another takes its place.
  await general.getByRole('button', { name: /^Key 3:/ }).dragTo(general.getByRole('button', { name: /^Key 1:/ }));
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('obs:activitySets:overrides') ?? '{}')['set-general']?.activities?.[0]?.id === 'independent');
  await shoot(page, 'library-activities');

  await current.focus();
  await page.keyboard.press('End');
  assert.equal(await current.getAttribute('data-section'), 'hashtags');
  await dialog.getByRole('button', { name: 'Pin Redirection' }).focus();
  await page.keyboard.press('Space');
  await dialog.getByRole('button', { name: 'Unpin Redirection' }).waitFor();
  assert.deepEqual((await setting(page, 'corvane:settings')).pinnedHashtagTypes, ['Redirection']);
  await shoot(page, 'library-hashtags');

  // Escape in a field leaves the field; the next one closes the Library.
  await dialog.getByLabel('New tag name').fill('Wait time');
  await page.keyboard.press('Escape');
  assert.equal(await dialog.isVisible(), true);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await focusReaches(page.getByRole('button', { name: 'Library', exact: true })), true, 'focus returns to the Library button');

  await page.getByRole('row', { name: /Robin Example/ }).click();
  await page.getByRole('heading', { name: 'Robin Example', level: 1 }).waitFor();
  await page.getByRole('navigation', { name: 'Student' }).getByRole('button', { name: 'Library' }).click();
  await dialog.getByText('5 templates').waitFor();
  await current.focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await dialog.getByRole('heading', { name: 'For Robin only' }).waitFor();
  await dialog.getByText('For Robin', { exact: true }).waitFor();
  // The typed tag survived the close.
  await current.focus();
  await page.keyboard.press('ArrowDown');
  assert.equal(await dialog.getByLabel('New tag name').inputValue(), 'Wait time');
  await shoot(page, 'library-hub-hashtags');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });

  assert.deepEqual(problems, []);
  await page.close();
});
