// The first start in the built page: onboarding stands in front of the frame,
// the agreement and the consent are asked for and stored, and the next load
// goes straight to the student picker.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

let app;
before(async () => {
  app = await startFrontEnd([], { firstStart: true });
});
after(() => app?.close());

const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(`obs:${k}`) ?? 'null'), key);

test('a first start walks through the agreement and the consent, once', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.getByRole('heading', { name: 'Welcome to Corvane' }).waitFor();
  assert.equal(await page.locator('main[data-screen]').count(), 0, 'the frame waits behind onboarding');

  // The documents open in the panel below, rendered from their text.
  await page.getByRole('button', { name: 'Privacy Policy' }).click();
  const panel = page.getByRole('region', { name: 'Privacy Policy' });
  await panel.waitFor();
  assert.equal(await panel.locator('table').count(), 1);
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Close legal document');
  await page.keyboard.press('Enter');
  await panel.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByText('Please agree to continue.').waitFor();
  assert.equal(await stored(page, 'corvane_terms_assent'), null);

  await page.getByRole('checkbox', { name: /I agree to the/ }).check();
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('heading', { name: 'Help Corvane improve' }).waitFor();
  const assent = await stored(page, 'corvane_terms_assent');
  assert.equal(assent.termsVersion, '0.17');
  assert.equal(assent.privacyVersion, '0.21');

  await page.getByRole('switch', { name: 'Crash reports' }).click();
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.locator('main[data-screen="picker"]').waitFor();
  assert.equal(await stored(page, 'onboarding:firstRunCoordinatorVersion'), '2026-07-20-full-window');
  assert.equal(await stored(page, 'telemetry:crashOptedOut'), false);
  assert.equal(await stored(page, 'telemetry:optedOut'), true);

  await page.reload();
  await page.locator('main[data-screen="picker"]').waitFor();
  assert.equal(await page.getByRole('heading', { name: 'Welcome to Corvane' }).count(), 0);
  assert.deepEqual(problems, []);
  await page.close();
});
