// The update notice in headless Chromium, inside a stand-in shell: a found
// update downloads, shows as ready in the sidebar and in About, and a restart
// chosen by keyboard writes the install intent before restarting to install;
// checks failing through a proxy raise the banner with the proxy's
// explanation, which Dismiss puts away.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { frontEndForFile } from './support/frontEnd.mjs';

const PAGE = 'tests/browser/fixtures/update-notice.html';
const suite = frontEndForFile([PAGE]);
const shoot = (page, name) => suite.shoot(page, name);
const commands = (page) => page.evaluate(() => window.__shellCalls.map((c) => c.command));

async function open(url, replies) {
  const page = await suite.app.context.newPage();
  await page.addInitScript(replies);
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.setViewportSize({ width: 1000, height: 520 });
  await page.goto(url, { waitUntil: 'load' });
  return { page, problems };
}

test('a found update downloads, shows as ready, and the keyboard restart installs it', async () => {
  const { page, problems } = await open(`${suite.app.origin}/${PAGE}`, () => {
    let finish;
    window.__finishDownload = () => finish(null);
    window.__updateReplies = {
      check_for_update_native: () => ({ available: true, version: '9.9.9', body: '<img src=x onerror=alert(1)>' }),
      check_app_relocatable: () => ({ needsCopy: false }),
      download_update: () => new Promise((resolve) => (finish = resolve)),
    };
  });
  const about = page.getByRole('region', { name: 'About' });
  await about.getByText('Downloading update…').waitFor();
  assert.equal(await about.getByRole('button', { name: 'Check for updates' }).isDisabled(), true);
  assert.equal(await page.locator('.cv-update-chip').count(), 0);
  await page.evaluate(() => window.__finishDownload());
  const chip = page.getByRole('button', { name: 'Restart to update. Corvane 9.9.9 is ready' });
  await chip.waitFor();
  await about.getByText('Corvane 9.9.9 is ready').waitFor();
  await about.getByRole('button', { name: 'Restart to update' }).waitFor();
  // Release notes are never put into the page as markup.
  assert.equal(await page.locator('img').count(), 0);
  await shoot(page, 'update-ready-light');
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
  await shoot(page, 'update-ready-dark');

  // Tab from the first sidebar entry to the chip, then Enter.
  await page.getByRole('button', { name: 'All students' }).focus();
  await page.keyboard.press('Tab');
  assert.equal(await chip.evaluate((element) => element === document.activeElement), true);
  await page.keyboard.press('Enter');
  await page.getByText('Installing update…').first().waitFor();
  await page.waitForFunction(() => window.__shellCalls.some((c) => c.command === 'restart_app'));
  const calls = await page.evaluate(() => window.__shellCalls);
  const tail = calls.slice(calls.findIndex((c) => c.command === 'set_setting' && c.args.key === 'updateInstallIntent'));
  assert.deepEqual(tail, [
    { command: 'set_setting', args: { key: 'updateInstallIntent', value: { to: '9.9.9' }, isDemo: false } },
    { command: 'restart_app', args: { install: true } },
  ]);
  assert.deepEqual(problems, []);
  await page.close();
});

test('checks failing through a proxy raise the banner with its explanation; Settings checks leave the record alone', async () => {
  const day = 86_400_000;
  const proxy = "Your network's proxy blocked Corvane. Ask your IT team to allow the hosts listed at corvane.test/security.";
  const now = Date.now();
  const settings = { corvane_update_health: { lastSuccessAt: now - 5 * day, failingSince: now - 4 * day, failingKind: 'transient', proxyMessage: null } };
  const { page, problems } = await open(`${suite.app.origin}/${PAGE}?settings=${encodeURIComponent(JSON.stringify(settings))}`, () => {
    window.__updateReplies = {
      check_for_update_native: () =>
        Promise.reject("Your network's proxy blocked Corvane. Ask your IT team to allow the hosts listed at corvane.test/security."),
    };
  });
  const banner = page.locator('.cv-banner');
  await banner.getByText(`Corvane hasn't been able to check for updates in 5 days. ${proxy}`).waitFor();
  const stored = await page.evaluate(() => window.__settings.corvane_update_health);
  assert.deepEqual(stored, { lastSuccessAt: now - 5 * day, failingSince: now - 4 * day, failingKind: 'proxy', proxyMessage: proxy });
  await page.waitForFunction(() => document.getAnimations().length === 0);
  await shoot(page, 'update-health-proxy');

  await banner.getByRole('button', { name: 'Dismiss' }).focus();
  await page.keyboard.press('Enter');
  await banner.waitFor({ state: 'detached' });

  const about = page.getByRole('region', { name: 'About' });
  await about.getByRole('button', { name: 'Check for updates' }).focus();
  await page.keyboard.press('Enter');
  await about.getByText("Couldn't check for updates").waitFor();
  const names = await commands(page);
  assert.equal(names.filter((c) => c === 'check_for_update_native').length, 2);
  assert.equal(
    (await page.evaluate(() => window.__shellCalls.filter((c) => c.args.key === 'corvane_update_health' && c.command === 'set_setting'))).length,
    1,
  );
  assert.equal(await page.locator('.cv-banner').count(), 0);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a day after the download the sidebar offers the card; Later puts it off by keyboard', async () => {
  const page = await suite.app.context.newPage();
  await page.clock.install();
  await page.addInitScript(() => {
    window.__updateReplies = {
      check_for_update_native: () => ({ available: true, version: '9.9.8', body: null }),
      check_app_relocatable: () => ({ needsCopy: false }),
    };
  });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.setViewportSize({ width: 1000, height: 520 });
  await page.goto(`${suite.app.origin}/${PAGE}`, { waitUntil: 'load' });
  await page.getByRole('button', { name: 'Restart to update. Corvane 9.9.8 is ready' }).waitFor();
  const card = page.getByRole('region', { name: 'Corvane 9.9.8 is ready' });
  await page.clock.runFor(86_400_000 - 60_000);
  assert.equal(await card.count(), 0);
  await page.clock.runFor(60_000);
  await card.waitFor();
  await card.getByText('Restart now, or update when you quit.').waitFor();
  await shoot(page, 'update-card');
  await card.getByRole('button', { name: 'Later' }).focus();
  await page.keyboard.press('Enter');
  await card.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Restart to update. Corvane 9.9.8 is ready' }).waitFor();
  assert.equal((await commands(page)).includes('restart_app'), false);
  assert.deepEqual(problems, []);
  await page.close();
});
