// Teacher logs (indirect ABC rounds collected from a teacher): the stored
// round status and the display state derived from it, the operations that
// move a log from one state to the next, the loading of a student's logs, and
// the shared wording of dates, counts and confirmations. No screen code here.
import type { Row } from '../../data/runtime';

export type IndirectAbcRoundStatus = 'entering' | 'finished' | 'none_reported';
export type TeacherLogState = IndirectAbcRoundStatus | 'out';

export const ROUND_STATUSES: readonly IndirectAbcRoundStatus[] = ['entering', 'finished', 'none_reported'];

export interface IndirectAbcSessionCount {
  sessionId: string;
  count: number;
  dateMin: string | null;
  dateMax: string | null;
  topSettingKey: string | null;
}

export const WITH_TEACHER = 'With teacher';

const isRoundStatus = (value: unknown): value is IndirectAbcRoundStatus => ROUND_STATUSES.includes(value as IndirectAbcRoundStatus);

/** The display state of a log from its stored status and its incident count. */
export function deriveTeacherLogState(log: { roundStatus?: unknown }, count: number): TeacherLogState {
  const status = isRoundStatus(log.roundStatus) ? log.roundStatus : null;
  // A finished log whose incidents were all deleted is being entered again.
  if (status === 'finished' && count === 0) return 'entering';
  if (status !== null) return status;
  return count > 0 ? 'entering' : 'out';
}

// Vocabulary

export const AUTHOR_ROLES = [
  { key: 'general-ed', label: 'General Ed Teacher' },
  { key: 'paraprofessional', label: 'Paraprofessional' },
  { key: 'specialist', label: 'Specialist' },
  { key: 'other', label: 'Other' },
] as const;

export const SOURCE_FORMS = [
  { key: 'corvane-form', label: 'Corvane form' },
  { key: 'other', label: 'Other' },
] as const;
export const PRINTED_SOURCE_FORM = 'corvane-form';
export const OTHER_SOURCE_FORM = 'other';

export const SEVERITIES = [
  { key: 'mild', label: 'Mild', shortLabel: 'M' },
  { key: 'moderate', label: 'Moderate', shortLabel: 'Mod' },
  { key: 'severe', label: 'Severe', shortLabel: 'S' },
] as const;

export function authorRoleLabel(key: unknown): string | null {
  return AUTHOR_ROLES.find((role) => role.key === key)?.label ?? null;
}

/** The short role word of an identity line: the label without a trailing " Teacher". */
export function authorRoleWord(key: unknown): string | null {
  return authorRoleLabel(key)?.replace(/ Teacher$/, '') ?? null;
}

export function sourceFormLabel(key: unknown): string | null {
  return SOURCE_FORMS.find((form) => form.key === key)?.label ?? null;
}

export function severityLabel(key: unknown): string | null {
  return SEVERITIES.find((severity) => severity.key === key)?.label ?? null;
}

export function severityShortLabel(key: unknown): string | null {
  return SEVERITIES.find((severity) => severity.key === key)?.shortLabel ?? null;
}

export const isPrintedForm = (log: { sourceForm?: unknown }) => log.sourceForm === PRINTED_SOURCE_FORM;

// Dates and counts

const CALENDAR_DAY = /^(\d{4})-(\d{2})-(\d{2})(?:T00:00:00(?:\.\d{3})?Z)?$/;

/** A stored date or timestamp as a local calendar day, or null when it is absent or unreadable. */
export function logCalendarDay(value: unknown): Date | null {
  if (typeof value !== 'string' || value.trim() === '') return null;
  const day = CALENDAR_DAY.exec(value);
  if (day) {
    const date = new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]));
    return Number.isNaN(date.getTime()) ? null : date;
  }
  const instant = new Date(value);
  if (Number.isNaN(instant.getTime())) return null;
  return new Date(instant.getFullYear(), instant.getMonth(), instant.getDate());
}

const monthDay = (date: Date) => date.toLocaleDateString('en-US', { month: 'short', day: 'numeric' });

/** "Oct 7", "Oct 7 to 10", "Oct 28 to Nov 3"; the fallback alone when neither end is known; never a year. */
export function formatLogDateRange(start: unknown, end: unknown, fallback?: unknown): string {
  const from = logCalendarDay(start);
  const to = logCalendarDay(end);
  if (from && to) {
    const sameMonth = from.getFullYear() === to.getFullYear() && from.getMonth() === to.getMonth();
    if (sameMonth && from.getDate() === to.getDate()) return monthDay(from);
    return sameMonth ? `${monthDay(from)} to ${to.getDate()}` : `${monthDay(from)} to ${monthDay(to)}`;
  }
  const one = from ?? to ?? logCalendarDay(fallback);
  return one ? monthDay(one) : '';
}

const blank = (value: unknown) => typeof value !== 'string' || value.trim() === '';

/** The dates a list shows for a log: its own range, each end filled from its incidents, else when it was stored. */
export function listedLogDateRange(log: Row, counts?: IndirectAbcSessionCount | null): string {
  const start = blank(log.dateRangeStart) ? counts?.dateMin : log.dateRangeStart;
  const end = blank(log.dateRangeEnd) ? counts?.dateMax : log.dateRangeEnd;
  return formatLogDateRange(start, end, log.enteredAt);
}

export function incidentCountText(count: number): string {
  return count === 1 ? '1 incident' : `${count} incidents`;
}

/** The first whitespace-separated word of a student's name. */
export function firstNameOf(name: unknown): string {
  return typeof name === 'string' ? (name.trim().split(/\s+/)[0] ?? '') : '';
}

// Confirmations

export const DISCARD_LOG_TITLE = 'Discard this form?';
export const DISCARD_LOG_CONFIRM = 'Discard';
export const DISCARD_LOG_FAILED = "Couldn't discard that form. Try again.";

export function discardLogMessage(count: number, studentName: string): string {
  if (count === 0) {
    return `The form is removed from ${firstNameOf(studentName)}'s FBA Workspace and Sessions. This can't be undone. If the paper comes back later, enter it as a new form.`;
  }
  if (count === 1) return "The form and its 1 incident are deleted. This can't be undone.";
  return `The form and its ${count} incidents are deleted. This can't be undone.`;
}

export const NONE_REPORTED_TITLE = 'Mark as no incidents reported?';
export const NONE_REPORTED_CONFIRM = 'Mark none reported';
export const LOG_UPDATE_FAILED = "Couldn't update that form. Try again.";

export function noneReportedMessage(log: { sourceForm?: unknown }): string {
  const text = 'Use this when the teacher reports no incidents for these dates. The form counts as finished.';
  return isPrintedForm(log) ? `${text} On forms printed from Corvane, look for the teacher's tick in the no-incidents box near Dates.` : text;
}

// Transitions

/** The part of the `indirectAbc` repository that the transitions use. */
export interface TeacherLogWrites {
  setRoundStatus: (id: string, status: string) => Promise<void>;
  deleteSession: (id: string) => Promise<void>;
}

/** A transition that the log's state does not allow. */
export class TeacherLogTransitionError extends Error {}

export const canMarkNoneReported = (state: TeacherLogState) => state === 'out';
export const canFinishLog = (state: TeacherLogState, count: number) => (state === 'out' || state === 'entering') && count > 0;
export const canAddIncidents = (state: TeacherLogState) => state === 'out' || state === 'entering' || state === 'finished';

/** "No incidents reported" confirmed: only a log still with the teacher. */
export async function markNoneReported(repository: TeacherLogWrites, id: string, state: TeacherLogState): Promise<void> {
  if (!canMarkNoneReported(state)) throw new TeacherLogTransitionError(`A log in state ${state} cannot be marked none reported`);
  await repository.setRoundStatus(id, 'none_reported');
}

/** "Finish form": needs at least one incident. */
export async function finishTeacherLog(repository: TeacherLogWrites, id: string, state: TeacherLogState, count: number): Promise<void> {
  if (!canFinishLog(state, count)) throw new TeacherLogTransitionError(`A log in state ${state} with ${count} incidents cannot be finished`);
  await repository.setRoundStatus(id, 'finished');
}

/**
 * Before incidents are added: a finished log goes back to "entering" ("Add
 * incidents" of the results); logs still out or being entered need no write;
 * a log marked none reported has no way back but discarding.
 */
export async function reopenForIncidents(repository: TeacherLogWrites, id: string, state: TeacherLogState): Promise<void> {
  if (!canAddIncidents(state)) throw new TeacherLogTransitionError(`A log in state ${state} takes no incidents`);
  if (state === 'finished') await repository.setRoundStatus(id, 'entering');
}

/** "Discard form" confirmed: the log goes with its incidents. */
export function discardTeacherLog(repository: TeacherLogWrites, id: string): Promise<void> {
  return repository.deleteSession(id);
}

// Loading

export interface TeacherLogReads {
  listSessionsForStudent: (studentId: string) => Promise<Row[]>;
  listSessionCountsForStudent: (studentId: string) => Promise<Row[]>;
}

export interface TeacherLogList {
  logs: Row[];
  counts: Map<string, IndirectAbcSessionCount>;
}

export const EMPTY_TEACHER_LOGS: TeacherLogList = Object.freeze({ logs: [], counts: new Map() }) as TeacherLogList;
export const TEACHER_LOGS_LOAD_FAILED = 'Unable to load teacher-collected logs.';
export const TEACHER_LOG_STORAGE_UNAVAILABLE = 'indirectAbc storage unavailable';

function readCount(row: Row): IndirectAbcSessionCount | null {
  if (typeof row.sessionId !== 'string') return null;
  const text = (value: unknown) => (typeof value === 'string' ? value : null);
  return { sessionId: row.sessionId, count: Number(row.count) || 0, dateMin: text(row.dateMin), dateMax: text(row.dateMax), topSettingKey: text(row.topSettingKey) };
}

/**
 * A student's logs (newest first, as stored) and their counts by log id. With
 * the teacher-log switch off nothing is read and the lists are empty.
 */
export async function loadTeacherLogs(repository: TeacherLogReads | undefined, studentId: string, enabled: boolean): Promise<TeacherLogList> {
  if (!enabled) return { logs: [], counts: new Map() };
  if (!repository) throw new Error(TEACHER_LOG_STORAGE_UNAVAILABLE);
  const [logs, rows] = await Promise.all([repository.listSessionsForStudent(studentId), repository.listSessionCountsForStudent(studentId)]);
  const counts = new Map<string, IndirectAbcSessionCount>();
  for (const row of rows) {
    const count = readCount(row);
    if (count) counts.set(count.sessionId, count);
  }
  return { logs, counts };
}

/**
 * Loads that apply only the answer of the latest request: a slower earlier
 * load cannot overwrite a later one. A failed load empties both lists and
 * reports the failure.
 */
export function createTeacherLogLoader(apply: (list: TeacherLogList, error: string | null) => void) {
  let latest = 0;
  return async (repository: TeacherLogReads | undefined, studentId: string, enabled: boolean): Promise<void> => {
    const request = ++latest;
    try {
      const list = await loadTeacherLogs(repository, studentId, enabled);
      if (request === latest) apply(list, null);
    } catch {
      if (request === latest) apply({ logs: [], counts: new Map() }, TEACHER_LOGS_LOAD_FAILED);
    }
  };
}
