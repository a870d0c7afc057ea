// What each observation method contributes to a session's exports (workbook,
// CSV, evaluation report), looked up by the session's method, and the last
// tidying of the workbook's sheets before they are written.
import { resolveMethodAlias } from '../../data/records/methods';
import { abcDescriptor, anecdotalDescriptor, frequencyDescriptor } from './eventExports';
import type { ExportDescriptor, SheetCell, Worksheet } from './exportCells';
import { intervalDescriptor } from './intervalExport';
import { durationDescriptor, latencyDescriptor } from './timedExports';

export type {
  AppendixLog, AppendixMatrix, DataColumn, DataRow, DataTable, DocumentProse, ExportConfig, ExportDescriptor, ExportRecord, RecordingSpan,
  SheetCell, Worksheet,
} from './exportCells';
export { sheetText } from './exportCells';

const REGISTRY: ReadonlyMap<string, ExportDescriptor> = new Map([
  ['WHOLE_INTERVAL', intervalDescriptor('WHOLE_INTERVAL')],
  ['PARTIAL_INTERVAL', intervalDescriptor('PARTIAL_INTERVAL')],
  ['MOMENTARY_TIME', intervalDescriptor('MOMENTARY_TIME')],
  ['FREQUENCY', frequencyDescriptor],
  ['ABC', abcDescriptor],
  ['DURATION', durationDescriptor],
  ['LATENCY', latencyDescriptor],
  ['ANECDOTAL', anecdotalDescriptor],
]);

/** The method's descriptor; classroom observations and manual summaries have none and cannot be exported as sessions. */
export function exportDescriptorFor(method: unknown): ExportDescriptor {
  const id = resolveMethodAlias(method);
  const found = typeof id === 'string' ? REGISTRY.get(id) : undefined;
  if (!found) {
    console.error('[export] unknown method id', method);
    throw new Error(`No export descriptor registered for method: ${String(method)}`);
  }
  return found;
}

const emptyCell = (cell: SheetCell | undefined) => cell === null || cell === undefined || (typeof cell === 'string' && cell.trim() === '');

/** A worksheet whose header may be absent (a sheet of label and value rows). */
export type HeaderlessOr<T extends Worksheet> = Omit<T, 'header'> & { header: string[] | null };
type TidyInput = HeaderlessOr<Worksheet>;

/**
 * The sheets as the workbook gets them: columns empty in every row are
 * dropped (except those marked to keep), and sheets without rows are left
 * out, except the method's own sheet, which is written even when empty. A
 * sheet without a header keeps all its columns.
 */
export function tidySheets(sheets: readonly Worksheet[], methodTab: string): { tables: Worksheet[] };
export function tidySheets(sheets: readonly TidyInput[], methodTab: string): { tables: TidyInput[] };
export function tidySheets(sheets: readonly TidyInput[], methodTab: string): { tables: TidyInput[] } {
  const tables: TidyInput[] = [];
  for (const sheet of sheets) {
    if (sheet.rows.length === 0 && sheet.tab !== methodTab) continue;
    const header = sheet.header;
    if (header === null) {
      tables.push({ ...sheet, rows: sheet.rows.map((row) => [...row]), keep: [...sheet.keep], ...(sheet.wrap ? { wrap: [...sheet.wrap] } : {}) });
      continue;
    }
    const keep = new Set(sheet.keep);
    // An empty sheet keeps its whole header, so the reader still sees what it would have held.
    const kept = header.map((_, c) => c).filter((c) => sheet.rows.length === 0 || keep.has(c) || sheet.rows.some((row) => !emptyCell(row[c])));
    const position = new Map(kept.map((c, i) => [c, i]));
    const renumber = (list: readonly number[]) => list.filter((c) => position.has(c)).map((c) => position.get(c) as number);
    const tidy: TidyInput = {
      tab: sheet.tab,
      header: kept.map((c) => header[c]),
      rows: sheet.rows.map((row) => kept.map((c) => row[c] ?? null)),
      keep: renumber(sheet.keep),
    };
    if (sheet.wrap) tidy.wrap = renumber(sheet.wrap);
    tables.push(tidy);
  }
  return { tables };
}
