// @vitest-environment node
/// <reference types="node" />
// Document models rendered to real PDF files and read back with poppler and
// PDF.js, as a reader's viewer or printer reads them.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { abcSession, durationSession, intervalActivitySession, latencySession } from '../../exhibits/exhibitSessions.fixture';
import { composeEvalSection } from '../evaluation/composeEvalSection';
import { counted, frameContext, prepared } from '../evaluation/evaluation.fixture';
import { buildPdfBlobFromModels } from './buildPdf';
import { evaluationModel, groupedTableExhibit, longTableModel, onePageModel } from './pdfFixtures';
import { barsRasterizer, outlineOf, overlappingWords, registerFontsFromFiles, tempFolder, wordTop, writePdf } from './pdfTestSupport';

const temp = tempFolder('corvane-pdf-');
beforeAll(registerFontsFromFiles);
afterAll(temp.remove);

const squash = (s: string) => s.replace(/\s+/g, ' ');
const firstLine = (page: string) => page.split('\n').find((line) => line.trim() !== '')?.trim() ?? '';
const count = (haystack: string, needle: string) => haystack.split(needle).length - 1;

async function render(name: string, ...models: Parameters<typeof buildPdfBlobFromModels>[0][number][]) {
  const { blob, figuresOmitted } = await buildPdfBlobFromModels(models, { rasterize: barsRasterizer, previewOutline: true });
  return { pdf: await writePdf(temp.folder, name, blob), figuresOmitted, bytes: new Uint8Array(await blob.arrayBuffer()) };
}

describe('the PDF of document models', { timeout: 60_000 }, () => {
  it('prints a one-page write-up with its title, sections, table, exhibit and signature, and no running head', async () => {
    const { pdf } = await render('one-page', onePageModel());
    expect(pdf.pages).toBe(1);
    expect(pdf.title).toBe('Functional Behavior Assessment');
    const page = pdf.text(1);
    // The page opens with the letterhead: no running head above it.
    expect(firstLine(page)).toBe('Maple Valley School District');
    const flat = squash(page);
    for (const expected of [
      'Functional Behavior Assessment',
      'Confidential',
      'Student: Jordan Avery',
      'Report date: March 4, 2025',
      'Observer: Dana Whitfield, M.A., NCSP',
      'Reason for referral',
      'frequent calling out during whole-group lessons',
      'Sources of information',
      '1. Teacher interview',
      '3. Review of records',
      'Minutes observed per activity',
      'Table 1',
      'Session Measures',
      'per min',
      'Note. Counts are per 30-minute observation.',
      'School Psychologist',
      'Page 1 of 1',
    ]) {
      expect(flat).toContain(expected);
    }
    // The line break inside a paragraph starts a new line.
    expect(page).toMatch(/regular classroom\.\s*\n\s*No changes/);
  });

  it('starts each model on a new page, counts pages through both and heads every page after the first', async () => {
    const { pdf, figuresOmitted } = await render('two-models', onePageModel('Jordan Avery'), evaluationModel('Sam Ortiz'));
    expect(figuresOmitted).toBe(0);
    expect(pdf.title).toBe('Functional Behavior Assessment');
    expect(pdf.pages).toBeGreaterThanOrEqual(3);
    const total = pdf.pages;
    expect(squash(pdf.text(1))).toContain(`Page 1 of ${total}`);
    expect(squash(pdf.text(1))).not.toContain('Observation Report');
    const second = pdf.text(2);
    // The second model's first page: the running head names its student, then its own title block.
    expect(firstLine(second)).toMatch(/^Sam Ortiz\s+Confidential$/);
    expect(squash(second)).toContain('Observation Report');
    expect(squash(second)).toContain(`Page 2 of ${total}`);
    for (let p = 2; p <= total; p++) {
      expect(firstLine(pdf.text(p))).toMatch(/^Sam Ortiz\s+Confidential$/);
      expect(squash(pdf.text(p))).toContain(`Page ${p} of ${total}`);
    }
  });

  it('prints an evaluation report in its order, with outline entries for the preview', async () => {
    const { pdf, bytes } = await render('evaluation', evaluationModel());
    const all = squash(pdf.text());
    const order = [
      'Summary Across Observations',
      'Figure 1',
      'Calling Out Across Observations',
      'Sam was observed twice',
      'Operational Definitions',
      '• Calling out: Speaking to the teacher',
      'Observation Results',
      'Observation 1 · March 3, 2025',
      'Table 1',
      'Behavior Condition n %',
      'Calling out (n = 14) Antecedent',
      'Observation 2 · March 5, 2025',
      'Fewer call-outs after the new seating.',
      'Figure 2',
      'Figure 2 (continued)',
      'Each tick marks one recorded occurrence.',
      'Dana Whitfield, M.A., NCSP',
      'Appendix A',
      'Raw Records',
      'Intervals 1–30',
      'Intervals 31–40',
      'Not observed',
    ];
    let at = -1;
    for (const piece of order) {
      const found = all.indexOf(piece, at + 1);
      expect(found, `"${piece}" after position ${at}`).toBeGreaterThan(at);
      at = found;
    }
    // The grouped table prints each group's label once.
    expect(count(all, 'Calling out (n = 14)')).toBe(1);
    expect(count(all, 'Out of seat (n = 6)')).toBe(1);
    // A section with nothing printable is left out.
    expect(all).not.toContain('Observation 3');
    // The appendix starts a page of its own.
    const appendixPage = Array.from({ length: pdf.pages }, (_, i) => i + 1).find((p) => pdf.text(p).includes('Appendix A'))!;
    expect(squash(pdf.text(appendixPage)).replace(/^.*?Confidential /, '')).toMatch(/^Appendix A Raw Records/);

    const outline = await outlineOf(bytes);
    expect(outline.map((o) => o.title)).toEqual(['cv:summary', 'cv:exhibit:figure-1', 'cv:opening', 'cv:definitions', 'cv:session:0', 'cv:session:1', 'cv:appendix']);
    expect(outline.at(-1)!.page).toBe(appendixPage);
    expect(outline[0].page).toBe(1);
    // The preview places a section at its destination plus the 72-point top margin (the appendix at the page's top):
    // each lands just above the section's first words.
    const landsAbove = (entry: string, word: string) => {
      const mark = outline.find((o) => o.title === entry)!;
      // A section's words are the first such words at or below where the preview puts it (less a little).
      const gap = wordTop(pdf.path, mark.page, word, mark.top + 72 - 4) - (mark.top + 72);
      expect(gap, `${entry} lands ${gap} points above "${word}"`).toBeGreaterThanOrEqual(0);
      expect(gap, `${entry} lands ${gap} points above "${word}"`).toBeLessThan(24);
    };
    landsAbove('cv:summary', 'Summary');
    landsAbove('cv:definitions', 'Operational');
    landsAbove('cv:opening', 'Sam');
    landsAbove('cv:session:1', 'Observation');
    expect(outline.at(-1)!.top).toBe(0);
  });

  it('adds no outline unless the preview asks, and counts figures that could not be drawn', async () => {
    const failing = async () => {
      throw new Error('no canvas here');
    };
    const { blob, figuresOmitted } = await buildPdfBlobFromModels([evaluationModel()], { rasterize: failing });
    expect(figuresOmitted).toBe(2);
    const bytes = new Uint8Array(await blob.arrayBuffer());
    expect(await outlineOf(bytes)).toEqual([]);
    const pdf = await writePdf(temp.folder, 'no-figures', blob);
    const all = squash(pdf.text());
    // The table is renumbered nothing: it stays Table 1, and no figure caption is left.
    expect(all).toContain('Table 1');
    expect(all).not.toContain('Figure 1');
    expect(all).not.toContain('Observation 2 · March 5, 2025 Figure');
  });

  it.each([
    { headerRows: 1, repeated: true },
    { headerRows: 3, repeated: false },
  ])('a long table with $headerRows header row(s): header repeated on later pages = $repeated', async ({ headerRows, repeated }) => {
    const { pdf } = await render(`long-table-${headerRows}`, longTableModel(headerRows));
    expect(pdf.pages).toBeGreaterThanOrEqual(2);
    for (let p = 1; p <= pdf.pages; p++) {
      const page = pdf.text(p);
      expect(count(page, 'Scheduled activity'), `header on page ${p}`).toBe(p === 1 || repeated ? 1 : 0);
    }
    // Every row printed once, in order, across the pages.
    const all = pdf.text();
    const rows = [...all.matchAll(/Row (\d+)\b/g)].map((m) => Number(m[1]));
    expect(rows).toEqual(Array.from({ length: 70 }, (_, i) => i + 1));
    expect(squash(pdf.text(pdf.pages))).toContain(`Page ${pdf.pages} of ${pdf.pages}`);
  });

  it('splits a grouped table across pages without printing rows over one another, its label once and its header again', async () => {
    const one = groupedTableExhibit();
    // Eight groups of ten rows: more than a page.
    // Some conditions wrap onto a second line, as long tag names do.
    const long = (cell: unknown) => (cell === 'Transition' ? 'Adult attention diverted to another student during the lesson' : cell);
    const rows = Array.from({ length: 8 }, (_, g) => one.rows.map((row, r) => (r === 0 ? [`Behavior ${g + 1} (n = 14)`, ...row.slice(1)] : row.map(long)))).flat() as typeof one.rows;
    const table = { ...one, rows, rowStyles: Array.from({ length: 8 }, () => one.rowStyles!).flat(), rowGroups: Array.from({ length: 8 }, () => one.rows.length) };
    const model = { ...onePageModel(), body: [], exhibits: [table] };
    const { pdf } = await render('grouped', model);
    expect(pdf.pages).toBeGreaterThanOrEqual(2);
    const all = squash(pdf.text());
    for (let g = 1; g <= 8; g++) expect(count(all, `Behavior ${g} (n = 14)`)).toBe(1);
    for (let p = 1; p <= pdf.pages; p++) {
      expect(overlappingWords(pdf.path, p), `page ${p}`).toEqual([]);
      expect(count(pdf.text(p), 'Condition'), `header on page ${p}`).toBe(1);
    }
  });
});

describe('a report composed from recorded sessions', { timeout: 60_000 }, () => {
  it('prints every page without text over text', async () => {
    const sessions = [
      prepared(counted('2026-03-02', 12, { peer: 4 })),
      prepared(counted('2026-03-04', 8, { peer: 5 })),
      prepared(intervalActivitySession()),
      prepared(abcSession()),
      prepared(latencySession()),
      prepared(durationSession()),
    ];
    const model = composeEvalSection(sessions, {
      ...frameContext,
      scope: 'evaluation',
      figures: ['eval-summary-table', 'sessions-chart', 'abc-contingency-table', 'event-record', 'session-measures', 'latency-trials', 'duration-timeline', 'activity-breakdown', 'abc-flow'],
      includeAppendix: true,
      sections: { methods: true, definitions: true, sessionResults: true, summary: true },
      operationalDefinitions: [{ behaviorName: 'Calling out', definition: 'Speaking out without permission.' }],
    });
    const { pdf } = await render('composed', model);
    expect(pdf.pages).toBeGreaterThan(3);
    const appendixPages: number[] = [];
    for (let p = 1; p <= pdf.pages; p++) {
      expect(overlappingWords(pdf.path, p), `page ${p}`).toEqual([]);
      expect(squash(pdf.text(p))).toContain(`Page ${p} of ${pdf.pages}`);
      // An appendix opens its page, right under the running head, and no page holds two.
      const lines = pdf.text(p).split('\n').filter((line) => line.trim() !== '');
      const labels = lines.filter((line) => /^\s*Appendix \d+\s*$/.test(line));
      expect(labels.length, `appendices on page ${p}`).toBeLessThanOrEqual(1);
      if (labels.length === 1) {
        expect(lines[1]).toBe(labels[0]);
        appendixPages.push(p);
      }
    }
    expect(model.appendix.length).toBeGreaterThan(1);
    expect(appendixPages).toHaveLength(model.appendix.length);
  });
});
