// @vitest-environment node
/// <reference types="node" />
// A ten-page evaluation report prints, page by page, the very text it has
// printed so far (pdfPagination.expected.txt): a change to how the PDF is
// made (its figures, its layout) must not move a line to another page.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildPdfBlobFromModels } from './buildPdf';
import { longReport } from './pdfLongReport.fixture';
import { barsRasterizer, registerFontsFromFiles, tempFolder, writePdf } from './pdfTestSupport';

const temp = tempFolder('corvane-pdf-pages-');
beforeAll(registerFontsFromFiles);
afterAll(temp.remove);

const PAGE_SEPARATOR = '\n=====PAGE=====\n';

describe('the pages of a long report', { timeout: 120_000 }, () => {
  it('prints the text of every page as before', async () => {
    const { blob } = await buildPdfBlobFromModels([longReport()], { rasterize: barsRasterizer });
    const pdf = await writePdf(temp.folder, 'long', blob);
    const expected = readFileSync(new URL('./pdfPagination.expected.txt', import.meta.url), 'utf8').split(PAGE_SEPARATOR);
    expect(pdf.pages).toBe(expected.length);
    for (let p = 1; p <= pdf.pages; p++) expect(pdf.text(p), `page ${p}`).toBe(expected[p - 1]);
  });
});
