// The CSV file of several sessions at once from a session list: the prepared
// session sections first, then one "Indirect ABC Log" section per teacher log
// in view that has incidents, saved through the export dialog. A log whose
// incidents cannot be read is left out and named; nothing half-built is saved.
import type { Row } from '../../data/runtime';
import { buildTeacherLogCsvSections, joinCsvSections, omittedLogsNotice, TEACHER_LOGS_EXPORT_FAILED, type TeacherLogCsvInput } from '../interviews/teacherLogCsv';
import { saveExport, type SaveOutcome } from './exportSaving';

export const CSV_EXPORTED = 'CSV exported';
export const SESSIONS_NOT_PREPARED = 'Export failed. None of the selected observations could be prepared for export.';
export const NOTHING_TO_EXPORT = 'Nothing to export. The selected items have no exportable data.';
export const EXPORT_FAILED = 'Export failed. Try again.';
export const LOG_SECTION_FAILED_LOG = 'Teacher-log CSV section failed:';

export interface SessionsCsvRequest {
  /** One section per selected session, null for a session that could not be prepared. */
  sessionSections: readonly (string | null)[];
  /** The teacher logs in view, each with its student's name. */
  logs: readonly TeacherLogCsvInput[];
  listEntriesForSession: (logId: string) => Promise<Row[]>;
  /** The file name without its extension. */
  filename: string;
}

export type CsvComposition = { text: string; notice: string } | { text: null; notice: string };

const hasContent = (section: string | null): section is string => section !== null && section.trim() !== '';

/** The file's text and what to tell the user, or only what to tell when nothing can be written. */
export async function composeSessionsCsv(request: Omit<SessionsCsvRequest, 'filename'>): Promise<CsvComposition> {
  const logged = async (logId: string) => {
    try {
      return await request.listEntriesForSession(logId);
    } catch (error) {
      console.error(LOG_SECTION_FAILED_LOG, error);
      throw error;
    }
  };
  const { sections: logSections, omitted } = await buildTeacherLogCsvSections(request.logs, logged);
  const sessions = request.sessionSections.filter(hasContent);
  const sections = [...sessions, ...logSections.filter(hasContent)];
  if (sections.length === 0) {
    if (request.sessionSections.some((s) => s === null)) return { text: null, notice: SESSIONS_NOT_PREPARED };
    if (omitted.length > 0) return { text: null, notice: TEACHER_LOGS_EXPORT_FAILED };
    return { text: null, notice: NOTHING_TO_EXPORT };
  }
  return { text: joinCsvSections(sections), notice: omitted.length > 0 ? omittedLogsNotice(omitted) : CSV_EXPORTED };
}

/**
 * Builds and saves the file; answers the message to show, or null when the
 * user cancelled the save dialog.
 */
export async function exportSessionsCsv(request: SessionsCsvRequest, save: typeof saveExport = saveExport): Promise<string | null> {
  try {
    const composed = await composeSessionsCsv(request);
    if (composed.text === null) return composed.notice;
    const outcome: SaveOutcome = await save({ blob: new Blob([composed.text], { type: 'text/csv' }), format: 'csv', filename: request.filename });
    if (outcome.cancelled) return null;
    if (outcome.error) return outcome.error;
    return composed.notice;
  } catch (error) {
    console.error('[export] sessions CSV failed:', error);
    return EXPORT_FAILED;
  }
}
