// The application's own minimal spreadsheet writer: a sheet becomes an Office
// Open XML workbook, one worksheet per table, texts in one shared-string
// table, recording times, clock times and dates as numbers with a number
// format, packed into a DEFLATE ZIP. Screens load this module on demand: it
// carries the ZIP writer.
import { zipSync } from 'fflate';
import type { SessionResults } from '../../domain/results/resultsRecord';
import { cellText } from './csv';
import { type Sheet, type SheetCell, type SheetTable, sessionSheet } from './sheet';

export const XLSX_MIME = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';

/** The longest text a spreadsheet cell holds. */
const CELL_LIMIT = 32767;

// Cell formats, in the order of the style sheet's cell formats.
const STYLE = { plain: 0, bold: 1, wrap: 2, elapsed: 3, timeSeconds: 4, timeMinutes: 5, date: 6 } as const;

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** A text cut to what a cell holds: the first 32,766 characters (never half a surrogate pair) and an ellipsis. */
export function cellLimited(text: string): string {
  if (text.length <= CELL_LIMIT) return text;
  const code = text.charCodeAt(CELL_LIMIT - 2);
  const keep = code >= 0xd800 && code <= 0xdbff ? CELL_LIMIT - 2 : CELL_LIMIT - 1;
  return `${text.slice(0, keep)}\u2026`;
}

/** Text as XML character data: control characters a spreadsheet cannot hold are dropped, escapes of its own protected. */
export function xmlText(text: string): string {
  return text
    .replace(/\v/g, '\n')
    .replace(/\f/g, ' ')
    .replace(/[\u0000-\u0008\u000e-\u001f\ufffe\uffff]/g, '')
    .replace(/_x([0-9a-fA-F]{4})_/g, '_x005F_x$1_')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&apos;');
}

/** The spreadsheet serial of a moment in local time. */
export function serialOf(ms: number): number {
  const offsetMs = new Date(ms).getTimezoneOffset() * 60000;
  return (ms - offsetMs) / 86400000 + 25569;
}

/** Column letters: A … Z, AA, AB … */
export function columnName(index: number): string {
  let n = index + 1;
  let name = '';
  while (n > 0) {
    const rest = (n - 1) % 26;
    name = String.fromCharCode(65 + rest) + name;
    n = Math.floor((n - 1) / 26);
  }
  return name;
}

const isEmpty = (cell: SheetCell | undefined): boolean => cell === null || cell === undefined || (typeof cell === 'string' && cell.trim() === '');

/** What a column shows for its width: as in the CSV, except dates as "Mon D, YYYY". */
function displayed(cell: SheetCell | undefined): string {
  if (cell !== null && typeof cell === 'object' && cell.kind === 'date') {
    const d = new Date(cell.ms);
    return `${MONTHS[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()}`;
  }
  return cellText(cell) ?? '';
}

class SharedStrings {
  private readonly index = new Map<string, number>();
  readonly list: string[] = [];
  uses = 0;
  add(text: string): number {
    this.uses += 1;
    let at = this.index.get(text);
    if (at === undefined) {
      at = this.list.length;
      this.index.set(text, at);
      this.list.push(text);
    }
    return at;
  }
}

function columnWidths(table: SheetTable, count: number): number[] {
  const wrap = new Set(table.wrap);
  const widths: number[] = [];
  for (let c = 0; c < count; c++) {
    if (wrap.has(c)) {
      widths.push(60);
      continue;
    }
    let longest = table.header?.[c]?.length ?? 0;
    for (const row of table.rows) {
      const cell = row[c];
      if (isEmpty(cell)) continue;
      const length = typeof cell === 'string' ? Math.min(cell.length, CELL_LIMIT) : displayed(cell).length;
      if (length > longest) longest = length;
    }
    widths.push(Math.min(50, Math.max(8, longest + 2)));
  }
  return widths;
}

function cellXml(ref: string, cell: SheetCell | undefined, textStyle: number, strings: SharedStrings): string {
  if (isEmpty(cell)) return '';
  if (typeof cell === 'string') {
    // A shared string is text whatever it begins with: "=SUM(A1)" in a note stays the note, never a formula,
    // so it needs none of the apostrophe a CSV field gets.
    const at = strings.add(cellLimited(cell));
    return `<c r="${ref}" t="s"${textStyle ? ` s="${textStyle}"` : ''}><v>${at}</v></c>`;
  }
  if (typeof cell === 'number') return Number.isFinite(cell) ? `<c r="${ref}"><v>${cell}</v></c>` : '';
  const value = cell as Exclude<SheetCell, string | number | null>;
  if (value.kind === 'elapsed') {
    return Number.isFinite(value.seconds) ? `<c r="${ref}" s="${STYLE.elapsed}"><v>${value.seconds / 86400}</v></c>` : '';
  }
  if (!Number.isFinite(value.ms)) return '';
  if (value.kind === 'date') return `<c r="${ref}" s="${STYLE.date}"><v>${Math.floor(serialOf(value.ms))}</v></c>`;
  const step = value.precision === 'second' ? 1000 : 60000;
  const style = value.precision === 'second' ? STYLE.timeSeconds : STYLE.timeMinutes;
  return `<c r="${ref}" s="${style}"><v>${serialOf(Math.floor(value.ms / step) * step)}</v></c>`;
}

const NS_MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main';
const NS_REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const NS_PKG_REL = 'http://schemas.openxmlformats.org/package/2006/relationships';
const XML_HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';

function worksheetXml(table: SheetTable, first: boolean, strings: SharedStrings): { xml: string; filter: string | null } {
  const all = table.header ? [table.header as SheetCell[], ...table.rows] : table.rows;
  const count = all.reduce((most, row) => Math.max(most, row.length), 0);
  const wrap = new Set(table.wrap);
  const parts: string[] = [XML_HEAD, `<worksheet xmlns="${NS_MAIN}" xmlns:r="${NS_REL}">`];
  const selected = first ? ' tabSelected="1"' : '';
  if (table.header) {
    parts.push(
      `<sheetViews><sheetView${selected} workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>` +
        '<selection pane="bottomLeft" activeCell="A2" sqref="A2"/></sheetView></sheetViews>',
    );
  } else {
    parts.push(`<sheetViews><sheetView${selected} workbookViewId="0"/></sheetViews>`);
  }
  parts.push('<sheetFormatPr defaultRowHeight="15"/>');
  if (count > 0) {
    parts.push('<cols>');
    columnWidths(table, count).forEach((width, c) => parts.push(`<col min="${c + 1}" max="${c + 1}" width="${width}" customWidth="1"/>`));
    parts.push('</cols>');
  }
  parts.push('<sheetData>');
  const letters = Array.from({ length: count }, (_, c) => columnName(c));
  all.forEach((row, r) => {
    const header = table.header !== null && r === 0;
    const cells: string[] = [];
    for (let c = 0; c < row.length; c++) {
      const textStyle = header || (table.header === null && c === 0) ? STYLE.bold : wrap.has(c) ? STYLE.wrap : STYLE.plain;
      cells.push(cellXml(`${letters[c]}${r + 1}`, row[c], textStyle, strings));
    }
    parts.push(`<row r="${r + 1}">${cells.join('')}</row>`);
  });
  parts.push('</sheetData>');
  const filter = table.header && count > 0 ? `A1:${letters[count - 1]}${all.length}` : null;
  if (filter) parts.push(`<autoFilter ref="${filter}"/>`);
  parts.push('</worksheet>');
  return { xml: parts.join(''), filter };
}

const STYLES_XML =
  `${XML_HEAD}<styleSheet xmlns="${NS_MAIN}">` +
  '<numFmts count="4"><numFmt numFmtId="164" formatCode="[h]:mm:ss"/><numFmt numFmtId="165" formatCode="h:mm:ss AM/PM"/>' +
  '<numFmt numFmtId="166" formatCode="h:mm AM/PM"/><numFmt numFmtId="167" formatCode="mmm d, yyyy"/></numFmts>' +
  '<fonts count="2"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font><font><b/><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts>' +
  '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>' +
  '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>' +
  '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>' +
  '<cellXfs count="7">' +
  '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>' +
  '<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>' +
  '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyAlignment="1"><alignment vertical="top" wrapText="1"/></xf>' +
  '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>' +
  '<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>' +
  '<xf numFmtId="166" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>' +
  '<xf numFmtId="167" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>' +
  '</cellXfs>' +
  '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>' +
  '</styleSheet>';

/** The current time in W3CDTF, without fractional seconds. */
const w3cdtf = (date: Date) => `${date.toISOString().slice(0, 19)}Z`;

/** The package's parts by path; exposed for reading back in tests. */
export function workbookParts(sheet: Sheet, now: Date = new Date()): Record<string, string> {
  const strings = new SharedStrings();
  const tables = sheet.tables;
  const parts: Record<string, string> = {};
  const sheetsXml: string[] = [];
  const filters: string[] = [];
  tables.forEach((table, i) => {
    const { xml, filter } = worksheetXml(table, i === 0, strings);
    parts[`xl/worksheets/sheet${i + 1}.xml`] = xml;
    const name = xmlText(table.tab);
    sheetsXml.push(`<sheet name="${name}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`);
    if (filter) {
      const absolute = filter.replace(/([A-Z]+)(\d+)/g, '$$$1$$$2');
      filters.push(`<definedName name="_xlnm._FilterDatabase" localSheetId="${i}" hidden="1">&apos;${xmlText(table.tab.replace(/'/g, "''"))}&apos;!${absolute}</definedName>`);
    }
  });
  const n = tables.length;
  parts['[Content_Types].xml'] =
    `${XML_HEAD}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">` +
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
    '<Default Extension="xml" ContentType="application/xml"/>' +
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>' +
    tables.map((_, i) => `<Override PartName="/xl/worksheets/sheet${i + 1}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>`).join('') +
    '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>' +
    '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>' +
    '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>' +
    '<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>' +
    '</Types>';
  parts['_rels/.rels'] =
    `${XML_HEAD}<Relationships xmlns="${NS_PKG_REL}">` +
    `<Relationship Id="rId1" Type="${NS_REL}/officeDocument" Target="xl/workbook.xml"/>` +
    '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>' +
    `<Relationship Id="rId3" Type="${NS_REL}/extended-properties" Target="docProps/app.xml"/>` +
    '</Relationships>';
  parts['docProps/app.xml'] =
    `${XML_HEAD}<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" ` +
    'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"><Application>Corvane</Application></Properties>';
  parts['docProps/core.xml'] =
    `${XML_HEAD}<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" ` +
    'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:dcmitype="http://purl.org/dc/dcmitype/" ' +
    `xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><dcterms:created xsi:type="dcterms:W3CDTF">${w3cdtf(now)}</dcterms:created></cp:coreProperties>`;
  parts['xl/workbook.xml'] =
    `${XML_HEAD}<workbook xmlns="${NS_MAIN}" xmlns:r="${NS_REL}">` +
    `<bookViews><workbookView activeTab="0"/></bookViews><sheets>${sheetsXml.join('')}</sheets>` +
    (filters.length > 0 ? `<definedNames>${filters.join('')}</definedNames>` : '') +
    '</workbook>';
  parts['xl/_rels/workbook.xml.rels'] =
    `${XML_HEAD}<Relationships xmlns="${NS_PKG_REL}">` +
    tables.map((_, i) => `<Relationship Id="rId${i + 1}" Type="${NS_REL}/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`).join('') +
    `<Relationship Id="rId${n + 1}" Type="${NS_REL}/styles" Target="styles.xml"/>` +
    `<Relationship Id="rId${n + 2}" Type="${NS_REL}/sharedStrings" Target="sharedStrings.xml"/>` +
    '</Relationships>';
  parts['xl/styles.xml'] = STYLES_XML;
  parts['xl/sharedStrings.xml'] =
    `${XML_HEAD}<sst xmlns="${NS_MAIN}" count="${strings.uses}" uniqueCount="${strings.list.length}">` +
    strings.list.map((s) => `<si><t xml:space="preserve">${xmlText(s)}</t></si>`).join('') +
    '</sst>';
  return parts;
}

/** The workbook file of a sheet. */
export function writeWorkbook(sheet: Sheet): Blob {
  const parts = workbookParts(sheet);
  const encoder = new TextEncoder();
  const files: Record<string, Uint8Array> = {};
  for (const [path, xml] of Object.entries(parts)) files[path] = encoder.encode(xml);
  const zipped = zipSync(files, { level: 6 });
  return new Blob([zipped as BlobPart], { type: XLSX_MIME });
}

export function sessionWorkbook(record: SessionResults): Blob {
  return writeWorkbook(sessionSheet(record));
}
