// The exports a practitioner starts: a student's (an evaluation report of
// chosen sessions, the sessions' CSV, one session's CSV or workbook) and one
// session's (its report, CSV and workbook). Each wraps the document road with
// the messages and file names of its place.
import { isObject, isText } from '../../../data/records/session';
import type { Row } from '../../../data/runtime';
import type { IdentityRow } from '../documentModel';
import { offeredExhibits } from '../../exhibits';
import { composeWriteUpDocument } from '../model/writeUp';
import { buildExportContext, frameContextFor, prepareReportSessions, type Omission, type ReportSession } from './exportContext';
import { exportFileStem } from './fileStem';
import {
  ALL_SECTIONS,
  buildPreview,
  composeEvaluationDocument,
  exhibitOptions,
  exportDocumentModel,
  MISSING_DEFINITIONS,
  NOTICE_MS,
  omissionNotice,
  SUCCESS_MS,
  type DocumentFormat,
  type ExhibitOption,
  type ExportEnvironment,
  type PreviewProgress,
  type PreviewResult,
  type ReportScope,
  type ReportSections,
} from './orchestration';

/** The spreadsheet writers, loaded only with a spreadsheet export. */
export interface SheetEngines {
  sessionCsv: (session: ReportSession) => string;
  sessionWorkbook: (session: ReportSession) => Blob | Promise<Blob>;
  buildSessionsCsv: (
    sessions: readonly Row[],
    options: {
      indirectLogs: readonly { log: Row; studentName: string }[];
      loadEntries: (logId: string) => Promise<Row[]>;
      prepare: (sessions: readonly Row[]) => Promise<{ sessions: ReportSession[]; omissions: { source: Row; reason: string }[] }>;
      omissionNotice: (omissions: readonly Omission[]) => string | null;
      logsUnreadable?: boolean;
    },
  ) => Promise<{ status: 'ready'; csv: string; omissionNotice: string | null; omittedLogsNotice: string | null } | { status: 'empty'; message: string }>;
}

export interface OperationsEnvironment extends ExportEnvironment {
  sheets: () => Promise<SheetEngines>;
  /** The student's indirect ABC logs in view (none while the Teacher Log switch is off) and how to read a log's entries. */
  indirectLogs: (studentId: string) => Promise<{ logs: Row[]; loadEntries: (logId: string) => Promise<Row[]> }>;
}

export interface DocumentRequest {
  format?: string;
  scope?: ReportScope;
  includeAppendix?: boolean;
  sections?: Partial<ReportSections>;
  figures?: readonly string[];
}

const BUILD_FAILED: Record<DocumentFormat, string> = {
  pdf: "Couldn't build the PDF. Try Word instead.",
  docx: "Couldn't build the Word document. Try PDF instead.",
};
const buildFailedText = (format: string) => BUILD_FAILED[format as DocumentFormat] ?? BUILD_FAILED.pdf;

/** Prepares one stored session on its own; the prepared session, or why it could not be. */
async function prepareOne(session: unknown, environment: OperationsEnvironment): Promise<{ session: ReportSession } | { reason: string | null }> {
  const sources = await environment.sources();
  const context = await buildExportContext([session], sources);
  const prepared = prepareReportSessions([session], context, sources.writeUpBodyOf);
  if (prepared.sessions.length > 0) return { session: prepared.sessions[0] };
  return { reason: prepared.omissions[0]?.reason || null };
}

const studentNameOf = (session: unknown, fallback = ''): string => (isObject(session) && isText(session.studentName) && session.studentName.trim() ? session.studentName.trim() : fallback);

/** A student's exports; the student's name gives the file names. */
export function studentExports(student: { id: string; name: string }, environment: OperationsEnvironment) {
  const askDefinitions = () => environment.confirm(MISSING_DEFINITIONS);

  async function handleExportDocument(sessions: readonly unknown[], request: DocumentRequest = {}): Promise<void> {
    const format = request.format ?? 'pdf';
    try {
      const composed = await composeEvaluationDocument(
        sessions,
        { studentId: student.id, studentName: student.name },
        { scope: request.scope ?? 'evaluation', figures: request.figures ?? [], includeAppendix: request.includeAppendix ?? true, sections: request.sections ?? ALL_SECTIONS },
        { confirmMissingDefinitions: askDefinitions },
        environment,
      );
      if (composed.status === 'declined') return;
      if (composed.status === 'empty') {
        environment.notify('None of the selected observations could be built.', NOTICE_MS);
        return;
      }
      const outcome = await exportDocumentModel(
        {
          model: composed.model,
          format,
          filename: exportFileStem(student.name, 'report', environment.now?.() ?? new Date()),
          telemetry: { type: 'eval', sessionCount: composed.sessions.length, figureCount: composed.model.exhibits.length, surface: 'student' },
        },
        environment,
      );
      const notice = outcome.status === 'saved' ? omissionNotice(composed.omissions) : null;
      if (notice) environment.notify(notice, NOTICE_MS);
    } catch (error) {
      console.error(`Batch ${format} export failed:`, error);
      environment.notify(buildFailedText(format), NOTICE_MS);
    }
  }

  async function handleExportCSV(sessions: readonly unknown[]): Promise<void> {
    try {
      const [sheets, listed] = await Promise.all([
        environment.sheets(),
        // Logs that cannot be listed leave the sessions to go out alone, with a notice that the logs are missing.
        environment.indirectLogs(student.id).catch((error: unknown) => {
          console.error('[export] teacher logs could not be listed:', error);
          return null;
        }),
      ]);
      const indirect = listed ?? { logs: [], loadEntries: async () => [] };
      const sources = await environment.sources();
      const rows = sessions.filter(isObject);
      const context = await buildExportContext(rows, sources);
      const built = await sheets.buildSessionsCsv(rows, {
        indirectLogs: indirect.logs.map((log) => ({ log, studentName: student.name })),
        loadEntries: indirect.loadEntries,
        prepare: async (list) => {
          const prepared = prepareReportSessions(list, context, sources.writeUpBodyOf);
          return { sessions: prepared.sessions, omissions: prepared.omissions.map((o) => ({ source: (isObject(o.source) ? o.source : {}) as Row, reason: o.reason })) };
        },
        omissionNotice,
        logsUnreadable: listed === null,
      });
      if (built.status === 'empty') {
        environment.notify(built.message, NOTICE_MS);
        return;
      }
      if (built.omissionNotice) environment.notify(built.omissionNotice, NOTICE_MS);
      const saved = await environment.save({
        blob: new Blob([built.csv], { type: 'text/csv' }),
        format: 'csv',
        filename: exportFileStem(student.name, 'sessions', environment.now?.() ?? new Date()),
      });
      if (saved.cancelled) return;
      if (saved.error) {
        environment.notify(saved.error, NOTICE_MS);
        return;
      }
      if (built.omittedLogsNotice) environment.notify(built.omittedLogsNotice, NOTICE_MS);
      else environment.notify('CSV exported', SUCCESS_MS);
    } catch (error) {
      console.error('CSV export failed:', error);
      environment.notify('Export failed. Try again.', SUCCESS_MS);
    }
  }

  async function singleExport(session: unknown, format: 'csv' | 'xlsx'): Promise<void> {
    try {
      const prepared = await prepareOne(session, environment);
      if (!('session' in prepared)) {
        environment.notify(prepared.reason || 'Session could not be built', NOTICE_MS);
        return;
      }
      const sheets = await environment.sheets();
      const blob =
        format === 'csv' ? new Blob([sheets.sessionCsv(prepared.session)], { type: 'text/csv' }) : await sheets.sessionWorkbook(prepared.session);
      const saved = await environment.save({ blob, format, filename: exportFileStem(studentNameOf(session, student.name), 'session', environment.now?.() ?? new Date()) });
      if (saved.cancelled) return;
      if (saved.error) {
        environment.notify(saved.error, NOTICE_MS);
        return;
      }
      environment.notify(format === 'csv' ? 'CSV exported' : 'Excel exported', SUCCESS_MS);
    } catch (error) {
      console.error(`${format === 'csv' ? 'CSV' : 'XLSX'} export failed:`, error);
      environment.notify('Export failed. Try again.', SUCCESS_MS);
    }
  }

  async function buildDocumentPreview(sessions: readonly unknown[], request: DocumentRequest = {}, progress?: PreviewProgress): Promise<PreviewResult> {
    const composed = await composeEvaluationDocument(
      sessions,
      { studentId: student.id, studentName: student.name },
      { scope: request.scope ?? 'evaluation', figures: request.figures ?? [], includeAppendix: request.includeAppendix ?? true, sections: request.sections ?? ALL_SECTIONS },
      { composeEmpty: true },
      environment,
    );
    if (composed.status !== 'composed') throw new Error('None of the selected observations could be built.');
    return buildPreview(composed.model, environment, progress);
  }

  async function getBatchExhibitOptions(sessions: readonly unknown[]): Promise<ExhibitOption[]> {
    const sources = await environment.sources();
    const context = await buildExportContext(sessions, sources);
    const prepared: ReportSession[] = [];
    for (const session of sessions) {
      const one = prepareReportSessions([session], context, sources.writeUpBodyOf);
      if (one.sessions.length === 0) console.warn('[export] exhibit options: skipping unbuildable session:', one.omissions[0]?.reason);
      prepared.push(...one.sessions);
    }
    return exhibitOptions(prepared, 'evaluation');
  }

  return {
    handleExportDocument,
    handleExportCSV,
    handleSingleExportCSV: (session: unknown) => singleExport(session, 'csv'),
    handleSingleExportSpreadsheet: (session: unknown) => singleExport(session, 'xlsx'),
    buildDocumentPreview,
    getBatchExhibitOptions,
  };
}

export type StudentExports = ReturnType<typeof studentExports>;

/** One session's exports; the session's student name gives the file names. */
export function sessionExports(session: Row, environment: OperationsEnvironment) {
  const name = studentNameOf(session);
  const stem = (kind: 'session' | 'report') => exportFileStem(name, kind, environment.now?.() ?? new Date());

  async function sheetExport(format: 'csv' | 'xlsx'): Promise<void> {
    const label = format === 'csv' ? 'CSV' : 'Excel';
    try {
      if (session.sessionKind === 'manual-summary') {
        environment.notify(`${label} export needs a recorded observation.`, NOTICE_MS);
        return;
      }
      const prepared = await prepareOne(session, environment);
      if (!('session' in prepared)) {
        environment.notify(prepared.reason || 'This observation could not be built.', NOTICE_MS);
        return;
      }
      if (prepared.session.sessionKind !== 'recorded') {
        environment.notify(`${label} export needs a recorded observation.`, NOTICE_MS);
        return;
      }
      const sheets = await environment.sheets();
      const blob = format === 'csv' ? new Blob([sheets.sessionCsv(prepared.session)], { type: 'text/csv' }) : await sheets.sessionWorkbook(prepared.session);
      const saved = await environment.save({ blob, format, filename: stem('session') });
      if (saved.cancelled) return;
      if (saved.error) {
        environment.notify(saved.error, NOTICE_MS);
        return;
      }
      environment.notify(`${label} exported`, SUCCESS_MS);
      environment.usage(format === 'csv' ? 'csv_exported' : 'xlsx_exported', { type: 'session', session_count: 1 });
    } catch (error) {
      console.error(`${label} export failed:`, error);
      environment.notify(format === 'csv' ? 'CSV export failed. Please try again.' : 'Export failed. Try again.', NOTICE_MS);
    }
  }

  async function getFigureOptions(): Promise<ExhibitOption[]> {
    try {
      const prepared = await prepareOne(session, environment);
      if (!('session' in prepared)) throw new Error(prepared.reason || 'This observation could not be built.');
      return exhibitOptions([prepared.session], 'session');
    } catch (error) {
      console.warn('Figure options unavailable for this session:', error);
      return [];
    }
  }

  const studentId = isText(session.studentId) ? session.studentId : null;
  const compose = (request: DocumentRequest, flags: Parameters<typeof composeEvaluationDocument>[3]) =>
    composeEvaluationDocument(
      [session],
      { studentId, studentName: name || null },
      { scope: 'session', figures: request.figures ?? [], includeAppendix: request.includeAppendix ?? true, sections: request.sections ?? ALL_SECTIONS },
      flags,
      environment,
    );

  async function exportDocument(request: DocumentRequest = {}): Promise<void> {
    const format = request.format ?? 'pdf';
    try {
      const composed = await compose(request, { confirmMissingDefinitions: () => environment.confirm(MISSING_DEFINITIONS) });
      if (composed.status === 'declined') return;
      if (composed.status === 'empty') {
        environment.notify(composed.omissions[0]?.reason || 'This observation could not be built.', NOTICE_MS);
        return;
      }
      await exportDocumentModel(
        {
          model: composed.model,
          format,
          filename: stem('report'),
          telemetry: { type: 'session', sessionCount: 1, figureCount: composed.model.exhibits.length, surface: 'results' },
        },
        environment,
      );
    } catch (error) {
      console.error(format === 'docx' ? 'Word export failed:' : 'PDF export failed:', error);
      environment.notify(buildFailedText(format), NOTICE_MS);
    }
  }

  async function buildDocumentPreview(request: DocumentRequest = {}, progress?: PreviewProgress): Promise<PreviewResult> {
    const composed = await compose(request, { composeEmpty: true });
    if (composed.status !== 'composed') throw new Error('This observation could not be built.');
    return buildPreview(composed.model, environment, progress);
  }

  return { exportCSV: () => sheetExport('csv'), exportSpreadsheet: () => sheetExport('xlsx'), getFigureOptions, exportDocument, buildDocumentPreview };
}

export type SessionExports = ReturnType<typeof sessionExports>;

/** What a write-up screen builds for its document (for example the functional behaviour assessment). */
export interface WriteUpExportInput {
  /** Names the file after the student: ‘Ana_Lee_FBA_2025-03-04’. */
  documentType: string;
  /** The screen, for usage events. */
  surface: string;
  studentId: string;
  studentName?: string | null;
  title: string;
  /** Identity rows after "Report date". */
  right?: IdentityRow[];
  observerLabel?: string | null;
  /** The editor document. */
  doc: unknown;
  /** The record the exhibits are drawn from. */
  figureInput?: Row | null;
}

/** A write-up's exports: its exhibit choices, preview and PDF or Word document. */
export function writeUpExports(input: WriteUpExportInput, environment: OperationsEnvironment) {
  async function compose(figures: readonly string[] | null) {
    const sources = await environment.sources();
    const context = await buildExportContext([{ studentId: input.studentId }], sources);
    const frame = frameContextFor(context, input.studentId, input.studentName);
    const model = composeWriteUpDocument({
      ...frame,
      title: input.title,
      right: input.right,
      observerLabel: input.observerLabel,
      doc: input.doc,
      figureInput: input.figureInput ?? null,
      figures,
    });
    return { model, name: frame.studentName };
  }

  const exhibitOptionsOf = (): ExhibitOption[] =>
    input.figureInput ? offeredExhibits(input.figureInput, 'writeup').map((o) => ({ ...o, documentTypes: ['report' as const] })) : [];

  async function exportDocument(format: string, figures: readonly string[] | null = null): Promise<void> {
    try {
      const { model, name } = await compose(figures);
      await exportDocumentModel(
        {
          model,
          format,
          filename: exportFileStem(name, input.documentType, environment.now?.() ?? new Date()),
          telemetry: { type: input.documentType, sessionCount: input.figureInput ? 1 : 0, figureCount: model.exhibits.length, surface: input.surface },
        },
        environment,
      );
    } catch (error) {
      console.error(`[write-up] ${format} export failed:`, error);
      environment.notify(buildFailedText(format), NOTICE_MS);
    }
  }

  return {
    exhibitOptions: exhibitOptionsOf,
    exportDocument,
    buildPreview: async ({ figures }: { figures?: readonly string[] | null } = {}) => buildPreview((await compose(figures ?? null)).model, environment),
  };
}
