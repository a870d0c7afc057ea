// Column widths of a printed table exhibit: numbers and times get fixed
// narrow columns, the label columns share what is left, and no column is
// narrower than its widest word, which would otherwise run into the next
// column (PDF) or break in the middle (Word, LibreOffice).
import type { ExhibitRowStyle, TableCell } from '../documentModel';
import { faceOf, widestWord } from './textMetrics';

export interface ColumnMetrics {
  containerWidth: number;
  numericWidth: number;
  labelWidthTarget: number;
  narrowWidth?: number;
  clockWidth?: number;
  /** The least width of each column (its widest word and its padding), in the same unit. */
  minimums?: readonly number[];
}

/** How a renderer prints an exhibit table's text, in points. */
export interface TableTextStyle {
  headerSize: number;
  unitSize: number;
  bodySize: number;
  /** What a cell's box takes of its column besides its text (padding, margins). */
  padding: number;
  /** The indent of a first cell per row level. */
  levelIndent: number;
}

interface MeasuredShape {
  columns: readonly TableCell[];
  rows: readonly (readonly TableCell[])[];
  rowStyles?: readonly (ExhibitRowStyle | undefined)[];
  rowGroups?: readonly number[];
}

const cellText = (cell: TableCell | undefined): { text: string; italic: boolean } =>
  typeof cell === 'string' ? { text: cell, italic: false } : Array.isArray(cell) ? { text: cell.map((p) => p.text).join(''), italic: cell.some((p) => p.italic) } : { text: '', italic: false };

/**
 * The least width of each column, in points: its widest word as printed (a
 * header's name in bold, its unit line smaller, body text in its row's face,
 * a group's label in bold), plus the cell's padding and a first cell's
 * indent. Section rows span the whole table and ask nothing of a column.
 */
export function columnMinimums(shape: MeasuredShape, style: TableTextStyle): number[] {
  const widest = shape.columns.map((column) => {
    const [name = '', ...unit] = cellText(column).text.split('\n');
    return Math.max(widestWord(name, style.headerSize, 'bold'), widestWord(unit.join(' '), style.unitSize, 'regular'));
  });
  const grouped = (shape.rowGroups?.length ?? 0) > 0 && shape.columns.length > 1;
  shape.rows.forEach((row, r) => {
    const rowStyle = shape.rowStyles?.[r];
    if (rowStyle?.section) return;
    row.forEach((cell, c) => {
      if (c >= widest.length) return;
      const { text, italic } = cellText(cell);
      const bold = rowStyle?.bold === true || (grouped && c === 0);
      const slanted = rowStyle?.italic === true || italic;
      const indent = c === 0 && rowStyle?.level ? rowStyle.level * style.levelIndent : 0;
      widest[c] = Math.max(widest[c], widestWord(text, style.bodySize, faceOf(bold, slanted)) + indent);
    });
  });
  return widest.map((w) => w + style.padding);
}

/**
 * `widths` with each column at least its minimum: the columns that must grow
 * take it from the others in proportion to their widths, never below their
 * own minimums. The total stays, unless the minimums need more, up to
 * `container`; when even the container cannot hold them all, every column
 * gets its share of the container in proportion to its minimum.
 */
function withMinimums(widths: number[], minimums: readonly number[], container: number): number[] {
  const floor = widths.map((_, i) => Math.max(0, minimums[i] ?? 0));
  if (widths.every((w, i) => w >= floor[i])) return widths;
  const need = floor.reduce((a, b) => a + b, 0);
  const total = Math.min(container, Math.max(widths.reduce((a, b) => a + b, 0), need));
  if (need >= total) return floor.map((m) => (m * total) / need);
  const pinned = new Set<number>();
  let out = widths;
  for (;;) {
    const free = widths.reduce((sum, w, i) => (pinned.has(i) ? sum : sum + w), 0);
    const left = total - [...pinned].reduce((sum, i) => sum + floor[i], 0);
    out = widths.map((w, i) => (pinned.has(i) ? floor[i] : free > 0 ? (w * left) / free : left / (widths.length - pinned.size)));
    const short = out.flatMap((w, i) => (!pinned.has(i) && w < floor[i] - 1e-9 ? [i] : []));
    if (short.length === 0) return out;
    for (const i of short) pinned.add(i);
  }
}

const headerLine = (cell: TableCell | undefined): string => {
  const text = typeof cell === 'string' ? cell : Array.isArray(cell) ? cell.map((p) => p.text).join('') : '';
  return text.split('\n')[0].trim();
};

/** Columns holding counts, intervals or times: "#", "Interval", or a header beginning with the word "Time". */
export function narrowColumnsOf(columns: readonly TableCell[]): number[] {
  return columns.flatMap((cell, i) => {
    const first = headerLine(cell);
    return first === '#' || first === 'Interval' || /^Time\b/.test(first) ? [i] : [];
  });
}

/** Columns of clock times: the header's first line is exactly "Time". */
export function clockColumnsOf(columns: readonly TableCell[]): number[] {
  return columns.flatMap((cell, i) => (headerLine(cell) === 'Time' ? [i] : []));
}

/** Absolute widths of `count` columns; never wider in total than the container. */
export function layoutColumnWidths(
  count: number,
  numericColumns: readonly number[],
  metrics: ColumnMetrics,
  narrowColumns: readonly number[] = [],
  clockColumns: readonly number[] = [],
): number[] {
  const numeric = new Set(numericColumns);
  const narrow = new Set(narrowColumns);
  const clock = new Set(clockColumns);
  const fixed = Array.from({ length: count }, (_, i): number | null =>
    clock.has(i)
      ? (metrics.clockWidth ?? metrics.numericWidth)
      : narrow.has(i)
        ? (metrics.narrowWidth ?? metrics.numericWidth)
        : numeric.has(i)
          ? metrics.numericWidth
          : null,
  );
  const fixedTotal = fixed.reduce<number>((sum, w) => sum + (w ?? 0), 0);
  const flexibleCount = Math.max(1, fixed.filter((w) => w === null).length);
  const flexible = Math.max(metrics.labelWidthTarget, (metrics.containerWidth - fixedTotal) / flexibleCount);
  const widths = fixed.map((w) => w ?? flexible);
  const total = widths.reduce((a, b) => a + b, 0);
  const fitted = total > metrics.containerWidth && total > 0 ? widths.map((w) => (w * metrics.containerWidth) / total) : widths;
  return metrics.minimums ? withMinimums(fitted, metrics.minimums, metrics.containerWidth) : fitted;
}
