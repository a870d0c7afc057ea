// The body of a document as PDF boxes: paragraphs with their runs, headings,
// lists with a marker column, and tables drawn from the editor's grid with
// their rules, repeated header and rows kept together. Plain functions that
// return elements, so the whole tree exists once the document is made.
import { Link, Text, View } from '@react-pdf/renderer';
import type { ReactElement, ReactNode } from 'react';
import type { BodyBlock, BodyRun, BodyTextRun, ListBlock, ParagraphBlock, TableGrid } from '../documentModel';
import { listMarker } from '../model';
import { cutGrid, headerRepeats, markerColumnWidth, placeCells, rowSpanGroups, type GridBox, type PlacedCell } from './pdfLayout';
import type { Style } from '@react-pdf/types';
import { blockStyles, COLORS, EMPTY_CELL_PARAGRAPH_HEIGHT, EMPTY_PARAGRAPH_HEIGHT, HEADING_KEEP, LIST, TABLE } from './pdfStyles';

/** Where a block stands: how wide it may be, and what kind of text surrounds it. */
export interface BlockPlace {
  width: number;
  /** Inside a list or a table cell: paragraphs sit closer. */
  compact: boolean;
  /** Inside a table cell: an empty paragraph is a little lower, header text is bold. */
  cell?: { header: boolean; align?: 'left' | 'center' | 'right' };
  /** Write-up text inside an evaluation section: its headings step down. */
  evalBody?: boolean;
  /** How many lists this block sits in: bullets change shape by it. */
  listDepth: number;
}

export const topLevel = (width: number, evalBody = false): BlockPlace => ({ width, compact: false, evalBody, listDepth: 0 });

// Runs

function runStyle(run: BodyTextRun): Style {
  const style: Style = {};
  if (run.bold) style.fontWeight = 700;
  if (run.italic) style.fontStyle = 'italic';
  const underline = run.underline === true || run.href !== undefined;
  if (underline && run.strike) style.textDecoration = 'underline line-through';
  else if (underline) style.textDecoration = 'underline';
  else if (run.strike) style.textDecoration = 'line-through';
  return style;
}

/** Runs as nested text; links stay live and print in black. */
function runElements(runs: readonly BodyTextRun[]): ReactNode[] {
  return runs.map((run, i) => {
    const style = runStyle(run);
    if (run.href) {
      return (
        <Link key={i} src={run.href} style={{ ...style, color: COLORS.ink }}>
          {run.text}
        </Link>
      );
    }
    return Object.keys(style).length === 0 ? (
      run.text
    ) : (
      <Text key={i} style={style}>
        {run.text}
      </Text>
    );
  });
}

const MARGINS = ['marginTop', 'marginBottom'] as const;

/**
 * Runs as a block of text. A line break starts a new line of its own rather
 * than being typed as a character: the text face has no glyph for it, and
 * the renderer would name a substitute face in the file for it.
 */
export function textBlock(runs: readonly BodyRun[], style: Style, key: string, keep?: number): ReactElement {
  const lines: BodyTextRun[][] = [[]];
  for (const run of runs) {
    if (run.kind === 'break') lines.push([]);
    else lines[lines.length - 1].push(run);
  }
  if (lines.length === 1) {
    return (
      <Text key={key} style={style} minPresenceAhead={keep}>
        {runElements(lines[0])}
      </Text>
    );
  }
  const box: Style = {};
  const text: Style = { ...style };
  for (const margin of MARGINS) {
    if (margin in text) {
      box[margin] = text[margin] as number;
      delete text[margin];
    }
  }
  return (
    <View key={key} style={box} minPresenceAhead={keep}>
      {lines.map((line, i) => (
        <Text key={i} style={text}>
          {line.some((r) => r.text !== '') ? runElements(line) : '\u00a0'}
        </Text>
      ))}
    </View>
  );
}

const isEmptyParagraph = (block: ParagraphBlock) => block.runs.every((r) => r.kind === 'text' && r.text === '');

function paragraph(block: ParagraphBlock, place: BlockPlace, key: string): ReactElement {
  if (block.runs.length === 0 || isEmptyParagraph(block)) {
    return <View key={key} style={{ height: place.cell ? EMPTY_CELL_PARAGRAPH_HEIGHT : EMPTY_PARAGRAPH_HEIGHT }} />;
  }
  let style: Style = place.compact ? { ...blockStyles.compactParagraph } : { ...blockStyles.paragraph };
  if (block.caption) style = { ...blockStyles.caption };
  if (place.cell) {
    style = { ...style, textAlign: place.cell.align ?? 'left' };
    if (place.cell.header) style.fontWeight = 700;
  }
  // A caption stays with the first rows of its table.
  return textBlock(block.runs, style, key, block.caption ? LIST.captionKeep : undefined);
}

function heading(block: Extract<BodyBlock, { kind: 'heading' }>, place: BlockPlace, key: string): ReactElement {
  const style = place.evalBody
    ? block.level === 2
      ? blockStyles.evalBodyHeading2
      : blockStyles.evalBodyHeading3
    : block.level === 2
      ? blockStyles.heading2
      : blockStyles.heading3;
  return textBlock(block.runs, style, key, HEADING_KEEP);
}

// Lists

function list(block: ListBlock, place: BlockPlace, key: string): ReactElement {
  const markers = block.items.map((_, i) => listMarker(block, i, place.listDepth));
  const markerWidth = markerColumnWidth(markers);
  const inner: BlockPlace = {
    ...place,
    width: place.width - markerWidth,
    compact: true,
    cell: undefined,
    listDepth: place.listDepth + 1,
  };
  const outermost = place.listDepth === 0;
  return (
    <View key={key} style={outermost ? { marginBottom: LIST.after } : {}}>
      {block.items.map((item, i) => {
        const [first, ...rest] = item.blocks;
        const captionRow = first?.kind === 'paragraph' && first.caption === true;
        return (
          <View key={`item-${i}`}>
            <View wrap={false} minPresenceAhead={captionRow ? LIST.captionKeep : undefined} style={{ flexDirection: 'row' }}>
              <Text style={{ width: markerWidth }}>{markers[i]}</Text>
              <View style={{ width: inner.width }}>{first ? bodyBlock(first, inner, 'first') : null}</View>
            </View>
            {rest.length > 0 && <View style={{ marginLeft: markerWidth, width: inner.width }}>{bodyBlocks(rest, inner)}</View>}
          </View>
        );
      })}
    </View>
  );
}

// Tables

interface GridContext {
  grid: TableGrid;
  width: number;
  place: BlockPlace;
  /** The first body row (after the header rows). */
  bodyStart: number;
  lastRow: number;
}

function cellWidth(ctx: GridContext, col: number, colEnd: number): number {
  let fraction = 0;
  for (let c = col; c < colEnd; c++) fraction += ctx.grid.columnWidths[c] ?? 0;
  return fraction * ctx.width;
}

/** The faint rule under a body cell: one-row cells beyond the first column, not on the last row nor above a new day. */
function takesHairline(ctx: GridContext, p: PlacedCell): boolean {
  if (p.row < ctx.bodyStart || p.col === 0 || p.rowEnd - p.row !== 1) return false;
  if (p.row >= ctx.lastRow) return false;
  return ctx.grid.rows[p.row + 1]?.dayStart !== true;
}

function gridCell(ctx: GridContext, p: PlacedCell, key: string): ReactElement {
  const width = cellWidth(ctx, p.col, p.colEnd);
  const inner: BlockPlace = {
    width: Math.max(1, width - TABLE.cellPaddingRight),
    compact: true,
    cell: { header: p.cell.header, align: p.cell.align },
    evalBody: ctx.place.evalBody,
    listDepth: 0,
  };
  const style: Style = {
    width,
    paddingTop: TABLE.cellPaddingTop,
    paddingBottom: TABLE.cellPaddingBottom,
    paddingRight: TABLE.cellPaddingRight,
    fontSize: TABLE.fontSize,
    lineHeight: TABLE.lineHeight,
  };
  if (takesHairline(ctx, p)) Object.assign(style, { borderBottomWidth: TABLE.hairline, borderBottomColor: COLORS.bodyHairline });
  return (
    <View key={key} style={style}>
      {bodyBlocks(p.cell.blocks, inner)}
    </View>
  );
}

/** A row that opens a new day (not the first body row) has a rule above it. */
function dayRule(ctx: GridContext, row: number): Style {
  if (row <= ctx.bodyStart || ctx.grid.rows[row]?.dayStart !== true) return {};
  return { borderTopWidth: TABLE.dayRule, borderTopColor: COLORS.dayRule, paddingTop: TABLE.dayPadding };
}

function gridBox(ctx: GridContext, box: GridBox, key: string): ReactElement {
  switch (box.kind) {
    case 'cell':
      return gridCell(ctx, box.placed, key);
    case 'empty':
      return <View key={key} style={{ width: cellWidth(ctx, box.col, box.colEnd) }} />;
    case 'columns':
      return (
        <View key={key} style={{ flexDirection: 'row' }}>
          {box.parts.map((part, i) => gridBox(ctx, part.box, `c${i}`))}
        </View>
      );
    case 'rows':
      return (
        <View key={key}>
          {box.parts.map((part, i) => (
            // The first part's rule, if any, is drawn by the box that holds it.
            <View key={`r${i}`} style={i === 0 ? {} : dayRule(ctx, part.row)}>
              {gridBox(ctx, part.box, 'box')}
            </View>
          ))}
        </View>
      );
  }
}

function table(grid: TableGrid, place: BlockPlace, key: string): ReactElement {
  const width = place.width;
  const columns = grid.columnWidths.length;
  const cells = placeCells(grid);
  const repeat = headerRepeats(grid, width);
  const ctx: GridContext = { grid, width, place, bodyStart: grid.headerRowCount, lastRow: grid.rows.length - 1 };
  const region = (row: number, rowEnd: number, k: string) => (
    <View key={k} wrap={false} style={dayRule(ctx, row)}>
      {gridBox(ctx, cutGrid(cells, row, rowEnd, 0, columns), 'box')}
    </View>
  );
  const headerUnderline = { borderBottomWidth: TABLE.headerRule, borderBottomColor: COLORS.headerRule };
  const parts: ReactElement[] = [];
  let start = 0;
  if (repeat) {
    // The header prints again at the top of every page the table reaches.
    parts.push(
      <View key="header" fixed style={{ borderTopWidth: TABLE.outerRule, borderTopColor: COLORS.ink, ...headerUnderline }}>
        {region(0, grid.headerRowCount, 'rows')}
      </View>,
    );
    start = grid.headerRowCount;
  } else {
    parts.push(<View key="top" style={{ borderTopWidth: TABLE.outerRule, borderTopColor: COLORS.ink }} />);
  }
  for (const [first, end] of rowSpanGroups(grid, start)) {
    const underHeader = !repeat && grid.headerRowCount > 0 && end === grid.headerRowCount;
    const group = region(first, end, `g${first}`);
    parts.push(
      underHeader ? (
        <View key={`h${first}`} style={headerUnderline}>
          {group}
        </View>
      ) : (
        group
      ),
    );
  }
  parts.push(<View key="bottom" style={{ borderTopWidth: TABLE.outerRule, borderTopColor: COLORS.ink }} />);
  return (
    <View key={key} style={{ width, marginBottom: TABLE.after }}>
      {parts}
    </View>
  );
}

// Blocks

export function bodyBlock(block: BodyBlock, place: BlockPlace, key: string): ReactElement {
  switch (block.kind) {
    case 'paragraph':
      return paragraph(block, place, key);
    case 'heading':
      return heading(block, place, key);
    case 'list':
      return list(block, place, key);
    case 'table':
      return table(block.grid, place, key);
  }
}

export function bodyBlocks(blocks: readonly BodyBlock[], place: BlockPlace): ReactElement[] {
  return blocks.map((block, i) => bodyBlock(block, place, `b${i}`));
}
