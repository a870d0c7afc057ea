// @vitest-environment node
// The export road with stand-ins only at its edges: the sessions are stored
// records prepared by the real results record and composed by the real
// evaluation composition; the renderers, the save panel, the message line
// and the confirmation are recorded.
import { describe, expect, test, vi } from 'vitest';
import type { Row } from '../../../data/runtime';
import type { SaveOutcome } from '../../../shared/exportSaving';
import { composeEvalSection } from '../evaluation/composeEvalSection';
import { counted } from '../evaluation/evaluation.fixture';
import type { ExportSources } from './exportContext';
import { exportFileStem } from './fileStem';
import { studentExports, type OperationsEnvironment } from './operations';
import { composeEvaluationDocument, exhibitOptions, exportDocumentModel, figuresOmittedNotice, omissionNotice, type DocumentEngines } from './orchestration';
import { prepareReportSessions, buildExportContext } from './exportContext';

const STUDENT = { id: 'stu-1', name: 'Avery Lin' };
const unbuildable = (date: string): Row => ({ id: `bad-${date}`, method: 'NOT_A_METHOD', date, studentId: STUDENT.id, studentName: STUDENT.name, behaviors: [] });
const session = (date: string, target: number, extra: Row = {}) => ({ ...counted(date, target, { peer: 2 }), studentId: STUDENT.id, ...extra });

function sources(overrides: Partial<ExportSources> = {}): ExportSources {
  return {
    loadObserver: async () => ({ observerName: 'Dana Ruiz', observerCredentials: 'NCSP', district: ' North District ', observerRole: 'School Psychologist' }),
    loadStudent: async (id) => ({ id, name: STUDENT.name, grade: '3', school: 'Lincoln Elementary', teacher: 'Ms. Ortiz', pronouns: '', interventions: [] }),
    loadDefinitions: async () => [{ name: 'Calling out', definition: 'Speaks without being called on.' }],
    loadPartners: async () => [],
    ioaEnabled: false,
    now: () => new Date(2025, 2, 4, 10, 0),
    writeUpBodyOf: () => null,
    ...overrides,
  };
}

function environment(overrides: Partial<OperationsEnvironment> = {}, sourceOverrides: Partial<ExportSources> = {}) {
  const messages: [string, number][] = [];
  const usage: [string, Record<string, unknown>][] = [];
  const saved: { format: string; filename: string; blob: Blob }[] = [];
  const rendered: { format: string; models: unknown[] }[] = [];
  const engines: DocumentEngines = {
    composeEvalSection,
    renderPdf: async (models) => {
      rendered.push({ format: 'pdf', models });
      return { blob: new Blob(['%PDF']), figuresOmitted: 0 };
    },
    renderDocx: async (models) => {
      rendered.push({ format: 'docx', models });
      return { blob: new Blob(['PK']), figuresOmitted: 0 };
    },
  };
  const env: OperationsEnvironment = {
    engines: async () => engines,
    sources: async () => sources(sourceOverrides),
    save: async (request) => {
      saved.push(request);
      return { cancelled: false, filePath: `/out/${request.filename}.${request.format}` };
    },
    notify: (text, ms) => messages.push([text, ms]),
    openFolder: async () => {},
    confirm: async () => true,
    usage: (event, properties) => usage.push([event, properties]),
    now: () => new Date(2025, 2, 4, 10, 0),
    sheets: async () => {
      throw new Error('no sheets here');
    },
    indirectLogs: async () => ({ logs: [], loadEntries: async () => [] }),
    ...overrides,
  };
  return { env, engines, messages, usage, saved, rendered };
}

describe('file stems', () => {
  test.each([
    ['Ana / Ruiz: B', 'report', 'Ana_Ruiz_B_report_2025-03-04'],
    ['', 'report', 'corvane_report_2025-03-04'],
    ['  Ana   Lee ', 'FBA', 'Ana_Lee_FBA_2025-03-04'],
    ['Jo*se?"<>|\\ Ng', 'session', 'Jo_se_Ng_session_2025-03-04'],
    ['Tab\there\nnew line', 'sessions', 'Tab_here_new_line_sessions_2025-03-04'],
    ['///', 'report', 'corvane_report_2025-03-04'],
  ])('%j as %s gives %s', (name, kind, stem) => {
    expect(exportFileStem(name, kind, new Date(2025, 2, 4, 23, 59))).toBe(stem);
  });
});

describe('exportDocumentModel', () => {
  const model = () => composeEvalSection([], { scope: 'session', figures: [], includeAppendix: false, sections: { methods: true, definitions: true, sessionResults: true, summary: true } });
  const telemetry = { type: 'eval', sessionCount: 2, figureCount: 1, surface: 'student' };

  test('an unknown format fails before anything is rendered or saved', async () => {
    const { env, saved, rendered } = environment();
    await expect(exportDocumentModel({ model: model(), format: 'rtf', filename: 'x', telemetry }, env)).rejects.toThrow('Unknown export format: rtf');
    expect(saved).toEqual([]);
    expect(rendered).toEqual([]);
  });

  test.each<[string, SaveOutcome, 'pdf' | 'docx', string, [string, number][], boolean]>([
    ['a cancelled save panel shows nothing', { cancelled: true }, 'pdf', 'cancelled', [], false],
    ['a failed write shows its text and fails', { cancelled: false, error: 'Could not write the file.' }, 'pdf', 'failed', [['Could not write the file.', 5000]], false],
    [
      'a PDF saved but not opened counts as saved and says where it is',
      { cancelled: false, filePath: '/out/a.pdf', notOpened: 'Saved to /out/a.pdf, but Corvane could not open the file. Open it from that folder.' },
      'pdf',
      'saved',
      [['Saved to /out/a.pdf, but Corvane could not open the file. Open it from that folder.', 8000]],
      true,
    ],
    ['a saved PDF says nothing (it opens)', { cancelled: false, filePath: '/out/a.pdf' }, 'pdf', 'saved', [], true],
    ['a saved Word document says so briefly', { cancelled: false, filePath: '/out/a.docx' }, 'docx', 'saved', [['Word document exported', 2000]], true],
  ])('%s', async (_name, outcome, format, status, messages, counted) => {
    const { env, messages: shown, usage } = environment({ save: async () => outcome });
    const result = await exportDocumentModel({ model: model(), format, filename: 'Avery_Lin_report_2025-03-04', telemetry }, env);
    expect(result.status).toBe(status);
    expect(shown).toEqual(messages);
    expect(usage).toEqual(
      counted ? [[format === 'pdf' ? 'pdf_exported' : 'docx_exported', { type: 'eval', session_count: 2, figure_count: 1, surface: 'student', figures_omitted: 0 }]] : [],
    );
  });

  test("a saved PDF no viewer opened offers its folder; the desktop's refusal of that is told too", async () => {
    const actions: { label: string; run: () => void }[] = [];
    const opened: string[] = [];
    let refuse = false;
    const { env, messages } = environment({
      save: async () => ({ cancelled: false, filePath: '/out/a.pdf', notOpened: 'Saved to /out/a.pdf, but Corvane could not open the file. Open it from that folder.' }),
      openFolder: async (path) => {
        if (refuse) throw new Error('Could not open the folder: no file manager');
        opened.push(path);
      },
    });
    const notify = env.notify;
    env.notify = (text, ms, action) => {
      if (action) actions.push(action);
      notify(text, ms);
    };
    await exportDocumentModel({ model: model(), format: 'pdf', filename: 'a', telemetry }, env);
    expect(actions.map((a) => a.label)).toEqual(['Open folder']);
    actions[0].run();
    await vi.waitFor(() => expect(opened).toEqual(['/out/a.pdf']));
    refuse = true;
    actions[0].run();
    await vi.waitFor(() => expect(messages.at(-1)).toEqual(['Could not open the folder: no file manager', 5000]));
  });

  test('figures left out while rendering are told with the count', async () => {
    const { env, engines, messages } = environment();
    engines.renderDocx = async () => ({ blob: new Blob(['PK']), figuresOmitted: 2 });
    const result = await exportDocumentModel({ model: model(), format: 'docx', filename: 'f', telemetry }, env);
    expect(result).toEqual({ status: 'saved', filePath: '/out/f.docx', figuresOmitted: 2 });
    expect(messages).toEqual([["Word document exported. 2 figures couldn't be rendered and were left out.", 5000]]);
    expect(figuresOmittedNotice('pdf', 1)).toBe("PDF exported. 1 figure couldn't be rendered and was left out.");
  });
});

describe('omission notice', () => {
  test.each([
    [[], null],
    [[{ source: { date: '2025-10-03T14:00:00' }, reason: 'x' }], "1 observation couldn't be built and was left out: Oct 3. The document contains the rest."],
    [
      [
        { source: { date: '2025-10-03' }, reason: 'x' },
        { source: { date: null }, reason: 'y' },
      ],
      "2 observations couldn't be built and were left out: Oct 3, undated. The document contains the rest.",
    ],
  ])('%j', (omissions, text) => {
    expect(omissionNotice(omissions)).toBe(text);
  });
});

describe('composeEvaluationDocument', () => {
  test('a session that cannot be prepared is left out and named; the rest are composed with the frame from the context', async () => {
    const { env } = environment();
    const composed = await composeEvaluationDocument(
      [session('2025-10-01T09:00:00', 10), unbuildable('2025-10-03T09:00:00'), session('2025-10-08T09:00:00', 12)],
      { studentId: STUDENT.id },
      { scope: 'evaluation', figures: ['eval-summary-table'] },
      {},
      env,
    );
    expect(composed.status).toBe('composed');
    if (composed.status !== 'composed') return;
    expect(composed.sessions).toHaveLength(2);
    expect(composed.omissions.map((o) => (o.source as Row).id)).toEqual(['bad-2025-10-03T09:00:00']);
    const { frame, nodes } = composed.model;
    expect(frame.letterhead).toBe('North District');
    expect(frame.title).toBe('Behavioral Observations');
    expect(frame.identity.left).toEqual([
      { label: 'Student', value: 'Avery Lin' },
      { label: 'Grade', value: '3' },
      { label: 'School', value: 'Lincoln Elementary' },
      { label: 'Teacher', value: 'Ms. Ortiz' },
    ]);
    expect(frame.identity.right[0]).toEqual({ label: 'Report date', value: 'March 4, 2025' });
    expect(frame.identity.right.at(-1)).toEqual({ label: 'Observer', value: 'Dana Ruiz, NCSP' });
    expect(nodes[3].items).toEqual([{ lead: 'Calling out: ', definition: 'Speaks without being called on.' }]);
    expect(composed.model.exhibits.map((e) => e.id)).toContain('eval-summary-table');
  });

  test.each([
    ['nothing prepared and not composing empty', false, 'empty'],
    ['nothing prepared, composing empty (the preview)', true, 'composed'],
  ])('%s', async (_name, composeEmpty, status) => {
    const { env } = environment();
    const composed = await composeEvaluationDocument([unbuildable('2025-10-03')], { studentId: STUDENT.id }, { scope: 'evaluation' }, { composeEmpty }, env);
    expect(composed.status).toBe(status);
  });

  test('definitions that failed to load are asked about only when asked for, and a refusal ends it', async () => {
    const { env } = environment({}, { loadDefinitions: async () => Promise.reject(new Error('locked')) });
    const ask = vi.fn(async () => false);
    const sessions = [session('2025-10-01T09:00:00', 10)];
    expect(await composeEvaluationDocument(sessions, { studentId: STUDENT.id }, { scope: 'session' }, { confirmMissingDefinitions: ask }, env)).toEqual({ status: 'declined' });
    expect(ask).toHaveBeenCalledTimes(1);
    const composed = await composeEvaluationDocument(sessions, { studentId: STUDENT.id }, { scope: 'session' }, {}, env);
    expect(composed.status === 'composed' && composed.model.nodes[3].items).toEqual([]);
  });
});

describe("a student's evaluation export", () => {
  const three = [session('2025-10-01T09:00:00', 10), unbuildable('2025-10-03T09:00:00'), session('2025-10-08T09:00:00', 12)];

  test('three sessions of which one cannot be prepared are saved, then the omission is told', async () => {
    const { env, messages, saved, rendered } = environment();
    await studentExports(STUDENT, env).handleExportDocument(three, { format: 'docx' });
    expect(saved.map((s) => [s.format, s.filename])).toEqual([['docx', 'Avery_Lin_report_2025-03-04']]);
    expect(rendered).toHaveLength(1);
    expect(messages).toEqual([
      ['Word document exported', 2000],
      ["1 observation couldn't be built and was left out: Oct 3. The document contains the rest.", 5000],
    ]);
  });

  test.each([
    ['none can be built', { sessions: [unbuildable('2025-10-03')] }, [['None of the selected observations could be built.', 5000]]],
    ['the PDF cannot be laid out', { failPdf: true }, [["Couldn't build the PDF. Try Word instead.", 5000]]],
    ['the Word document cannot be written', { failDocx: true, format: 'docx' }, [["Couldn't build the Word document. Try PDF instead.", 5000]]],
    ['the user declines missing definitions', { declined: true }, []],
    ['the save panel is cancelled', { cancel: true }, []],
  ])('%s', async (_name, c: { sessions?: Row[]; failPdf?: boolean; failDocx?: boolean; format?: string; declined?: boolean; cancel?: boolean }, expected) => {
    const { env, engines, messages } = environment(
      {
        confirm: async () => !c.declined,
        ...(c.cancel ? { save: async () => ({ cancelled: true }) } : {}),
      },
      c.declined ? { loadDefinitions: async () => Promise.reject(new Error('locked')) } : {},
    );
    if (c.failPdf) engines.renderPdf = async () => Promise.reject(new Error('layout'));
    if (c.failDocx) engines.renderDocx = async () => Promise.reject(new Error('zip'));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await studentExports(STUDENT, env).handleExportDocument(c.sessions ?? three, { format: c.format ?? 'pdf' });
    expect(messages).toEqual(expected);
    if (c.failPdf) expect(errors).toHaveBeenCalledWith('Batch pdf export failed:', expect.any(Error));
    errors.mockRestore();
  });
});

describe('exhibit options', () => {
  test('several sessions that chart together offer the summary table and the chart first, then the registry by count', async () => {
    const src = sources();
    const stored = [session('2025-10-01T09:00:00', 10), session('2025-10-08T09:00:00', 12)];
    const context = await buildExportContext(stored, src);
    const { sessions } = prepareReportSessions(stored, context, src.writeUpBodyOf);
    const options = exhibitOptions(sessions, 'evaluation');
    expect(options.slice(0, 2).map((o) => [o.id, o.title, o.ownerSection, o.span, o.defaultSelected])).toEqual([
      ['eval-summary-table', 'Observation summary', 'summary', 'document', true],
      ['sessions-chart', 'Cross-session comparison', 'summary', 'document', true],
    ]);
    for (const option of options.slice(2)) expect(option.count).toBe(2);
    // One session, or the session scope: the registry alone, without counts.
    const single = exhibitOptions(sessions.slice(0, 1), 'session');
    expect(single.some((o) => o.span === 'document')).toBe(false);
    expect(single.every((o) => o.count === undefined)).toBe(true);
  });
});

describe("one session's spreadsheets", () => {
  const sheets = async () => {
    const [csv, workbook] = await Promise.all([import('../../exports/csv'), import('../../exports/workbook')]);
    return { sessionCsv: csv.sessionCsv, sessionWorkbook: workbook.sessionWorkbook, buildSessionsCsv: async () => ({ status: 'empty' as const, message: '' }) };
  };
  const manual: Row = { id: 'm1', sessionKind: 'manual-summary', method: 'FREQUENCY', date: '2025-10-01', studentId: STUDENT.id, studentName: STUDENT.name, summaryData: { behaviors: [] } };

  test.each([
    ['CSV of a recorded session', 'exportCSV', session('2025-10-01T09:00:00', 4), [['CSV exported', 2000]], [['csv', 'Avery_Lin_session_2025-03-04']], 'csv_exported'],
    ['workbook of a recorded session', 'exportSpreadsheet', session('2025-10-01T09:00:00', 4), [['Excel exported', 2000]], [['xlsx', 'Avery_Lin_session_2025-03-04']], 'xlsx_exported'],
    ['CSV of a manual summary', 'exportCSV', manual, [['CSV export needs a recorded observation.', 5000]], [], null],
    ['workbook of a manual summary', 'exportSpreadsheet', manual, [['Excel export needs a recorded observation.', 5000]], [], null],
    ['CSV of a session that cannot be prepared', 'exportCSV', unbuildable('2025-10-01'), [['No export descriptor registered for method: NOT_A_METHOD', 5000]], [], null],
  ] as const)('%s', async (_name, operation, stored, messages, files, event) => {
    const { env, messages: shown, saved, usage } = environment({ sheets });
    const { sessionExports } = await import('./operations');
    await sessionExports(stored as Row, env)[operation]();
    expect(shown).toEqual(messages);
    expect(saved.map((s) => [s.format, s.filename])).toEqual(files);
    expect(usage.map(([name]) => name)).toEqual(event ? [event] : []);
    if (operation === 'exportCSV' && files.length) expect(await saved[0].blob.text()).toContain('Calling out');
  });

  test('a failed workbook says to try again', async () => {
    const { env, messages } = environment({
      sheets: async () => ({ ...(await sheets()), sessionWorkbook: () => Promise.reject(new Error('zip')) }),
    });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { sessionExports } = await import('./operations');
    await sessionExports(session('2025-10-01T09:00:00', 4), env).exportSpreadsheet();
    expect(messages).toEqual([['Export failed. Try again.', 5000]]);
    expect(errors).toHaveBeenCalledWith('Excel export failed:', expect.any(Error));
    errors.mockRestore();
  });
});

describe('a write-up document', () => {
  const doc = { type: 'doc', content: [{ type: 'heading', attrs: { level: 1 }, content: [{ type: 'text', text: 'Background' }] }, { type: 'paragraph', content: [{ type: 'text', text: 'Referred for calling out.' }] }] };
  const input = { documentType: 'FBA', surface: 'fba_writeup', studentId: STUDENT.id, title: 'Functional Behavior Assessment', right: [{ label: 'Sessions', value: 'March 2, 2025' }], doc };

  test('is saved under the student and its type, framed for the student, with the screen as its surface', async () => {
    const { env, saved, rendered, usage } = environment();
    const { writeUpExports } = await import('./operations');
    await writeUpExports(input, env).exportDocument('pdf', []);
    expect(saved.map((s) => [s.format, s.filename])).toEqual([['pdf', 'Avery_Lin_FBA_2025-03-04']]);
    const [model] = rendered[0].models as import('../documentModel').PlainDocumentModel[];
    expect(model.frame.title).toBe('Functional Behavior Assessment');
    expect(model.frame.identity.right.map((r) => r.label)).toEqual(['Report date', 'Sessions', 'Observer']);
    expect(model.body[0]).toEqual({ kind: 'heading', level: 2, runs: [{ kind: 'text', text: 'Background' }] });
    expect(usage).toEqual([['pdf_exported', { type: 'FBA', session_count: 0, figure_count: 0, surface: 'fba_writeup', figures_omitted: 0 }]]);
  });

  test('a Word document that cannot be written is logged and told', async () => {
    const { env, engines, messages } = environment();
    engines.renderDocx = async () => Promise.reject(new Error('zip'));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { writeUpExports } = await import('./operations');
    await writeUpExports(input, env).exportDocument('docx');
    expect(messages).toEqual([["Couldn't build the Word document. Try PDF instead.", 5000]]);
    expect(errors).toHaveBeenCalledWith('[write-up] docx export failed:', expect.any(Error));
    errors.mockRestore();
  });
});
