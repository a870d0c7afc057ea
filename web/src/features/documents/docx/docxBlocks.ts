// Body blocks as Word content: paragraphs and runs, headings, lists (each
// list with its own numbering definition), and grid tables with their rules,
// spans and repeated header rows. Units are Word's: twips for lengths,
// half-points for type sizes, eighths of a point for borders.
import {
  AlignmentType,
  BorderStyle,
  ExternalHyperlink,
  HeadingLevel,
  LevelFormat,
  LineRuleType,
  Paragraph,
  Table,
  TableCell,
  TableLayoutType,
  TableRow,
  TextRun,
  WidthType,
  type ILevelsOptions,
  type IParagraphOptions,
} from 'docx';
import type { BodyBlock, BodyRun, CellAlign, GridCell, ListBlock, ListNumbering, TableBlock } from '../documentModel';
import { bulletMarker } from '../model';

/** The text width of a Letter page with one-inch margins. */
export const TEXT_WIDTH = 9360;
/** How far each list level indents its text. */
export const LIST_INDENT = 360;
/** Lists nest at most this deep; deeper lists stay at this level. */
const MAX_DEPTH = 8;

export const SIZE = { body: 22, cell: 20, small: 18 } as const;
export const INK = '000000';

export const NO_BORDER = { style: BorderStyle.NONE, size: 0, color: 'auto' } as const;
export const rule = (size: number, color: string = INK) => ({ style: BorderStyle.SINGLE, size, color });

/**
 * Line spacing in 240ths of a line, named as such: a reader that meets a
 * spacing without its rule (LibreOffice) takes it as an exact height and cuts
 * a picture on that line to a strip of one text line.
 */
export const lineSpacing = (line: number) => ({ line, lineRule: LineRuleType.AUTO });

type Block = Paragraph | Table;

/** One list's numbering definition, referenced as "cv-body-list-{n}". */
export interface ListDefinition {
  reference: string;
  levels: ILevelsOptions[];
}

/** What the blocks of one document share: its list definitions, counted through the whole document. */
export interface DocxContext {
  lists: ListDefinition[];
}

/** Where blocks stand: the list depth (-1 outside lists), the width they may take, a table cell's text rules. */
export interface BlockPlace {
  depth: number;
  width: number;
  /** Added to a heading's level: 0 in a plain body, 1 or 2 inside an evaluation section. */
  headingDrop: number;
  cell?: { header: boolean; align?: CellAlign };
  /** Left indentation of paragraphs and tables, in twips. */
  indent: number;
}

export const topPlace = (headingDrop = 0): BlockPlace => ({ depth: -1, width: TEXT_WIDTH, headingDrop, indent: 0 });

const FORMATS: Record<ListNumbering | 'decimal', (typeof LevelFormat)[keyof typeof LevelFormat]> = {
  decimal: LevelFormat.DECIMAL,
  'lower-alpha': LevelFormat.LOWER_LETTER,
  'upper-alpha': LevelFormat.UPPER_LETTER,
  'lower-roman': LevelFormat.LOWER_ROMAN,
  'upper-roman': LevelFormat.UPPER_ROMAN,
};

const ALIGN = { left: AlignmentType.LEFT, center: AlignmentType.CENTER, right: AlignmentType.RIGHT } as const;

/** A list's numbering definition: nine levels, each indented one step further, the list's start on its own level. */
function listDefinition(list: ListBlock, reference: string, depth: number): ListDefinition {
  const levels: ILevelsOptions[] = Array.from({ length: 9 }, (_, k) => ({
    level: k,
    format: list.ordered ? FORMATS[list.numbering ?? 'decimal'] : LevelFormat.BULLET,
    text: list.ordered ? `%${k + 1}.` : bulletMarker(k),
    alignment: AlignmentType.LEFT,
    ...(list.ordered && k === depth && list.start !== undefined ? { start: list.start } : {}),
    style: { paragraph: { indent: { left: LIST_INDENT * (k + 1), hanging: LIST_INDENT } } },
  }));
  return { reference, levels };
}

// Runs

export interface RunStyle {
  bold?: boolean;
  italics?: boolean;
  size?: number;
  font?: string;
}

/** Model runs as Word runs; a link is an external hyperlink around its underlined run. */
export function bodyRuns(runs: readonly BodyRun[], style: RunStyle = {}): (TextRun | ExternalHyperlink)[] {
  return runs.map((run) => {
    if (run.kind === 'break') return new TextRun({ break: 1, ...style });
    const text = new TextRun({
      text: run.text,
      ...style,
      bold: run.bold || style.bold || undefined,
      italics: run.italic || style.italics || undefined,
      underline: run.underline || run.href ? {} : undefined,
      strike: run.strike || undefined,
    });
    return run.href ? new ExternalHyperlink({ link: run.href, children: [text] }) : text;
  });
}

// Blocks

function paragraph(block: Extract<BodyBlock, { kind: 'paragraph' }>, place: BlockPlace, extra: Partial<IParagraphOptions> = {}): Paragraph {
  const indent = place.indent > 0 ? { indent: { left: place.indent } } : {};
  if (block.caption) {
    return new Paragraph({ children: bodyRuns(block.runs, { bold: true, size: SIZE.body }), keepNext: true, spacing: { ...lineSpacing(240), before: 200, after: 60 }, ...indent, ...extra });
  }
  if (place.cell) {
    return new Paragraph({
      children: bodyRuns(block.runs, { size: SIZE.cell, bold: place.cell.header || undefined }),
      spacing: { ...lineSpacing(240), after: 0 },
      alignment: place.cell.align ? ALIGN[place.cell.align] : undefined,
      ...indent,
      ...extra,
    });
  }
  return new Paragraph({ children: bodyRuns(block.runs), ...indent, ...extra });
}

const HEADINGS = [HeadingLevel.HEADING_1, HeadingLevel.HEADING_2, HeadingLevel.HEADING_3, HeadingLevel.HEADING_4, HeadingLevel.HEADING_5, HeadingLevel.HEADING_6];

/** The Word heading of a level: the block's level plus the place's drop. */
export const headingOf = (level: number) => HEADINGS[Math.min(HEADINGS.length, Math.max(1, level)) - 1];

function list(block: ListBlock, place: BlockPlace, context: DocxContext): Block[] {
  const depth = Math.min(place.depth + 1, MAX_DEPTH);
  const reference = `cv-body-list-${context.lists.length + 1}`;
  context.lists.push(listDefinition(block, reference, depth));
  const inner: BlockPlace = { ...place, depth, indent: LIST_INDENT * (depth + 1), width: Math.max(1, TEXT_WIDTH - LIST_INDENT * (depth + 1)) };
  const out: Block[] = [];
  for (const item of block.items) {
    const [first, ...rest] = item.blocks;
    const others = first?.kind === 'paragraph' ? rest : item.blocks;
    if (first?.kind === 'paragraph') out.push(paragraph(first, { ...inner, indent: 0 }, { numbering: { reference, level: depth } }));
    out.push(...bodyBlocks(others, inner, context));
  }
  return out;
}

/** The blocks as Word paragraphs and tables. */
export function bodyBlocks(blocks: readonly BodyBlock[], place: BlockPlace, context: DocxContext): Block[] {
  const out: Block[] = [];
  for (const block of blocks) {
    switch (block.kind) {
      case 'paragraph':
        out.push(paragraph(block, place));
        break;
      case 'heading':
        out.push(new Paragraph({ heading: headingOf(block.level + place.headingDrop), keepNext: true, children: bodyRuns(block.runs), ...(place.indent > 0 ? { indent: { left: place.indent } } : {}) }));
        break;
      case 'list':
        out.push(...list(block, place, context));
        break;
      case 'table':
        // Two tables in a row would run together into one.
        if (out.length > 0 && out[out.length - 1] instanceof Table) out.push(new Paragraph({}));
        out.push(gridTable(block, place, context));
        break;
    }
  }
  return out;
}

// Grid tables

const CELL_MARGINS = { top: 60, bottom: 60, left: 100, right: 100 };

function gridTable(block: TableBlock, place: BlockPlace, context: DocxContext): Table {
  const { grid } = block;
  const width = place.cell ? place.width : Math.max(1, place.width);
  const widths = grid.columnWidths.map((fraction) => Math.max(1, Math.floor(fraction * width)));
  const rows = grid.rows;
  const last = rows.length - 1;
  const startsDay = (r: number) => r > grid.headerRowCount && r <= last && rows[r].dayStart === true;
  const tableRows = rows.map((row, r) => {
    const header = r < grid.headerRowCount;
    const cells = row.cells.map((cell: GridCell) => {
      const span = Math.max(1, cell.colspan);
      const cellWidth = widths.slice(cell.column, cell.column + span).reduce((a, b) => a + b, 0) || 1;
      const lastRow = Math.min(last, r + Math.max(1, cell.rowspan) - 1);
      const borders: Record<string, unknown> = {};
      if (grid.headerRowCount > 0 && r === grid.headerRowCount - 1) borders.bottom = rule(4, 'D8D4CD');
      else if (!header && cell.column > 0 && lastRow < last && !startsDay(lastRow + 1)) borders.bottom = rule(2, 'ECEAE6');
      if (startsDay(r) && r > grid.headerRowCount) borders.top = rule(4, 'B9B4AC');
      const inner: BlockPlace = { depth: -1, width: Math.max(1, cellWidth - CELL_MARGINS.left - CELL_MARGINS.right), headingDrop: place.headingDrop, indent: 0, cell: { header: cell.header, align: cell.align } };
      return new TableCell({
        children: cellContent(bodyBlocks(cell.blocks, inner, context)),
        width: { size: cellWidth, type: WidthType.DXA },
        columnSpan: span > 1 ? span : undefined,
        rowSpan: cell.rowspan > 1 ? Math.min(cell.rowspan, rows.length - r) : undefined,
        borders,
      });
    });
    return new TableRow({ children: cells, tableHeader: header || undefined, cantSplit: true });
  });
  return new Table({
    rows: tableRows,
    width: { size: widths.reduce((a, b) => a + b, 0), type: WidthType.DXA },
    columnWidths: widths,
    layout: TableLayoutType.FIXED,
    margins: CELL_MARGINS,
    ...(place.indent > 0 ? { indent: { size: place.indent, type: WidthType.DXA } } : {}),
    borders: { top: rule(12), bottom: rule(12), left: NO_BORDER, right: NO_BORDER, insideHorizontal: NO_BORDER, insideVertical: NO_BORDER },
  });
}

/** A cell's content as Word needs it: never empty, and ending with a paragraph. */
export function cellContent(blocks: Block[]): Block[] {
  if (blocks.length === 0 || blocks[blocks.length - 1] instanceof Table) return [...blocks, new Paragraph({})];
  return blocks;
}
