// The cross-session write-up in a front end built with comparison write-ups
// on (a build-time switch, off in the shipped build): the comparison's
// "Write-up" panel drafts the computed summary, an edit typed into it is kept
// on the student's record, and the draft is back after a reload.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';
import { STUDENT, seedComparison } from './fixtures/comparisonSessions.mjs';

const shots = process.env.CORVANE_SCREENSHOTS;
const shoot = async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png` });
const ADDED = ' Reviewed with the team.';

let app;
before(async () => {
  process.env.VITE_COMPARE_WRITEUP = 'true';
  app = await startFrontEnd();
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());

async function openComparison(page) {
  await page.getByRole('row', { name: /Robin Example/ }).click();
  await page.getByRole('heading', { name: 'Sessions' }).waitFor();
  await page.getByRole('button', { name: 'Compare sessions' }).click();
  await page.getByRole('heading', { name: 'Compare sessions' }).waitFor();
}

const storedDraft = (page) =>
  page.evaluate((id) => JSON.parse(localStorage.getItem(`obs:students:${id}`) ?? 'null')?.compareWriteUp ?? null, STUDENT.id);

test('the computed draft lands, a typed edit is kept on the record, and the draft is back after a reload', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.getByRole('heading', { name: 'Add your first student.' }).waitFor();
  await seedComparison(page, 8);
  await page.reload();
  await openComparison(page);

  // By keyboard: the action, then the computed summary's Draft.
  await page.getByRole('button', { name: 'Write-up' }).focus();
  await page.keyboard.press('Enter');
  const panel = page.locator('.cv-compare-writeup');
  await panel.getByText('Start a draft from these sessions.').waitFor();
  await shoot(page, 'compare-writeup-empty');
  await panel.locator('.cv-compare-writeup-choice').first().getByRole('button', { name: 'Draft' }).click();
  const draft = panel.getByRole('textbox', { name: 'Write-up draft' });
  await draft.waitFor();
  const drafted = await draft.inputValue();
  assert.match(drafted, /Off task|off-task/i);
  await panel.getByText('Computed from the session record · no AI · editable').waitFor();

  await draft.focus();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(ADDED);
  await page.waitForFunction(
    ({ id, added }) => JSON.parse(localStorage.getItem(`obs:students:${id}`) ?? 'null')?.compareWriteUp?.text?.endsWith(added),
    { id: STUDENT.id, added: ADDED },
  );
  const saved = await storedDraft(page);
  assert.equal(saved.mode, 'conventional');
  assert.equal(saved.text, drafted + ADDED);
  assert.ok(saved.sessionIds.length >= 2, JSON.stringify(saved.sessionIds));
  await shoot(page, 'compare-writeup-drafted');

  await page.reload();
  await openComparison(page);
  await page.getByRole('button', { name: 'Write-up' }).click();
  await page.waitForFunction((text) => document.querySelector('.cv-compare-writeup-text')?.value === text, drafted + ADDED);
  assert.deepEqual(problems, []);
});
