// The rules of the printable teacher form screen that need no screen: the
// default dates, when "Export PDF" may run, the teacher log a print stores,
// the wording of the list editor and the footer.
import type { Row } from '../../data/runtime';
import { localDay } from './teacherFormDocument';
import { FORM_LIST_LIMITS, MAX_FORM_BEHAVIORS, SNAPSHOT_LISTS, type SnapshotListName, type TeacherFormSnapshot } from '../../domain/interviews/teacherFormSnapshot';
import type { FormLists } from './teacherFormLists';
import { PRINTED_SOURCE_FORM } from '../../domain/interviews/teacherLogs';

export interface TeacherFormDates {
  from: string;
  to: string;
  returnBy: string;
}

const plusDays = (day: Date, n: number) => new Date(day.getFullYear(), day.getMonth(), day.getDate() + n);

/** The next Monday (never today) to that Friday, back the Monday after. */
export function defaultTeacherFormDates(today: Date): TeacherFormDates {
  const weekday = today.getDay();
  const ahead = (8 - weekday) % 7 || 7;
  const from = plusDays(today, ahead);
  return { from: localDay(from), to: localDay(plusDays(from, 4)), returnBy: localDay(plusDays(from, 7)) };
}

export const DEFAULT_ROW_COUNT = 8;
/** The row counts offered: 1 to 8 log pages of two incidents each. */
export const ROW_COUNT_CHOICES: readonly { rows: number; label: string }[] = Array.from({ length: 8 }, (_, i) => {
  const pages = i + 1;
  return { rows: pages * 2, label: pages === 1 ? '1 page, 2 incidents' : `${pages} pages, ${pages * 2} incidents` };
});

/** Targets ticked at first: the first five. */
export function initialTicked(targetIds: readonly string[]): Set<string> {
  return new Set(targetIds.slice(0, MAX_FORM_BEHAVIORS));
}

export const LIST_TITLES: Readonly<Record<SnapshotListName, string>> = { setting: 'Setting', antecedents: 'Antecedents', consequences: 'Consequences' };

export function listCountText(list: SnapshotListName, count: number): string {
  return `${count} of ${FORM_LIST_LIMITS[list].lines}`;
}

/** Options beyond what the form has lines for. */
export function overBy(list: SnapshotListName, count: number): number {
  return Math.max(0, count - FORM_LIST_LIMITS[list].lines);
}

/** The right-hand note over a list: how much room is left on the form. */
export function listRoomText(list: SnapshotListName, count: number): string {
  const limit = FORM_LIST_LIMITS[list].lines;
  if (count > limit) return `Remove ${count - limit} to fit the form`;
  if (count === limit) return 'Form is full';
  const free = limit - count;
  return free === 1 ? '1 line free' : `${free} lines free`;
}

/** "Antecedents has 1 too many" for each list over its limit, joined with " · ". */
export function overLimitStatus(lists: FormLists): string {
  return SNAPSHOT_LISTS.filter((name) => overBy(name, lists[name].length) > 0)
    .map((name) => `${LIST_TITLES[name]} has ${overBy(name, lists[name].length)} too many`)
    .join(' · ');
}

export const anyListOverLimit = (lists: FormLists) => SNAPSHOT_LISTS.some((name) => overBy(name, lists[name].length) > 0);

export function emptyCategoryText(word: string | null): string {
  if (word === null) return "Nothing on the form. The teacher can't record that nothing followed.";
  const article = /^[aeiou]/i.test(word) ? 'an' : 'a';
  return `Nothing on the form. The teacher can't record ${article} ${word} response.`;
}

export const pageCountText = (pages: number) => (pages === 1 ? '1 page' : `${pages} pages`);

export interface ExportGate {
  reprint: boolean;
  /** Reprint: the stored form has loaded. */
  storedLoaded: boolean;
  teacherName: string;
  tickedCount: number;
  listsLoaded: boolean;
  lists: FormLists | null;
  exporting: boolean;
  retryPending: boolean;
  /** An export already ended with a saved file and a message. */
  endedWithMessage: boolean;
}

export function canExport(gate: ExportGate): boolean {
  if (gate.exporting || gate.retryPending || gate.endedWithMessage) return false;
  if (gate.reprint) return gate.storedLoaded;
  return gate.teacherName.trim() !== '' && gate.tickedCount > 0 && gate.listsLoaded && gate.lists !== null && !anyListOverLimit(gate.lists);
}

/** The teacher log a new printed form is stored as, "With teacher" until the paper comes back. */
export function printedTeacherLog(id: string, studentId: string, snapshot: TeacherFormSnapshot, enteredAt: string): Row {
  return {
    id,
    studentId,
    caseId: null,
    authorName: snapshot.teacherName,
    authorRole: '',
    sourceForm: PRINTED_SOURCE_FORM,
    dateRangeStart: snapshot.dateFrom,
    dateRangeEnd: snapshot.dateTo,
    enteredBy: 'self',
    enteredAt,
    behaviors: snapshot.behaviors.map((b) => ({ id: b.id, name: b.name, definition: b.definition ?? null })),
    formSnapshot: snapshot,
    roundStatus: null,
  };
}

/** "Oct 21, 2025" for a stored day or instant; "" for nothing readable. */
export function longDate(value: string | null | undefined): string {
  if (!value) return '';
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  const date = day ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])) : new Date(value);
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
}

export function reprintNotice(enteredAt: string | null | undefined): string {
  return `Reprint of the form printed ${longDate(enteredAt)}. It prints exactly as issued. To change the teacher, dates, behaviors or response options, print a new form from the FBA Workspace.`;
}

export function reprintDatesText(from: string | null, to: string | null): string {
  if (!from && !to) return '';
  return `${longDate(from)} to ${longDate(to)}`;
}

export const TEXTS = {
  title: 'Teacher form',
  back: 'Back',
  formDetails: 'Form Details',
  teacher: 'Teacher',
  teacherPlaceholder: 'Teacher name',
  dates: 'Dates',
  startDate: 'Start date',
  endDate: 'End date',
  returnBy: 'Return by',
  teacherMissing: "Add the teacher's name to print.",
  targets: 'Target Behaviors',
  editTargets: 'Edit in FBA Workspace',
  noTargets: 'This case has no target behaviors yet. Add one in the FBA Workspace before printing.',
  goToTargets: 'Go to Target behaviors',
  fullTip: 'Untick one behavior to add another.',
  noneTicked: 'Tick at least one behavior to print.',
  responseOptions: 'Response Options',
  demoNote: "In demo mode, the PDF saves, but the form isn't added to the FBA Workspace.",
  printsInOrder: 'Prints in this order',
  addOption: 'Add option',
  searchPlaceholder: 'Search, or type your own…',
  backToStandard: 'Back to standard',
  justAdded: 'Just added',
  undo: 'Undo',
  dismiss: 'Dismiss',
  logPage: 'Log page',
  referenceSheet: 'Reference sheet',
  numberOfPages: 'Number of log pages',
  lookCloser: 'Look closer',
  close: 'Close',
  useForAll: 'Use for all students',
  useForAllTitle: 'Use these lists for all students?',
  cancel: 'Cancel',
  remove: 'Remove',
  add: 'Add',
  notTrackedTitle: 'PDF saved; form not tracked',
  retry: 'Retry',
  exportPdf: 'Export PDF',
  saveFailed: "Couldn't save the PDF. Try again.",
} as const;

export const notTrackedText = (firstName: string) =>
  `The PDF is saved, but Corvane couldn't add the form to ${firstName}'s FBA Workspace. Retry won't create a duplicate.`;
export const tagText = (label: string) => `Tag: ${label}`;
export const removeOptionLabel = (text: string) => `Remove ${text}`;
