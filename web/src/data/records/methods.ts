// The observation methods: one registry, in a fixed order, that the recording
// screens, the setup, the save path and the results all look methods up in.

export type MethodId =
  | 'WHOLE_INTERVAL'
  | 'PARTIAL_INTERVAL'
  | 'MOMENTARY_TIME'
  | 'FREQUENCY'
  | 'ABC'
  | 'ANECDOTAL'
  | 'DURATION'
  | 'LATENCY'
  | 'CLASSROOM';

export type EntryKind = 'frequency' | 'abc' | 'narrative' | 'duration' | 'latency';

export interface MethodDescriptor {
  id: MethodId;
  name: string;
  shortLabel: string;
  badgeLabel: string;
  description: string;
  tag: string;
  color: string;
  subject: 'student' | 'room';
  usesIntervalGrid: boolean;
  scoresPercentOfIntervals: boolean;
  producesRateSeries: boolean;
  isTimed: boolean;
  entryKind: EntryKind | null;
  compareMeasure: 'rate' | 'abc' | 'duration' | 'latency' | null;
  yAxisLabel: string;
}

type Flags = Pick<MethodDescriptor, 'usesIntervalGrid' | 'scoresPercentOfIntervals' | 'producesRateSeries' | 'isTimed'>;
const flags = (grid: boolean, percent: boolean, rate: boolean, timed: boolean): Flags => ({
  usesIntervalGrid: grid,
  scoresPercentOfIntervals: percent,
  producesRateSeries: rate,
  isTimed: timed,
});

export const METHODS: readonly MethodDescriptor[] = [
  { id: 'WHOLE_INTERVAL', name: 'Whole Interval', shortLabel: 'Whole', badgeLabel: 'Whole', tag: 'Underestimates', color: 'var(--method-whole)', subject: 'student', ...flags(true, true, true, false), entryKind: null, compareMeasure: 'rate', yAxisLabel: 'Percentage of Intervals', description: 'Behavior must occur throughout the entire interval.' },
  { id: 'PARTIAL_INTERVAL', name: 'Partial Interval', shortLabel: 'Partial', badgeLabel: 'Partial', tag: 'Overestimates', color: 'var(--method-partial)', subject: 'student', ...flags(true, true, true, false), entryKind: null, compareMeasure: 'rate', yAxisLabel: 'Percentage of Intervals', description: 'Behavior is scored if it occurs at any point during the interval.' },
  { id: 'MOMENTARY_TIME', name: 'Momentary Time Sampling', shortLabel: 'MTS', badgeLabel: 'Momentary', tag: 'Point-in-time', color: 'var(--method-momentary)', subject: 'student', ...flags(true, true, true, false), entryKind: null, compareMeasure: 'rate', yAxisLabel: 'Percentage of Intervals', description: 'Timer pauses at interval end — score whether behavior is occurring right now.' },
  { id: 'FREQUENCY', name: 'Frequency Recording', shortLabel: 'Freq', badgeLabel: 'Frequency', tag: 'Event count', color: 'var(--method-frequency)', subject: 'student', ...flags(false, false, true, false), entryKind: 'frequency', compareMeasure: 'rate', yAxisLabel: 'Count', description: 'Tap every occurrence of the behavior as it happens.' },
  { id: 'ABC', name: 'ABC Recording', shortLabel: 'ABC', badgeLabel: 'ABC', tag: 'Descriptive ABC', color: 'var(--method-abc)', subject: 'student', ...flags(false, false, false, false), entryKind: 'abc', compareMeasure: 'abc', yAxisLabel: 'Event Count', description: 'Log Antecedent → Behavior → Consequence for each event. Used for functional behavior assessment.' },
  { id: 'ANECDOTAL', name: 'Anecdotal Recording', shortLabel: 'Anecdotal', badgeLabel: 'Anecdotal', tag: 'Qualitative', color: 'var(--method-anecdotal)', subject: 'student', ...flags(false, false, false, false), entryKind: 'narrative', compareMeasure: null, yAxisLabel: 'Value', description: 'Write free-form timestamped observations. Used for qualitative field notes and clinical impressions.' },
  { id: 'DURATION', name: 'Duration Recording', shortLabel: 'Duration', badgeLabel: 'Duration', tag: 'Time-based', color: 'var(--method-duration)', subject: 'student', ...flags(false, false, false, true), entryKind: 'duration', compareMeasure: 'duration', yAxisLabel: 'Value', description: 'Time how long each behavior occurs using start/stop toggles.' },
  { id: 'LATENCY', name: 'Latency Recording', shortLabel: 'Latency', badgeLabel: 'Latency', tag: 'Response time', color: 'var(--method-latency)', subject: 'student', ...flags(false, false, false, true), entryKind: 'latency', compareMeasure: 'latency', yAxisLabel: 'Value', description: 'Measure time from prompt to behavior onset for each trial.' },
  { id: 'CLASSROOM', name: 'Classroom observation', shortLabel: 'Classroom', badgeLabel: 'Classroom', tag: 'CLS', color: 'var(--method-classroom)', subject: 'room', ...flags(false, false, false, false), entryKind: null, compareMeasure: null, yAxisLabel: 'Count', description: 'Record classwide teacher and student behavior against a room — counters, engaged-headcount sweeps, and instruction format — rather than a single student.' },
];

const ALIASES: Record<string, MethodId> = { MOMENTARY_TIME_SAMPLING: 'MOMENTARY_TIME' };

/** The method a stored value stands for: an alias is replaced by its target, anything else stays as it is. */
export const resolveMethodAlias = (value: unknown): unknown => (typeof value === 'string' && ALIASES[value]) || value;

/** The descriptor, or nothing for a value that names no method (MANUAL_SUMMARY included). */
export function findMethod(value: unknown): MethodDescriptor | undefined {
  const id = resolveMethodAlias(value);
  return METHODS.find((m) => m.id === id);
}

export function lookupMethod(value: unknown): MethodDescriptor {
  const found = findMethod(value);
  if (!found) throw new Error(`Unknown method id: ${String(value)}`);
  return found;
}

export const methodLabel = (value: unknown): string => lookupMethod(value).name.replace(/ Recording$/, '');

/** The method's display colour, falling back to the accent where the page sets no colour for it. */
export const methodColor = (method: unknown): string | undefined => findMethod(method)?.color.replace(/^var\((--[\w-]+)\)$/, 'var($1, var(--cv-accent))');

export const methodSummary = () =>
  METHODS.map(({ id, name, shortLabel, badgeLabel, description, tag, color }) => ({ id, name, shortLabel, badgeLabel, description, tag, color }));

export const isIntervalGridMethod = (v: unknown) => findMethod(v)?.usesIntervalGrid ?? false;
export const isCountedTimelineMethod = (v: unknown) => isIntervalGridMethod(v) || findMethod(v)?.entryKind === 'frequency';
export const isTimelineMethod = (v: unknown) => isCountedTimelineMethod(v) || (findMethod(v)?.isTimed ?? false);
export const isRateSeriesMethod = (v: unknown) => findMethod(v)?.producesRateSeries ?? false;
export const isPercentOfIntervalsMethod = (v: unknown) => findMethod(v)?.scoresPercentOfIntervals ?? false;
export const isTimedMethod = (v: unknown) => findMethod(v)?.isTimed ?? false;
export const TIMED_METHODS: readonly MethodId[] = ['DURATION', 'LATENCY'];
export const isWholeIntervalMethod = (v: unknown) => resolveMethodAlias(v) === 'WHOLE_INTERVAL';

export const studentMethods = (): MethodId[] => METHODS.filter((m) => m.subject === 'student').map((m) => m.id);
export const roomMethods = (): MethodId[] => METHODS.filter((m) => m.subject === 'room').map((m) => m.id);

const ENTRY_MEMBER: Record<EntryKind, string> = {
  abc: 'abcEntries',
  narrative: 'narrativeEntries',
  duration: 'durationEntries',
  latency: 'latencyEntries',
  frequency: 'frequencyEvents',
};

export function entryListMember(value: unknown): string | null {
  const kind = findMethod(value)?.entryKind;
  return kind ? ENTRY_MEMBER[kind] : null;
}

export function sessionEntries(session: Record<string, unknown>): unknown[] {
  if (typeof session.method !== 'string') return [];
  const member = entryListMember(session.method);
  const list = member ? session[member] : undefined;
  return Array.isArray(list) ? list : [];
}

export function isPrompted(method: unknown, promptEachInterval?: boolean): boolean {
  const id = resolveMethodAlias(method);
  if (id === 'MOMENTARY_TIME') return true;
  if (id === 'PARTIAL_INTERVAL' || id === 'WHOLE_INTERVAL') return promptEachInterval === true;
  return false;
}

export function answerLabels(method: unknown, prompted: boolean): [string, string] {
  if (resolveMethodAlias(method) !== 'WHOLE_INTERVAL') return ['Occurred', 'Did not occur'];
  return prompted ? ['Occurred throughout', 'Did not occur throughout'] : ['Occurred throughout', 'Stopped'];
}

const SETUP_LABELS: Record<string, MethodId> = {
  'Partial Interval': 'PARTIAL_INTERVAL',
  'Whole Interval': 'WHOLE_INTERVAL',
  'Momentary Time Sampling': 'MOMENTARY_TIME',
  Frequency: 'FREQUENCY',
  Duration: 'DURATION',
  Latency: 'LATENCY',
  ABC: 'ABC',
  Anecdotal: 'ANECDOTAL',
};

/** One of the eight setup methods for a method named anywhere; anything else is ABC. */
export function resolveSetupMethod(value: unknown): MethodId {
  if (typeof value !== 'string' || value === '') return 'ABC';
  const setup = METHODS.filter((m) => m.id !== 'CLASSROOM');
  const id = resolveMethodAlias(value);
  const found =
    setup.find((m) => m.id === id) ??
    (SETUP_LABELS[value] ? setup.find((m) => m.id === SETUP_LABELS[value]) : undefined) ??
    setup.find((m) => m.name === value || m.shortLabel === value);
  return found?.id ?? 'ABC';
}

// Interval arithmetic (seconds; intervals counted from 0).
export const intervalOf = (t: number, intervalSec: number) => Math.floor(t / intervalSec);
export const currentInterval = (t: number, intervalSec: number, total?: number) =>
  total === undefined ? Math.floor(t / intervalSec) : Math.min(Math.floor(t / intervalSec), Math.max(total - 1, 0));
export const intervalsIn = (minutes: number, intervalSec: number) => Math.max(0, Math.floor((minutes * 60) / intervalSec));
export const secondsLeftInInterval = (t: number, intervalSec: number) => intervalSec - (t % intervalSec);
export const secondsIntoInterval = (t: number, intervalSec: number) => t % intervalSec;
export const storedIntervalSec = (session: { intervalSec?: unknown }) =>
  typeof session.intervalSec === 'number' && session.intervalSec > 0 ? session.intervalSec : 15;
export const isPeerInterval = (i: number, peerEveryN?: number | null) =>
  typeof peerEveryN === 'number' && peerEveryN >= 2 && (i + 1) % peerEveryN === 0;

const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

/**
 * The counting window of a FREQUENCY session that keeps its events, in
 * seconds; null for every other session. An observation length of exactly 0
 * means nothing was observed, so the window is 0 rather than a guess.
 */
export function frequencyWindowSeconds(session: Record<string, unknown>): number | null {
  if (resolveMethodAlias(session.method) !== 'FREQUENCY' || !Array.isArray(session.frequencyEvents)) return null;
  const obs = session.observationDuration;
  const dur = session.duration;
  if (obs === 0) return 0;
  if (positive(obs)) return positive(dur) && dur < Math.floor(obs) ? dur : obs;
  if (positive(dur)) return dur;
  // A loop rather than Math.max(...list): a long session's events would overflow the argument list.
  let last = 0;
  let seen = false;
  for (const event of session.frequencyEvents) {
    const elapsed = (event as { elapsed?: unknown } | null)?.elapsed;
    if (typeof elapsed === 'number' && Number.isFinite(elapsed) && (!seen || elapsed > last)) {
      last = elapsed;
      seen = true;
    }
  }
  return last;
}

/** How long a stored session observed, in seconds. */
export function observedSeconds(session: Record<string, unknown>): number {
  const obs = session.observationDuration;
  const dur = session.duration;
  const window = frequencyWindowSeconds(session);
  // A frequency window of 0 from a stored length of 0 is final; one of 0 for
  // want of any length falls back to the general rule below.
  if (window === 0 && obs === 0) return 0;
  if (window) return window;
  if (obs == null) return typeof dur === 'number' ? dur : 0;
  if (dur == null) return typeof obs === 'number' ? obs : 0;
  return (dur as number) < Math.floor(obs as number) ? (dur as number) : (obs as number);
}
