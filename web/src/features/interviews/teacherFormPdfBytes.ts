// The teacher form laid out, and either written as PDF bytes or drawn as a
// list of the shapes and text runs its pages are made of, on whichever thread
// asks: the preview's and the saved file's threads, or the page's own.
import layoutDocument from '@react-pdf/layout';
import { Font, pdf } from '@react-pdf/renderer';
import { recordDrawList, type DrawListPage as DrawnPage } from '../exports';
import { logRowCellsKey, TeacherFormPdfDocument } from './TeacherFormPdfDocument';
import {
  EXAMPLE_BLOCK_PROP,
  HIGHLIGHTED_COLUMN,
  LOG_ROW_PROP,
  PAGE_SIZE,
  PREVIEW_HIGHLIGHT_FILL,
  ROW_CELL_PROP,
  ROW_REST_PROP,
  type ColumnKey,
  type TeacherFormDocumentInput,
} from './teacherFormDocument';

/** The page count a written PDF declares in its page tree; null when it cannot be read. */
export function declaredPageCount(bytes: Uint8Array): number | null {
  // The page tree's dictionary is written uncompressed, ahead of the trailer.
  const text = new TextDecoder('latin1').decode(bytes);
  const found = /\/Type \/Pages\s+\/Count (\d+)/.exec(text);
  return found ? Number(found[1]) : null;
}

const bytesOf = async (input: TeacherFormDocumentInput) => new Uint8Array(await (await pdf(TeacherFormPdfDocument({ data: input })).toBlob()).arrayBuffer());

/** Without what only a part's further pages carry: the same input laid out in full. */
const inFull = (input: TeacherFormDocumentInput): TeacherFormDocumentInput => ({ ...input, preview: { ...input.preview, firstPageOnly: false } });

/**
 * The form's PDF. A part shown by its first page alone is laid out without
 * what only its further pages carry; when it does run over, it is laid out
 * again in full, so that its page count is the one the full layout gives.
 */
export async function teacherFormPdfBytes(input: TeacherFormDocumentInput): Promise<Uint8Array> {
  const bytes = await bytesOf(input);
  if (!input.preview?.firstPageOnly || declaredPageCount(bytes) === 1) return bytes;
  return bytesOf(inFull(input));
}

/** The laid-out pages of the form, as the PDF writer is handed them. */
export interface LaidOutForm {
  children?: LaidOutNode[];
}
interface LaidOutNode {
  box?: { top: number; left: number; width: number; height: number };
  props?: Record<string, unknown>;
  style?: Record<string, unknown>;
  children?: LaidOutNode[];
}
type Layout = (document: unknown, fonts: unknown) => Promise<LaidOutForm>;

/** Lays the form out exactly as writing its PDF does (the same document, the same fonts), without writing it. */
export async function teacherFormLayout(input: TeacherFormDocumentInput): Promise<LaidOutForm> {
  const { container } = pdf(TeacherFormPdfDocument({ data: input })) as unknown as { container: { document: unknown } };
  return (layoutDocument as unknown as Layout)(container.document, Font);
}

export interface TeacherFormDrawing {
  /** The part's page count, as its PDF would declare it. */
  pageCount: number;
  pages: DrawnPage[];
}

// How far a block may reach past the page's bottom and still be on it, as the layout's own page breaking allows.
const PAGE_BREAK_SLACK = 0.001;

/**
 * A preview part's first page laid out as one page that is never broken
 * (breaking lays a page out a second time, even one that fits), with `more`
 * added to the preview; null when its content reaches past the page's bottom,
 * where a page broken as the PDF's would end: the part runs over, and is laid
 * out in full instead.
 */
export async function firstPageAlone(input: TeacherFormDocumentInput, more: NonNullable<TeacherFormDocumentInput['preview']> = {}): Promise<LaidOutForm | null> {
  const layout = await teacherFormLayout({ ...input, preview: { ...input.preview, ...more, singlePage: true } });
  const [page] = layout.children ?? [];
  if (layout.children?.length !== 1 || !page.box) return null;
  // The page grows past the paper's height only with what would go on a further page.
  return page.box.height > PAGE_SIZE.height + PAGE_BREAK_SLACK ? null : layout;
}

/** The place of the block marked `mark` among a page's own children. */
const markedOnPage = (page: LaidOutNode | undefined, mark: string) => (page?.children ?? []).findIndex((child) => child.props?.[EXAMPLE_BLOCK_PROP] === mark);

// The example block is the same on every form, and laying it out is about half
// of laying out the reference sheet: once laid out, it is kept (on the thread
// that draws the sheet) and put where the sheet leaves room of its size.
let laidOutExample: LaidOutNode | null = null;

/**
 * The reference sheet's first page laid out with room for the example in its
 * place and the kept example put there; null when there is nothing kept yet,
 * or when the sheet runs over (it is then laid out in full).
 */
async function sheetWithKeptExample(input: TeacherFormDocumentInput): Promise<LaidOutForm | null> {
  const example = laidOutExample;
  if (!example?.box || input.preview?.part !== 'reference' || !input.preview.firstPageOnly) return null;
  const layout = await firstPageAlone(input, { exampleStandIn: { width: example.box.width, height: example.box.height } });
  const [page] = layout?.children ?? [];
  const at = markedOnPage(page, 'stand-in');
  if (!layout || at < 0) return null;
  const room = page.children![at].box!;
  const children = [...page.children!];
  children[at] = { ...example, box: { ...example.box, top: room.top, left: room.left } };
  return { ...layout, children: [{ ...page, children }] };
}

// A log row is mostly its tick lists and writing lines, the same in every row
// but for the number, and laying the rows out is most of laying out a log
// page. The cells after the number of a row laid out once are kept (on the
// thread that draws the log page), with what they were drawn from, and put in
// each row of a page laid out with only the rows' numbers. The highlighted
// column is but a fill, set on the kept cells as they are put.
let laidOutRowCells: { key: string; cells: LaidOutNode[] } | null = null;

const isLogRow = (node: LaidOutNode) => typeof node.props?.[LOG_ROW_PROP] === 'number';

/** A kept cell with the preview's fill when its column is the highlighted one, and without when not. */
function withHighlight(cell: LaidOutNode, highlight: ColumnKey | null): LaidOutNode {
  const lit = cell.props?.[ROW_CELL_PROP] === highlight;
  if (lit === (cell.style?.backgroundColor === PREVIEW_HIGHLIGHT_FILL)) return cell;
  const style = { ...cell.style };
  if (lit) style.backgroundColor = PREVIEW_HIGHLIGHT_FILL;
  else delete style.backgroundColor;
  return { ...cell, style };
}

/** Keeps the cells after the number of the first log row of a page laid out whole. */
function keepRowCells(page: LaidOutNode | undefined, key: string) {
  const row = (page?.children ?? []).find(isLogRow);
  const cells = (row?.children ?? []).filter((cell) => cell.props?.[ROW_CELL_PROP] !== 'number');
  if (row && cells.length > 0 && cells.every((cell) => cell.box)) laidOutRowCells = { key, cells };
}

/**
 * The first log page laid out with the rows' numbers alone and the kept cells
 * put in each row; null when nothing is kept for rows such as these, or when
 * the page does not come out as one with rooms the kept cells fill exactly
 * (it is then laid out whole).
 */
export async function logPageWithKeptRows(input: TeacherFormDocumentInput): Promise<LaidOutForm | null> {
  const kept = laidOutRowCells;
  if (!kept || input.preview?.part !== 'log' || !input.preview.firstPageOnly || kept.key !== logRowCellsKey(input.snapshot)) return null;
  const layout = await firstPageAlone(input, { rowStandIns: true });
  const [page] = layout?.children ?? [];
  if (!layout || !page.children) return null;
  const highlight = input.preview.highlightColumn ? HIGHLIGHTED_COLUMN[input.preview.highlightColumn] : null;
  const first = kept.cells[0].box!;
  const last = kept.cells.at(-1)!.box!;
  const cells = kept.cells.map((cell) => withHighlight(cell, highlight));
  const children: LaidOutNode[] = [];
  for (const child of page.children) {
    if (!isLogRow(child)) {
      children.push(child);
      continue;
    }
    const rowChildren = child.children ?? [];
    const at = rowChildren.findIndex((c) => c.props?.[ROW_REST_PROP]);
    const room = rowChildren[at]?.box;
    const fits = room && room.left === first.left && room.top === first.top && room.height === first.height && room.left + room.width === last.left + last.width;
    if (!fits) return null;
    children.push({ ...child, children: [...rowChildren.slice(0, at), ...cells, ...rowChildren.slice(at + 1)] });
  }
  return { ...layout, children: [{ ...page, children }] };
}

/**
 * The form drawn as the PDF writer would draw it, page by page: a part shown
 * by its first page alone is laid out as such, and again in full when it runs
 * over, as its PDF is.
 */
export async function teacherFormDrawing(input: TeacherFormDocumentInput): Promise<TeacherFormDrawing> {
  let layout = (await sheetWithKeptExample(input)) ?? (await logPageWithKeptRows(input));
  if (!layout) {
    const alone = input.preview?.firstPageOnly ? await firstPageAlone(input) : null;
    layout = alone ?? (await teacherFormLayout(input.preview?.firstPageOnly ? inFull(input) : input));
    if (input.preview?.part === 'reference') {
      const [page] = layout.children ?? [];
      const at = markedOnPage(page, 'example');
      if (at >= 0) laidOutExample = page.children![at];
    }
    if (input.preview?.part === 'log' && input.preview.firstPageOnly && layout.children?.length === 1) keepRowCells(layout.children[0], logRowCellsKey(input.snapshot));
  }
  const pages = recordDrawList(layout);
  return { pageCount: pages.length, pages };
}

/** Forgets the kept example and row cells, so that the next sheet and log page are laid out whole (for tests). */
export function forgetLaidOutExample() {
  laidOutExample = null;
  laidOutRowCells = null;
}

/** Whether row cells are kept for rows drawn from `snapshot` (for tests). */
export const rowCellsKeptFor = (snapshot: TeacherFormDocumentInput['snapshot']) => laidOutRowCells?.key === logRowCellsKey(snapshot);
