// The teacher-log sections that the CSV export of several sessions appends
// after its session sections: one per log with incidents, every value quoted,
// option ids turned back into the labels the teacher saw.
import type { Row } from '../../data/runtime';
import { formulaSafe } from './csvText';
import { catalogTag } from '../../domain/abc/catalogue';
import { readTeacherFormSnapshot, snapshotOptionLabel, type FormOptionKind, type TeacherFormSnapshot } from '../../domain/interviews/teacherFormSnapshot';
import { isPrintedForm, severityLabel } from '../../domain/interviews/teacherLogs';

/**
 * One quoted CSV field. A value that a spreadsheet would run as a formula (or
 * that starts with a tab or carriage return) gets a leading apostrophe.
 */
export function csvQuoted(value: unknown): string {
  const text = value == null ? '' : String(value);
  return `"${formulaSafe(text).replace(/"/g, '""')}"`;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const joinParts = (parts: readonly unknown[]) => parts.map(text).filter((p) => p !== '').join('; ');
const idList = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);

function optionLabel(snapshot: TeacherFormSnapshot | null, kind: FormOptionKind, id: string): string {
  if (!snapshot) return id;
  return snapshotOptionLabel(snapshot, kind, id) ?? catalogTag(id)?.label ?? id;
}

/** One log's section, ending with one line break; null for a log without incidents. */
export function teacherLogCsvSection(log: Row, entries: readonly Row[], studentName: string): string | null {
  if (entries.length === 0) return null;
  const snapshot = readTeacherFormSnapshot(log.formSnapshot);
  const printed = isPrintedForm(log);
  const behaviorNames = new Map<string, string>();
  if (Array.isArray(log.behaviors)) {
    for (const b of log.behaviors as Row[]) if (typeof b?.id === 'string' && typeof b.name === 'string') behaviorNames.set(b.id, b.name);
  }
  const role = text(log.authorRole);
  const lines = [
    `Indirect ABC Log,${csvQuoted(log.sourceForm)}`,
    `Student,${csvQuoted(studentName)}`,
    `Reported by,${csvQuoted(role ? `${text(log.authorName)} (${role})` : text(log.authorName))}`,
    '',
    'Date,Time,Setting,Antecedent,Behavior,Severity,Consequence',
  ];
  for (const entry of entries) {
    const setting = text(entry.setting);
    const cells = [
      entry.incidentDate,
      entry.incidentTime,
      joinParts([setting ? optionLabel(snapshot, 'activity', setting) : '', entry.settingNote]),
      joinParts([...idList(entry.antecedentCategories).map((id) => optionLabel(snapshot, 'antecedent', id)), entry.antecedentNote]),
      joinParts([...idList(entry.behaviorIds).map((id) => behaviorNames.get(id) ?? id), entry.behavior]),
      printed ? '' : (severityLabel(entry.severity) ?? 'Not rated'),
      joinParts([...idList(entry.consequenceCategories).map((id) => optionLabel(snapshot, 'consequence', id)), entry.consequenceNote]),
    ];
    lines.push(cells.map(csvQuoted).join(','));
  }
  return `${lines.join('\n')}\n`;
}

/** Sections one after another with two empty lines between them. */
export function joinCsvSections(sections: readonly string[]): string {
  return sections.map((s) => `${s.replace(/\n*$/, '')}\n`).join('\n\n');
}

/** How an omitted log is named: student · teacher · its first known date. */
export function omittedLogLabel(log: Row, studentName: string): string {
  const date = [text(log.dateRangeStart), text(log.dateRangeEnd), text(log.enteredAt).slice(0, 10)].find((d) => d !== '');
  return [studentName, text(log.authorName), date ?? 'Undated log'].join(' · ');
}

export function omittedLogsNotice(labels: readonly string[]): string {
  return `CSV exported with ${labels.length} indirect ${labels.length === 1 ? 'log' : 'logs'} omitted: ${labels.join(', ')}. Try the export again.`;
}
export const TEACHER_LOGS_EXPORT_FAILED = "Export failed. The indirect logs couldn't be read. Try again.";
/** The student's logs could not even be listed: none of them can be named, so none is. */
export const TEACHER_LOGS_UNLISTED = "CSV exported without the indirect logs: they couldn't be read. Try the export again.";

export interface TeacherLogCsvInput {
  log: Row;
  studentName: string;
}

/**
 * The sections of the logs in view, oldest incident first in each; a log
 * whose incidents fail to load is left out and named.
 */
export async function buildTeacherLogCsvSections(
  logs: readonly TeacherLogCsvInput[],
  listEntriesForSession: (sessionId: string) => Promise<Row[]>,
): Promise<{ sections: string[]; omitted: string[] }> {
  const sections: string[] = [];
  const omitted: string[] = [];
  for (const { log, studentName } of logs) {
    let entries: Row[];
    try {
      entries = await listEntriesForSession(String(log.id));
    } catch {
      omitted.push(omittedLogLabel(log, studentName));
      continue;
    }
    const section = teacherLogCsvSection(log, entries, studentName);
    if (section !== null) sections.push(section);
  }
  return { sections, omitted };
}
