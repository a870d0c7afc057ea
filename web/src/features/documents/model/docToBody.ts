// The rich-text editor's document (ProseMirror JSON) as body blocks. The
// conversion is strict: a node or mark it does not know fails loudly rather
// than silently dropping what the practitioner wrote.
import type { BodyBlock, BodyRun, BodyTextRun, CellAlign, GridCell, GridRow, ListBlock, ListNumbering, TableGrid } from '../documentModel';

type Node = Record<string, unknown>;

const isNode = (v: unknown): v is Node => typeof v === 'object' && v !== null && !Array.isArray(v);
const children = (node: Node): Node[] => (Array.isArray(node.content) ? node.content.filter(isNode) : []);
const attrsOf = (node: Node): Node => (isNode(node.attrs) ? node.attrs : {});

const unmappedNode = (type: unknown) => new Error(`docToBody: unmapped editor node "${String(type)}"`);

/** Whether some run in the list carries text that is not only white space. */
export const runsHaveVisibleText = (runs: readonly BodyRun[]): boolean => runs.some((r) => r.kind === 'text' && r.text.trim() !== '');

/** Whether the block holds visible text anywhere inside it. */
export function blockHasVisibleText(block: BodyBlock): boolean {
  switch (block.kind) {
    case 'paragraph':
    case 'heading':
      return runsHaveVisibleText(block.runs);
    case 'list':
      return block.items.some((item) => item.blocks.some(blockHasVisibleText));
    case 'table':
      return block.grid.rows.some((row) => row.cells.some((cell) => cell.blocks.some(blockHasVisibleText)));
  }
}

const SAFE_LINK = /^(https?|mailto|tel):/i;

function textRuns(node: Node): BodyRun[] {
  const text = typeof node.text === 'string' ? node.text : '';
  if (text === '') return [];
  const flags: Omit<BodyTextRun, 'kind' | 'text'> = {};
  for (const mark of Array.isArray(node.marks) ? node.marks.filter(isNode) : []) {
    switch (mark.type) {
      case 'bold':
      case 'italic':
      case 'underline':
      case 'strike':
        flags[mark.type] = true;
        break;
      case 'link': {
        const href = attrsOf(mark).href;
        const target = typeof href === 'string' ? href.trim() : '';
        // Only targets a reader can safely follow leave the document; the text stays either way.
        if (SAFE_LINK.test(target)) flags.href = target;
        break;
      }
      case 'citation':
      case 'trackedInsertMark':
        break;
      default:
        throw new Error(`docToBody: unmapped mark "${String(mark.type)}"`);
    }
  }
  const runs: BodyRun[] = [];
  text.split(/\r\n|\r|\n/).forEach((piece, i) => {
    if (i > 0) runs.push({ kind: 'break' });
    if (piece !== '') runs.push({ kind: 'text', text: piece, ...flags });
  });
  return runs;
}

function inlineRuns(node: Node): BodyRun[] {
  const runs: BodyRun[] = [];
  for (const child of children(node)) {
    if (child.type === 'hardBreak') runs.push({ kind: 'break' });
    else if (child.type === 'text') runs.push(...textRuns(child));
    else throw unmappedNode(child.type);
  }
  return runs;
}

const NUMBERING: Readonly<Record<string, ListNumbering>> = { a: 'lower-alpha', A: 'upper-alpha', i: 'lower-roman', I: 'upper-roman' };

function listBlock(node: Node, ordered: boolean): ListBlock {
  const items = children(node).map((item) => {
    if (item.type !== 'listItem') throw unmappedNode(item.type);
    return { blocks: convertBlocks(children(item)) };
  });
  if (!ordered) return { kind: 'list', ordered: false, items };
  const attrs = attrsOf(node);
  const block: ListBlock = { kind: 'list', ordered: true, items };
  if (typeof attrs.start === 'number' && Number.isFinite(attrs.start) && attrs.start !== 1) block.start = attrs.start;
  const numbering = typeof attrs.type === 'string' ? NUMBERING[attrs.type] : undefined;
  if (numbering) block.numbering = numbering;
  return block;
}

function convertNode(node: Node): BodyBlock {
  switch (node.type) {
    case 'paragraph':
      return { kind: 'paragraph', runs: inlineRuns(node) };
    case 'heading': {
      const runs = inlineRuns(node);
      if (!runsHaveVisibleText(runs)) return { kind: 'paragraph', runs: [] };
      const level = attrsOf(node).level;
      return { kind: 'heading', level: level === 1 || level === 2 ? 2 : 3, runs };
    }
    case 'bulletList':
      return listBlock(node, false);
    case 'orderedList':
      return listBlock(node, true);
    case 'table':
      return { kind: 'table', grid: tableGrid(node) };
    default:
      throw unmappedNode(node.type);
  }
}

const isEmptyParagraph = (block: BodyBlock) => block.kind === 'paragraph' && !runsHaveVisibleText(block.runs);

function convertBlocks(nodes: readonly Node[]): BodyBlock[] {
  const blocks = nodes.map(convertNode);
  blocks.forEach((block, i) => {
    // A line of text directly above a table reads as its caption.
    if (block.kind === 'paragraph' && runsHaveVisibleText(block.runs) && nodes[i + 1]?.type === 'table') block.caption = true;
  });
  let start = 0;
  let end = blocks.length;
  while (start < end && isEmptyParagraph(blocks[start])) start += 1;
  while (end > start && isEmptyParagraph(blocks[end - 1])) end -= 1;
  return blocks.slice(start, end);
}

/** The editor document's content as body blocks. Fails on any node or mark it does not know. */
export function docToBody(editorDocument: unknown): BodyBlock[] {
  if (!isNode(editorDocument)) return [];
  return convertBlocks(children(editorDocument));
}

// Tables

const MIN_SHARE = 0.06;

const positiveInt = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) && v >= 1 ? Math.floor(v) : null);

function cellAlign(attrs: Node): CellAlign | undefined {
  const value = attrs.textAlign ?? attrs.align;
  return value === 'left' || value === 'center' || value === 'right' ? value : undefined;
}

/** Width shares of the columns: at least 6 % each, the rest in proportion to the editor's widths. */
export function columnShares(widths: readonly (number | null)[]): number[] {
  const count = widths.length;
  if (count === 0) return [];
  if (count * MIN_SHARE >= 1) return widths.map(() => 1 / count);
  const known = widths.filter((w): w is number => w !== null);
  const mean = known.length > 0 ? known.reduce((a, b) => a + b, 0) / known.length : 1;
  const raw = widths.map((w) => w ?? mean);
  const pinned = new Array<boolean>(count).fill(false);
  let shares = raw.slice();
  for (;;) {
    const left = 1 - MIN_SHARE * pinned.filter(Boolean).length;
    const free = raw.reduce((sum, w, i) => (pinned[i] ? sum : sum + w), 0);
    shares = raw.map((w, i) => (pinned[i] ? MIN_SHARE : free > 0 ? (left * w) / free : left / pinned.filter((p) => !p).length));
    const below = shares.map((s, i) => !pinned[i] && s < MIN_SHARE);
    if (!below.some(Boolean)) return shares;
    below.forEach((b, i) => {
      if (b) pinned[i] = true;
    });
  }
}

function colwidthAt(attrs: Node, offset: number): number | null {
  const value = attrs.colwidth;
  const list = Array.isArray(value) ? value : [value];
  const found = list[offset];
  return typeof found === 'number' && Number.isFinite(found) && found > 0 ? found : null;
}

function tableGrid(table: Node): TableGrid {
  const rowNodes = children(table).filter((n) => n.type === 'tableRow');
  const occupied: boolean[][] = rowNodes.map(() => []);
  const widths: (number | null)[] = [];
  const rows: GridRow[] = rowNodes.map((rowNode, r) => {
    const cells: GridCell[] = [];
    let column = 0;
    for (const cellNode of children(rowNode)) {
      if (cellNode.type !== 'tableCell' && cellNode.type !== 'tableHeader') throw unmappedNode(cellNode.type);
      while (occupied[r][column]) column += 1;
      const attrs = attrsOf(cellNode);
      const colspan = positiveInt(attrs.colspan) ?? 1;
      const rowspan = Math.min(positiveInt(attrs.rowspan) ?? 1, rowNodes.length - r);
      for (let dr = 0; dr < rowspan; dr++) for (let dc = 0; dc < colspan; dc++) occupied[r + dr][column + dc] = true;
      for (let dc = 0; dc < colspan; dc++) {
        if ((widths[column + dc] ?? null) === null) widths[column + dc] = colwidthAt(attrs, dc);
      }
      const cell: GridCell = { column, colspan, rowspan, header: cellNode.type === 'tableHeader', blocks: convertBlocks(children(cellNode)) };
      const align = cellAlign(attrs);
      if (align) cell.align = align;
      cells.push(cell);
      column += colspan;
    }
    const row: GridRow = { cells };
    if (attrsOf(rowNode).dayStart === true) row.dayStart = true;
    return row;
  });
  const columnCount = occupied.reduce((max, row) => Math.max(max, row.length), 0);
  const known = Array.from({ length: columnCount }, (_, c) => widths[c] ?? null);
  return { columnWidths: columnShares(known), headerRowCount: headerRows(rows), rows };
}

function headerRows(rows: readonly GridRow[]): number {
  let count = 0;
  while (count < rows.length && rows[count].cells.length > 0 && rows[count].cells.every((c) => c.header)) count += 1;
  // A header cell reaching down into the body would split across the repeat; such a row cannot head the table.
  for (let changed = true; changed; ) {
    changed = false;
    for (let r = 0; r < count; r++) {
      if (rows[r].cells.some((c) => c.header && r + c.rowspan > count)) {
        count = r;
        changed = true;
        break;
      }
    }
  }
  return count;
}

// List markers

const ROMAN: readonly [number, string][] = [
  [1000, 'm'], [900, 'cm'], [500, 'd'], [400, 'cd'], [100, 'c'], [90, 'xc'], [50, 'l'], [40, 'xl'], [10, 'x'], [9, 'ix'], [5, 'v'], [4, 'iv'], [1, 'i'],
];

function roman(n: number): string {
  let out = '';
  let rest = n;
  for (const [value, letters] of ROMAN) {
    while (rest >= value) {
      out += letters;
      rest -= value;
    }
  }
  return out;
}

function alpha(n: number): string {
  let out = '';
  for (let rest = n; rest > 0; rest = Math.floor((rest - 1) / 26)) out = String.fromCharCode(97 + ((rest - 1) % 26)) + out;
  return out;
}

/** The marker of the item numbered `n` ("4." / "d." / "IV."); letters and numerals need a positive number, else decimal. */
export function orderedMarker(n: number, numbering?: ListNumbering): string {
  if (Number.isInteger(n) && n > 0) {
    if (numbering === 'lower-alpha') return `${alpha(n)}.`;
    if (numbering === 'upper-alpha') return `${alpha(n).toUpperCase()}.`;
    if (numbering === 'lower-roman') return `${roman(n)}.`;
    if (numbering === 'upper-roman') return `${roman(n).toUpperCase()}.`;
  }
  return `${n}.`;
}

const BULLETS = ['•', '◦', '▪'];

/** The bullet of an unordered list nested `depth` lists deep (0 at the top). */
export const bulletMarker = (depth: number): string => BULLETS[depth % BULLETS.length];

/** The marker of the item at `index` (from 0) of a list nested `depth` deep. */
export function listMarker(list: { ordered: boolean; start?: number; numbering?: ListNumbering }, index: number, depth: number): string {
  return list.ordered ? orderedMarker((list.start ?? 1) + index, list.numbering) : bulletMarker(depth);
}
