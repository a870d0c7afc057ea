// @vitest-environment node
/// <reference types="node" />
// The preview draws what the saved PDF prints: the draw list made from the
// form's layout holds every text run the layout placed, at the place it put
// it, and read back with poppler's tools the PDF written from the same input
// has the same words at the same places on the same pages. The cases hold a
// long definition that wraps and runs the reference sheet onto a second page,
// a highlighted log page, and a whole form of several pages. A part's first
// page laid out as one unbroken page draws as the page the form's own page
// breaking gives, and one that runs over is laid out in full; a sheet drawn
// with its example laid out earlier, and a log page drawn with row cells laid
// out earlier, are the same as ones laid out whole.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { recordDrawList, type DrawnPage, type DrawOp } from '../exports/drawList';
import type { TeacherFormDocumentInput } from './teacherFormDocument';
import { formSnapshotFixture } from './teacherFormFixtures';
import { firstPageAlone, forgetLaidOutExample, logPageWithKeptRows, teacherFormDrawing, teacherFormLayout, teacherFormPdfBytes } from './teacherFormPdfBytes';

const folder = mkdtempSync(join(tmpdir(), 'teacher-form-drawing-'));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

const NO_LISTS = { setting: [], antecedents: [], consequences: [] };
const WRAPPING = 'Talks over the lesson, calls answers out before others can raise a hand, and keeps on when reminded, '.repeat(9).trim();
const longDefinitions = {
  ...formSnapshotFixture({ rowCount: 4 }),
  behaviors: ['Calling out', 'Out of seat', 'Leaving the room'].map((name, i) => ({ id: `def-${i}`, name, definition: `${name}: ${WRAPPING}`, number: i + 1 })),
};

const cases: { name: string; input: TeacherFormDocumentInput; pages: number }[] = [
  { name: 'a reference sheet whose long definitions wrap onto a second page', input: { snapshot: { ...longDefinitions, ...NO_LISTS, added: NO_LISTS }, preview: { part: 'reference', pageTotal: 4, firstPageOnly: true } }, pages: 2 },
  {
    name: 'the first log page with its antecedents highlighted',
    input: { snapshot: formSnapshotFixture({ rowCount: 2 }), preview: { part: 'log', pageTotal: 5, firstPageNumber: 2, firstPageOnly: true, highlightColumn: 'antecedents' } },
    pages: 1,
  },
  { name: 'a whole form of one behaviour and three rows', input: { snapshot: formSnapshotFixture({ rowCount: 3, behaviors: 1 }) }, pages: 3 },
];

interface LaidOutNode {
  type: string;
  box?: { top: number; left: number; paddingTop?: number; paddingLeft?: number };
  alignOffset?: number;
  lines?: { box: { x: number; y: number }; ascent: number; string: string; runs: { start: number; end: number; xAdvance: number }[] }[];
  children?: LaidOutNode[];
}
interface PlacedRun {
  page: number;
  text: string;
  x: number;
  y: number;
}

/** Every text run of the layout where the layout puts it: its node's place on the page, its line's place in the node, the runs before it. */
function layoutRuns(root: { children?: unknown[] }): PlacedRun[] {
  const runs: PlacedRun[] = [];
  const visit = (node: LaidOutNode, page: number, left: number, top: number) => {
    const box = node.box ?? { top: 0, left: 0 };
    if (node.type === 'TEXT') {
      const lines = node.lines ?? [];
      const originX = left + box.left + (box.paddingLeft ?? 0) - (node.alignOffset ?? 0);
      const originY = top + box.top + (box.paddingTop ?? 0) - (lines[0]?.box.y ?? 0);
      for (const line of lines) {
        let x = originX + line.box.x;
        for (const run of line.runs) {
          const text = line.string.slice(run.start, run.end);
          if (text.length > 0) runs.push({ page, text, x, y: originY + line.box.y + line.ascent });
          x += run.xAdvance;
        }
      }
      return;
    }
    for (const child of node.children ?? []) visit(child, page, left + box.left, top + box.top);
  };
  (root.children as LaidOutNode[]).forEach((page, index) => visit(page, index, 0, 0));
  return runs;
}

const textOps = (pages: DrawnPage[]) => pages.flatMap((page, index) => page.ops.filter((op): op is Extract<DrawOp, { op: 'text' }> => op.op === 'text').map((op) => ({ ...op, page: index })));

/** The drawn words with where each begins on its baseline. */
function drawnWords(pages: DrawnPage[]) {
  const words: { page: number; word: string; x: number; y: number }[] = [];
  for (const op of textOps(pages)) {
    for (const found of op.text.matchAll(/\S+/g)) {
      words.push({ page: op.page, word: found[0], x: op.x + op.offsets[found.index] * op.matrix[0], y: op.y });
    }
  }
  return words;
}

/** The words poppler reads from a written PDF, with their boxes, and the page sizes. */
function pdfWords(bytes: Uint8Array, name: string) {
  const path = join(folder, `${name.replace(/\W+/g, '-')}.pdf`);
  writeFileSync(path, bytes);
  const html = execFileSync('pdftotext', ['-bbox', path, '-'], { encoding: 'utf8' });
  const pages = [...html.matchAll(/<page width="([\d.]+)" height="([\d.]+)">([\s\S]*?)<\/page>/g)];
  const unescape = (text: string) => text.replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&apos;/g, "'").replace(/&amp;/g, '&');
  return {
    sizes: pages.map((p) => [Number(p[1]), Number(p[2])]),
    words: pages.flatMap((p, page) =>
      [...p[3].matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((w) => ({ page, word: unescape(w[4]), xMin: Number(w[1]), yMin: Number(w[2]), yMax: Number(w[3]) })),
    ),
  };
}

/** The written PDF has the same pages as the drawing, and every word of the drawing where the drawing has it. */
async function expectLikeThePdf(drawn: DrawnPage[], input: TeacherFormDocumentInput, name: string) {
  const pdf = pdfWords(await teacherFormPdfBytes(input), name);
  expect(pdf.sizes).toEqual(drawn.map((p) => [p.width, p.height]));
  const words = drawnWords(drawn);
  expect(pdf.words.length).toBe(words.length);
  const unmatched = pdf.words.filter((w) => !words.some((d) => d.page === w.page && d.word === w.word && Math.abs(d.x - w.xMin) < 0.05 && d.y > w.yMin && d.y <= w.yMax + 0.01));
  expect(unmatched).toEqual([]);
}

describe('the drawn preview against the layout and the written PDF', { timeout: 60_000 }, () => {
  it.each(cases)('$name', async ({ name, input, pages }) => {
    forgetLaidOutExample();
    const drawing = await teacherFormDrawing(input);
    expect(drawing.pageCount).toBe(pages);
    expect(drawing.pages.map((p) => [p.width, p.height])).toEqual(Array.from({ length: pages }, () => [792, 612]));

    // Every run the layout placed is drawn, in the layout's order, at the layout's place.
    const laidOut = layoutRuns(await teacherFormLayout(pages > 1 && input.preview?.firstPageOnly ? { ...input, preview: { ...input.preview, firstPageOnly: false } } : input));
    const drawn = textOps(drawing.pages).filter((op) => op.text.length > 0);
    expect(drawn.map((op) => [op.page, op.text])).toEqual(laidOut.map((run) => [run.page, run.text]));
    drawn.forEach((op, i) => {
      expect(op.x).toBeCloseTo(laidOut[i].x, 3);
      expect(op.y).toBeCloseTo(laidOut[i].y, 3);
    });
    // The long text wraps: one definition is drawn as several lines.
    if (name.includes('wrap')) expect(drawn.filter((op) => WRAPPING.includes(op.text.trim()) && op.text.trim().length > 20).length).toBeGreaterThan(10);

    await expectLikeThePdf(drawing.pages, input, name);
  });

  it('a reference sheet drawn with the example laid out before is the sheet drawn whole', async () => {
    const sheet = (teacherName: string): TeacherFormDocumentInput => ({
      snapshot: { ...formSnapshotFixture({ rowCount: 8 }), teacherName, ...NO_LISTS, added: NO_LISTS },
      preview: { part: 'reference', pageTotal: 5, firstPageOnly: true },
    });
    forgetLaidOutExample();
    await teacherFormDrawing(sheet('Ms. Rivera'));
    // The example is kept now: the next sheet is laid out around room of its size.
    const kept = await teacherFormDrawing(sheet('Mr. Okafor'));
    forgetLaidOutExample();
    const whole = await teacherFormDrawing(sheet('Mr. Okafor'));
    expect(kept).toEqual(whole);
    expect(textOps(kept.pages).some((op) => op.text === 'Example from a different student: how a filled-in row looks')).toBe(true);
    await expectLikeThePdf(kept.pages, sheet('Mr. Okafor'), 'kept example');
  });

  const logPage = (snapshot: TeacherFormDocumentInput['snapshot'], highlightColumn?: 'setting' | 'antecedents' | 'consequences'): TeacherFormDocumentInput => ({
    snapshot: { ...snapshot, rowCount: Math.min(snapshot.rowCount, 2) },
    preview: { part: 'log', pageTotal: 5, firstPageNumber: 2, firstPageOnly: true, ...(highlightColumn ? { highlightColumn } : {}) },
  });
  const form = formSnapshotFixture({ rowCount: 8 });
  const fewerAntecedents = { ...form, antecedents: form.antecedents.slice(0, 3) };
  const keptRowCases: { name: string; before: TeacherFormDocumentInput; after: TeacherFormDocumentInput; kept: boolean }[] = [
    { name: 'another teacher, the antecedents highlighted', before: logPage(form), after: logPage({ ...form, teacherName: 'Mr. Okafor' }, 'antecedents'), kept: true },
    { name: 'the highlight moved from the setting to the consequences', before: logPage(form, 'setting'), after: logPage(form, 'consequences'), kept: true },
    { name: 'the highlight taken away', before: logPage(form, 'antecedents'), after: logPage({ ...form, dateTo: null }), kept: true },
    { name: 'one behaviour, one row on the page', before: logPage(formSnapshotFixture({ rowCount: 1, behaviors: 1 })), after: logPage(formSnapshotFixture({ rowCount: 1, behaviors: 1, teacherName: 'Mr. Okafor' }), 'setting'), kept: true },
    { name: 'an antecedent list made shorter', before: logPage(form), after: logPage(fewerAntecedents, 'antecedents'), kept: false },
    { name: 'a behaviour renamed', before: logPage(form), after: logPage({ ...form, behaviors: form.behaviors.map((b, i) => (i === 0 ? { ...b, name: 'Shouting out' } : b)) }), kept: false },
  ];

  it.each(keptRowCases)('a log page drawn after another ($name) is the page drawn whole', async ({ name, before, after, kept }) => {
    forgetLaidOutExample();
    await teacherFormDrawing(before);
    // Rows kept from the page before are put in only where they print the same.
    expect((await logPageWithKeptRows(after)) !== null).toBe(kept);
    const drawn = await teacherFormDrawing(after);
    forgetLaidOutExample();
    const whole = await teacherFormDrawing(after);
    expect(drawn).toEqual(whole);
    await expectLikeThePdf(drawn.pages, after, `kept rows ${name}`);
  });

  const fiveBehaviors = formSnapshotFixture({ rowCount: 8, behaviors: 5 });
  const unbrokenCases: { name: string; input: TeacherFormDocumentInput; pages: number }[] = [
    { name: 'a reference sheet with its example', input: { snapshot: { ...form, ...NO_LISTS, added: NO_LISTS }, preview: { part: 'reference', pageTotal: 5, firstPageOnly: true } }, pages: 1 },
    { name: 'a reference sheet of five behaviours', input: { snapshot: { ...fiveBehaviors, ...NO_LISTS, added: NO_LISTS }, preview: { part: 'reference', pageTotal: 6, firstPageOnly: true } }, pages: 1 },
    { name: 'a highlighted log page', input: logPage(form, 'consequences'), pages: 1 },
    { name: 'a log page of one behaviour', input: logPage(formSnapshotFixture({ behaviors: 1 })), pages: 1 },
    { name: 'a reference sheet that runs over', input: cases[0].input, pages: 2 },
  ];

  it.each(unbrokenCases)('$name drawn from its first page alone is drawn as the page broken as the PDF is', async ({ input, pages }) => {
    forgetLaidOutExample();
    const drawing = await teacherFormDrawing(input);
    const broken = recordDrawList(await teacherFormLayout(pages > 1 ? { ...input, preview: { ...input.preview, firstPageOnly: false } } : input));
    expect(drawing.pages).toHaveLength(pages);
    expect(drawing.pages).toEqual(broken);
    // Laid out unbroken where it fits; where it runs over, the unbroken page is not used.
    expect((await firstPageAlone(input)) !== null).toBe(pages === 1);
  });
});
