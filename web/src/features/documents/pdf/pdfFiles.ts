// The PDF files of one layout. Laying out a long report is most of the
// work of writing it, so the preview's file and the exported file come from
// one layout: the exported file as the layout library writes it, and for the
// preview the same pages again with the "cv:…" outline entries it finds its
// sections by, placed where the marked sections were laid out.
import renderPages from '@react-pdf/render';
import { pdf } from '@react-pdf/renderer';
import PDFKitDocument from 'pdfkit';
import type { RasterDocumentModel } from '../documentModel';
import { PICTURE_KEY_PROP } from './firstPages';
import { buildPdfDocument, headDocument, OUTLINE_KEY_PROP, outlineTitle, PDF_CREATOR } from './PdfDocument';

export interface PdfFiles {
  /** The file as exported: no outline. */
  plain: Uint8Array;
  /** The same pages with the preview's outline entries, when asked for. */
  outlined?: Uint8Array;
}

/** What this module reads of a laid-out node. */
export interface LaidOutNode {
  type: string;
  /** A picture as the layout read it. */
  image?: object;
  box?: { top: number; left: number; width: number; height: number; marginTop?: number; marginLeft?: number };
  props?: Record<string, unknown>;
  style?: object;
  children?: LaidOutNode[];
}

/**
 * The laid-out pages with an outline entry for each marked section, on the
 * page where the section's first part stands: a node of no size just before
 * the marked element, at the top of its margin, as a mark of its own there
 * would have been laid out. The pages are copied where entries are added.
 */
export function withOutlineEntries(root: LaidOutNode): LaidOutNode {
  const seen = new Set<string>();
  const visit = (node: LaidOutNode): LaidOutNode => {
    if (!node.children || node.children.length === 0) return node;
    let changed = false;
    const children: LaidOutNode[] = [];
    for (const child of node.children) {
      const key = child.props?.[OUTLINE_KEY_PROP];
      if (typeof key === 'string' && child.box && !seen.has(key)) {
        seen.add(key);
        const top = child.box.top - (child.box.marginTop ?? 0);
        const left = child.box.left - (child.box.marginLeft ?? 0);
        children.push({
          type: 'VIEW',
          style: {},
          box: { top, left, width: 0, height: 0 },
          // Every entry at the outline's top level: each has a reference of its own and no parent.
          props: { bookmark: { ref: seen.size, title: outlineTitle(key), fit: false, expanded: false } },
          children: [],
        });
        changed = true;
      }
      const visited = visit(child);
      changed ||= visited !== child;
      children.push(visited);
    }
    return changed ? { ...node, children } : node;
  };
  return visit(root);
}

function collect(stream: PDFKitDocument): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const chunks: Uint8Array[] = [];
    stream.on('data', (chunk) => {
      if (chunk) chunks.push(chunk);
    });
    stream.on('error', (error) => reject(error));
    stream.on('end', () => {
      const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
      let at = 0;
      for (const c of chunks) {
        out.set(c, at);
        at += c.length;
      }
      resolve(out);
    });
  });
}

/** Laid-out pages written again, as the layout library writes a file. */
function writeLaidOut(layout: LaidOutNode, title: string): Promise<Uint8Array> {
  const file = new PDFKitDocument({
    compress: true,
    displayTitle: true,
    autoFirstPage: false,
    info: { Title: title, Creator: PDF_CREATOR, Producer: PDF_CREATOR, CreationDate: new Date() },
  });
  const written = collect(file);
  // The writer of the layout library, given the pages as its layout step left them.
  renderPages(file as never, layout as never);
  return written;
}

/** The laid-out pages written again with the outline entries added. */
const writeOutlined = (layout: LaidOutNode, title: string) => writeLaidOut(withOutlineEntries(layout), title);

/** How many pages the first pages are at most. */
export const FIRST_PAGES_KEPT = 2;

/** Gives the drawings of the pictures of these keys, or null when one of them could not be drawn. */
export type SupplyPictures = (keys: string[]) => Promise<ReadonlyMap<string, Uint8Array> | null>;

/** The keys of the stand-in pictures laid out on these pages. */
function standInsOn(pages: readonly LaidOutNode[]): LaidOutNode[] {
  const found: LaidOutNode[] = [];
  const visit = (node: LaidOutNode) => {
    if (typeof node.props?.[PICTURE_KEY_PROP] === 'string') found.push(node);
    for (const child of node.children ?? []) visit(child);
  };
  pages.forEach(visit);
  return found;
}

/** The pixel size a PNG's header gives. */
function pngSize(png: Uint8Array): { width: number; height: number } {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  return png.byteLength >= 24 ? { width: view.getUint32(16), height: view.getUint32(20) } : { width: 1, height: 1 };
}

/**
 * The first pages of the first model as they will stand in the whole file
 * (but for their footers), laid out from the head of its text alone: a head
 * that runs onto a further page fixes every page before its last, which may
 * still take more of what follows; the first two of those are written. Laying out a short head is quick, where
 * the whole report takes seconds, since the layout measures everything left
 * in a page run again at each of its page breaks.
 *
 * The model's figures may be stand-ins of the size they print at (see
 * `pictureKey`): the pages are laid out with them, and only the drawings of
 * the pictures on the pages kept are asked for and put in their place, so
 * that the first pages need not wait for every figure. Null when there is
 * nothing to gain (the head needed is the whole text) or a picture needed
 * could not be drawn.
 */
export async function writeFirstPages(models: RasterDocumentModel[], supply: SupplyPictures = async () => new Map()): Promise<Uint8Array | null> {
  const model = models[0];
  if (!model) return null;
  let count: number | undefined;
  for (;;) {
    let layout: LaidOutNode | null = null;
    const head = headDocument(model, (laidOut) => (layout = laidOut as LaidOutNode), count);
    if (head.complete) return null;
    await pdf(head.tree).toBlob();
    const laid = layout as LaidOutNode | null;
    const pages = laid?.children ?? [];
    if (pages.length >= 2) {
      // At most the first two: each further page may wait for more figures to be drawn.
      const kept = pages.slice(0, Math.min(pages.length - 1, FIRST_PAGES_KEPT));
      const standIns = standInsOn(kept);
      const keys = [...new Set(standIns.map((node) => node.props![PICTURE_KEY_PROP] as string))];
      const drawn = keys.length > 0 ? await supply(keys) : new Map<string, Uint8Array>();
      if (!drawn || keys.some((key) => !drawn.has(key))) return null;
      for (const node of standIns) {
        const png = drawn.get(node.props![PICTURE_KEY_PROP] as string)!;
        // The writer opens a picture from its bytes, as the layout would have left them.
        const bytes = png.slice().buffer;
        node.image = { ...(node.image ?? {}), data: bytes, ...pngSize(png), key: undefined };
      }
      return writeLaidOut({ ...laid!, children: kept }, model.frame.title);
    }
    // Shorter than the rough measure said: twice the blocks.
    count = head.count * 2;
  }
}

/** Lays the models out once and writes the exported file, and the preview's when `outline` is asked for. */
export async function writePdfFiles(models: RasterDocumentModel[], outline: boolean): Promise<PdfFiles> {
  let layout: unknown = null;
  const tree = buildPdfDocument(models, { previewOutline: outline, onLaidOut: (laidOut) => (layout = laidOut) });
  const plain = new Uint8Array(await (await pdf(tree).toBlob()).arrayBuffer());
  if (!outline) return { plain };
  if (!layout) throw new Error('the PDF layout gave no pages to outline');
  return { plain, outlined: await writeOutlined(layout as LaidOutNode, models[0]?.frame.title ?? '') };
}
