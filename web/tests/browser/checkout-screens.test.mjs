// Check-out in headless Chromium, in the whole front end inside the stand-in
// desktop shell with a paired phone: an observation set up and sent to the
// phone by keyboard (a full phone first, then accepted), listed on the
// student's page as on the phone and removed from it, a lost one dismissed,
// and the notice of one deleted on the phone. Screenshots in the light and
// the dark theme go to CORVANE_SCREENSHOTS.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { frontEndForFile, openPage } from './support/frontEnd.mjs';

const PAGE = 'tests/browser/fixtures/classroom-app.html';
const suite = frontEndForFile([PAGE]);

const bothThemes = async (page, name) => {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((dark) => (dark ? document.documentElement.setAttribute('data-theme', 'dark') : document.documentElement.removeAttribute('data-theme')), theme === 'dark');
    await suite.shoot(page, `${name}-${theme}`);
  }
  await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
};
const focused = (page) => page.evaluate(() => document.activeElement?.textContent ?? document.activeElement?.getAttribute('aria-label'));

const LOST = {
  token: '0b0c7e1a-4c57-4a8e-9d0e-3f1b2c3d4e5f',
  studentId: 'st-1',
  label: 'Recess, Pushing',
  manifest: JSON.stringify({ v: 2, kind: 'interval', method: 'FREQUENCY', desktop_setting: 'Recess', desktop_behaviors: [{ name: 'Pushing' }] }),
  checkedOutAt: '2026-12-18 09:00:00',
  status: 'lost',
  statusChangedAt: '2026-12-19 09:00:00',
};

/** The student's page, with a paired phone connected and one observation lost on the way to it. */
async function openHub() {
  const opened = await openPage(suite.app.context, `${suite.app.origin}/${PAGE}`);
  const { page } = opened;
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.addInitScript(() => {
    localStorage.setItem('cv.companion.configured', '1');
    window.__phone = { connected: true, checkoutCapable: true, capabilities: [], sendAnswer: 'cap_full', revokeAnswer: 'revoked', packets: [], revoked: [] };
  });
  await page.evaluate((lost) => {
    localStorage.clear();
    const keep = (key, value) => localStorage.setItem(key, JSON.stringify(value));
    keep('obs:students:st-1', { id: 'st-1', name: 'Robin Example', archivedAt: null });
    keep(`obs:checked-out-observations:${lost.token}`, { ...lost, returnedManifestSha: null, reviewedAt: null, returnedSessionId: null, issuedPacketSha: null });
  }, LOST);
  await page.reload();
  await page.getByRole('row', { name: /Robin Example/ }).click();
  await page.getByRole('navigation', { name: 'Student' }).getByText('Sessions', { exact: true }).click();
  return opened;
}

test('an observation sent to the phone by keyboard, listed as on the phone, removed, and a deletion on the phone noticed', async () => {
  const { page, problems } = await openHub();

  // A lost one is listed and dismissed.
  const lost = page.getByRole('button', { name: 'Recess, Pushing: No longer on phone' });
  await lost.click();
  const lostMenu = page.getByRole('dialog', { name: 'Recess, Pushing' });
  await lostMenu.getByText('Frequency · No longer on phone').waitFor();
  await bothThemes(page, 'checkout-lost');
  await lostMenu.getByRole('button', { name: 'Dismiss' }).click();
  await lost.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Start Observation', exact: true }).click();
  const setup = page.getByRole('region', { name: 'Observation setup' });
  await setup.waitFor();
  await setup.getByRole('radio', { name: 'Frequency' }).check();
  await setup.getByLabel('Add behavior…').fill('Calling out');
  await setup.getByRole('textbox', { name: 'Context' }).fill('Math block');
  const sendButton = setup.getByRole('button', { name: 'Send to phone' });
  await page.waitForFunction(() => document.querySelector('.cv-send-phone > button')?.getAttribute('aria-disabled') === null);

  await sendButton.focus();
  await page.keyboard.press('Enter');
  const popover = setup.getByRole('dialog', { name: 'Send to Phone' });
  const label = popover.getByRole('textbox', { name: 'Label' });
  await label.waitFor();
  assert.equal(await label.inputValue(), 'Math block, Calling out');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('class')), 'setup-input', 'the label has the focus');
  await bothThemes(page, 'checkout-send');

  // A full phone: said without a support code, the label kept.
  await page.keyboard.press('Enter');
  await popover.getByText('The phone already has 8 observations. Remove an unused observation from the phone or return a completed observation to Corvane before sending another.').waitFor();
  assert.equal(await popover.getByText(/Support code/).count(), 0);
  assert.equal(await label.inputValue(), 'Math block, Calling out');
  await bothThemes(page, 'checkout-full');

  await page.evaluate(() => (window.__phone.sendAnswer = 'accepted'));
  await page.keyboard.press('Enter');
  await page.getByText('Sent to phone: Math block, Calling out').waitFor();
  await popover.waitFor({ state: 'detached' });
  const packets = await page.evaluate(() => window.__phone.packets.map((raw) => JSON.parse(raw)));
  assert.equal(packets.length, 2);
  assert.notEqual(packets[0].token, packets[1].token, 'a refused send is not offered again');
  assert.deepEqual(Object.keys(packets[1]), ['token', 'label', 'checked_out_at_ms', 'manifest']);
  assert.equal(packets[1].manifest.session_token, packets[1].token);
  assert.equal(packets[1].manifest.method, 'FREQUENCY');

  // Back on the student's page, it is on the phone.
  await setup.getByRole('button', { name: '← Back' }).click();
  const leave = page.getByRole('alertdialog', { name: 'Leave the setup?' });
  await leave.getByRole('button', { name: 'Leave' }).click();
  const onPhone = page.getByRole('button', { name: /^Math block, Calling out: On phone/ });
  await onPhone.waitFor();
  await bothThemes(page, 'checkout-on-phone');
  await onPhone.focus();
  await page.keyboard.press('Enter');
  const menu = page.getByRole('dialog', { name: 'Math block, Calling out' });
  await menu.getByText(/^Frequency · Sent to phone \d+ min ago$/).waitFor();
  await bothThemes(page, 'checkout-on-phone-menu');
  await menu.getByRole('button', { name: 'Remove from phone…' }).click();
  const confirm = page.getByRole('alertdialog', { name: 'Remove from phone?' });
  await confirm.getByText('"Math block, Calling out" will be removed from the phone. You won’t be able to start this observation there.').waitFor();
  await bothThemes(page, 'checkout-remove');
  await confirm.getByRole('button', { name: 'Remove from phone' }).click();
  await onPhone.waitFor({ state: 'detached' });
  assert.deepEqual(await page.evaluate(() => window.__phone.revoked), [packets[1].token]);

  // A deletion on the phone, for the life of the window.
  await page.evaluate((token) => window.__emit('companion:checkout-reclaimed', { token, label: 'Math block, Calling out' }), packets[1].token);
  await page.getByText('“Math block, Calling out” was deleted on the phone').waitFor();
  await page.evaluate(() => window.__emit('companion:checkout-reclaimed', { token: 'x', label: '' }));
  await page.getByText('An observation was deleted on the phone').waitFor();
  assert.equal(await focused(page) !== null, true);
  assert.deepEqual(problems, []);
});
