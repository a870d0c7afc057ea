// The export paths as the running app gives them: the renderers and writers
// loaded on first use (never with the first paint), the storage's records,
// the save panel, the message line, the confirmation dialog and usage events.
import type { Row } from '../../../data/runtime';
import { defaultExportSources } from './exportContext';
import type { OperationsEnvironment, SheetEngines } from './operations';
import type { ConfirmQuestion, DocumentEngines } from './orchestration';
import { loadCsvExport, loadSessionsCsvExport, loadWorkbookExport } from '../../exports';

let engines: Promise<DocumentEngines> | null = null;

/** The evaluation composition and both renderers, loaded once. */
export function loadDocumentEngines(): Promise<DocumentEngines> {
  engines ??= Promise.all([import('../pdf/buildPdf'), import('../docx/buildDocx'), import('../evaluation/composeEvalSection')]).then(
    ([pdf, docx, evaluation]) => ({
      composeEvalSection: (sessions, options) => evaluation.composeEvalSection(sessions, options),
      renderPdf: (models, { previewOutline, onFirstPages }) => pdf.buildPdfBlobFromModels(models, { previewOutline, onFirstPages }),
      renderDocx: (models, fileStem) => docx.buildDocxBlobFromModels(models, fileStem),
    }),
  );
  // A failed load (a chunk that did not arrive) is tried again next time.
  engines.catch(() => {
    engines = null;
  });
  return engines;
}

async function loadSheetEngines(): Promise<SheetEngines> {
  const [csv, workbook, sessionsCsv] = await Promise.all([loadCsvExport(), loadWorkbookExport(), loadSessionsCsvExport()]);
  return {
    sessionCsv: csv.sessionCsv,
    sessionWorkbook: workbook.sessionWorkbook,
    buildSessionsCsv: (sessions, options) => sessionsCsv.buildSessionsCsv(sessions, options),
  };
}

type IndirectLogs = { logs: Row[]; loadEntries: (logId: string) => Promise<Row[]> };

const NO_LOGS: IndirectLogs = { logs: [], loadEntries: async () => [] };

/** The student's teacher logs; with the Teacher Log switch off none are read, as no screen shows them then. */
async function indirectLogs(studentId: string, teacherLogs: boolean): Promise<IndirectLogs> {
  if (!teacherLogs) return NO_LOGS;
  const { storage } = await import('../../../data/storage');
  const logs = (await storage.indirectAbc.listSessionsForStudent(studentId)) as unknown as Row[];
  return { logs, loadEntries: async (logId) => (await storage.indirectAbc.listEntriesForSession(logId)) as unknown as Row[] };
}

/**
 * The environment of the app's export paths, around the page's message line,
 * confirmation dialog and the Teacher Log switch (off unless the screen says
 * it is on).
 */
export function appExportEnvironment(ui: {
  notify: OperationsEnvironment['notify'];
  confirm: (question: ConfirmQuestion) => Promise<boolean>;
  teacherLogs?: boolean;
}): OperationsEnvironment {
  return {
    engines: loadDocumentEngines,
    sources: defaultExportSources,
    save: async (request) => (await import('../../../shared/exportSaving')).saveExport(request),
    openFolder: async (path) => (await import('../../../shared/exportSaving')).openExportFolder(path),
    notify: ui.notify,
    confirm: ui.confirm,
    usage: (event, properties) => {
      void import('../../../shared/telemetry/analytics').then(({ captureEvent }) => captureEvent(event, properties));
    },
    sheets: loadSheetEngines,
    indirectLogs: (studentId) => indirectLogs(studentId, ui.teacherLogs === true),
  };
}
