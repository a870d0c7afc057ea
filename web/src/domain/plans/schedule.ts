// Calendar rules of the day schedule. A day is a local calendar date written
// YYYY-MM-DD; it becomes a moment only as that day's local midnight, so that
// a day of 23 or 25 hours around a clock change still counts as one day.
import type { Row } from '../../data/runtime';

export const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'] as const;
export type Weekday = (typeof WEEKDAYS)[number];

/** The plan editor's short token for each weekday. */
export const SHORT_TOKENS: Record<Weekday, string> = { Mon: 'M', Tue: 'T', Wed: 'W', Thu: 'Th', Fri: 'F', Sat: 'Sat', Sun: 'Sun' };

const DAY_MS = 86_400_000;
const pad = (n: number) => String(n).padStart(2, '0');

export const localMidnight = (day: string) => new Date(`${day}T00:00:00`);

export const dayKey = (date: Date) => `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;

export const todayKey = (now: Date = new Date()) => dayKey(now);

/** Whole days from b to a. */
export const daysBetween = (a: string, b: string) => Math.round((localMidnight(a).getTime() - localMidnight(b).getTime()) / DAY_MS);

export function shiftDay(day: string, n: number): string {
  const date = localMidnight(day);
  date.setDate(date.getDate() + n);
  return dayKey(date);
}

export const weekdayOf = (day: string): Weekday => WEEKDAYS[localMidnight(day).getDay()];

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export type DeadlineBucket = 'open' | 'overdue' | 'due-soon' | 'due-week' | 'due-later';

export const BUCKET_HINTS: Record<DeadlineBucket, string> = {
  open: 'No deadline set',
  overdue: 'Past the deadline. Complete as soon as possible',
  'due-soon': 'Due within the next 2 days',
  'due-week': 'Due within the next week',
  'due-later': 'Due later. No immediate urgency',
};

export function deadlineBucket(deadline: unknown, day: string): DeadlineBucket {
  if (!text(deadline)) return 'open';
  const d = daysBetween(text(deadline), day);
  if (d < 0) return 'overdue';
  if (d <= 2) return 'due-soon';
  if (d <= 7) return 'due-week';
  return 'due-later';
}

export const deadlineRank = (deadline: unknown, day: string) => (text(deadline) ? daysBetween(text(deadline), day) : 999_999);

const monthShort = new Intl.DateTimeFormat('en-US', { month: 'short' });

export function deadlineLabel(deadline: unknown, day: string): string {
  if (!text(deadline)) return 'Open';
  const d = daysBetween(text(deadline), day);
  if (d < 0) return `Overdue · ${-d}d`;
  if (d === 0) return 'Today';
  if (d === 1) return 'Tomorrow';
  if (d <= 7) return `Due ${weekdayOf(text(deadline))}`;
  const date = localMidnight(text(deadline));
  return `Due ${monthShort.format(date)} ${date.getDate()}`;
}

/** "13:30" reads 1:30p. */
export function formatPlanTime(time: unknown): string {
  const value = text(time);
  if (!value) return '';
  const [hours, minutes = ''] = value.split(':');
  const h = parseInt(hours, 10);
  return `${h % 12 || 12}:${minutes}${h >= 12 ? 'p' : 'a'}`;
}

const ABBREVIATIONS: Record<string, string> = {
  'Partial Interval': 'PI',
  'Whole Interval': 'WI',
  'Momentary Time': 'MTS',
  ABC: 'ABC',
  Frequency: 'Freq',
  Duration: 'Dur',
  Latency: 'Lat',
  Anecdotal: 'Anec',
};

export function methodAbbreviation(method: unknown): string {
  if (typeof method !== 'string') return '';
  const trimmed = method.trim();
  return ABBREVIATIONS[trimmed] ?? trimmed;
}

export function matchesWeekday(daysOfWeek: unknown, weekday: Weekday): boolean {
  return text(daysOfWeek)
    .split(',')
    .map((piece) => piece.trim())
    .some((piece) => piece === weekday || piece === SHORT_TOKENS[weekday]);
}

const collator = new Intl.Collator();

/** The plans fixed to the day, by time, and the flexible plans open on its weekday, by deadline. */
export function plansForDay(plans: readonly Row[], day: string): { scheduledForDay: Row[]; openForDay: Row[] } {
  const weekday = weekdayOf(day);
  const scheduledForDay = plans
    .filter((plan) => plan.scheduledDate === day)
    .sort((a, b) => collator.compare(text(a.timeOfDay), text(b.timeOfDay)));
  // Array sort is stable: plans of one rank keep the listing's order.
  const openForDay = plans
    .filter((plan) => !text(plan.scheduledDate) && matchesWeekday(plan.daysOfWeek, weekday))
    .sort((a, b) => deadlineRank(a.deadlineDate, day) - deadlineRank(b.deadlineDate, day));
  return { scheduledForDay, openForDay };
}

const longDay = new Intl.DateTimeFormat('en-US', { weekday: 'long', month: 'long', day: 'numeric' });

/** Tuesday, March 4 */
export const longDayLabel = (day: string) => longDay.format(localMidnight(day));

export const overdueCount = (openForDay: readonly Row[], day: string) =>
  openForDay.filter((plan) => deadlineBucket(plan.deadlineDate, day) === 'overdue').length;

/** The trigger's status: what is overdue, else how many flexible plans are open, else nothing. */
export function scheduleStatus(openForDay: readonly Row[], day: string): { text: string; overdue: boolean } | null {
  const overdue = overdueCount(openForDay, day);
  if (overdue > 0) return { text: `${overdue} overdue`, overdue: true };
  if (openForDay.length > 0) return { text: `${openForDay.length} flexible`, overdue: false };
  return null;
}
