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
import { layOutPdf } from './pdfLayoutThread';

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

/** The file the latest preview made for export, by the models it was made from. */
let previewed: { key: string; rasterize: RasterizeSvg; exported: Promise<BuiltPdf> } | null = null;

async function render(models: readonly DocumentModel[], rasterize: RasterizeSvg, previewOutline: boolean, onFirstPages?: (blob: Blob) => void) {
  const drawing = reusingDrawings(rasterize);
  const resolved: RasterDocumentModel[] = [];
  let figuresOmitted = 0;
  try {
    for (const model of models) {
      const raster = await resolveRasterFigures(model, drawing.rasterize, PDF_FIGURE_SCALE, PDF_FIGURE_MAX_HEIGHT);
      resolved.push(raster.model);
      figuresOmitted += raster.figuresOmitted;
    }
  } finally {
    drawing.done();
  }
  const files = await layOutPdf(resolved, previewOutline, onFirstPages);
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
