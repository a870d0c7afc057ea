// Settings › Companion in headless Chromium, inside a stand-in shell whose
// bridge the test moves on: a pairing walked through by keyboard alone (Pair
// a phone, the code, Pair, the paired phone, Forget), the focus kept on the
// row's control as the row changes, and the failure and Bluetooth cards.
// Screenshots in the light and the dark theme go to CORVANE_SCREENSHOTS.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { frontEndForFile } from './support/frontEnd.mjs';

const PAGE = 'tests/browser/fixtures/companion-pairing.html';
const suite = frontEndForFile([PAGE]);

async function open() {
  const page = await suite.app.context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${suite.app.origin}/${PAGE}`, { waitUntil: 'load' });
  return { page, problems };
}

let revision = 0;
const emitPairing = (page, phase, changedAt = Date.now()) =>
  page.evaluate((payload) => window.__emit('companion:pairing', payload), { revision: ++revision, changed_at_ms: changedAt, phase });
const calls = (page, command) => page.evaluate((name) => window.__shellCalls.filter((c) => c.command === name).map((c) => c.args), command);
const focused = (page) => page.evaluate(() => document.activeElement?.textContent ?? null);
const bothThemes = async (page, name) => {
  await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
  await suite.shoot(page, `${name}-light`);
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
  await suite.shoot(page, `${name}-dark`);
  await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
};

test('a phone paired and forgotten by keyboard alone', async () => {
  const { page, problems } = await open();
  const region = page.getByRole('region', { name: 'Companion' });
  await region.getByText('No phone paired').waitFor();
  await bothThemes(page, 'companion-none');

  // Tab reaches "Pair a phone" first; Enter starts the pairing.
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'Pair a phone');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__shellCalls.some((c) => c.command === 'companion_start_pairing'));
  assert.equal(await page.evaluate(() => localStorage.getItem('cv.companion.configured')), '1');

  await emitPairing(page, { phase: 'scanning' });
  await region.getByText('Looking for your phone…').waitFor();
  assert.equal(await focused(page), 'Cancel', 'the focus moved to the new row’s control');
  await bothThemes(page, 'companion-scanning');

  await emitPairing(page, { phase: 'code', code: '042917' });
  await region.getByText('Check that your iPhone shows this code').waitFor();
  assert.equal((await region.locator('.cv-pairing-code').textContent()).replace(/\s/g, ''), '042917');
  assert.equal(await focused(page), 'Pair');
  await bothThemes(page, 'companion-code');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__shellCalls.some((c) => c.command === 'companion_confirm_pairing'));

  await emitPairing(page, { phase: 'waiting' });
  await region.getByText('Waiting for your iPhone…').waitFor();
  assert.equal((await region.locator('.cv-pairing-code').textContent()).replace(/\s/g, ''), '042917', 'the code stays while waiting');
  assert.equal(await focused(page), 'Cancel');

  await page.evaluate(() => (window.__bridge.paired = [{ id: 'phone-1', name: 'Ada’s iPhone', confirmed: false }]));
  await emitPairing(page, { phase: 'committed', deviceName: 'Ada’s iPhone' });
  await region.getByText('Finishing pairing…').waitFor();
  await page.evaluate(() => {
    window.__bridge.paired = [{ id: 'phone-1', name: 'Ada’s iPhone', confirmed: true }];
    Object.assign(window.__bridge.status, { connected: true, session_established: true, device_id: 'phone-1' });
  });
  await emitPairing(page, { phase: 'paired', deviceName: 'Ada’s iPhone' });
  await region.getByText('Phone connected').waitFor();
  const group = page.getByRole('region', { name: 'Paired phone' });
  await group.getByText('Ada’s iPhone').waitFor();
  await group.getByText('Connected', { exact: true }).waitFor();
  await page.getByRole('region', { name: 'Voice notes' }).getByText('Voice notes from Companion need a one-time transcription download. ~661 MB.').waitFor();
  await bothThemes(page, 'companion-paired');

  // Tab from the page's start to Forget, then Enter.
  await page.evaluate(() => document.activeElement?.blur());
  for (let i = 0; i < 10 && (await focused(page)) !== 'Forget'; i += 1) await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'Forget');
  await page.keyboard.press('Enter');
  await region.getByText('No phone paired').waitFor();
  assert.deepEqual(await calls(page, 'companion_forget'), [{ deviceId: 'phone-1' }]);
  assert.equal(await page.evaluate(() => localStorage.getItem('cv.companion.configured')), null);
  assert.deepEqual(problems, []);
});

test('failure and Bluetooth cards say what to do on this computer', async () => {
  const { page, problems } = await open();
  const region = page.getByRole('region', { name: 'Companion' });
  await region.getByText('No phone paired').waitFor();
  await emitPairing(page, { phase: 'failed', reason: 'bond_refused' });
  await region.getByText('Linux couldn’t pair with this phone').waitFor();
  await region.getByRole('button', { name: 'Pair a phone' }).waitFor();
  await bothThemes(page, 'companion-failed');

  await emitPairing(page, null);
  await page.evaluate(() => Object.assign(window.__bridge.status, { helper_state: 'bt_disabled' }));
  await region.getByText('Bluetooth is disabled').waitFor();
  await region.getByText(/^Linux reports Bluetooth as disabled/).waitFor();
  await region.getByRole('button', { name: 'Try again' }).waitFor();
  await bothThemes(page, 'companion-bluetooth');
  assert.deepEqual(problems, []);
});
