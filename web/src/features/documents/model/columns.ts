// Column widths of a printed table exhibit: numbers and times get fixed
// narrow columns, the label columns share what is left.
import type { TableCell } from '../documentModel';

export interface ColumnMetrics {
  containerWidth: number;
  numericWidth: number;
  labelWidthTarget: number;
  narrowWidth?: number;
  clockWidth?: number;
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
  return total > metrics.containerWidth && total > 0 ? widths.map((w) => (w * metrics.containerWidth) / total) : widths;
}
