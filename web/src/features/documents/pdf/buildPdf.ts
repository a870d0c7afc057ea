// The PDF export of one or more document models: figures drawn as pictures
// on the page first (four pixels per point, at most 560 points high), then
// every model laid out into one file, on the layout thread where there is
// one. The renderer is a large library: callers load this module with the
// screens that export, never with the first paint.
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
}

/**
 * The models as one PDF, and how many figures could not be drawn and were
 * left out (over all models). Layout failures are not caught: the caller
 * reports them.
 */
export async function buildPdfBlobFromModels(
  models: readonly DocumentModel[],
  { rasterize = rasterizeSvgToOpaquePng, previewOutline = false }: PdfBuildOptions = {},
): Promise<{ blob: Blob; figuresOmitted: number }> {
  const resolved: RasterDocumentModel[] = [];
  let figuresOmitted = 0;
  for (const model of models) {
    const raster = await resolveRasterFigures(model, rasterize, PDF_FIGURE_SCALE, PDF_FIGURE_MAX_HEIGHT);
    resolved.push(raster.model);
    figuresOmitted += raster.figuresOmitted;
  }
  const blob = await layOutPdf(resolved, previewOutline);
  return { blob, figuresOmitted };
}
