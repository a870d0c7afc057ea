// @vitest-environment node
/// <reference types="node" />
// The preview's parts are laid out as first pages alone: read back with
// poppler's tools, each part's first page is drawn exactly as the full layout
// draws it, and a part that runs over counts the pages the full layout gives.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { renderToBuffer } from '@react-pdf/renderer';
import { afterAll, describe, expect, it } from 'vitest';
import type { TeacherFormDocumentInput } from './teacherFormDocument';
import { TeacherFormPdfDocument } from './TeacherFormPdfDocument';
import { formSnapshotFixture } from './teacherFormFixtures';
import { declaredPageCount, teacherFormPdfBytes } from './teacherFormPdfBytes';

const folder = mkdtempSync(join(tmpdir(), 'teacher-form-parts-'));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

function readBack(bytes: Uint8Array, name: string) {
  const path = join(folder, `${name}.pdf`);
  writeFileSync(path, bytes);
  const pages = Number(/^Pages:\s+(\d+)/m.exec(execFileSync('pdfinfo', [path], { encoding: 'utf8' }))?.[1]);
  execFileSync('pdftoppm', ['-f', '1', '-l', '1', '-r', '60', '-singlefile', path, join(folder, name)]);
  const firstPage = readFileSync(join(folder, `${name}.ppm`));
  // Every page's text: a sheet's further pages carry the log page's header.
  const text = execFileSync('pdftotext', [path, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
  return { pages, firstPage, text };
}

const NO_LISTS = { setting: [], antecedents: [], consequences: [] };
const long = (name: string) => ({ id: `def-${name}`, name, definition: `${name} happens when `.concat('the student does something the teacher describes at length, '.repeat(18)) });
const runsOver = {
  ...formSnapshotFixture({ rowCount: 4 }),
  behaviors: ['Calling out', 'Out of seat', 'Leaving the room'].map((n, i) => ({ ...long(n), number: i + 1 })),
};

const cases: { name: string; input: TeacherFormDocumentInput; pages: number }[] = [
  { name: 'reference sheet', input: { snapshot: { ...formSnapshotFixture({ rowCount: 8 }), ...NO_LISTS, added: NO_LISTS }, preview: { part: 'reference', pageTotal: 5 } }, pages: 1 },
  {
    name: 'first log page, highlighted',
    input: { snapshot: formSnapshotFixture({ rowCount: 2 }), preview: { part: 'log', pageTotal: 5, firstPageNumber: 2, highlightColumn: 'antecedents' } },
    pages: 1,
  },
  { name: 'reference sheet that runs over', input: { snapshot: { ...runsOver, ...NO_LISTS, added: NO_LISTS }, preview: { part: 'reference', pageTotal: 3 } }, pages: 2 },
];

describe('a preview part laid out as its first page alone', { timeout: 60_000 }, () => {
  it.each(cases)('$name: the same first page and page count as the full layout', async ({ name, input, pages }) => {
    const full = readBack(new Uint8Array(await renderToBuffer(TeacherFormPdfDocument({ data: input }))), `${name}-full`);
    const alone = readBack(await teacherFormPdfBytes({ ...input, preview: { ...input.preview, firstPageOnly: true } }), `${name}-alone`);
    expect(full.pages).toBe(pages);
    expect(alone.pages).toBe(full.pages);
    expect(alone.text).toContain('Ms. Rivera');
    expect(alone.text).toBe(full.text);
    expect(alone.firstPage.equals(full.firstPage)).toBe(true);
  });

  it('reads the page count a written form declares', async () => {
    for (const [rowCount, behaviors, pages] of [
      [2, 1, 2],
      [16, 5, 10],
    ]) {
      const bytes = await teacherFormPdfBytes({ snapshot: formSnapshotFixture({ rowCount, behaviors }) });
      expect(declaredPageCount(bytes)).toBe(pages);
    }
    expect(declaredPageCount(new TextEncoder().encode('not a PDF'))).toBeNull();
  });
});
