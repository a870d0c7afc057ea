import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

let app;
before(async () => {
  app = await startFrontEnd();
});
after(async () => app?.close());

test('in a plain browser the frame boots on the in-memory backend and navigates', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.getByRole('heading', { name: 'Students' }).waitFor();
  assert.equal(await page.getByText('No students yet.').count(), 1);
  assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-platform')), false);

  // A record in the browser's own storage is what the in-memory backend answers with.
  await page.evaluate(() =>
    localStorage.setItem('obs:students:st-1', JSON.stringify({ id: 'st-1', name: 'Robin Example', archivedAt: null })),
  );
  await page.reload();
  await page.getByRole('button', { name: 'Robin Example' }).click();
  await page.getByRole('heading', { name: 'Robin Example' }).waitFor();
  assert.equal(await page.locator('main').getAttribute('data-screen'), 'hub');

  await page.getByRole('button', { name: 'All students' }).click();
  await page.getByRole('heading', { name: 'Students' }).waitFor();

  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('dialog', { name: 'Settings' }).waitFor();
  await page.getByRole('button', { name: 'Close' }).click();

  await page.getByRole('button', { name: 'Try demo mode' }).click();
  await page.getByText('Demo Mode', { exact: true }).waitFor();
  assert.equal(await page.getByRole('listitem').count(), 6);
  await page.getByRole('button', { name: 'Leave demo mode' }).click();
  await page.getByRole('button', { name: 'Robin Example' }).waitFor();

  assert.deepEqual(problems, []);
  await page.close();
});

test('the stored theme and zoom survive a reload', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.getByRole('heading', { name: 'Students' }).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');

  await page.evaluate(() => {
    localStorage.setItem('obs:prefs:theme', JSON.stringify('dark'));
    localStorage.setItem('obs:prefs:colorTheme', JSON.stringify('moss'));
    localStorage.setItem('obs:settings:appZoom', JSON.stringify(1.25));
  });
  await page.reload();
  await page.getByRole('heading', { name: 'Students' }).waitFor();
  await page.waitForFunction(() => document.documentElement.dataset.colorTheme === 'moss');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('obs:settings:appZoom'))), 1.25);
  assert.deepEqual(problems, []);
  await page.close();
});
