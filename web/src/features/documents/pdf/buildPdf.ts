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
import type { DocumentModel, RasterDocumentModel, RasterExhibit, RasterFigure, RasterizeSvg, RasterPart } from '../documentModel';
import { encodeOpaquePng, rasterizeSvgToOpaquePng, resolveRasterFigures } from '../model';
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
  /**
   * Given the first pages on their own, ahead of the whole file, when the
   * document is long enough for them to come sooner; the figures left to
   * draw wait until what it returns settles (the pages on screen).
   */
  onFirstPages?: (blob: Blob) => void | Promise<unknown>;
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

/** Figures in the order a model's text prints them: for an evaluation report the summary's, its own, then the opening's and each observation's. */
function figuresInTextOrder<E extends { kind: string; id?: string }>(model: DocumentModel<RasterExhibit>, figures: readonly E[]): E[] {
  if (model.style !== 'eval') return [...figures];
  const nodes = model.nodes;
  const byId = new Map(figures.filter((e) => e.id !== undefined).map((e) => [e.id!, e]));
  const order = new Set<E>();
  const refs = (blocks: readonly { kind: string; exhibitId?: string }[]) => {
    for (const block of blocks) if (block.kind === 'figureRef' && byId.has(block.exhibitId!)) order.add(byId.get(block.exhibitId!)!);
  };
  for (const node of nodes) {
    if (node.kind === 'summary') {
      refs(node.blocks);
      for (const e of figures) if (e.id === undefined) order.add(e);
    } else if (node.kind === 'opening') refs(node.blocks);
    else if (node.kind === 'observations') for (const section of node.sections) refs(section.blocks);
  }
  for (const e of figures) order.add(e);
  return [...order];
}

/** A white picture of one pixel: what the head is laid out with in place of each figure, at the figure's printed size. */
let standInPng: Uint8Array | null = null;

/**
 * Starts drawing a model's figures, one after another in the order its text
 * prints them, and has its first pages laid out meanwhile with stand-ins of
 * the size each figure prints at; the layout asks only for the drawings of
 * the pictures on the pages it keeps. Resolves once every figure of the
 * model has been drawn (or failed); the first pages are given when laid
 * out, and `headDone` settles then.
 */
async function drawWithFirstPages(model: DocumentModel, rasterize: RasterizeSvg, onFirstPages: (blob: Blob) => void | Promise<unknown>): Promise<{ headDone: Promise<void> }> {
  standInPng ??= encodeOpaquePng(new Uint8Array([255, 255, 255, 255]), 1, 1);
  // The stand-ins, each a copy of its own so that the head's pictures can be told apart by what was drawn for them.
  const asked = new Map<Uint8Array, { svg: string; options: Parameters<RasterizeSvg>[1] }>();
  const standIns = await resolveRasterFigures(
    model,
    async (svg, options) => {
      const png = standInPng!.slice();
      asked.set(png, { svg, options });
      return png;
    },
    PDF_FIGURE_SCALE,
    PDF_FIGURE_MAX_HEIGHT,
  );
  const head = standIns.model;
  // Each picture of the head by key, in the order the text prints the figures.
  const pictures: { key: string; svg: string; options: Parameters<RasterizeSvg>[1] }[] = [];
  const keyed = (part: RasterPart): RasterPart => {
    const call = asked.get(part.png);
    if (!call) return part;
    const key = String(pictures.length);
    pictures.push({ key, ...call });
    return { ...part, pictureKey: key };
  };
  const figures = figuresInTextOrder(head, head.exhibits.filter((e): e is RasterFigure => e.kind === 'figure'));
  const standInOf = new Map(figures.map((figure) => [figure, { ...keyed(figure), ...(figure.continued ? { continued: figure.continued.map(keyed) } : {}) }]));
  const headModel = { ...head, exhibits: head.exhibits.map((e) => (e.kind === 'figure' ? (standInOf.get(e) ?? e) : e)) } as RasterDocumentModel;

  // Drawn one after another, so that the first the text prints come first.
  // Once the head is laid out and has the drawings it needs, the rest wait
  // while its pages are written and opened, which need the page's thread.
  let holding = false;
  let release: () => void = () => {};
  const shown = new Promise<void>((resolve) => (release = resolve));
  const drawn = new Map<string, Promise<Uint8Array>>();
  let chain: Promise<unknown> = Promise.resolve();
  for (const picture of pictures) {
    const drawing = chain.then(() => (holding ? shown : undefined)).then(() => rasterize(picture.svg, picture.options));
    drawing.catch(() => {});
    drawn.set(picture.key, drawing);
    chain = drawing.catch(() => {});
  }
  let failed = false;
  for (const drawing of drawn.values()) drawing.catch(() => (failed = true));
  const supply = async (keys: string[]) => {
    // Marks for the benchmark: the head laid out, and the figures its pages show drawn.
    globalThis.performance?.mark?.('document-first-pages-laid-out');
    const got = await Promise.all(keys.map((key) => drawn.get(key)?.catch(() => null) ?? null));
    globalThis.performance?.mark?.('document-first-pages-figures-drawn');
    // A figure left out renumbers those after it: the first pages wait for the whole file then.
    if (failed || got.some((png) => png === null)) return null;
    holding = true;
    return new Map(keys.map((key, i) => [key, got[i]!]));
  };
  const headDone = layOutFirstPages([headModel], supply)
    .then(async (blob) => {
      if (blob) await onFirstPages(blob);
    })
    .catch(() => {})
    .finally(release);
  await chain;
  return { headDone };
}

/** The file the latest preview made for export, by the models it was made from. */
let previewed: { key: string; rasterize: RasterizeSvg; exported: Promise<BuiltPdf> } | null = null;

async function render(models: readonly DocumentModel[], rasterize: RasterizeSvg, previewOutline: boolean, onFirstPages?: (blob: Blob) => void | Promise<unknown>) {
  globalThis.performance?.mark?.('document-pdf-composed');
  warmLayoutThread();
  const drawing = reusingDrawings(rasterize);
  const resolved: RasterDocumentModel[] = [];
  let figuresOmitted = 0;
  let headDone: Promise<void> = Promise.resolve();
  try {
    // A head start is only that: the whole file below does not fail with it.
    if (onFirstPages && models[0]) ({ headDone } = await drawWithFirstPages(models[0], drawing.rasterize, onFirstPages).catch(() => ({ headDone })));
    for (const model of models) {
      const raster = await resolveRasterFigures(model, drawing.rasterize, PDF_FIGURE_SCALE, PDF_FIGURE_MAX_HEIGHT);
      resolved.push(raster.model);
      figuresOmitted += raster.figuresOmitted;
    }
  } finally {
    drawing.done();
  }
  globalThis.performance?.mark?.('document-pdf-figures-drawn');
  // The layout thread writes the first pages before it takes on the whole file, which would keep it for seconds.
  await headDone;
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
