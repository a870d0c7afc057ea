// @vitest-environment node
/// <reference types="node" />
// The FBA write-up through the real write-up composition and the real PDF
// renderer, read back with poppler; the save panel, message line and usage
// events are recorded.
import { afterAll, beforeAll, describe, expect, test, vi } from 'vitest';
import type { ExportSources } from '../../documents/export/exportContext';
import type { OperationsEnvironment } from '../../documents/export/operations';
import type { DocumentEngines } from '../../documents/export/orchestration';
import type { PlainDocumentModel } from '../../documents/documentModel';
import { buildPdfBlobFromModels } from '../../documents/pdf/buildPdf';
import { barsRasterizer, registerFontsFromFiles, tempFolder, writePdf } from '../../documents/pdf/pdfTestSupport';
import { fbaEditorDocument, fbaSessionDates, fbaSessionsOf, fbaWriteUpExportInput, FBA_TITLE } from './fbaWriteUpExport';
import { loadWriteUpExports } from './useWriteUpExport';

const temp = tempFolder('corvane-fba-export-');
beforeAll(registerFontsFromFiles);
afterAll(temp.remove);

const STUDENT = { id: 'stu-ana', name: 'Ana Lee' };
const SENTENCE = 'Ana left her seat during independent math work on most observed days.';
const HYPOTHESIS = 'When given a written task, Ana leaves her seat, and the task is set aside.';

const fbaWriteUp = {
  writeUpDraft: {
    type: 'doc',
    content: [
      { type: 'heading', attrs: { level: 1 }, content: [{ type: 'text', text: 'Hypothesis' }] },
      { type: 'paragraph', content: [{ type: 'text', text: SENTENCE }] },
      { type: 'paragraph', content: [{ type: 'text', text: HYPOTHESIS }] },
    ],
  },
  sessionIds: ['s2', 's1'],
};

const abcEntry = (consequence: string) => ({ behaviors: ['Out of seat'], antecedent: { tags: ['Task demand'], text: '' }, consequence: { tags: [consequence], text: '' } });
const sessions = [
  { id: 's1', method: 'ABC', startTime: new Date(2025, 1, 25, 9, 0).toISOString(), context: 'Math', abcEntries: [abcEntry('Task ended'), abcEntry('Break provided')] },
  { id: 's2', method: 'ABC', startTime: new Date(2025, 2, 3, 9, 0).toISOString(), context: 'Reading', abcEntries: [abcEntry('Task ended')] },
  { id: 's3', method: 'FREQUENCY', startTime: new Date(2025, 2, 1, 9, 0).toISOString(), data: [] },
];

function environment(fail = false) {
  const messages: [string, number][] = [];
  const saved: { format: string; filename: string; blob: Blob }[] = [];
  const models: PlainDocumentModel[] = [];
  const usage: [string, Record<string, unknown>][] = [];
  const engines: DocumentEngines = {
    composeEvalSection: () => {
      throw new Error('a write-up is not an evaluation');
    },
    renderPdf: async (list) => {
      models.push(...(list as PlainDocumentModel[]));
      if (fail) throw new Error('font table missing');
      return buildPdfBlobFromModels(list, { rasterize: barsRasterizer });
    },
    renderDocx: async () => Promise.reject(new Error('not used')),
  };
  const sources: ExportSources = {
    loadObserver: async () => ({ observerName: 'Dana Ruiz', observerCredentials: 'NCSP', district: '', observerRole: 'School Psychologist' }),
    loadStudent: async (id) => ({ id, name: STUDENT.name, grade: '4', school: 'Lincoln Elementary', teacher: 'Ms. Ortiz', pronouns: '', interventions: [] }),
    loadDefinitions: async () => [],
    loadPartners: async () => [],
    ioaEnabled: false,
    now: () => new Date(2025, 2, 4, 10, 0),
    writeUpBodyOf: () => null,
  };
  const env: OperationsEnvironment = {
    engines: async () => engines,
    sources: async () => sources,
    save: async (request) => {
      saved.push(request);
      return { cancelled: false, filePath: `/out/${request.filename}.${request.format}` };
    },
    notify: (text, ms) => messages.push([text, ms]),
    confirm: async () => true,
    usage: (event, properties) => usage.push([event, properties]),
    now: () => new Date(2025, 2, 4, 10, 0),
    sheets: async () => Promise.reject(new Error('not used')),
    indirectLogs: async () => ({ logs: [], loadEntries: async () => [] }),
  };
  return { env, messages, saved, models, usage };
}

const ui = { notify: () => {}, confirm: async () => true };

describe('the FBA write-up as a document', { timeout: 120_000 }, () => {
  const fba = fbaSessionsOf(sessions, fbaWriteUp);
  const input = fbaWriteUpExportInput(STUDENT, fba, fbaEditorDocument(fbaWriteUp));

  test('is titled, lists its sessions, carries the editor text and is saved as ‘Ana_Lee_FBA_2025-03-04’', async () => {
    const { env, saved, models, messages, usage } = environment();
    await (await loadWriteUpExports(input, ui, env)).exportDocument('pdf');
    expect(messages).toEqual([]);
    expect(saved.map((s) => [s.format, s.filename])).toEqual([['pdf', 'Ana_Lee_FBA_2025-03-04']]);
    const [model] = models;
    expect(model.frame.title).toBe(FBA_TITLE);
    expect(model.frame.identity.right).toContainEqual({ label: 'Sessions', value: 'Feb 25, 2025; Mar 3, 2025' });
    expect(usage.map(([event, p]) => [event, p.type, p.surface])).toEqual([['pdf_exported', 'FBA', 'fba_writeup']]);
    const pdf = await writePdf(temp.folder, 'fba', saved[0].blob);
    const text = pdf.text().replace(/\s+/g, ' ');
    for (const expected of ['Functional Behavior Assessment', 'Ana Lee', 'Sessions', 'Feb 25, 2025; Mar 3, 2025', 'Hypothesis', SENTENCE, HYPOTHESIS])
      expect(text).toContain(expected);
  });

  test("exhibits are drawn from one ABC record of the FBA's ABC entries", () => {
    expect(input.figureInput).toMatchObject({ method: 'ABC', studentName: 'Ana Lee' });
    expect((input.figureInput?.abcEntries as unknown[]).length).toBe(3);
  });

  test('a document that cannot be built is logged and told in a sentence that says what to do', async () => {
    const { env, saved, messages } = environment(true);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await (await loadWriteUpExports(input, ui, env)).exportDocument('pdf');
    expect(saved).toEqual([]);
    expect(messages).toEqual([["Couldn't build the PDF. Try Word instead.", 5000]]);
    expect(errors).toHaveBeenCalledWith('[write-up] pdf export failed:', expect.any(Error));
    errors.mockRestore();
  });

  test.each([
    ['the draft', fbaWriteUp, 'Hypothesis'],
    ['a draft stored as JSON text', { writeUpDraft: JSON.stringify(fbaWriteUp.writeUpDraft) }, 'Hypothesis'],
    ['the plain text when there is no draft', { writeUpDraft: null, writeUpPlainText: `${SENTENCE}\n\n${HYPOTHESIS}` }, SENTENCE],
    ['nothing without either', { writeUpDraft: null }, null],
    ['nothing without a write-up', null, null],
  ])("the editor document is %s", (_name, stored, firstText) => {
    const doc = fbaEditorDocument(stored);
    const first = (doc?.content as { content?: { text: string }[] }[] | undefined)?.[0]?.content?.[0]?.text ?? null;
    expect(first).toBe(firstText);
  });

  test("without a list of its own the FBA's sessions are the student's ABC sessions, oldest first", () => {
    expect(fbaSessionsOf([...sessions].reverse(), { writeUpDraft: null }).map((s) => s.id)).toEqual(['s1', 's2']);
    expect(fbaSessionsOf(sessions, fbaWriteUp).map((s) => s.id)).toEqual(['s2', 's1']);
    expect(fbaSessionDates([{ date: '2025-03-03' }, { date: '2025-03-03T15:00:00' }, { startTime: 'never' }])).toBe('Mar 3, 2025');
  });
});
