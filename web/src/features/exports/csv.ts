// A sheet written as CSV text: every cell printed as the reader would see it
// in the application, user text kept from running as a formula when the file
// is opened in a spreadsheet. The byte-order mark is added by the save step.
import type { SessionResults } from '../../domain/results/resultsRecord';
import { clockDisplay, localDateKey } from '../../domain/results/resultsRecord';
import { csvField } from './csvText';
import { hms } from './exportCells';
import { type Sheet, type SheetCell, type SheetTable, sessionSheet } from './sheet';

export { csvField, formulaSafe } from './csvText';

/** How a cell reads in the CSV, before escaping; null for nothing. */
export function cellText(cell: SheetCell | undefined): string | null {
  if (cell === null || cell === undefined) return null;
  if (typeof cell === 'string') return cell;
  if (typeof cell === 'number') return Number.isFinite(cell) ? String(cell) : null;
  if (cell.kind === 'elapsed') return Number.isFinite(cell.seconds) ? hms(cell.seconds) : null;
  if (!Number.isFinite(cell.ms)) return null;
  if (cell.kind === 'time') return clockDisplay(new Date(cell.ms), cell.precision === 'second');
  return localDateKey(new Date(cell.ms));
}

function csvCell(cell: SheetCell | undefined): string {
  const text = cellText(cell);
  if (text === null) return '';
  // Numbers, times and dates are the program's own; only text can carry what the user typed.
  return typeof cell === 'string' ? csvField(text) : text;
}

function tableLines(table: SheetTable): string[] {
  const lines = table.header ? [table.header.map(csvField).join(',')] : [];
  for (const row of table.rows) lines.push(row.map(csvCell).join(','));
  return lines;
}

/** The tables one after another with one empty line between them; the text ends with a line break. */
export function sheetCsv(sheet: Sheet): string {
  const tables = sheet.tables.map(tableLines).filter((lines) => lines.length > 0);
  return `${tables.map((lines) => lines.join('\n')).join('\n\n')}\n`;
}

export function sessionCsv(record: SessionResults): string {
  return sheetCsv(sessionSheet(record));
}
