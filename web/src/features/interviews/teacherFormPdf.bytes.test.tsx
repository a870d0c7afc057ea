// @vitest-environment node
/// <reference types="node" />
// The teacher form rendered to real PDF bytes and read back with poppler's
// tools, as a printer or viewer would read the file.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { renderToBuffer } from '@react-pdf/renderer';
import { afterAll, describe, expect, it } from 'vitest';
import { buildTeacherFormPdf } from './renderTeacherFormPdf';
import { localDay } from './teacherFormDocument';
import { TeacherFormPdfDocument } from './TeacherFormPdfDocument';
import { formSnapshotFixture } from './teacherFormFixtures';
import type { TeacherFormDocumentInput } from './teacherFormDocument';

const folder = mkdtempSync(join(tmpdir(), 'teacher-form-'));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

async function printed(input: TeacherFormDocumentInput, name: string) {
  const path = join(folder, `${name}.pdf`);
  writeFileSync(path, await renderToBuffer(TeacherFormPdfDocument({ data: input })));
  const info = execFileSync('pdfinfo', [path], { encoding: 'utf8' });
  const pages = Number(/^Pages:\s+(\d+)/m.exec(info)?.[1]);
  const size = /^Page size:\s+([\d.]+) x ([\d.]+) pts/m.exec(info);
  const text = (page?: number) =>
    execFileSync('pdftotext', ['-layout', ...(page ? ['-f', String(page), '-l', String(page)] : []), path, '-'], { encoding: 'utf8' });
  return { path, info, pages, width: Number(size?.[1]), height: Number(size?.[2]), text };
}

// Rendering and reading back whole documents takes seconds on a loaded machine.
describe('the printed teacher form', { timeout: 60_000 }, () => {
  it.each([
    { rowCount: 8, behaviors: 2, pages: 5 },
    { rowCount: 5, behaviors: 2, pages: 4 },
    { rowCount: 3, behaviors: 2, pages: 3 },
    { rowCount: 2, behaviors: 1, pages: 2 },
    { rowCount: 16, behaviors: 5, pages: 10 },
    { rowCount: 8, behaviors: 4, pages: 6 },
  ])('$rowCount rows and $behaviors behaviours print on $pages US Letter landscape pages', async ({ rowCount, behaviors, pages }) => {
    const pdf = await printed({ snapshot: formSnapshotFixture({ rowCount, behaviors }) }, `rows-${rowCount}-${behaviors}`);
    expect(pdf.pages).toBe(pages);
    expect([pdf.width, pdf.height]).toEqual([792, 612]);
    expect(pdf.info).toMatch(/^Title:\s+Behavior incident log - Jordan Avery$/m);
    expect(pdf.text(pages)).toContain(`Page ${pages} of ${pages}`);
  });

  it('reads back the texts a teacher needs on the sheet and on a log page', async () => {
    const pdf = await printed({ snapshot: formSnapshotFixture({ rowCount: 4, behaviors: 2 }) }, 'texts');
    const sheet = pdf.text(1).replace(/\s+/g, ' ');
    for (const text of [
      'Behavior incident log',
      'Reference sheet: keep this with the log',
      'Jordan Avery',
      'Ms. Rivera',
      'Lincoln Elementary',
      'Mon, Oct 20 to Fri, Oct 24',
      'I saw none of these behaviors during these dates',
      'Calling out',
      'Speaks to the teacher or class without being called on',
      'How to use the log',
      'Example from a different student: how a filled-in row looks',
      'Called out "I know this!"',
      'Page 1 of 3',
    ]) {
      expect(sheet).toContain(text);
    }
    const log = pdf.text(3).replace(/\s+/g, ' ');
    for (const text of ['Log', 'Just before', 'What did you or others do?', 'Given a task, direction or question', 'Which behavior?', 'Return by Mon, Oct 27', 'Page 3 of 3']) {
      expect(log).toContain(text);
    }
    // Words are never split across lines.
    expect(pdf.text()).not.toMatch(/\w-\n/);
  });

  // The live preview builds its two parts as documents of their own; each must read as that page of the whole form.
  it.each([
    { behaviors: 2, pageTotal: 5, logPage: 2 },
    { behaviors: 4, pageTotal: 6, logPage: 3 },
  ])('with $behaviors behaviours the preview parts are the sheet alone and the first log page numbered $logPage of $pageTotal', async ({ behaviors, pageTotal, logPage }) => {
    const snapshot = formSnapshotFixture({ rowCount: 8, behaviors });
    const sheet = await printed({ snapshot, preview: { part: 'reference', pageTotal } }, `part-sheet-${behaviors}`);
    expect(sheet.pages).toBe(1);
    const sheetText = sheet.text().replace(/\s+/g, ' ');
    expect(sheetText).toContain('Reference sheet: keep this with the log');
    expect(sheetText).toContain(`Page 1 of ${pageTotal}`);
    const log = await printed({ snapshot, preview: { part: 'log', pageTotal, firstPageNumber: logPage, highlightColumn: 'antecedents' } }, `part-log-${behaviors}`);
    expect(log.pages).toBe(1);
    const logText = log.text().replace(/\s+/g, ' ');
    for (const text of ['Log', 'Just before', 'Given a task, direction or question', 'Return by Mon, Oct 27', `Page ${logPage} of ${pageTotal}`]) expect(logText).toContain(text);
    expect(logText).not.toContain('Reference sheet');
  });

  it('saves a five-row log as the sheet and three log pages of rows 1–2, 3–4 and 5, under the student\'s cleaned name and today\'s date', async () => {
    const snapshot = { ...formSnapshotFixture({ rowCount: 5, behaviors: 2 }), studentName: 'Ana/Lee' };
    const { blob, filename } = await buildTeacherFormPdf({ snapshot });
    expect(filename).toBe(`Teacher Form - Ana Lee - ${localDay(new Date())}.pdf`);
    const path = join(folder, 'five-rows.pdf');
    writeFileSync(path, new Uint8Array(await blob.arrayBuffer()));
    const info = execFileSync('pdfinfo', [path], { encoding: 'utf8' });
    expect(info).toMatch(/^Pages:\s+4$/m);
    expect(info).toMatch(/^Title:\s+Behavior incident log - Ana\/Lee$/m);
    // The row numbers printed in the first column of each log page.
    const rowsOn = (page: number) =>
      execFileSync('pdftotext', ['-layout', '-f', String(page), '-l', String(page), path, '-'], { encoding: 'utf8' })
        .split('\n')
        .map((line) => /^\s*(\d)\s{2,}/.exec(line)?.[1])
        .filter((n): n is string => n !== undefined)
        .map(Number);
    expect([2, 3, 4].map(rowsOn)).toEqual([[1, 2], [3, 4], [5]]);
  });
});
