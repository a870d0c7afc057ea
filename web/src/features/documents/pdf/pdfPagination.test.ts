// @vitest-environment node
/// <reference types="node" />
// A ten-page evaluation report prints, page by page, the very text it has
// printed so far (pdfPagination.expected.txt): a change to how the PDF is
// made (its figures, its layout) must not move a line to another page.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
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

describe('the pages of a long report', { timeout: 120_000 }, () => {
  it('prints the text of every page as before', async () => {
    const { blob } = await buildPdfBlobFromModels([longReport()], { rasterize: barsRasterizer });
    const pdf = await writePdf(temp.folder, 'long', blob);
    const expected = readFileSync(new URL('./pdfPagination.expected.txt', import.meta.url), 'utf8').split(PAGE_SEPARATOR);
    expect(pdf.pages).toBe(expected.length);
    for (let p = 1; p <= pdf.pages; p++) expect(pdf.text(p), `page ${p}`).toBe(expected[p - 1]);
  });
});
