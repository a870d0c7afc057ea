// The plan editor's form: how a plan fills it, when it counts as changed, and
// the payload a save sends.
import type { Row } from '../../data/runtime';
import { findMethod, resolveSetupMethod, type MethodId } from '../../data/records/methods';
import { localMidnight } from '../../domain/plans/schedule';

export const PLAN_METHODS: readonly { id: MethodId; label: string }[] = [
  { id: 'PARTIAL_INTERVAL', label: 'Partial Interval' },
  { id: 'WHOLE_INTERVAL', label: 'Whole Interval' },
  { id: 'MOMENTARY_TIME', label: 'Momentary Time Sampling' },
  { id: 'FREQUENCY', label: 'Frequency' },
  { id: 'DURATION', label: 'Duration' },
  { id: 'LATENCY', label: 'Latency' },
  { id: 'ABC', label: 'ABC' },
  { id: 'ANECDOTAL', label: 'Anecdotal' },
];

export const DAY_TOKENS = ['M', 'T', 'W', 'Th', 'F'] as const;

export type PlanMode = 'specific' | 'flexible';

export interface PlanForm {
  method: MethodId;
  activity: string;
  target: string;
  date: string;
  time: string;
  days: string[];
  dueDate: string;
  note: string;
  noteShown: boolean;
  mode: PlanMode;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

/** Tokens that no toggle shows (day names such as Mon) stay in the set, so nothing is silently rewritten. */
export const readDays = (daysOfWeek: unknown) =>
  text(daysOfWeek)
    .split(',')
    .map((piece) => piece.trim())
    .filter(Boolean);

/** The most recently changed plan; a plan without a time counts as the earliest. */
export function lastEntry(plans: readonly Row[]): Row | null {
  let latest: Row | null = null;
  let latestTime = -Infinity;
  for (const plan of plans) {
    const parsed = plan.updatedAt ? Date.parse(String(plan.updatedAt).replace(' ', 'T')) : NaN;
    const time = Number.isNaN(parsed) ? -Infinity : parsed;
    if (latest === null || time > latestTime) [latest, latestTime] = [plan, time];
  }
  return latest;
}

export function formFromPlan(initial: Row | null, last: Row | null): PlanForm {
  if (initial) {
    const rationale = text(initial.rationale);
    return {
      method: resolveSetupMethod(initial.method),
      activity: text(initial.activity),
      target: initial.targetMinutes == null ? '20' : String(initial.targetMinutes),
      date: text(initial.scheduledDate),
      time: text(initial.timeOfDay),
      days: readDays(initial.daysOfWeek),
      dueDate: text(initial.deadlineDate),
      note: rationale,
      noteShown: rationale !== '',
      mode: initial.daysOfWeek ? 'flexible' : 'specific',
    };
  }
  return {
    method: resolveSetupMethod(last?.method),
    activity: text(last?.activity),
    target: '20',
    date: '',
    time: '',
    days: [],
    dueDate: '',
    note: '',
    noteShown: false,
    mode: 'specific',
  };
}

/** The text two forms are compared by; showing the note field alone changes nothing. */
export const formSnapshot = (form: PlanForm) =>
  JSON.stringify({
    method: form.method,
    activity: form.activity,
    targetMinutes: form.target,
    scheduledDate: form.date,
    timeOfDay: form.time,
    days: [...form.days].sort().join(','),
    deadlineDate: form.dueDate,
    rationale: form.note,
    mode: form.mode,
  });

const orNull = (value: string) => (value === '' ? null : value);

export function planPayload(form: PlanForm, studentId: string): Row {
  const target = parseInt(form.target, 10);
  const chosenDays = DAY_TOKENS.filter((token) => form.days.includes(token));
  return {
    studentId,
    method: form.method,
    activity: orNull(form.activity.trim()),
    targetMinutes: Number.isNaN(target) || target === 0 ? null : target,
    rationale: orNull(form.note.trim()),
    scheduledDate: form.mode === 'specific' ? orNull(form.date) : null,
    daysOfWeek: form.mode === 'flexible' && chosenDays.length > 0 ? chosenDays.join(',') : null,
    timeOfDay: orNull(form.time),
    timeEnd: null,
    deadlineDate: orNull(form.dueDate),
  };
}

const shortDate = new Intl.DateTimeFormat('en-US', { weekday: 'short', month: 'short', day: 'numeric' });

/** Tue, Mar 4 */
export const planDateLabel = (scheduledDate: unknown) => (text(scheduledDate) ? shortDate.format(localMidnight(text(scheduledDate))) : '');

/** The detail of the hub's "Open scheduled" entry: when, then which method. */
export function openScheduledDetail(plan: Row): string {
  const method = findMethod(plan.method)?.shortLabel ?? (text(plan.method) || 'Observation');
  return `${planDateLabel(plan.scheduledDate) || 'Unscheduled'} · ${method}`;
}
