// @vitest-environment node
/// <reference types="node" />
// The page cutting of long reports, as the build changes it to cost the same
// for every page (vite/flatPdfPagination.ts), breaks pages where the layout
// library itself breaks them: a ten-page evaluation report prints, page by
// page, the very text it printed before the change (pdfPagination.expected.txt,
// written by the library's own page cutting).
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { applyFlatPagination } from '../../../../vite/flatPdfPagination';
import { abcSession, durationSession, intervalActivitySession, latencySession } from '../../exhibits/exhibitSessions.fixture';
import { composeEvalSection } from '../evaluation/composeEvalSection';
import { counted, frameContext, prepared } from '../evaluation/evaluation.fixture';
import { buildPdfBlobFromModels } from './buildPdf';
import { barsRasterizer, registerFontsFromFiles, tempFolder, writePdf } from './pdfTestSupport';

const temp = tempFolder('corvane-pdf-pages-');
beforeAll(registerFontsFromFiles);
afterAll(temp.remove);

const PAGE_SEPARATOR = '\n=====PAGE=====\n';

/** Four counted observations beside interval, ABC, latency and duration ones; the appendix left out, so one page run holds it all. */
function longReport() {
  const sessions = [];
  for (let i = 0; i < 4; i++) {
    sessions.push(prepared(counted(`2026-03-${String(2 + i).padStart(2, '0')}`, 30 + i, { peer: 6 })));
    sessions.push(prepared(intervalActivitySession()));
  }
  sessions.push(prepared(abcSession()), prepared(latencySession()), prepared(durationSession()));
  const model = composeEvalSection(sessions, {
    ...frameContext,
    scope: 'evaluation',
    figures: ['eval-summary-table', 'sessions-chart', 'abc-contingency-table', 'event-record', 'session-measures', 'latency-trials', 'duration-timeline', 'activity-breakdown', 'abc-flow'],
    includeAppendix: true,
    sections: { methods: true, definitions: true, sessionResults: true, summary: true },
    operationalDefinitions: [{ behaviorName: 'Calling out', definition: 'Speaking out without permission.' }],
  });
  return { ...model, appendix: [] };
}

describe('the page cutting of a long report', { timeout: 120_000 }, () => {
  it('prints every page as the layout library cuts it', async () => {
    const { blob } = await buildPdfBlobFromModels([longReport()], { rasterize: barsRasterizer });
    const pdf = await writePdf(temp.folder, 'long', blob);
    const expected = readFileSync(new URL('./pdfPagination.expected.txt', import.meta.url), 'utf8').split(PAGE_SEPARATOR);
    expect(pdf.pages).toBe(expected.length);
    for (let p = 1; p <= pdf.pages; p++) expect(pdf.text(p), `page ${p}`).toBe(expected[p - 1]);
  });

  it('refuses to build against a layout library it was not written for', () => {
    expect(() => applyFlatPagination('export default {};')).toThrow(/not the version this build changes/);
  });
});
