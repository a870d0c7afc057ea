// A 10,000-row worksheet written as a workbook (shared strings, number
// formats, DEFLATE), beside the same sheet written as CSV text as a baseline.
// Run: cd web && npx vitest bench --run src/features/exports/workbook.bench.ts
import { bench, describe } from 'vitest';
import { sheetCsv } from './csv';
import type { Sheet, SheetCell } from './sheet';
import { writeWorkbook } from './workbook';

const START = new Date(2026, 2, 5, 9, 0, 0).getTime();
const BEHAVIORS = ['Calling out', 'Out of seat', 'Off task', 'Hitting', 'Elopement'];

function bigSheet(rows: number): Sheet {
  const marks: SheetCell[][] = Array.from({ length: rows }, (_, i) => [
    i + 1,
    { kind: 'elapsed', seconds: i * 0.36 },
    { kind: 'time', ms: START + i * 360, precision: 'second' },
    BEHAVIORS[i % BEHAVIORS.length],
    i % 7 === 0 ? `Note ${i}: left the desk, came back after a prompt` : null,
  ]);
  return {
    tables: [
      { tab: 'Session', header: null, rows: [['Student', 'Maya Lopez'], ['Date', { kind: 'date', ms: START }]], wrap: [1], keep: [] },
      { tab: 'Marks', header: ['#', 'Elapsed', 'Clock time', 'Behavior', 'Note'], rows: marks, wrap: [4], keep: [0] },
    ],
  };
}

const sheet = bigSheet(10_000);

describe('10,000 rows', () => {
  bench('workbook', () => {
    writeWorkbook(sheet);
  });
  bench('baseline: the same sheet as CSV text', () => {
    sheetCsv(sheet);
  });
});
