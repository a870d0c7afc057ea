// The PDF files of one layout. Laying out a long report is most of the
// work of writing it, so the preview's file and the exported file come from
// one layout: the exported file as the layout library writes it, and for the
// preview the same pages again with the "cv:…" outline entries it finds its
// sections by, placed where the marked sections were laid out.
import renderPages from '@react-pdf/render';
import { pdf } from '@react-pdf/renderer';
import PDFKitDocument from 'pdfkit';
import type { RasterDocumentModel } from '../documentModel';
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

/** How many blocks of the text the first try at the first pages lays out; each further try doubles it. */
export const FIRST_PAGES_BLOCKS = 12;

/**
 * The first pages of the first model as they will stand in the whole file
 * (but for their footers), laid out from the head of its text alone: a head
 * that runs onto a second page fixes every page before its last, which may
 * still take more of what follows. Laying out a short head is quick, where
 * the whole report takes seconds, since the layout measures everything left
 * in a page run again at each of its page breaks. Null when there is
 * nothing to gain: the head needed is the whole text.
 */
export async function writeFirstPages(models: RasterDocumentModel[], pending: readonly string[] = []): Promise<Uint8Array | null> {
  const model = models[0];
  if (!model) return null;
  const waiting = new Set(pending);
  for (let count = FIRST_PAGES_BLOCKS; ; count *= 2) {
    let layout: LaidOutNode | null = null;
    const { tree, complete, cut } = headDocument(model, count, (laidOut) => (layout = laidOut as LaidOutNode), waiting);
    if (complete) return null;
    await pdf(tree).toBlob();
    const laid = layout as LaidOutNode | null;
    const pages = laid?.children ?? [];
    if (pages.length >= 2) return writeLaidOut({ ...laid!, children: pages.slice(0, -1) }, model.frame.title);
    // Up to a figure still being drawn, and too short to fix a page.
    if (cut) return null;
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
