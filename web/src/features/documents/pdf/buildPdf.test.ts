// @vitest-environment node
/// <reference types="node" />
// The export takes the file the preview made of the same document, and
// figures drawn for one build are not drawn again for the next: what is
// reused must be exactly what would have been made, read back with poppler
// and PDF.js.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { RasterizeSvg } from '../documentModel';
import { buildPdfBlobFromModels } from './buildPdf';
import { evaluationModel } from './pdfFixtures';
import { barsRasterizer, outlineOf, registerFontsFromFiles, tempFolder, writePdf } from './pdfTestSupport';

const temp = tempFolder('corvane-pdf-reuse-');
beforeAll(registerFontsFromFiles);
afterAll(temp.remove);

/** A drawing function of its own (drawings are kept per function) that counts what it draws. */
function countingRasterizer(failFirst = false) {
  const drawn: string[] = [];
  let failing = failFirst;
  const rasterize: RasterizeSvg = async (svg, options) => {
    drawn.push(svg);
    if (failing) {
      failing = false;
      throw new Error('no canvas here');
    }
    return barsRasterizer(svg, options);
  };
  return { rasterize, drawn };
}

const bytesOf = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());

describe('PDF builds that reuse earlier work', { timeout: 120_000 }, () => {
  it('exports the file the preview made of the same document, without the outline, with the same pages', async () => {
    const { rasterize, drawn } = countingRasterizer();
    const preview = await buildPdfBlobFromModels([evaluationModel()], { rasterize, previewOutline: true });
    // Two drawings: one figure, and one of two parts whose parts are the same picture.
    expect(drawn).toHaveLength(2);
    const exported = await buildPdfBlobFromModels([evaluationModel()], { rasterize });
    expect(drawn).toHaveLength(2);
    expect(exported.figuresOmitted).toBe(0);

    expect((await outlineOf(await bytesOf(preview.blob))).map((o) => o.title)).toContain('cv:session:1');
    expect(await outlineOf(await bytesOf(exported.blob))).toEqual([]);
    const previewPdf = await writePdf(temp.folder, 'preview', preview.blob);
    const exportedPdf = await writePdf(temp.folder, 'exported', exported.blob);
    expect(exportedPdf.pages).toBe(previewPdf.pages);
    for (let p = 1; p <= previewPdf.pages; p++) expect(exportedPdf.text(p), `page ${p}`).toBe(previewPdf.text(p));

    // Made afresh, with nothing to reuse, the export prints the very same pages.
    const fresh = await buildPdfBlobFromModels([evaluationModel()], { rasterize: countingRasterizer().rasterize });
    const freshPdf = await writePdf(temp.folder, 'fresh', fresh.blob);
    expect(freshPdf.pages).toBe(exportedPdf.pages);
    for (let p = 1; p <= freshPdf.pages; p++) expect(exportedPdf.text(p), `page ${p}`).toBe(freshPdf.text(p));
  });

  it('lays out a document that differs from the preview anew, reusing only the figures that did not change', async () => {
    const { rasterize, drawn } = countingRasterizer();
    await buildPdfBlobFromModels([evaluationModel('Sam Ortiz')], { rasterize, previewOutline: true });
    expect(drawn).toHaveLength(2);
    const other = await buildPdfBlobFromModels([evaluationModel('Ana Lee')], { rasterize });
    // Same figures, so none is drawn again; the file is the other student's.
    expect(drawn).toHaveLength(2);
    const otherPdf = await writePdf(temp.folder, 'other', other.blob);
    expect(otherPdf.text()).toContain('Ana Lee');
    expect(otherPdf.text()).not.toContain('Sam Ortiz');

    // A changed figure is drawn again; the others are not.
    const changed = evaluationModel('Ana Lee');
    const figure = changed.exhibits.find((e) => e.kind === 'figure' && e.printParts === undefined);
    if (figure?.kind !== 'figure') throw new Error('the fixture has a one-part figure');
    figure.svg = figure.svg.replace('<svg ', '<svg data-changed="yes" ');
    await buildPdfBlobFromModels([changed], { rasterize, previewOutline: true });
    expect(drawn).toHaveLength(3);
    expect(drawn[2]).toContain('data-changed="yes"');
  });

  it('joins a preview still being made, and draws a figure whose drawing failed again next time', async () => {
    const { rasterize, drawn } = countingRasterizer(true);
    const preview = buildPdfBlobFromModels([evaluationModel()], { rasterize, previewOutline: true });
    const exported = await buildPdfBlobFromModels([evaluationModel()], { rasterize });
    // The first drawing failed: the preview, and the export made with it, left that figure out.
    expect((await preview).figuresOmitted).toBe(1);
    expect(exported.figuresOmitted).toBe(1);
    expect(drawn).toHaveLength(2);
    expect(await outlineOf(await bytesOf(exported.blob))).toEqual([]);

    const again = await buildPdfBlobFromModels([evaluationModel()], { rasterize, previewOutline: true });
    expect(again.figuresOmitted).toBe(0);
    expect(drawn).toHaveLength(3);
  });
});
