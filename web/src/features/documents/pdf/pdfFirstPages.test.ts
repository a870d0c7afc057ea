// @vitest-environment node
/// <reference types="node" />
// The preview's first pages, laid out from the head of the text alone, are
// the whole file's first pages word for word and place for place, but for
// the footer (whose total only the whole layout knows); they are handed
// over before the whole file, and a document too short to gain gives none.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildPdfBlobFromModels } from './buildPdf';
import { onePageModel } from './pdfFixtures';
import { longReport } from './pdfLongReport.fixture';
import { barsRasterizer, readPdf, registerFontsFromFiles, tempFolder, wordBoxes, writePdf } from './pdfTestSupport';

const temp = tempFolder('corvane-pdf-first-pages-');
beforeAll(registerFontsFromFiles);
afterAll(temp.remove);

/** Where the footer prints: absolute at 28 points from the bottom of a 792-point page. */
const FOOTER_TOP = 792 - 56;
const words = (path: string, page: number) => wordBoxes(path, page).filter((w) => w.y0 < FOOTER_TOP);

async function previewBuild(models: Parameters<typeof buildPdfBlobFromModels>[0]) {
  const events: string[] = [];
  let firstPages: Blob | null = null;
  const built = await buildPdfBlobFromModels(models, {
    rasterize: barsRasterizer,
    previewOutline: true,
    onFirstPages: (blob) => {
      events.push('first pages');
      firstPages = blob;
    },
  }).then((b) => (events.push('whole'), b));
  return { built, firstPages: firstPages as Blob | null, events };
}

describe('the first pages of a long report', { timeout: 180_000 }, () => {
  it.each([
    ['without its appendix', false],
    ['with its appendix', true],
  ])('%s are the whole file’s first pages but for the footer, handed over first', async (name, appendix) => {
    const { built, firstPages, events } = await previewBuild([longReport({ appendix })]);
    expect(events).toEqual(['first pages', 'whole']);
    const whole = await writePdf(temp.folder, `whole-${appendix}`, built.blob);
    const first = await writePdf(temp.folder, `first-${appendix}`, firstPages!);
    expect(first.pages).toBeGreaterThanOrEqual(1);
    expect(first.pages).toBeLessThan(whole.pages);
    for (let p = 1; p <= first.pages; p++) {
      const expected = words(whole.path, p);
      expect(expected.length, `page ${p}`).toBeGreaterThan(20);
      expect(words(first.path, p), `page ${p}`).toEqual(expected);
      // No footer rather than a wrong total.
      expect(first.text(p)).not.toMatch(/Page \d+ of/);
      expect(whole.text(p)).toContain(`Page ${p} of ${whole.pages}`);
    }
  });

  it('gives no first pages for a document whose head would be the whole of it', async () => {
    const { built, firstPages, events } = await previewBuild([onePageModel()]);
    expect(events).toEqual(['whole']);
    expect(firstPages).toBeNull();
    expect(readPdf((await writePdf(temp.folder, 'one', built.blob)).path).pages).toBe(1);
  });
});
