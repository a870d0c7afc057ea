// The decisions of the PDF layout that are plain arithmetic, apart from the
// drawing: the list marker column, whether a table's header repeats,
// which rows must stay together, and how a grid with spans is cut into boxes
// that a flex layout can draw.
import type { BodyBlock, GridCell, TableGrid } from '../documentModel';
import { LIST, TABLE } from './pdfStyles';

// Lists

// Advances of the 11-point text face, as fractions of its size.
const ADVANCES: Record<string, number> = {
  '.': 0.25,
  I: 0.333,
  V: 0.722,
  X: 0.722,
  L: 0.611,
  C: 0.667,
  D: 0.722,
  M: 0.889,
  W: 0.944,
  i: 0.278,
  v: 0.5,
  x: 0.5,
  l: 0.278,
  c: 0.444,
  d: 0.5,
  m: 0.778,
  w: 0.722,
};

function advance(ch: string): number {
  if (ch in ADVANCES) return ADVANCES[ch];
  if (ch >= 'A' && ch <= 'Z') return 0.722;
  return 0.5;
}

/** The marker column: as wide as the widest marker at 11 points, plus a gap, rounded up, never below the minimum. */
export function markerColumnWidth(markers: readonly string[]): number {
  const widest = Math.max(0, ...markers.map((m) => [...m].reduce((sum, ch) => sum + advance(ch), 0)));
  return Math.max(LIST.minMarkerWidth, Math.ceil(11 * widest + LIST.markerGap));
}

// Tables

/** Where each cell of a grid sits: its rows and columns (end exclusive). */
export interface PlacedCell {
  cell: GridCell;
  row: number;
  rowEnd: number;
  col: number;
  colEnd: number;
}

export function placeCells(grid: TableGrid): PlacedCell[] {
  const placed: PlacedCell[] = [];
  const columns = grid.columnWidths.length;
  grid.rows.forEach((row, r) => {
    for (const cell of row.cells) {
      const col = Math.max(0, Math.min(cell.column, Math.max(0, columns - 1)));
      const colEnd = Math.min(columns, col + Math.max(1, cell.colspan));
      const rowEnd = Math.min(grid.rows.length, r + Math.max(1, cell.rowspan));
      placed.push({ cell, row: r, rowEnd, col, colEnd: Math.max(colEnd, col + 1) });
    }
  });
  return placed;
}

/** The text lines of a paragraph, split at its breaks. */
function paragraphLines(block: BodyBlock): string[] | null {
  if (block.kind !== 'paragraph') return null;
  const lines = [''];
  for (const run of block.runs) {
    if (run.kind === 'break') lines.push('');
    else lines[lines.length - 1] += run.text;
  }
  return lines;
}

/** A cell's estimated height: lines of roughly 6.5-point characters at 12 points each, plus padding; unbounded for anything but paragraphs. */
export function estimateCellHeight(cell: GridCell, width: number): number {
  const perLine = Math.max(1, Math.floor((width - 6) / 6.5));
  let lines = 0;
  for (const block of cell.blocks) {
    const texts = paragraphLines(block);
    if (texts === null) return Infinity;
    for (const text of texts) lines += Math.max(1, Math.ceil(text.length / perLine));
  }
  return lines * 12 + 5;
}

function spanWidth(grid: TableGrid, col: number, colEnd: number, width: number): number {
  let fraction = 0;
  for (let c = col; c < colEnd; c++) fraction += grid.columnWidths[c] ?? 0;
  return fraction * width;
}

/**
 * Whether the header rows print again on each page: one or two of them,
 * fewer than all rows, and short enough by estimate not to crowd a page.
 */
export function headerRepeats(grid: TableGrid, width: number): boolean {
  const count = grid.headerRowCount;
  if (count < 1 || count > 2 || count >= grid.rows.length) return false;
  const heights = new Array<number>(count).fill(0);
  for (const p of placeCells(grid)) {
    if (p.row >= count) continue;
    const h = estimateCellHeight(p.cell, spanWidth(grid, p.col, p.colEnd, width));
    heights[p.row] = Math.max(heights[p.row], h);
  }
  return heights.reduce((a, b) => a + b, 0) <= TABLE.maxRepeatedHeader;
}

/**
 * Rows that row spans join, from `start` on: each group runs from a row to
 * the last row any span inside it reaches. Returned as [first, end) pairs.
 */
export function rowSpanGroups(grid: TableGrid, start: number): [number, number][] {
  const reach = grid.rows.map((_, r) => r + 1);
  for (const p of placeCells(grid)) reach[p.row] = Math.max(reach[p.row], p.rowEnd);
  const groups: [number, number][] = [];
  let r = start;
  while (r < grid.rows.length) {
    let end = reach[r];
    for (let k = r + 1; k < end; k++) end = Math.max(end, reach[k]);
    groups.push([r, end]);
    r = end;
  }
  return groups;
}

/**
 * A grid region cut into boxes a flex layout can draw: stacked rows, columns
 * side by side, or one cell. Regions are cut where no cell straddles the cut,
 * first across (between rows), then down (beside cells as tall as the
 * region). A tangle no cut resolves prints its cells one under the other
 * rather than be lost.
 */
export type GridBox =
  | { kind: 'rows'; parts: { box: GridBox; row: number }[] }
  | { kind: 'columns'; parts: { box: GridBox; col: number; colEnd: number }[] }
  | { kind: 'cell'; placed: PlacedCell }
  | { kind: 'empty'; row: number; col: number; colEnd: number };

export function cutGrid(cells: PlacedCell[], row: number, rowEnd: number, col: number, colEnd: number): GridBox {
  const inside = cells.filter((p) => p.row >= row && p.rowEnd <= rowEnd && p.col >= col && p.colEnd <= colEnd);
  if (inside.length === 0) return { kind: 'empty', row, col, colEnd };
  if (inside.length === 1 && inside[0].row === row && inside[0].rowEnd === rowEnd && inside[0].col === col && inside[0].colEnd === colEnd) {
    return { kind: 'cell', placed: inside[0] };
  }
  const rowCuts: number[] = [];
  for (let r = row + 1; r < rowEnd; r++) if (!inside.some((p) => p.row < r && p.rowEnd > r)) rowCuts.push(r);
  if (rowCuts.length > 0) {
    const bounds = [row, ...rowCuts, rowEnd];
    return { kind: 'rows', parts: bounds.slice(0, -1).map((r, i) => ({ row: r, box: cutGrid(inside, r, bounds[i + 1], col, colEnd) })) };
  }
  // Cut beside the cells that run the region's whole height, keeping the
  // columns between them together so that their rows stay level.
  const free = (c: number) => !inside.some((p) => p.col < c && p.colEnd > c);
  const tall = inside.filter((p) => p.row === row && p.rowEnd === rowEnd);
  let colCuts = [...new Set(tall.flatMap((p) => [p.col, p.colEnd]))].filter((c) => c > col && c < colEnd && free(c)).sort((a, b) => a - b);
  if (colCuts.length === 0) colCuts = Array.from({ length: colEnd - col - 1 }, (_, i) => col + 1 + i).filter(free);
  if (colCuts.length > 0) {
    const bounds = [col, ...colCuts, colEnd];
    return {
      kind: 'columns',
      parts: bounds.slice(0, -1).map((c, i) => ({ col: c, colEnd: bounds[i + 1], box: cutGrid(inside, row, rowEnd, c, bounds[i + 1]) })),
    };
  }
  // Only a pinwheel of spans gets here (or a single cell narrower than its region).
  if (inside.length === 1) return { kind: 'cell', placed: inside[0] };
  return { kind: 'rows', parts: inside.map((p) => ({ row: p.row, box: { kind: 'cell', placed: p } as GridBox })) };
}
