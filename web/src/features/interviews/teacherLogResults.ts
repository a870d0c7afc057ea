// What a teacher log's results and list rows show: each incident read back
// against the form the teacher saw, in the order and groups the results list
// them, the counts of the summary, the filter choices and every line of
// wording. Pure values; the screens only lay them out.
import type { Row } from '../../data/runtime';
import { catalogTag, REFINEMENT_QUESTIONS } from '../../domain/abc/catalogue';
import type { DiagramEntry } from '../abc';
import type { FilterWording } from '../../domain/results/viewControls';
import { snapshotAdded, snapshotOptionLabel, type FormOptionKind, type TeacherFormSnapshot } from '../../domain/interviews/teacherFormSnapshot';
import {
  authorRoleLabel,
  deriveTeacherLogState,
  formatLogDateRange,
  incidentCountText,
  isPrintedForm,
  listedLogDateRange,
  severityLabel,
  WITH_TEACHER,
  type IndirectAbcSessionCount,
  type TeacherLogState,
} from '../../domain/interviews/teacherLogs';

// Texts

export const TEACHER_LOG_BADGE = 'Teacher Log';
export const NO_INCIDENTS_REPORTED = 'No incidents reported';
export const INCIDENTS_LOAD_FAILED = "Couldn't load this form's incidents.";
/** A log stored by an older version without the form it was printed from. */
export const NO_SNAPSHOT = "This form was saved without a copy of its printed lists, so its results can't be shown.";
export const INCIDENTS_LOAD_FAILED_LOG = 'teacher log entries load failed';
export const RESULTS_OPENED_EVENT = 'indirect_abc_results_opened';
export const TEACHERS_WORDING = "Teacher's wording";
export const SHOW_TEACHERS_WORDING = "Show the teacher's wording";
export const SHOW_TAG_NAMES = 'Show tag names';
export const INFORMANT_REPORTED_LINE = 'Informant-reported descriptive patterns; not direct observation or functional analysis.';
export const NO_SETTING = 'No setting';
export const OTHER_PAPER = 'Other paper';
export const CORVANE_FORM = 'Corvane form';
export const OTHER_FORM = 'Other form';
export const INFORMANT = 'Informant';
export const TEACHER_LOG_LABEL = 'Teacher log';
export const INFORMANT_NOTE = 'Informant note';
export const INDIRECT_DATA = 'Indirect data';
export const INDIRECT_DATA_TIP = 'Logs from informants are reviewed alongside direct observations and kept separate.';
export const TEACHER_REPORT = 'Teacher report';
export const TEACHER_FORM_MENU = 'Teacher form';
export const ADD_TEACHER_FORM = 'Add a teacher form';
export const PRINT_FORM = 'Print a form for the teacher';
export const ENTER_FILLED_FORM = 'Enter a form already filled out';
export const NO_TEACHER_FORMS = 'Print a teacher form or enter a completed one.';
export const ENTER_RETURNED_FORM = 'Enter returned form';
export const CONTINUE_ENTERING = 'Continue entering';
export const FORM_ACTIONS = 'Form actions';
export const REPRINT = 'Reprint';
export const DISCARD_FORM = 'Discard form';
export const ADD_INCIDENTS = 'Add incidents';
export const EDIT_INCIDENT = 'Edit incident';
export const GROUP_BY = 'Group by:';
export const INCIDENT_COLUMNS = ['When', 'Antecedent', 'Behavior', 'Consequence'] as const;

export const SETTING_FILTER_WORDING: FilterWording = {
  key: 'Setting',
  all: 'All settings',
  label: 'Filter by setting',
  notPresent: 'No {behavior} in this setting',
};

const unitText = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** "{n} teacher-collected log(s)", the count beside the student's sessions. */
export const teacherLogCountText = (n: number) => unitText(n, 'teacher-collected log', 'teacher-collected logs');

// The incident as the results read it

export interface IncidentTag {
  /** The catalogue label of the stored tag, else the form's label, else the id. */
  tag: string;
  /** The option the teacher ticked as printed (an umbrella for a refined tag), else `tag`. */
  printed: string;
  id: string;
}

export interface TeacherLogIncident {
  id: string;
  date: string | null;
  time: string | null;
  settingId: string | null;
  settingLabel: string | null;
  subject: string | null;
  severity: string | null;
  behaviors: string[];
  description: string | null;
  antecedents: IncidentTag[];
  consequences: IncidentTag[];
  antecedentNote: string | null;
  consequenceNote: string | null;
}

const textOrNull = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);
const idList = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);

/** The log's behaviours as stored: id and name, in the log's order. */
export function logBehaviors(log: Row): { id: string; name: string }[] {
  if (!Array.isArray(log.behaviors)) return [];
  return (log.behaviors as unknown[]).flatMap((b) => {
    const entry = b as Row | null;
    return entry && typeof entry.id === 'string' && typeof entry.name === 'string' ? [{ id: entry.id, name: entry.name }] : [];
  });
}

/** The umbrella on the form that a refined tag was chosen under, if any. */
function umbrellaOnForm(snapshot: TeacherFormSnapshot, kind: FormOptionKind, id: string): string | null {
  const label = catalogTag(id)?.label;
  if (!label) return null;
  for (const question of REFINEMENT_QUESTIONS) {
    if (!question.options.includes(label)) continue;
    const printed = snapshotOptionLabel(snapshot, kind, question.umbrellaTagId);
    if (printed !== null) return printed;
  }
  return null;
}

function incidentTag(snapshot: TeacherFormSnapshot, kind: FormOptionKind, id: string): IncidentTag {
  const onForm = snapshotOptionLabel(snapshot, kind, id);
  const tag = catalogTag(id)?.label ?? onForm ?? id;
  return { id, tag, printed: onForm ?? umbrellaOnForm(snapshot, kind, id) ?? tag };
}

/** One incident of a log, read against the log's form. */
export function teacherLogIncident(log: Row, snapshot: TeacherFormSnapshot, entry: Row): TeacherLogIncident {
  const tagged = new Set(idList(entry.behaviorIds));
  const settingId = textOrNull(entry.setting);
  const description = typeof entry.behavior === 'string' && entry.behavior.trim() !== '' ? entry.behavior.trim() : null;
  return {
    id: typeof entry.id === 'string' ? entry.id : '',
    date: textOrNull(entry.incidentDate),
    time: textOrNull(entry.incidentTime),
    settingId,
    settingLabel: settingId ? snapshotOptionLabel(snapshot, 'activity', settingId) : null,
    subject: textOrNull(entry.settingNote),
    severity: textOrNull(entry.severity),
    behaviors: logBehaviors(log)
      .filter((b) => tagged.has(b.id))
      .map((b) => b.name),
    description,
    antecedents: idList(entry.antecedentCategories).map((id) => incidentTag(snapshot, 'antecedent', id)),
    consequences: idList(entry.consequenceCategories).map((id) => incidentTag(snapshot, 'consequence', id)),
    antecedentNote: textOrNull(entry.antecedentNote),
    consequenceNote: textOrNull(entry.consequenceNote),
  };
}

/** By date (undated last), then by time (untimed last); equal ones keep their order. */
export function sortIncidents(incidents: readonly TeacherLogIncident[]): TeacherLogIncident[] {
  const key = (value: string | null) => value ?? '\uffff';
  return [...incidents].sort((a, b) => key(a.date).localeCompare(key(b.date)) || key(a.time).localeCompare(key(b.time)));
}

export interface IncidentGroup {
  /** The setting key, or null for the incidents without a known setting. */
  key: string | null;
  heading: string;
  incidents: TeacherLogIncident[];
}

/** Grouped by setting: most incidents first, "No setting" last; each group in incident order. */
export function groupIncidentsBySetting(incidents: readonly TeacherLogIncident[]): IncidentGroup[] {
  const groups = new Map<string | null, { label: string; incidents: TeacherLogIncident[] }>();
  for (const incident of sortIncidents(incidents)) {
    const key = incident.settingLabel !== null ? incident.settingId : null;
    const group = groups.get(key) ?? { label: incident.settingLabel ?? NO_SETTING, incidents: [] };
    group.incidents.push(incident);
    groups.set(key, group);
  }
  return [...groups]
    .map(([key, g]) => ({ key, heading: `${g.label} · ${incidentCountText(g.incidents.length)}`, incidents: g.incidents }))
    .sort((a, b) => Number(a.key === null) - Number(b.key === null) || b.incidents.length - a.incidents.length);
}

export interface SettingChoice {
  key: string;
  label: string;
  count: number;
}

/** The settings that occur, by number of incidents (most first), under their form labels (the key when none). */
export function settingChoices(incidents: readonly TeacherLogIncident[]): SettingChoice[] {
  const choices = new Map<string, SettingChoice>();
  for (const incident of incidents) {
    if (incident.settingId === null) continue;
    const choice = choices.get(incident.settingId) ?? { key: incident.settingId, label: incident.settingLabel ?? incident.settingId, count: 0 };
    choice.count += 1;
    choices.set(incident.settingId, choice);
  }
  return [...choices.values()].sort((a, b) => b.count - a.count);
}

export const inSetting = (incidents: readonly TeacherLogIncident[], setting: string | null) =>
  setting === null ? [...incidents] : incidents.filter((i) => i.settingId === setting);

export const withBehavior = (incidents: readonly TeacherLogIncident[], behavior: string | null) =>
  behavior === null ? [...incidents] : incidents.filter((i) => i.behaviors.includes(behavior));

// Summary

export interface SummaryBlock {
  behavior: string;
  count: number;
  /** "of {total} incidents ({p}%)". */
  share: string;
}

/** One block per behaviour of the log, counted over the incidents in view. */
export function summaryBlocks(behaviors: readonly string[], incidents: readonly TeacherLogIncident[]): SummaryBlock[] {
  const total = incidents.length;
  return behaviors.map((behavior) => {
    const count = incidents.filter((i) => i.behaviors.includes(behavior)).length;
    const p = total > 0 ? Math.round((count / total) * 100) : 0;
    return { behavior, count, share: `of ${incidentCountText(total)} (${p}%)` };
  });
}

/** "{total} incidents · {k} included more than one behavior", when some incident has several. */
export function overlapNote(incidents: readonly TeacherLogIncident[]): string | null {
  const several = incidents.filter((i) => i.behaviors.length > 1).length;
  return several > 0 ? `${incidentCountText(incidents.length)} · ${several} included more than one behavior` : null;
}

/** "{author} reported no incidents for {dates}.", or without dates. */
export function noIncidentsSentence(log: Row): string {
  const author = typeof log.authorName === 'string' ? log.authorName : '';
  const dates = formatLogDateRange(log.dateRangeStart, log.dateRangeEnd);
  return dates ? `${author} reported no incidents for ${dates}.` : `${author} reported no incidents.`;
}

/** Behaviours with no incidents in the chosen setting: "{behavior} · no incidents in {setting}". */
export function absentInSettingLines(behaviors: readonly string[], incidents: readonly TeacherLogIncident[], settingLabel: string): string[] {
  return behaviors.filter((b) => !incidents.some((i) => i.behaviors.includes(b))).map((b) => `${b} · no incidents in ${settingLabel}`);
}

// The header and the form card

const incidentDates = (incidents: readonly TeacherLogIncident[]) =>
  incidents
    .map((i) => i.date)
    .filter((d): d is string => d !== null)
    .sort();

/** The log's dates, each end falling back to its first and last incident, else the day it was stored. */
export function logResultsDateLabel(log: Row, incidents: readonly TeacherLogIncident[] | null, counts?: IndirectAbcSessionCount | null): string {
  if (incidents === null) return listedLogDateRange(log, counts);
  const dates = incidentDates(incidents);
  const blank = (v: unknown) => typeof v !== 'string' || v.trim() === '';
  const start = blank(log.dateRangeStart) ? dates[0] : log.dateRangeStart;
  const end = blank(log.dateRangeEnd) ? dates[dates.length - 1] : log.dateRangeEnd;
  return formatLogDateRange(start, end, log.enteredAt);
}

/** "{name}, {role label}", or the name alone. */
export function teacherLine(log: Row): string {
  const name = typeof log.authorName === 'string' ? log.authorName : '';
  const role = authorRoleLabel(log.authorRole);
  return role ? `${name}, ${role}` : name;
}

export interface FormCardRow {
  term: string;
  value: string;
}

export function formCardRows(log: Row): FormCardRow[] {
  const rows: FormCardRow[] = [{ term: 'Teacher', value: teacherLine(log) }];
  const dates = formatLogDateRange(log.dateRangeStart, log.dateRangeEnd);
  if (dates) rows.push({ term: 'Dates', value: dates });
  if (isPrintedForm(log)) rows.push({ term: 'Printed', value: formatLogDateRange(log.enteredAt, null) });
  else rows.push({ term: 'Form', value: OTHER_PAPER });
  rows.push({ term: 'Behaviors', value: logBehaviors(log).map((b) => b.name).join(', ') });
  return rows;
}

export const resultsFormKind = (log: Row) => (isPrintedForm(log) ? CORVANE_FORM : OTHER_PAPER);
export const listFormKind = (log: Row) => (isPrintedForm(log) ? CORVANE_FORM : OTHER_FORM);

// The incident rows

const weekdayMonthDay = new Intl.DateTimeFormat('en-US', { weekday: 'short', month: 'short', day: 'numeric' });

/** "Tue, Oct 7": the weekday of the calendar date itself, whatever the time zone. */
export function incidentDateText(date: string | null): string | null {
  const day = date ? /^(\d{4})-(\d{2})-(\d{2})/.exec(date) : null;
  if (!day) return null;
  const at = new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]));
  return Number.isNaN(at.getTime()) ? null : weekdayMonthDay.format(at);
}

/** "1:15 PM" from "13:15"; null for what is not a time. */
export function incidentTimeText(time: string | null): string | null {
  const hm = time ? /^(\d{1,2}):(\d{2})/.exec(time) : null;
  if (!hm) return null;
  const hours = Number(hm[1]);
  if (hours > 23 || Number(hm[2]) > 59) return null;
  return `${hours % 12 === 0 ? 12 : hours % 12}:${hm[2]} ${hours < 12 ? 'AM' : 'PM'}`;
}

/** The lines of the "When" cell: date and time, setting and subject (the subject alone when grouped by setting), severity. */
export function whenLines(incident: TeacherLogIncident, groupedBySetting: boolean): string[] {
  const lines: string[] = [];
  const moment = [incidentDateText(incident.date), incidentTimeText(incident.time)].filter(Boolean).join(' ');
  if (moment) lines.push(moment);
  const place = (groupedBySetting ? [incident.subject] : [incident.settingLabel, incident.subject]).filter(Boolean).join(' · ');
  if (place) lines.push(place);
  const severity = severityLabel(incident.severity);
  if (severity) lines.push(`Severity: ${severity}`);
  return lines;
}

/** "{n} incident · by date" / "{n} incidents · by setting". */
export const incidentsLine = (n: number, grouping: 'date' | 'setting') => `${incidentCountText(n)} · by ${grouping}`;

// The diagram

/** The incidents as entries of the antecedent–consequence diagram, by tag name. */
export function diagramEntries(incidents: readonly TeacherLogIncident[]): DiagramEntry[] {
  return incidents.map((i) => ({
    antecedent: { tags: i.antecedents.map((t) => t.tag), tagIds: i.antecedents.map((t) => t.id) },
    consequence: { tags: i.consequences.map((t) => t.tag), tagIds: i.consequences.map((t) => t.id) },
    behaviors: i.behaviors,
  }));
}

/**
 * The form's own words for catalogue tag names: only options the form showed
 * under their own id, so a refined tag keeps its name inside its umbrella.
 */
export function formWordsOf(snapshot: TeacherFormSnapshot): Map<string, string> {
  const words = new Map<string, string>();
  const added = snapshotAdded(snapshot);
  for (const list of ['antecedents', 'consequences'] as const) {
    for (const item of [...snapshot[list], ...added[list]]) {
      const label = catalogTag(item.id)?.label;
      if (label && !words.has(label)) words.set(label, item.label);
    }
  }
  return words;
}

// The lists

/** Logs whose results can open in the tray: finished or none reported. */
export const opensResults = (state: TeacherLogState) => state === 'finished' || state === 'none_reported';

export interface LogListRow {
  id: string;
  state: TeacherLogState;
  count: number;
  dates: string;
  author: string;
  behaviors: string;
  /** "With teacher", "{n} so far", "No incidents reported", "1 incident" / "{n} incidents". */
  status: string;
  form: string;
}

/** A row of the "Indirect data" section of a session list. */
export function indirectDataRow(log: Row, counts: IndirectAbcSessionCount | undefined): LogListRow {
  const count = counts?.count ?? 0;
  const state = deriveTeacherLogState(log, count);
  const status =
    state === 'out' ? WITH_TEACHER : state === 'entering' ? `${count} so far` : state === 'none_reported' ? NO_INCIDENTS_REPORTED : incidentCountText(count);
  const author = typeof log.authorName === 'string' && log.authorName.trim() !== '' ? log.authorName : INFORMANT;
  return {
    id: String(log.id),
    state,
    count,
    dates: listedLogDateRange(log, counts) || '—',
    author,
    behaviors: logBehaviors(log).map((b) => b.name).join(', '),
    status,
    form: listFormKind(log),
  };
}

/** The line under a "Teacher report" row's dates: "With teacher" or "{n} incident(s) so far". */
export function teacherReportProgress(state: TeacherLogState, count: number): string | null {
  if (state === 'out') return WITH_TEACHER;
  if (state === 'entering') return `${incidentCountText(count)} so far`;
  return null;
}

/** On the home screen: by end date, else start date, else when stored, newest first. */
export function homeLogOrder<T extends { log: Row }>(items: readonly T[]): T[] {
  const key = (log: Row) => [log.dateRangeEnd, log.dateRangeStart, log.enteredAt].find((v) => typeof v === 'string' && v !== '') as string | undefined;
  return [...items].sort((a, b) => (key(b.log) ?? '').localeCompare(key(a.log) ?? ''));
}

/** The start, end and entry days of the logs, which widen a student's date span. */
export function logDates(logs: readonly Row[]): string[] {
  return logs.flatMap((log) => [log.dateRangeStart, log.dateRangeEnd, log.enteredAt]).filter((v): v is string => typeof v === 'string' && v !== '');
}
