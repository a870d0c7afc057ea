// @vitest-environment node
// The layout arithmetic of the PDF: the list marker column, when a table's
// header repeats, which rows spans hold together, and how a grid with spans
// is cut into boxes.
import { describe, expect, it } from 'vitest';
import type { GridCell, TableGrid } from '../documentModel';
import { listMarker } from '../model';
import { cutGrid, estimateCellHeight, headerRepeats, markerColumnWidth, placeCells, rowSpanGroups, type GridBox } from './pdfLayout';
import { grid, paragraph, text } from './pdfFixtures';

const markers = (ordered: boolean, count: number, numbering?: 'upper-roman' | 'lower-alpha', start?: number) =>
  Array.from({ length: count }, (_, i) => listMarker({ ordered, numbering, start }, i, 0));

describe('the marker column', () => {
  it.each([
    { name: 'bullets', list: markers(false, 3), width: 18 },
    { name: '1. to 12.', list: markers(true, 12), width: 18 },
    // V .722 + I .333 × 3 + . .25 = 1.971 → 11 × 1.971 + 4 = 25.68, rounded up.
    { name: 'upper-roman to VIII.', list: markers(true, 8, 'upper-roman'), width: 26 },
    // 1, 0, 0, 0 and "." → 11 × 2.25 + 4 = 28.75.
    { name: '998. to 1000.', list: markers(true, 3, undefined, 998), width: 29 },
  ])('$name: $width points', ({ list, width }) => {
    expect(markerColumnWidth(list)).toBe(width);
  });
});

const longCell = (column: number, length: number): GridCell => ({ column, colspan: 1, rowspan: 1, header: true, blocks: [paragraph(text('x'.repeat(length)))] });

describe('repeating a table header', () => {
  it.each([
    { name: 'one short header row', table: grid(10, 1), repeats: true },
    { name: 'two header rows', table: grid(10, 2), repeats: true },
    { name: 'three header rows', table: grid(10, 3), repeats: false },
    { name: 'a header and nothing under it', table: grid(0, 1), repeats: false },
    {
      name: 'one header row of long paragraphs',
      // 0.4 × 468 = 187.2 wide: 27 characters a line; 300 characters make 12 lines, 149 points.
      table: { ...grid(10, 1), rows: [{ cells: [longCell(0, 300), longCell(1, 3), longCell(2, 3)] }, ...grid(10, 1).rows.slice(1)] },
      repeats: false,
    },
    {
      name: 'one header row holding a list',
      table: {
        ...grid(10, 1),
        rows: [{ cells: [{ ...longCell(0, 3), blocks: [{ kind: 'list', ordered: false, items: [] }] }, longCell(1, 3), longCell(2, 3)] }, ...grid(10, 1).rows.slice(1)],
      } as TableGrid,
      repeats: false,
    },
  ])('$name: repeated = $repeats', ({ table, repeats }) => {
    expect(headerRepeats(table, 468)).toBe(repeats);
  });

  it('estimates a cell by its lines at 6.5 points a character, split at breaks', () => {
    const cell: GridCell = { column: 0, colspan: 1, rowspan: 1, header: false, blocks: [paragraph(text('a'.repeat(30)), { kind: 'break' }, text('b'))] };
    // (100 − 6) / 6.5 → 14 characters a line: 30 → 3 lines, "b" → 1.
    expect(estimateCellHeight(cell, 100)).toBe(4 * 12 + 5);
  });
});

/** A 4 × 3 grid whose first column's cell spans rows 1–2 (from 0), and whose last row is one cell across. */
function spanned(): TableGrid {
  const c = (column: number, value: string, extra: Partial<GridCell> = {}): GridCell => ({ column, colspan: 1, rowspan: 1, header: false, blocks: [paragraph(text(value))], ...extra });
  return {
    columnWidths: [0.3, 0.3, 0.4],
    headerRowCount: 1,
    rows: [
      { cells: [c(0, 'h1', { header: true }), c(1, 'h2', { header: true }), c(2, 'h3', { header: true })] },
      { cells: [c(0, 'Monday', { rowspan: 2 }), c(1, 'a'), c(2, 'b')] },
      { cells: [c(1, 'c'), c(2, 'd')] },
      { cells: [c(0, 'all', { colspan: 3 })] },
    ],
  };
}

const shape = (box: GridBox): unknown => {
  switch (box.kind) {
    case 'cell':
      return (box.placed.cell.blocks[0] as { runs: { text: string }[] }).runs[0].text;
    case 'empty':
      return null;
    case 'rows':
      return { rows: box.parts.map((p) => shape(p.box)) };
    case 'columns':
      return { columns: box.parts.map((p) => shape(p.box)) };
  }
};

describe('rows held together and grids cut into boxes', () => {
  it('groups the rows a span joins, after the header', () => {
    expect(rowSpanGroups(spanned(), 1)).toEqual([
      [1, 3],
      [3, 4],
    ]);
    expect(rowSpanGroups(spanned(), 0)).toEqual([
      [0, 1],
      [1, 3],
      [3, 4],
    ]);
  });

  it('cuts a spanned region into the spanning cell beside the rows it spans', () => {
    const cells = placeCells(spanned());
    expect(shape(cutGrid(cells, 1, 3, 0, 3))).toEqual({ columns: ['Monday', { rows: [{ columns: ['a', 'b'] }, { columns: ['c', 'd'] }] }] });
    expect(shape(cutGrid(cells, 3, 4, 0, 3))).toBe('all');
  });

  it('prints every cell of a pinwheel of spans rather than lose one', () => {
    const c = (column: number, value: string, colspan: number, rowspan: number): GridCell => ({ column, colspan, rowspan, header: false, blocks: [paragraph(text(value))] });
    const pinwheel: TableGrid = {
      columnWidths: [1 / 3, 1 / 3, 1 / 3],
      headerRowCount: 0,
      rows: [{ cells: [c(0, 'A', 2, 1), c(2, 'B', 1, 2)] }, { cells: [c(0, 'D', 1, 2), c(1, 'E', 1, 1)] }, { cells: [c(1, 'C', 2, 1)] }],
    };
    const printed = JSON.stringify(shape(cutGrid(placeCells(pinwheel), 0, 3, 0, 3)));
    for (const letter of ['A', 'B', 'C', 'D', 'E']) expect(printed).toContain(`"${letter}"`);
  });
});
