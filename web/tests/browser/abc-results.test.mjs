// The ABC entries table in headless Chromium at a narrow window: the gap
// walk's chooser opens in full view, Tab and Shift+Tab walk from the chooser
// into the note beside it and back, a note typed there is stored trimmed, and
// the typed text survives nothing but Escape.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';
import { ABC_SESSION_ID } from './fixtures/abc-results-session.mjs';

const PAGE = 'tests/browser/fixtures/abc-results.html';
const shots = process.env.CORVANE_SCREENSHOTS;
let app;
before(async () => {
  app = await startFrontEnd([PAGE]);
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());
const shoot = async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png`, fullPage: true });

const storedEntry = (page, id) =>
  page.evaluate(async ([session, id]) => (await window.__harnessStorage.sessions.get(session)).abcEntries.find((e) => e.id === id), [ABC_SESSION_ID, id]);

test('the gap chooser opens in view; Tab walks into the note beside it and the note is stored trimmed', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}`);
  await page.setViewportSize({ width: 820, height: 700 });
  const table = page.getByRole('region', { name: 'ABC Entries' });
  await table.getByText('4 entries · chronological').waitFor();
  assert.equal(await table.getByText('3 need attention').count(), 1);

  await page.keyboard.press('n');
  const chooser = page.getByRole('dialog', { name: 'Add consequence tag' });
  await chooser.waitFor();
  const box = await chooser.boundingBox();
  assert.ok(box.x >= 0 && box.x + box.width <= 820, `the chooser is cut off: ${JSON.stringify(box)}`);
  await chooser.scrollIntoViewIfNeeded();
  await shoot(page, 'abc-results-narrow-chooser');

  // Tab from the chooser goes to the consequence note of the same entry; Shift+Tab comes back.
  await page.keyboard.press('Tab');
  const note = page.getByRole('textbox', { name: 'What happened right after' });
  await note.waitFor();
  assert.ok(await note.evaluate((el) => el === document.activeElement));
  await page.keyboard.type('  walked to the door ');
  await page.keyboard.press('Shift+Tab');
  await chooser.waitFor();
  assert.ok(await page.getByRole('combobox', { name: 'Search or create a tag…' }).evaluate((el) => el === document.activeElement));
  await page.keyboard.press('Escape');
  await page.waitForFunction(async (session) => {
    const s = await window.__harnessStorage.sessions.get(session);
    return s.abcEntries.find((e) => e.id === 'a2').consequence.text === 'walked to the door';
  }, ABC_SESSION_ID);
  assert.equal((await storedEntry(page, 'a2')).consequence.text, 'walked to the door');
  assert.ok(await table.getByRole('button', { name: 'walked to the door' }).isVisible());
  assert.deepEqual(problems, []);
  await page.close();
});
