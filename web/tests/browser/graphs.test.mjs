import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

// The whole app in a stand-in desktop shell, where figures can be exported.
const IN_SHELL = 'tests/browser/fixtures/classroom-app.html';
let app;
before(async () => {
  app = await startFrontEnd([IN_SHELL]);
});
after(async () => app?.close());

const session = (id, day, hits) => ({
  id, studentId: 'st-1', studentName: 'Robin Example', method: 'PARTIAL_INTERVAL', date: `${day}T09:00:00`, behaviors: [{ name: 'Hitting' }],
  intervalSec: 10, data: [0, 1, 2, 3].map((i) => [i < hits]), duration: 40, observationDuration: 40, context: '', archivedAt: null,
});

/** The student with four sessions and a phase change, stored as the in-memory backend keeps them; the page reloaded on them. */
async function seedStudent(page) {
  await page.evaluate((rows) => {
    localStorage.setItem('obs:students:st-1', JSON.stringify({ id: 'st-1', name: 'Robin Example', archivedAt: null }));
    localStorage.setItem('obs:interventions:iv-1', JSON.stringify({
      id: 'iv-1', studentId: 'st-1', phase: 'CICO', startDate: '2025-03-05', endDate: null, notes: null, context: null,
      createdAt: '2025-03-01T00:00:00Z', updatedAt: '2025-03-01T00:00:00Z',
    }));
    for (const row of rows) localStorage.setItem(`obs:sessions:${row.id}`, JSON.stringify(row));
  }, [session('h1', '2025-03-01', 3), session('h2', '2025-03-03', 4), session('h3', '2025-03-06', 1), session('h4', '2025-03-08', 0)]);
  await page.reload();
  await page.getByRole('row', { name: /Robin Example/ }).click();
  await page.getByRole('heading', { name: 'Robin Example' }).waitFor();
}

test('a graph is made from the student hub, edited by keyboard and kept across a reload', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.getByRole('heading', { name: 'Add your first student.' }).waitFor();
  await seedStudent(page);
  // Graphs are a hidden feature: five presses of its chord switch them on.
  assert.equal(await page.getByRole('button', { name: 'Graphs', exact: true }).count(), 0);
  for (let i = 0; i < 5; i += 1) await page.keyboard.press('Control+Shift+KeyG');
  await page.getByRole('button', { name: 'Graphs', exact: true }).click();
  await page.getByRole('button', { name: 'Make a graph' }).click();
  await page.getByRole('heading', { name: 'Hitting A-B' }).waitFor();

  const phaseName = page.getByLabel('Name of phase 2');
  await phaseName.focus();
  await page.keyboard.press('End');
  await page.keyboard.type(' and praise');
  await page.getByText('Saved', { exact: true }).waitFor();

  // Moving the phase line by keyboard: the row no longer follows the Case File, and the change that would match is offered.
  await page.getByLabel('Start of phase 2').focus();
  await page.keyboard.type('03032025');
  await page.keyboard.press('Enter');
  await page.getByText('Moved on this graph').waitFor();
  await page.getByRole('button', { name: 'Update Case File to match…' }).waitFor();
  await page.getByText('Saved', { exact: true }).waitFor();
  await page.screenshot({ path: process.env.GRAPHS_SCREENSHOT ?? '/tmp/graphs-editor.png', fullPage: true });

  await page.reload();
  await page.getByRole('row', { name: /Robin Example/ }).click();
  // The switch stays on across a reload.
  await page.getByRole('button', { name: 'Graphs', exact: true }).click();
  await page.getByRole('button', { name: 'Hitting A-B', exact: true }).click();
  assert.equal(await page.getByLabel('Name of phase 2').inputValue(), 'CICO and praise');
  assert.equal(await page.getByLabel('Start of phase 2').inputValue(), '03/03/2025');
  await page.getByRole('button', { name: 'Restore Case File phases' }).click();
  await page.getByText('Same as the Case File').waitFor();
  assert.equal(await page.getByLabel('Start of phase 2').inputValue(), '03/05/2025');
  // The name typed on the graph stays with its condition.
  assert.equal(await page.getByLabel('Name of phase 2').inputValue(), 'CICO and praise');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a PDF no viewer opened is a saved file: said quietly on a line of its own under the title, with its folder offered', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${IN_SHELL}`);
  await page.getByRole('button', { name: 'Settings', exact: true }).waitFor();
  // The browser is shared with the test before; this one starts from its own records.
  await page.evaluate(() => localStorage.clear());
  await seedStudent(page);
  for (let i = 0; i < 5; i += 1) await page.keyboard.press('Control+Shift+KeyG');
  await page.getByRole('button', { name: 'Graphs', exact: true }).click();
  await page.getByRole('button', { name: 'Make a graph' }).click();
  const title = page.getByRole('heading', { name: 'Hitting A-B' });
  await title.waitFor();
  const before = await title.boundingBox();
  await page.getByRole('button', { name: 'Export Hitting A-B' }).click();
  await page.getByRole('menuitem', { name: 'Include 1 session' }).or(page.getByRole('menuitem', { name: 'PDF' })).first().waitFor();
  if (await page.getByRole('menuitem', { name: 'Export without adding' }).count()) await page.getByRole('menuitem', { name: 'Export without adding' }).click();
  await page.getByRole('menuitem', { name: 'PDF' }).click();
  const note = page.getByRole('status').filter({ hasText: 'Saved to /exports/Hitting A-B.pdf, but Corvane could not open the file. Open it from that folder.' });
  await note.waitFor();

  // The title keeps its width (the save status beside it may change by a word) and its one line;
  // the note stands below the header's row, in the text's colour, not an alarm's.
  const after = await title.boundingBox();
  assert.ok(after.width > before.width - 40, `title ${before.width} px wide before, ${after.width} px after`);
  assert.equal(Math.round(after.height), Math.round(before.height));
  const back = await page.getByRole('button', { name: 'Back to graphs' }).boundingBox();
  const noteBox = await note.boundingBox();
  assert.ok(noteBox.y >= back.y + back.height, `note at ${noteBox.y}, header row ends at ${back.y + back.height}`);
  const [noteColour, textColour] = await note.evaluate((el) => [getComputedStyle(el).color, getComputedStyle(el.closest('.cv-graph-editor')).color]);
  assert.equal(noteColour, textColour);
  assert.equal(await page.getByRole('alert').count(), 0);

  await page.getByRole('button', { name: 'Open folder' }).click();
  await page.waitForFunction(() => window.__shownFolders?.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__shownFolders), ['/exports/Hitting A-B.pdf']);
  await page.screenshot({ path: process.env.GRAPHS_EXPORT_SCREENSHOT ?? '/tmp/graphs-export-note.png', fullPage: true });
  assert.deepEqual(problems, []);
  await page.close();
});
