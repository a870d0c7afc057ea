// "Phone connection lost…" dismissed on each recording screen, by keyboard and
// by mouse, in headless Chromium: the keyboard goes to the screen's main
// control (Start on the timed and interval screens, "New event" on ABC, the
// entry on anecdotal), never to the page, and on latency the next Enter still
// marks the prompt as the screen advertises.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { focusReaches, openPage } from './support/frontEnd.mjs';
import { frontEndSuite } from './support/suite.mjs';

const EVENT_PAGE = 'tests/browser/fixtures/event-recording.html';
const WRITTEN_PAGE = 'tests/browser/fixtures/recording-written.html';
const suite = frontEndSuite([EVENT_PAGE, WRITTEN_PAGE], { fullPage: false });

const NOTICE = 'Phone connection lost. Taps from your phone are not being recorded.';
const SCREENS = [
  ['frequency', `${EVENT_PAGE}?method=FREQUENCY&min=2`, (p) => p.getByRole('button', { name: 'Start', exact: true })],
  ['duration', `${EVENT_PAGE}?method=DURATION`, (p) => p.getByRole('button', { name: 'Start', exact: true })],
  ['latency', `${EVENT_PAGE}?method=LATENCY`, (p) => p.locator('footer [data-rec-transport]')],
  ['partial interval', `${WRITTEN_PAGE}?method=PARTIAL_INTERVAL`, (p) => p.getByRole('button', { name: 'Start', exact: true })],
  ['ABC', `${WRITTEN_PAGE}?method=ABC`, (p) => p.getByRole('button', { name: /^New event/ })],
  ['anecdotal', `${WRITTEN_PAGE}?method=ANECDOTAL`, (p) => p.getByRole('textbox', { name: 'Entry' })],
];

for (const [name, url, mainControl] of SCREENS) {
  test(`${name}: Dismiss hands the keyboard to the screen's main control, from the keyboard and from the mouse`, async () => {
    for (const how of ['keyboard', 'mouse']) {
      const { page, problems } = await openPage(suite.app.context, `${suite.app.origin}/${url}&phoneLink=refused`);
      await page.setViewportSize({ width: 1280, height: 800 });
      const notice = page.getByRole('alert').filter({ hasText: NOTICE });
      await notice.waitFor();
      const dismiss = notice.getByRole('button', { name: 'Dismiss' });
      if (how === 'keyboard') {
        for (let i = 0; i < 30 && !(await dismiss.evaluate((b) => b === document.activeElement)); i++) await page.keyboard.press('Tab');
        assert.ok(await dismiss.evaluate((b) => b === document.activeElement), 'Dismiss is reached by Tab');
        await page.keyboard.press('Enter');
      } else {
        await dismiss.click();
      }
      await notice.waitFor({ state: 'detached' });
      assert.ok(await focusReaches(mainControl(page)), `${how}: the keyboard is on the main control, not on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`);
      await suite.shoot(page, `phone-lost-dismissed-${name.replace(/\W+/g, '-')}-${how}`);
      if (name === 'latency' && how === 'keyboard') {
        // The control the screen chose keeps no Enter of its own: Enter marks the prompt.
        await page.keyboard.press('Enter');
        await page.getByLabel('Seconds since prompt').waitFor();
      }
      // Every listener of the phone's commands was refused; nothing else went wrong.
      assert.deepEqual(problems.filter((p) => !p.includes('companion bridge subscribe failed') && !p.includes('failed to listen for "companion:cmd"')), []);
      await page.close();
    }
  });
}
