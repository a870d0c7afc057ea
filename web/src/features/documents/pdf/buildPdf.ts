// The PDF export of one or more document models: figures drawn as pictures
// on the page first (four pixels per point, at most 560 points high), then
// every model laid out into one file, on the layout thread where there is
// one. The renderer is a large library: callers load this module with the
// screens that export, never with the first paint.
//
// The preview lays out the very document the export writes, so the export
// takes the file made with the latest preview when its models are the same,
// instead of drawing and laying everything out again; and a figure drawn
// for one build is not drawn again for the next while its SVG stays the same.
import type { DocumentModel, RasterDocumentModel, RasterizeSvg } from '../documentModel';
import { rasterizeSvgToOpaquePng, resolveRasterFigures } from '../model';
import { FREE_FIGURES_PENDING } from './firstPages';
import { layOutFirstPages, layOutPdf, warmLayoutThread } from './pdfLayoutThread';

// The document tree itself (`buildPdfDocument`) is in ./PdfDocument; it is not
// re-exported here, so the page loads the renderer only where it lays out.

/** Pixels per point of a figure's picture in the PDF. */
export const PDF_FIGURE_SCALE = 4;
/** The tallest a figure prints in the PDF, in points. */
export const PDF_FIGURE_MAX_HEIGHT = 560;

export interface PdfBuildOptions {
  /** Draws a figure's SVG as PNG bytes; the page's canvas by default, as an RGB PNG the writer embeds as it is. */
  rasterize?: RasterizeSvg;
  /** Adds the "cv:…" outline entries the preview reads. */
  previewOutline?: boolean;
  /** Given the first pages on their own, ahead of the whole file, when the document is long enough for them to come sooner. */
  onFirstPages?: (blob: Blob) => void;
}

export interface BuiltPdf {
  blob: Blob;
  figuresOmitted: number;
}

// Figures drawn by each drawing function, by what was drawn. Each build keeps
// what it used and lets the rest go, so only the figures of the documents in
// hand stay in memory.
const drawnFigures = new WeakMap<RasterizeSvg, Map<string, Promise<Uint8Array>>>();

function reusingDrawings(rasterize: RasterizeSvg): { rasterize: RasterizeSvg; done: () => void } {
  let drawn = drawnFigures.get(rasterize);
  if (!drawn) drawnFigures.set(rasterize, (drawn = new Map()));
  const cache = drawn;
  const used = new Set<string>();
  return {
    rasterize: (svg, options) => {
      const key = JSON.stringify([options.width, options.height, options.scale, options.background, svg]);
      used.add(key);
      let png = cache.get(key);
      if (!png) {
        png = rasterize(svg, options);
        cache.set(key, png);
        // A drawing that failed is tried again next time.
        png.catch(() => cache.delete(key));
      }
      return png;
    },
    done: () => {
      for (const key of cache.keys()) if (!used.has(key)) cache.delete(key);
    },
  };
}

/** After how many of the figures drawn the first pages are laid out (the rest drawn meanwhile); a try too short to fix a page is followed by the next. */
const FIRST_PAGES_FIGURES = [2, 4];

/** An evaluation report's figures in the order its text prints them: the summary's, its own, then the opening's and each observation's. */
function figuresInTextOrder(model: DocumentModel & { style: 'eval' }, figures: DocumentModel['exhibits']): DocumentModel['exhibits'] {
  const byId = new Map(figures.filter((e) => e.id !== undefined).map((e) => [e.id!, e]));
  const order = new Set<DocumentModel['exhibits'][number]>();
  const refs = (blocks: readonly { kind: string; exhibitId?: string }[]) => {
    for (const block of blocks) if (block.kind === 'figureRef' && byId.has(block.exhibitId!)) order.add(byId.get(block.exhibitId!)!);
  };
  for (const node of model.nodes) {
    if (node.kind === 'summary') {
      refs(node.blocks);
      for (const e of figures) if (e.id === undefined) order.add(e);
    } else if (node.kind === 'opening') refs(node.blocks);
    else if (node.kind === 'observations') for (const section of node.sections) refs(section.blocks);
  }
  for (const e of figures) order.add(e);
  return [...order];
}

/**
 * Draws the first figures of a model and has its first pages laid out with
 * them, without waiting for the layout, so that the other figures are drawn
 * while the first pages are laid out. The head laid out stops before the
 * first figure not yet drawn.
 */
async function sendFirstPages(model: DocumentModel, rasterize: RasterizeSvg, onFirstPages: (blob: Blob) => void) {
  const figures = model.exhibits.filter((e) => e.kind !== 'table');
  // A plain document prints its figures after its text, where a head cut short would move what follows them.
  const ordered = model.style === 'eval' ? figuresInTextOrder(model, figures) : figures;
  let given = false;
  let before: Promise<unknown> = Promise.resolve();
  for (const drawn of model.style === 'eval' ? FIRST_PAGES_FIGURES : [figures.length]) {
    const now = new Set(ordered.slice(0, drawn));
    const head = { ...model, exhibits: model.exhibits.filter((e) => e.kind === 'table' || now.has(e)) } as DocumentModel;
    const pending = figures.filter((e) => !now.has(e)).map((e) => e.id ?? FREE_FIGURES_PENDING);
    const raster = await resolveRasterFigures(head, rasterize, PDF_FIGURE_SCALE, PDF_FIGURE_MAX_HEIGHT);
    // Each try after the one before it, and the first pages given once.
    const asked = layOutFirstPages([raster.model], pending);
    before = Promise.all([before, asked]).then(([, blob]) => {
      if (blob && !given) {
        given = true;
        onFirstPages(blob);
      }
    });
    if (pending.length === 0) break;
  }
}

/** The file the latest preview made for export, by the models it was made from. */
let previewed: { key: string; rasterize: RasterizeSvg; exported: Promise<BuiltPdf> } | null = null;

async function render(models: readonly DocumentModel[], rasterize: RasterizeSvg, previewOutline: boolean, onFirstPages?: (blob: Blob) => void) {
  globalThis.performance?.mark?.('document-pdf-composed');
  warmLayoutThread();
  const drawing = reusingDrawings(rasterize);
  const resolved: RasterDocumentModel[] = [];
  let figuresOmitted = 0;
  try {
    // A head start is only that: the whole file below does not wait for it, nor fail with it.
    if (onFirstPages && models[0]) await sendFirstPages(models[0], drawing.rasterize, onFirstPages).catch(() => {});
    for (const model of models) {
      const raster = await resolveRasterFigures(model, drawing.rasterize, PDF_FIGURE_SCALE, PDF_FIGURE_MAX_HEIGHT);
      resolved.push(raster.model);
      figuresOmitted += raster.figuresOmitted;
    }
  } finally {
    drawing.done();
  }
  globalThis.performance?.mark?.('document-pdf-figures-drawn');
  const files = await layOutPdf(resolved, previewOutline);
  return { blob: files.blob, exported: files.exported, figuresOmitted };
}

/**
 * The models as one PDF, and how many figures could not be drawn and were
 * left out (over all models). Layout failures are not caught: the caller
 * reports them.
 */
export async function buildPdfBlobFromModels(
  models: readonly DocumentModel[],
  { rasterize = rasterizeSvgToOpaquePng, previewOutline = false, onFirstPages }: PdfBuildOptions = {},
): Promise<BuiltPdf> {
  const key = JSON.stringify(models);
  if (!previewOutline && previewed && previewed.key === key && previewed.rasterize === rasterize) {
    // The preview's build may still be under way: its file is awaited; had it failed, the export makes its own.
    const made = await previewed.exported.catch(() => null);
    if (made) {
      globalThis.performance?.mark?.('document-export-reused');
      return made;
    }
  }
  const rendering = render(models, rasterize, previewOutline, onFirstPages);
  if (previewOutline) {
    const exported = rendering.then((r) => ({ blob: r.exported, figuresOmitted: r.figuresOmitted }));
    exported.catch(() => {});
    previewed = { key, rasterize, exported };
  }
  const { blob, figuresOmitted } = await rendering;
  return { blob, figuresOmitted };
}
