// The roster's rules without React: ordering, filtering, selection, the
// relative dates and the texts built from counts. The screens call these and
// the tests run them as tables.
import type { Student, StudentGroup } from '../../data/records/roster';
import { findMethod } from '../../data/records/methods';
import type { ConfirmText } from '../../shared/ui/ui';
export type { ConfirmText } from '../../shared/ui/ui';

/** Names compare as people read them: case and accents do not separate "émile" from "Emile", and "Émile" comes before "Zoë". */
const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
export const compareText = (a: string | null | undefined, b: string | null | undefined) => collator.compare(a ?? '', b ?? '');
export const sameText = (a: string, b: string) => collator.compare(a, b) === 0;

export type SortMode = 'recent' | 'name' | 'created' | 'sessions' | 'school';
export type ViewMode = 'cards' | 'table';

export const SORT_WORDS: Record<SortMode, string> = {
  recent: 'most recent session',
  name: 'name',
  created: 'date added',
  sessions: 'session count',
  school: 'school',
};

export interface SessionSummary {
  count: number;
  lastObserved: string | null;
  lastObservedMs: number | null;
  lastMethod: string | null;
  methods: string[];
}

const DAY_MS = 86_400_000;

/** Local calendar days from `then` to `now`, so that a day with a clock change still counts as one. */
function calendarDaysBetween(then: Date, now: Date): number {
  const a = Date.UTC(then.getFullYear(), then.getMonth(), then.getDate());
  const b = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.floor((b - a) / DAY_MS);
}

const monthDay = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });
const monthDayYear = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric' });

/** Reads a stored date: a bare YYYY-MM-DD is a local day, "YYYY-MM-DD HH:MM:SS" is UTC as the database writes it. */
export function parseStoredDate(value: unknown): Date | null {
  if (typeof value !== 'string' || value === '') return null;
  let date: Date;
  if (/^\d{4}-\d{2}-\d{2}$/.test(value)) {
    const [y, m, d] = value.split('-').map(Number);
    date = new Date(y, m - 1, d);
  } else if (/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(value)) {
    date = new Date(value.replace(' ', 'T') + 'Z');
  } else {
    date = new Date(value);
  }
  return Number.isNaN(date.getTime()) ? null : date;
}

export function relativeDateLabel(date: Date, now: Date = new Date()): string {
  const days = calendarDaysBetween(date, now);
  if (days < 0) return monthDay.format(date);
  if (days === 0) return 'Today';
  if (days === 1) return 'Yesterday';
  if (days < 7) return `${days} days ago`;
  if (days < 30) {
    const weeks = Math.floor(days / 7);
    return `${weeks} ${weeks === 1 ? 'week' : 'weeks'} ago`;
  }
  return monthDay.format(date);
}

export const isRecentLabel = (label: string | null) => label === 'Today' || label === 'Yesterday';

export const formatShortDate = (value: unknown): string => {
  const date = parseStoredDate(value);
  return date ? monthDayYear.format(date) : '—';
};

/**
 * Every active student's summary from the one grouped read of their sessions
 * (count, newest date and method, methods), instead of a read per student.
 */
export function summarizeStudents(
  rows: readonly { studentId?: unknown; count?: unknown; lastDate?: unknown; lastMethod?: unknown; methods?: unknown }[],
  now: Date = new Date(),
): Record<string, SessionSummary> {
  const summaries: Record<string, SessionSummary> = {};
  for (const row of rows) {
    if (typeof row.studentId !== 'string' || !row.studentId) continue;
    const date = parseStoredDate(row.lastDate);
    const methods: string[] = [];
    for (const stored of Array.isArray(row.methods) ? row.methods : []) {
      const method = findMethod(stored);
      if (method && !methods.includes(method.id)) methods.push(method.id);
    }
    summaries[row.studentId] = {
      count: typeof row.count === 'number' ? row.count : 0,
      lastObserved: date ? relativeDateLabel(date, now) : null,
      lastObservedMs: date ? date.getTime() : null,
      lastMethod: findMethod(row.lastMethod)?.name.replace(/ Recording$/, '') ?? null,
      methods,
    };
  }
  return summaries;
}

export interface VisibleListInput {
  students: readonly Student[];
  summaries: Record<string, SessionSummary>;
  sort: SortMode;
  view: ViewMode;
  reversed: boolean;
  search: string;
  school: string | null;
  groupId: string | null;
  pinnedId?: string | null;
}

export function sortStudents(students: readonly Student[], sort: SortMode, summaries: Record<string, SessionSummary>): Student[] {
  const byName = (a: Student, b: Student) => compareText(a.name, b.name);
  const count = (s: Student) => summaries[s.id]?.count ?? 0;
  const last = (s: Student) => summaries[s.id]?.lastObservedMs ?? 0;
  const list = [...students];
  switch (sort) {
    case 'name':
      return list.sort(byName);
    case 'created':
      return list.sort((a, b) => {
        const x = a.createdAt ?? '';
        const y = b.createdAt ?? '';
        return x < y ? -1 : x > y ? 1 : 0;
      });
    case 'school':
      return list.sort((a, b) => compareText(a.school, b.school));
    case 'sessions':
      return list.sort((a, b) => count(b) - count(a) || byName(a, b));
    default:
      return list.sort((a, b) => last(b) - last(a) || byName(a, b));
  }
}

const contains = (text: string | null | undefined, needle: string) => (text ?? '').toLocaleLowerCase().includes(needle);

export function visibleStudents({ students, summaries, sort, view, reversed, search, school, groupId, pinnedId }: VisibleListInput): Student[] {
  let list = sortStudents(students, sort, summaries);
  let pinned = false;
  if (pinnedId) {
    const at = list.findIndex((s) => s.id === pinnedId);
    if (at >= 0) {
      list = [list[at], ...list.slice(0, at), ...list.slice(at + 1)];
      pinned = true;
    }
  }
  if (school) {
    const wanted = school.toLocaleLowerCase();
    list = list.filter((s) => (s.school ?? '').trim().toLocaleLowerCase() === wanted);
  }
  const needle = search.trim().toLocaleLowerCase();
  if (needle) list = list.filter((s) => contains(s.name, needle) || contains(s.school, needle));
  if (groupId) list = list.filter((s) => s.groupId === groupId);
  if (view === 'table' && reversed) {
    const first = pinned && list[0]?.id === pinnedId ? [list[0]] : [];
    list = [...first, ...list.slice(first.length).reverse()];
  }
  return list;
}

/** The schools to choose from: trimmed, the first spelling of each, in collation order. */
export function schoolOptions(students: readonly Pick<Student, 'school'>[]): string[] {
  const seen = new Map<string, string>();
  for (const student of students) {
    const school = (student.school ?? '').trim();
    if (!school) continue;
    const key = school.toLocaleLowerCase();
    if (!seen.has(key)) seen.set(key, school);
  }
  return [...seen.values()].sort(compareText);
}

export interface Selection {
  ids: string[];
  anchor: string | null;
}

export const EMPTY_SELECTION: Selection = { ids: [], anchor: null };

export type ClickKind = 'plain' | 'shift' | 'toggle';

/**
 * What a click on a student does: open it (a plain click with nothing
 * selected), or the new selection, always in the visible order.
 */
export function clickStudent(selection: Selection, visible: readonly string[], id: string, kind: ClickKind): Selection | 'open' {
  const inOrder = (set: Set<string>) => visible.filter((v) => set.has(v));
  const chosen = new Set(selection.ids);
  if (kind === 'shift') {
    const from = selection.anchor ? visible.indexOf(selection.anchor) : -1;
    const to = visible.indexOf(id);
    if (from < 0 || to < 0) {
      chosen.add(id);
    } else {
      for (let i = Math.min(from, to); i <= Math.max(from, to); i++) chosen.add(visible[i]);
    }
    return { ids: inOrder(chosen), anchor: id };
  }
  if (kind === 'toggle' || chosen.size > 0) {
    if (chosen.has(id)) chosen.delete(id);
    else chosen.add(id);
    return { ids: inOrder(chosen), anchor: id };
  }
  return 'open';
}

export const pruneSelection = (selection: Selection, visible: readonly string[]): Selection => {
  const ids = selection.ids.filter((id) => visible.includes(id));
  return ids.length === selection.ids.length ? selection : { ids, anchor: selection.anchor && ids.includes(selection.anchor) ? selection.anchor : null };
};

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
export const studentsText = (n: number) => plural(n, 'student', 'students');

export function footerText(visibleCount: number, sessionCount: number): string {
  return `${plural(visibleCount, 'student', 'students')} · ${plural(sessionCount, 'session', 'sessions')} recorded`;
}

const ordinalRules = new Intl.PluralRules('en-US', { type: 'ordinal' });
const ORDINAL_SUFFIX: Record<string, string> = { one: 'st', two: 'nd', few: 'rd', other: 'th' };

export function gradeLabel(grade: string | null | undefined): string {
  if (!grade) return '—';
  if (/^\d+$/.test(grade)) return `${Number(grade)}${ORDINAL_SUFFIX[ordinalRules.select(Number(grade))]}`;
  return grade;
}

export interface DeletionCounts {
  sessions: number;
  interventions: number;
  portraits: number;
  plannedObservations: number;
  interviews: number;
  indirectAbcEntries: number;
  [member: string]: number;
}

const REPORT_PARTS: [keyof DeletionCounts, string][] = [
  ['sessions', 'session'],
  ['interventions', 'intervention'],
  ['portraits', 'portrait'],
  ['plannedObservations', 'planned observation'],
  ['interviews', 'interview'],
  ['indirectAbcEntries', 'indirect ABC record'],
];

export const DELETION_NOTE = 'Local snapshots and any exports still contain this data.';

export function deletionReportText(name: string, counts: DeletionCounts): string {
  const parts = REPORT_PARTS.filter(([key]) => counts[key] > 0).map(([key, word]) => plural(counts[key], word, word + 's'));
  return parts.length === 0 ? `Deleted ${name}.` : `Deleted ${name}: ${parts.join(', ')} removed.`;
}

export const couldntText = (verb: string, n: number) => `Couldn't ${verb} ${plural(n, 'student', 'students')}.`;

/** The message after deleting several students: the report of one, a count of many, then the failures. */
export function bulkDeletionText(reports: { name: string; counts: DeletionCounts }[], failed: number): string {
  const done = reports.length === 1 ? deletionReportText(reports[0].name, reports[0].counts) : `Deleted ${reports.length} students.`;
  return failed > 0 ? `${done} ${couldntText('delete', failed)}` : done;
}

/** Checkouts still waiting for the practitioner: on the phone, lost, or back and not reviewed. */
export const isOutstanding = (checkout: { status?: unknown; reviewedAt?: unknown }) =>
  checkout.status === 'checked-out' || checkout.status === 'lost' || (checkout.status === 'returned' && !checkout.reviewedAt);


export function archiveConfirmation(names: string[], outstandingPerStudent: number[]): ConfirmText {
  const count = names.length;
  const withOutstanding = outstandingPerStudent.filter((n) => n > 0).length;
  if (withOutstanding > 0) {
    const message =
      count === 1
        ? `This student has ${plural(outstandingPerStudent[0], 'observation', 'observations')} still out on the phone or not yet reviewed. Archiving hides them from the roster. You can un-archive to process them.`
        : `${withOutstanding} of the ${count} selected students ${withOutstanding === 1 ? 'has' : 'have'} observations still out on the phone, marked lost, or not yet reviewed. Archiving hides all ${count} students from the roster. You can restore them from Archived to review those observations.`;
    return { title: 'Archive with outstanding field work?', message, confirm: 'Archive anyway', danger: true };
  }
  return count === 1
    ? {
        title: 'Archive student?',
        message: `${names[0]} and all their sessions will be archived. You can restore them later.`,
        confirm: 'Archive',
        danger: false,
      }
    : {
        title: `Archive ${count} students?`,
        message: `${count} students and all their sessions will be archived. You can restore them later.`,
        confirm: 'Archive',
        danger: false,
      };
}

export function deleteConfirmation(names: string[]): ConfirmText {
  return names.length === 1
    ? {
        title: `Delete ${names[0]}?`,
        message: 'This will permanently delete the student and all their data. This cannot be undone.',
        confirm: 'Delete permanently',
        danger: true,
      }
    : {
        title: `Delete ${names.length} students?`,
        message: `This will permanently delete ${names.length} students and all their data. This cannot be undone.`,
        confirm: 'Delete permanently',
        danger: true,
      };
}

export function validateGroupName(name: string): string | null {
  const trimmed = name.trim();
  if (!trimmed) return 'Group name is required';
  if (trimmed.length > 100) return 'Group name must be ≤100 characters';
  return null;
}

export const groupName = (group: Pick<StudentGroup, 'name'> | null | undefined) => (group?.name ? group.name : 'Untitled group');

export const initials = (name: string) =>
  name
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => word[0])
    .join('')
    .toLocaleUpperCase();

export function emptyGroupText(group: string, memberCount: number, search: string, school: string | null): string {
  if (memberCount === 0) return `No students in ${group} yet.`;
  const matching = search.trim() ? ` matching “${search.trim()}”` : '';
  const at = school ? ` at ${school}` : '';
  return `No students in ${group}${matching}${at}.`;
}

export const PRONOUNS = [
  { value: 'he/him/his', label: 'he/him' },
  { value: 'she/her/her', label: 'she/her' },
  { value: 'they/them/their', label: 'they/them' },
] as const;
export const GRADES = ['Pre-K', 'K', '1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11', '12'] as const;

export interface StudentDetails {
  name: string;
  pronouns: string;
  grade: string;
  school: string;
  teacher: string;
}

/** The first problem of each field, or an empty object. `others` are every other student's names, archived ones included (null when they could not be read). */
export function validateDetails(details: StudentDetails, others: readonly string[] | null): Partial<Record<keyof StudentDetails, string>> {
  const errors: Partial<Record<keyof StudentDetails, string>> = {};
  const name = details.name.trim();
  if (!name) errors.name = 'Name is required';
  else if (name.length > 200) errors.name = 'Name must be ≤200 characters';
  else if (others?.some((other) => other.trim().toLocaleLowerCase() === name.toLocaleLowerCase()))
    errors.name = 'A student with this name already exists';
  if (details.school.trim().length > 200) errors.school = 'School must be ≤200 characters';
  if (details.teacher.length > 200) errors.teacher = 'Teacher must be ≤200 characters';
  if (details.grade.length > 50) errors.grade = 'Grade must be ≤50 characters';
  if (details.pronouns && !PRONOUNS.some((p) => p.value === details.pronouns)) errors.pronouns = 'Choose one of the listed pronouns';
  return errors;
}

/** The fields to send: only those that differ from the record, name and school trimmed, empty pronouns as null. */
export function changedDetails(details: StudentDetails, record: Partial<Student>): Record<string, string | null> {
  const next: Record<keyof StudentDetails, string | null> = {
    name: details.name.trim(),
    pronouns: details.pronouns || null,
    grade: details.grade,
    school: details.school.trim(),
    teacher: details.teacher,
  };
  const changes: Record<string, string | null> = {};
  for (const key of Object.keys(next) as (keyof StudentDetails)[]) {
    if ((next[key] ?? '') !== ((record[key] as string | null | undefined) ?? '')) changes[key] = next[key];
  }
  return changes;
}
