// The printable teacher form's live preview in the built front end on the
// in-memory backend: its two pages laid out on threads of their own under the
// page's policy, a change of the response lists redrawing the log page only,
// a change of the teacher's name redrawing both, and what each page says.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

const shots = process.env.CORVANE_SCREENSHOTS;
let app;
before(async () => {
  app = await startFrontEnd();
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());

const STUDENT = { id: 'st-form', name: 'Jordan Avery', teacher: 'Ms. Rivera', grade: '3', school: 'Lincoln Elementary', archivedAt: null };
function seed(student) {
  localStorage.setItem(`obs:students:${student.id}`, JSON.stringify(student));
  localStorage.setItem(
    `obs:library:custom:${student.id}`,
    JSON.stringify([
      { id: 'def-1', name: 'Calling out', definition: 'Speaks without being called on.' },
      { id: 'def-2', name: 'Out of seat', definition: 'Leaves the assigned seat without permission.' },
    ]),
  );
  localStorage.setItem(`obs:caseBehaviors:${student.id}`, JSON.stringify([{ definitionId: 'def-1' }, { definitionId: 'def-2' }]));
}

// How many times each preview page (log page first) has been drawn.
const drawn = (page) => page.locator('canvas.cv-pdf-page').evaluateAll((canvases) => canvases.map((c) => Number(c.dataset.drawn)));
const settled = (page) => page.waitForFunction(() => document.querySelector('.cv-tf-previews')?.dataset.status === 'ready' && document.querySelectorAll('canvas.cv-pdf-page').length === 2);

test('the preview lays out off the page and redraws only the page a change shows on', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.evaluate(seed, STUDENT);
  await page.reload();
  const studentRow = page.getByRole('row', { name: /Jordan Avery/ });
  await studentRow.waitFor();
  for (let i = 0; i < 5; i++) await page.keyboard.press('Control+Shift+KeyL');
  await page.getByText('Teacher Log is on').waitFor();
  await studentRow.focus();
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: 'FBA Workspace' }).click();
  await page.getByRole('button', { name: 'Add a teacher form' }).click();
  await page.getByRole('menuitem', { name: 'Print a form for the teacher' }).click();

  await settled(page);
  await page.waitForFunction(() => [...document.querySelectorAll('canvas.cv-pdf-page')].every((c) => c.dataset.drawn !== '0'));
  const previews = page.locator('.cv-tf-previews');
  assert.equal(await previews.getAttribute('data-layout'), 'thread', 'laid out on threads of their own');
  assert.match(await page.locator('.cv-tf-status').innerText(), /5 pages/);
  const [logLabel, sheetLabel] = await page.locator('canvas.cv-pdf-page').evaluateAll((cs) => cs.map((c) => c.getAttribute('aria-label')));
  assert.deepEqual([logLabel, sheetLabel], ['Log page', 'Reference sheet']);

  // Another list highlights another column of the log page; the sheet shows no list and stays as drawn.
  const before = await drawn(page);
  await page.locator('[role=tab][data-list="antecedents"]').click();
  await page.waitForFunction((log) => Number(document.querySelector('canvas.cv-pdf-page').dataset.drawn) > log, before[0]);
  await settled(page);
  const afterColumn = await drawn(page);
  assert.equal(afterColumn[1], before[1], 'the reference sheet is not drawn again');

  // The teacher's name is on both pages: both are drawn again.
  await page.getByPlaceholder('Teacher name').fill('Mr. Okafor');
  await page.waitForFunction((counts) => [...document.querySelectorAll('canvas.cv-pdf-page')].every((c, i) => Number(c.dataset.drawn) > counts[i]), afterColumn);
  await settled(page);
  if (shots) await page.screenshot({ path: `${shots}/teacher-form-preview.png` });
  assert.deepEqual(problems, []);
});
