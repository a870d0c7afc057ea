// Numbered exhibits as Word content (caption, pictures with their continued
// parts, tables with row styles and row groups, the note), the appendices'
// tables, and the interval-by-interval matrices drawn as tables of bordered
// and shaded cells.
import {
  AlignmentType,
  ImageRun,
  Paragraph,
  ShadingType,
  Table,
  TableCell,
  TableLayoutType,
  TableRow,
  TextRun,
  VerticalAlign,
  WidthType,
} from 'docx';
import type { CellRun, ExhibitText, IntervalMatrix, RasterExhibit, RasterFigure, RasterPart, TableCell as ModelCell, TableExhibit } from '../documentModel';
import { clockColumnsOf, columnMinimums, layoutColumnWidths, narrowColumnsOf, textWidth } from '../model';
import { INK, lineSpacing, NO_BORDER, rule, SIZE, TEXT_WIDTH } from './docxBlocks';

const MATRIX_FONT = 'Hanken Grotesk';
/** Word measures pictures in pixels of 1/96 inch; the model in points. */
const PIXELS_PER_POINT = 96 / 72;

/** Text or italic-marked pieces as runs. */
export function pieceRuns(text: ExhibitText | ModelCell, style: { bold?: boolean; italics?: boolean; size?: number } = {}): TextRun[] {
  if (typeof text === 'string') return text === '' ? [] : [new TextRun({ text, ...style })];
  return (text as (CellRun | { text: string; italic: boolean })[]).map((piece) => new TextRun({ text: piece.text, ...style, italics: piece.italic || style.italics || undefined }));
}

const isBlank = (text: ExhibitText | ModelCell | undefined) => text === undefined || (typeof text === 'string' ? text.trim() === '' : text.every((p) => p.text.trim() === ''));

function caption(exhibit: { label: string; title: ExhibitText }): Paragraph[] {
  const out = [new Paragraph({ children: [new TextRun({ text: exhibit.label, bold: true })], spacing: { before: 240 }, keepNext: true })];
  if (!isBlank(exhibit.title)) out.push(new Paragraph({ children: pieceRuns(exhibit.title, { italics: true }), keepNext: true }));
  return out;
}

function note(exhibit: { noteLabel: string; note: ExhibitText }): Paragraph[] {
  if (isBlank(exhibit.note)) return [];
  const label = exhibit.noteLabel ? [new TextRun({ text: `${exhibit.noteLabel} `, italics: true, size: SIZE.small })] : [];
  return [new Paragraph({ children: [...label, ...pieceRuns(exhibit.note, { size: SIZE.small })], spacing: { before: 60 } })];
}

// A figure's caption is kept with its picture, and the picture with its
// note; Word and LibreOffice can keep them together only when they fit on one
// page, else the caption stays alone at the foot of a page. So a picture
// prints no taller than what its page leaves it beside its caption and note.

/** The height of a Letter page's text in points: 11 inches less two one-inch margins. */
const PAGE_TEXT_HEIGHT = 648;
/** A line of the Normal style (11 points, spaced 1.15) and of a note (9 points), in points, with the face's ascent and descent. */
const NORMAL_LINE = 11 * 1.15 * 1.15;
const NOTE_LINE = 9 * 1.15 * 1.15;
/** The Normal style's space after a paragraph. */
const AFTER = 8;
/** Room left for what the estimates miss. */
const SLACK = 12;

const piecesText = (text: ExhibitText) => (typeof text === 'string' ? text : text.map((p) => p.text).join(''));
const linesOf = (text: string, size: number, face: 'regular' | 'italic' | 'bold') => Math.max(1, Math.ceil(textWidth(text, size, face) / (TEXT_WIDTH / 20)));

/** The height of the caption paragraphs above a figure's first picture. */
function captionHeight(exhibit: RasterFigure): number {
  const label = 12 + NORMAL_LINE + AFTER;
  return isBlank(exhibit.title) ? label : label + linesOf(piecesText(exhibit.title), 11, 'italic') * NORMAL_LINE + AFTER;
}

function noteHeight(exhibit: RasterFigure): number {
  if (isBlank(exhibit.note)) return 0;
  return 3 + linesOf(`${exhibit.noteLabel} ${piecesText(exhibit.note)}`, 9, 'regular') * NOTE_LINE + AFTER;
}

/** The part, made smaller (keeping its shape) when it would not fit on a page between `above` and `below`. */
function fitted(part: RasterPart, above: number, below: number): RasterPart {
  const room = PAGE_TEXT_HEIGHT - above - below - 3 - AFTER - SLACK;
  if (part.height <= room || room <= 0) return part;
  return { ...part, width: (part.width * room) / part.height, height: room };
}

/** A paragraph that holds a picture: single-spaced, so its line is the picture's height and no more. */
function picture(part: RasterPart, keepNext: boolean): Paragraph {
  return new Paragraph({
    spacing: { before: 60, ...lineSpacing(240) },
    keepNext: keepNext || undefined,
    children: [new ImageRun({ type: 'png', data: part.png, transformation: { width: Math.round(part.width * PIXELS_PER_POINT), height: Math.round(part.height * PIXELS_PER_POINT) } })],
  });
}

function figure(exhibit: RasterFigure): Paragraph[] {
  const continued = exhibit.continued ?? [];
  const notes = note(exhibit);
  const below = noteHeight(exhibit);
  const last = continued.length === 0;
  const out = [...caption(exhibit), picture(fitted(exhibit, captionHeight(exhibit), last ? below : 0), last && notes.length > 0)];
  continued.forEach((part, i) => {
    const lastPart = i === continued.length - 1;
    out.push(
      new Paragraph({ children: [new TextRun({ text: `${exhibit.label} (continued)`, bold: true })], spacing: { before: 240 }, keepNext: true }),
      picture(fitted(part, 12 + NORMAL_LINE + AFTER, lastPart ? below : 0), lastPart && notes.length > 0),
    );
  });
  return [...out, ...notes];
}

// Tables

export interface TableShape {
  columns: ModelCell[];
  rows: ModelCell[][];
  numericColumns: number[];
  rowStyles?: TableExhibit['rowStyles'];
  rowGroups?: number[];
}

/**
 * The cells' margins, as the PDF pads its cells: none on the left, 6 points
 * on the right. Word's default of 0.08 inch on either side would take twice
 * as much of every column, which a table of a dozen columns cannot spare
 * without breaking its words.
 */
const EXHIBIT_CELL_MARGINS = { top: 0, bottom: 0, left: 0, right: 120 };
const TWIPS_PER_POINT = 20;
/** How the Word document prints a table's text, in points; a point more than the words for the rounding of the layout. */
const TABLE_TEXT = { headerSize: SIZE.cell / 2, unitSize: 8.5, bodySize: SIZE.cell / 2, padding: EXHIBIT_CELL_MARGINS.right / TWIPS_PER_POINT + 1, levelIndent: 12 };

/** Column widths in twips of a table laid out as an exhibit, none narrower than its widest word. */
export function exhibitColumnWidths(shape: Pick<TableShape, 'columns' | 'numericColumns'> & Partial<TableShape>): number[] {
  const minimums = columnMinimums({ columns: shape.columns, rows: shape.rows ?? [], rowStyles: shape.rowStyles, rowGroups: shape.rowGroups }, TABLE_TEXT);
  const widths = layoutColumnWidths(
    shape.columns.length,
    shape.numericColumns,
    { containerWidth: TEXT_WIDTH, numericWidth: 1700, labelWidthTarget: 2160, narrowWidth: 1100, minimums: minimums.map((m) => Math.ceil(m * TWIPS_PER_POINT)) },
    narrowColumnsOf(shape.columns),
    clockColumnsOf(shape.columns),
  );
  return widths.map((w) => Math.max(1, Math.floor(w)));
}

const cellParagraph = (children: TextRun[], options: { center?: boolean; before?: number; indent?: number } = {}) =>
  new Paragraph({
    children,
    spacing: { ...lineSpacing(240), after: 0, ...(options.before ? { before: options.before } : {}) },
    alignment: options.center ? AlignmentType.CENTER : undefined,
    ...(options.indent ? { indent: { left: options.indent } } : {}),
  });

/** A table laid out as an exhibit: repeated header row, row styles, row groups, top and bottom rules. */
export function exhibitTable(shape: TableShape): Table {
  const widths = exhibitColumnWidths(shape);
  const numeric = new Set(shape.numericColumns);
  const count = shape.columns.length;
  const groups = shape.rowGroups && shape.rowGroups.length > 0 && count > 1 ? shape.rowGroups : null;
  // The first row of each group, and how many rows the group spans.
  const groupAt = new Map<number, { size: number; first: boolean }>();
  const grouped = new Set<number>();
  if (groups) {
    let start = 0;
    groups.forEach((size, g) => {
      const end = Math.min(shape.rows.length, start + Math.max(0, size));
      if (end > start) groupAt.set(start, { size: end - start, first: g === 0 });
      for (let r = start; r < end; r++) grouped.add(r);
      start = end;
    });
  }
  const header = new TableRow({
    tableHeader: true,
    cantSplit: true,
    children: shape.columns.map((column, c) => {
      const [name, ...unit] = typeof column === 'string' ? column.split('\n') : [column];
      const runs = [...pieceRuns(name, { bold: true, size: SIZE.cell })];
      if (unit.length > 0) runs.push(new TextRun({ text: unit.join(' '), size: 17, break: 1 }));
      return new TableCell({ children: [cellParagraph(runs, { center: numeric.has(c) })], width: { size: widths[c], type: WidthType.DXA }, borders: { bottom: rule(4, 'D8D4CD') } });
    }),
  });
  const rows = shape.rows.map((cells, r) => {
    const style = shape.rowStyles?.[r];
    const group = groupAt.get(r);
    const inGroup = grouped.has(r);
    const before = group ? (group.first ? 80 : 160) : 0;
    const children: TableCell[] = [];
    if (group) {
      children.push(
        new TableCell({
          children: [cellParagraph(pieceRuns(cells[0] ?? '', { bold: true, size: SIZE.cell }), { before })],
          width: { size: widths[0], type: WidthType.DXA },
          rowSpan: group.size > 1 ? group.size : undefined,
          verticalAlign: VerticalAlign.TOP,
        }),
      );
    }
    const first = inGroup ? 1 : 0;
    if (style?.section) {
      const span = count - first;
      children.push(
        new TableCell({
          children: [cellParagraph(pieceRuns(cells[first] ?? '', { bold: style.bold !== false, italics: style.italic || undefined, size: SIZE.cell }), { before: Math.max(80, before) })],
          width: { size: widths.slice(first).reduce((a, b) => a + b, 0), type: WidthType.DXA },
          columnSpan: span > 1 ? span : undefined,
        }),
      );
    } else {
      for (let c = first; c < count; c++) {
        const indent = c === first && style?.level ? 240 * style.level : undefined;
        children.push(
          new TableCell({
            children: [cellParagraph(pieceRuns(cells[c] ?? '', { bold: style?.bold || undefined, italics: style?.italic || undefined, size: SIZE.cell }), { center: numeric.has(c), before, indent })],
            width: { size: widths[c], type: WidthType.DXA },
          }),
        );
      }
    }
    return new TableRow({ children, cantSplit: true });
  });
  return new Table({
    rows: [header, ...rows],
    width: { size: widths.reduce((a, b) => a + b, 0), type: WidthType.DXA },
    columnWidths: widths,
    layout: TableLayoutType.FIXED,
    margins: EXHIBIT_CELL_MARGINS,
    borders: { top: rule(12), bottom: rule(12), left: NO_BORDER, right: NO_BORDER, insideHorizontal: NO_BORDER, insideVertical: NO_BORDER },
  });
}

/** One exhibit, figure or table, with its caption and note. */
export function exhibitBlocks(exhibit: RasterExhibit): (Paragraph | Table)[] {
  if (exhibit.kind === 'figure') return figure(exhibit);
  return [...caption(exhibit), exhibitTable(exhibit), ...note(exhibit)];
}

// Interval matrices

const LABEL_COLUMN = 1800;
const SWATCH = 170;

const matrixRun = (text: string, size: number, bold = false) => new TextRun({ text, font: MATRIX_FONT, size, bold: bold || undefined });

function square(cell: boolean | null, width: number, emptyOutline?: string): TableCell {
  const outline = cell === true ? INK : cell === false ? 'B8B4AD' : emptyOutline;
  const side = outline ? rule(3, outline) : NO_BORDER;
  return new TableCell({
    children: [new Paragraph({ spacing: { ...lineSpacing(240), after: 0 } })],
    width: { size: width, type: WidthType.DXA },
    borders: { top: side, bottom: side, left: side, right: side },
    ...(cell === true ? { shading: { type: ShadingType.SOLID, color: INK, fill: INK } } : {}),
  });
}

const bareTable = (rows: TableRow[], columnWidths: number[]) =>
  new Table({
    rows,
    columnWidths,
    width: { size: columnWidths.reduce((a, b) => a + b, 0), type: WidthType.DXA },
    layout: TableLayoutType.FIXED,
    borders: { top: NO_BORDER, bottom: NO_BORDER, left: NO_BORDER, right: NO_BORDER, insideHorizontal: NO_BORDER, insideVertical: NO_BORDER },
  });

/** The interval-by-interval record: per band its caption and a table of squares, then the legend. */
export function intervalMatrix(matrix: IntervalMatrix): (Paragraph | Table)[] {
  const interval = Math.min(260, Math.floor(7560 / Math.max(1, matrix.bandSize)));
  const out: (Paragraph | Table)[] = [];
  for (const band of matrix.bands) {
    const length = Math.max(0, band.end - band.start);
    const widths = [LABEL_COLUMN, ...Array.from({ length }, () => interval)];
    out.push(new Paragraph({ children: [matrixRun(band.caption, 16, true)], spacing: { before: 80, after: 30 }, keepNext: true }));
    const rows: TableRow[] = [];
    let group: string | undefined;
    for (const row of matrix.rows) {
      if (row.group !== undefined && row.group !== group) {
        rows.push(
          new TableRow({
            cantSplit: true,
            children: [
              new TableCell({
                children: [new Paragraph({ children: [matrixRun(row.group, 17, true)], spacing: { before: 60, after: 20 } })],
                columnSpan: widths.length > 1 ? widths.length : undefined,
                width: { size: widths.reduce((a, b) => a + b, 0), type: WidthType.DXA },
              }),
            ],
          }),
        );
      }
      group = row.group;
      const label = new TableCell({
        children: [new Paragraph({ children: [matrixRun(row.label, 17)], alignment: AlignmentType.RIGHT, spacing: { ...lineSpacing(240), after: 0 } })],
        width: { size: LABEL_COLUMN, type: WidthType.DXA },
        verticalAlign: VerticalAlign.CENTER,
      });
      const cells = Array.from({ length }, (_, i) => square(row.cells[band.start + i] ?? null, interval));
      rows.push(new TableRow({ cantSplit: true, children: [label, ...cells] }));
    }
    if (rows.length > 0) out.push(bareTable(rows, widths));
  }
  if (matrix.legend.length > 0) {
    const widths = matrix.legend.flatMap((entry) => [SWATCH, 80 * entry.label.length + 300]);
    const cells = matrix.legend.flatMap((entry, i) => [
      square(entry.cell, SWATCH, 'F0EEEA'),
      new TableCell({ children: [new Paragraph({ children: [matrixRun(entry.label, 15)], spacing: { ...lineSpacing(240), after: 0 } })], width: { size: widths[2 * i + 1], type: WidthType.DXA } }),
    ]);
    out.push(bareTable([new TableRow({ cantSplit: true, children: cells })], widths));
  }
  return out;
}
