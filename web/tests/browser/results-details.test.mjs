// The setting, teacher and context notes of a stored session are typed on its
// results screen by keyboard, survive leaving and reopening it, and a
// frequency session's peer comparison is removed after a confirmation.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';
import { SESSIONS, STUDENT, seed } from './fixtures/results-sessions.mjs';

let app;
before(async () => {
  app = await startFrontEnd();
});
after(async () => app?.close());

async function openFrequencySession(page) {
  await page.locator('[aria-label^="Feb 18, 1:30 PM, Frequency"]').first().focus();
  await page.keyboard.press('Enter');
  await page.getByRole('region', { name: 'Session summary statistics' }).waitFor();
}

test('setting, teacher and context are kept, and the peer comparison is removed', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.setViewportSize({ width: 1100, height: 800 });
  await page.evaluate(seed, [STUDENT, SESSIONS]);
  await page.reload();
  await page.getByRole('row', { name: /Jordan Alvarez/ }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: /^March 2026/ }).waitFor();
  await openFrequencySession(page);

  await page.getByTitle('Edit setting and teacher').focus();
  await page.keyboard.press('Enter');
  // The Setting field takes the focus as it opens.
  await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder') === 'Add setting');
  await page.keyboard.type(' corner');
  await page.keyboard.press('Tab');
  await page.keyboard.type('Ms Ray');
  await page.keyboard.press('Enter');
  assert.equal(await page.getByTitle('Edit setting and teacher').innerText(), 'Reading corner · Ms Ray');

  await page.getByTitle('Click to edit context').click();
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Context notes');
  await page.keyboard.type('Fire drill at 1:35');
  // Back straight from the open field: the typed notes are written on the way out.
  await page.getByRole('button', { name: 'Back to sessions' }).click();
  await page.getByRole('heading', { name: /^March 2026/ }).waitFor();
  await openFrequencySession(page);
  assert.equal(await page.getByTitle('Edit setting and teacher').innerText(), 'Reading corner · Ms Ray');
  assert.equal(await page.getByTitle('Click to edit context').innerText(), 'Fire drill at 1:35');

  await page.getByRole('region', { name: 'Event Rate by Behavior · Jordan vs Peer' }).waitFor();
  await page.getByRole('button', { name: 'More ▾' }).click();
  await page.getByRole('menuitem', { name: 'Remove peer comparison' }).click();
  const dialog = page.getByRole('alertdialog');
  assert.match(await dialog.innerText(), /\d+ recorded peer events? will be permanently deleted\./);
  await dialog.getByRole('button', { name: 'Remove peer comparison' }).click();
  await page.getByRole('button', { name: 'More ▾' }).waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('region', { name: 'Event Rate by Behavior · Jordan vs Peer' }).count(), 0);
  assert.deepEqual(problems, []);
});
