// The phone menu of a recording screen in headless Chromium, by keyboard
// alone: the button's label, the failed voice retry, an observation exported
// for support, one discarded after asking (the phone told), and an attach
// that the journal refuses, with the dialog kept open. Screenshots in the
// light and the dark theme go to CORVANE_SCREENSHOTS.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { focusReaches, openPage } from './support/frontEnd.mjs';
import { frontEndSuite } from './support/suite.mjs';

const PAGE = 'tests/browser/fixtures/phone-menu.html';
const suite = frontEndSuite([PAGE], { fullPage: false });

const bothThemes = async (page, name) => {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((dark) => (dark ? document.documentElement.setAttribute('data-theme', 'dark') : document.documentElement.removeAttribute('data-theme')), theme === 'dark');
    await suite.shoot(page, `${name}-${theme}`);
  }
  await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
};

const DAY = Date.UTC(2026, 11, 18, 15);
const STAND_IN = {
  voice: 'unavailable',
  students: [
    { id: 'st-1', name: 'Robin Example', archivedAt: null },
    { id: 'st-2', name: 'Sam Lee', archivedAt: '2026-01-01T00:00:00Z' },
  ],
  sealedAt: DAY,
  calls: [],
};

/** Tabs until the focus is on `locator`; the recording screen's own keys leave Tab alone. */
async function tabTo(page, locator, most = 30) {
  const target = await locator.elementHandle();
  for (let i = 0; i < most; i++) {
    if (await page.evaluate((el) => el === document.activeElement, target)) return;
    await page.keyboard.press('Tab');
  }
  assert.fail(`Tab never reached ${await locator.evaluate((el) => el.outerHTML.slice(0, 120))}`);
}

const calls = (page, command) => page.evaluate((name) => window.__phoneMenu.calls.filter((c) => c.command === name).map((c) => c.args), command);

test('the phone menu by keyboard: retry, export, discard and a refused attach', async () => {
  const { page, problems } = await openPage(suite.app.context, 'about:blank');
  await page.addInitScript((given) => (window.__phoneMenu = given), STAND_IN);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${suite.app.origin}/${PAGE}`);

  const phone = page.getByRole('button', { name: '2 observations need attention' });
  await phone.waitFor();
  assert.equal(await phone.getAttribute('title'), '2 observations need attention');
  assert.equal(await phone.locator('[data-dot]').getAttribute('data-dot'), 'attention');
  await tabTo(page, phone);
  await page.keyboard.press('Enter');
  const menu = page.getByRole('dialog', { name: 'Phone' });
  await menu.getByText('Voice notes unavailable.').waitFor();
  await menu.getByRole('heading', { name: 'Needs attention' }).waitFor();
  assert.deepEqual(await menu.getByRole('listitem').evaluateAll((rows) => rows.map((r) => r.getAttribute('aria-label'))), ['Unreadable observation', 'Recess, Pushing']);
  await menu.getByText('Frequency Recording · Dec 18').waitFor();
  const voiceNotes = menu.getByRole('region', { name: 'Voice notes' });
  await voiceNotes.getByText('Download the ~661 MB transcription model to transcribe phone voice notes and dictate into text fields.').waitFor();
  await voiceNotes.getByRole('button', { name: 'Download (~661 MB)' }).waitFor();
  await bothThemes(page, 'phone-menu');

  // The voice retry fails: the menu says so.
  await tabTo(page, menu.getByRole('button', { name: 'Retry voice connection' }));
  await page.keyboard.press('Enter');
  await menu.getByRole('alert').filter({ hasText: "Couldn't retry the voice connection. Try again." }).waitFor();

  // Export for support into the folder the chooser gives.
  await tabTo(page, menu.getByRole('button', { name: 'Export for support…' }));
  await page.keyboard.press('Enter');
  await page.getByText('Observation files exported to /home/practitioner/Support/observation-tok-broken-0001').waitFor();
  assert.deepEqual(await calls(page, 'plugin:dialog|open'), [{ directory: true, multiple: false, title: 'Export observation files' }]);

  // Discard, after asking: the phone is told and the row goes; the focus comes back to the phone button.
  if (!(await menu.isVisible())) {
    await phone.focus();
    await page.keyboard.press('Enter');
  }
  await tabTo(page, menu.getByRole('listitem', { name: 'Unreadable observation' }).getByRole('button', { name: 'Discard…' }));
  await page.keyboard.press('Enter');
  const confirm = page.getByRole('alertdialog', { name: 'Discard this observation?' });
  await confirm.waitFor();
  await bothThemes(page, 'phone-menu-discard');
  await tabTo(page, confirm.getByRole('button', { name: 'Discard' }));
  await page.keyboard.press('Enter');
  const one = page.getByRole('button', { name: '1 observation needs attention' });
  await one.waitFor();
  assert.ok(await focusReaches(one), 'the focus comes back to the phone button');
  assert.deepEqual(await calls(page, 'companion_ack_bundle'), [{ token: 'tok-broken-0001', manifestSha256: 'ab'.repeat(32) }]);

  // Attach: a student is picked with the arrow keys; the journal names another token, so nothing is created.
  await page.keyboard.press('Enter');
  await tabTo(page, menu.getByRole('button', { name: 'Attach to student…' }));
  await page.keyboard.press('Enter');
  const attach = page.getByRole('dialog', { name: 'Attach “Recess, Pushing” to a student' });
  const students = attach.getByRole('listbox', { name: 'Students' });
  await students.getByRole('option', { name: 'Robin Example' }).waitFor();
  assert.equal(await attach.getByRole('button', { name: 'Attach' }).isDisabled(), true);
  await tabTo(page, students);
  await page.keyboard.press('ArrowDown');
  assert.equal(await students.getByRole('option', { selected: true }).textContent(), 'Sam LeeArchived');
  await page.keyboard.press('ArrowUp');
  await tabTo(page, attach.getByRole('button', { name: 'Attach' }));
  await page.keyboard.press('Enter');
  const failure = attach.getByRole('alert');
  await failure.getByText('This observation couldn’t be added to the student.').waitFor();
  await failure.getByText('Technical details').click();
  await failure.getByText('packet blob token does not match this bundle').waitFor();
  await bothThemes(page, 'phone-menu-attach');
  assert.deepEqual(await calls(page, 'create_checked_out_observation'), []);
  await page.keyboard.press('Escape');
  await attach.waitFor({ state: 'detached' });

  assert.deepEqual(problems, []);
});
