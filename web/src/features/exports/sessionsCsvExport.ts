// The CSV file of several sessions at once: the prepared session sections
// first, then one "Indirect ABC Log" section per teacher log that has
// incidents. A log whose incidents cannot be read is left out and named, a
// session that cannot be prepared is left out and counted; nothing
// half-built is saved.
import { isObject } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import {
  buildTeacherLogCsvSections, joinCsvSections, omittedLogLabel, omittedLogsNotice, TEACHER_LOGS_EXPORT_FAILED, TEACHER_LOGS_UNLISTED, type TeacherLogCsvInput, teacherLogCsvSection,
} from './teacherLogCsv';
import { buildSessionResults, parseSessionDate, type SessionResults } from '../../domain/results/resultsRecord';
import { sessionCsv } from './csv';
import { saveExport, type SaveOutcome } from '../../shared/exportSaving';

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

// The student's sessions and indirect ABC logs as one CSV

export interface Omission {
  source: Row;
  reason: string;
}

export interface PreparedSessions {
  sessions: SessionResults[];
  omissions: Omission[];
}

export type SessionsCsv =
  | { status: 'ready'; csv: string; omissionNotice: string | null; omittedLogsNotice: string | null }
  | { status: 'empty'; message: string };

export interface SessionsCsvOptions {
  /** The student's indirect ABC logs, each with the student's name. */
  indirectLogs: readonly TeacherLogCsvInput[];
  loadEntries: (logId: string) => Promise<Row[]>;
  /** Prepares the stored sessions for reporting; by default each on its own, without the roster's context. */
  prepare?: (sessions: readonly Row[]) => Promise<PreparedSessions>;
  /** What to tell about sessions left out; by default the count and their dates. */
  omissionNotice?: (omissions: readonly Omission[]) => string | null;
  /** The student's logs could not be listed: the sessions go out alone and the notice says the logs are missing. */
  logsUnreadable?: boolean;
}

async function prepareEach(sessions: readonly Row[]): Promise<PreparedSessions> {
  const prepared: PreparedSessions = { sessions: [], omissions: [] };
  for (const source of sessions) {
    try {
      prepared.sessions.push(buildSessionResults(source));
    } catch (error) {
      console.error('[export] skipping unbuildable session:', error);
      prepared.omissions.push({ source, reason: error instanceof Error ? error.message : String(error) });
    }
  }
  return prepared;
}

const SHORT_DAY = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });

/** "2 observations couldn't be built and were left out: Oct 3, undated. The document contains the rest." */
export function omissionNotice(omissions: readonly Omission[]): string | null {
  const n = omissions.length;
  if (n === 0) return null;
  const dates = omissions.map(({ source }) => {
    const date = parseSessionDate(source.date);
    return date ? SHORT_DAY.format(date) : 'undated';
  });
  return `${n} ${n === 1 ? 'observation' : 'observations'} couldn't be built and ${n === 1 ? 'was' : 'were'} left out: ${dates.join(', ')}. The document contains the rest.`;
}

/**
 * The CSV of a student's sessions followed by the student's indirect ABC
 * logs, or why there is nothing to save. A log that cannot be read is left
 * out and named; a session that cannot be prepared is left out and counted.
 */
export async function buildSessionsCsv(sessions: readonly Row[], options: SessionsCsvOptions): Promise<SessionsCsv> {
  const prepared = await (options.prepare ?? prepareEach)(sessions);
  const omissions = [...prepared.omissions];
  const parts: string[] = [];
  for (const session of prepared.sessions) {
    try {
      parts.push(sessionCsv(session));
    } catch (error) {
      console.error('[export] skipping unbuildable session:', error);
      omissions.push({ source: isObject(session.source) ? session.source : { id: session.sessionId, date: session.sessionDate }, reason: String(error) });
    }
  }
  const logs = await Promise.all(
    options.indirectLogs.map(async ({ log, studentName }) => {
      try {
        return { section: teacherLogCsvSection(log, await options.loadEntries(String(log.id)), studentName), failed: null };
      } catch (error) {
        console.error(LOG_SECTION_FAILED_LOG, error);
        return { section: null, failed: omittedLogLabel(log, studentName) };
      }
    }),
  );
  for (const { section } of logs) if (section !== null) parts.push(section);
  const failedLogs = logs.flatMap(({ failed }) => (failed === null ? [] : [failed]));
  const filled = parts.filter((part) => part.trim() !== '');
  if (filled.length === 0) {
    if (omissions.length > 0) return { status: 'empty', message: SESSIONS_NOT_PREPARED };
    if (failedLogs.length > 0 || options.logsUnreadable) return { status: 'empty', message: TEACHER_LOGS_EXPORT_FAILED };
    return { status: 'empty', message: NOTHING_TO_EXPORT };
  }
  return {
    status: 'ready',
    csv: filled.map((part) => part.replace(/\n*$/, '\n')).join('\n'),
    omissionNotice: (options.omissionNotice ?? omissionNotice)(omissions),
    omittedLogsNotice: options.logsUnreadable ? TEACHER_LOGS_UNLISTED : failedLogs.length > 0 ? omittedLogsNotice(failedLogs) : null,
  };
}
