// A finished teacher log in the built front end on the in-memory backend,
// used by keyboard only: the hidden switch is turned on with its chord, the
// log's row in the student's session list opens its results, the teacher's
// wording and the grouping are switched, and Escape comes back to the row.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { focusReaches, openPage, startFrontEnd } from './support/frontEnd.mjs';
import { ENTRIES, LOG, SESSION, STUDENT, seed } from './fixtures/teacher-log.mjs';

const shots = process.env.CORVANE_SCREENSHOTS;
let app;
before(async () => {
  app = await startFrontEnd();
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());

test("a teacher log's results open from the session list and are read by keyboard", async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.evaluate(seed, [STUDENT, SESSION, LOG, ENTRIES]);
  await page.reload();
  const studentRow = page.getByRole('row', { name: /Avery Stone/ });
  await studentRow.waitFor();

  // Hidden until the chord is pressed five times.
  for (let i = 0; i < 5; i++) await page.keyboard.press('Control+Shift+KeyL');
  await page.getByText('Teacher Log is on').waitFor();

  await studentRow.focus();
  await page.keyboard.press('Enter');
  const indirect = page.getByRole('region', { name: 'Indirect data' });
  await indirect.waitFor();
  assert.match(await page.locator('#cv-sessions + p').innerText(), /^1 direct session · 1 teacher-collected log · /);
  const logRow = indirect.getByRole('button', { name: /Teacher log, Ms Rivera/ });
  assert.equal(await logRow.getAttribute('aria-label'), 'Oct 6 to 10, Teacher log, Ms Rivera, Elopement, Hitting, 3 incidents, Corvane form');

  // From the last session row, Tab walks on to the log's row.
  await page.locator('[data-session-id="ses-log"] .cv-history-open').focus();
  for (let i = 0; i < 4 && !(await logRow.evaluate((el) => el === document.activeElement)); i++) await page.keyboard.press('Tab');
  assert.equal(await logRow.evaluate((el) => el === document.activeElement), true, 'the log row takes the keyboard');
  await page.keyboard.press('Enter');

  const results = page.locator('.cv-log-results');
  await results.getByText('Corvane form · 3 incidents').waitFor();
  assert.equal(await results.locator('.cv-results-detail-date').innerText(), 'Oct 6 to 10');
  assert.equal(await results.getByText('2 of 2').count(), 1);
  const incidents = results.getByRole('region', { name: 'Incidents' });
  assert.equal(await incidents.getByText('3 incidents · by date').count(), 1);
  const whenCells = () => incidents.locator('tbody tr:not(.cv-log-group) td:first-child').allInnerTexts();
  assert.deepEqual(await whenCells(), ['Mon, Oct 6\nSmall group', 'Tue, Oct 7 9:40 AM\nWhole group', 'Tue, Oct 7 1:15 PM\nWhole group · Math']);
  assert.equal(await incidents.getByText('Task/direction given').count(), 2);

  // The wording toggle and the grouping, by keyboard.
  const toggle = results.getByRole('button', { name: "Teacher's wording" });
  await toggle.focus();
  await page.keyboard.press('Space');
  assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
  assert.equal(await incidents.getByText('Given a task, direction or question').count(), 2);
  await incidents.getByRole('button', { name: 'Setting' }).focus();
  await page.keyboard.press('Enter');
  assert.deepEqual(await incidents.locator('tr.cv-log-group').allInnerTexts(), ['Whole group · 2 incidents', 'Small group · 1 incident']);
  if (shots) await page.screenshot({ path: `${shots}/teacher-log-results.png`, fullPage: true });

  // Escape outside a text field closes the log and the keyboard is back on its row.
  await page.keyboard.press('Escape');
  await results.waitFor({ state: 'detached' });
  assert.equal(await focusReaches(logRow), true, 'focus returns to the log row');
  assert.deepEqual(problems, []);
});
