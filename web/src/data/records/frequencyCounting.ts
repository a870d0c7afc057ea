// Counting over a frequency session's events: per-interval counts, running
// totals, gaps between occurrences and rates per minute. Used by the session
// repository to give a stored frequency session its count matrix, and by the
// results views. Events are read leniently: anything that is not a counted
// event of the asked subject and behaviour simply does not match.

export interface CountedEvent {
  behaviorIndex?: unknown;
  elapsed?: unknown;
  subject?: unknown;
}

export interface EventFilter {
  subject: string;
  behaviorIndex?: number;
  behaviorCount?: number;
  from?: number;
  to?: number;
}

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/**
 * The test of one filter, with its bounds worked out once: the counting
 * loops below run it over every event of a session, and opening a long
 * session runs them many times.
 */
export function eventMatcher(filter: EventFilter): (event: unknown) => boolean {
  const { subject, behaviorIndex, behaviorCount, to } = filter;
  const from = Math.max(0, filter.from ?? 0);
  const lastBehavior = behaviorCount === undefined ? 0 : behaviorCount - 1;
  return (event) => {
    if (typeof event !== 'object' || event === null) return false;
    const e = event as CountedEvent;
    if (e.subject !== subject) return false;
    const b = e.behaviorIndex;
    if (behaviorIndex !== undefined && b !== behaviorIndex) return false;
    if (behaviorCount !== undefined && (!Number.isInteger(b) || (b as number) < 0 || (b as number) > lastBehavior)) return false;
    const elapsed = e.elapsed;
    if (!finite(elapsed)) return false;
    return elapsed >= from && (to === undefined || elapsed < to);
  };
}

export const eventMatches = (event: unknown, filter: EventFilter): boolean => eventMatcher(filter)(event);

/** The number of matching events; anything that is not a list holds none. */
export function countEvents(events: unknown, filter: EventFilter): number {
  if (!Array.isArray(events)) return 0;
  const matches = eventMatcher(filter);
  let n = 0;
  for (let i = 0; i < events.length; i++) if (matches(events[i])) n++;
  return n;
}

/** Above this many cells a matrix is refused rather than allocated. */
export const MAX_MATRIX_CELLS = 500000;

/**
 * A matrix of counts, one row per bin of `binSec` seconds up to `totalSec`,
 * one column per behaviour. An event at `totalSec` or later is outside the
 * session and not counted.
 */
export function countsByBin(
  events: readonly unknown[],
  binSec: number,
  totalSec: number,
  behaviorCount: number,
  subject = 'target',
): number[][] {
  if (!finite(binSec) || binSec <= 0) throw new Error('countsByBin: binSec must be a positive finite number');
  if (!finite(totalSec)) throw new Error('countsByBin: totalSec must be a finite number');
  if (!finite(behaviorCount) || behaviorCount < 0) throw new Error('countsByBin: behaviorCount must be a non-negative finite number');
  // A window with any length has at least one row, even one so short that the division rounds to 0.
  const rows = totalSec > 0 ? Math.max(1, Math.ceil(totalSec / binSec)) : 0;
  const cells = rows * Math.max(1, behaviorCount);
  if (cells > MAX_MATRIX_CELLS) {
    throw new Error(
      `countsByBin: ${totalSec}s at ${binSec}s bins x ${behaviorCount} behaviors allocates ${cells} cells, over the ${MAX_MATRIX_CELLS} limit`,
    );
  }
  const columns = Math.floor(behaviorCount);
  const matrix = Array.from({ length: rows }, () => new Array<number>(columns).fill(0));
  const matches = eventMatcher({ subject, to: totalSec, behaviorCount });
  for (const event of events) {
    if (!matches(event)) continue;
    const { elapsed, behaviorIndex } = event as { elapsed: number; behaviorIndex: number };
    // Division can round a time just short of the end up to the row count; it still belongs to the last row.
    const row = Math.min(Math.floor(elapsed / binSec), rows - 1);
    matrix[row][behaviorIndex]++;
  }
  return matrix;
}

export interface CountPoint {
  t: number;
  n: number;
}

/** The running count of one behaviour: a step at every event, from {0, 0}, closed at `to`. */
export function cumulativeCounts(events: readonly unknown[], behaviorIndex: number, subject: string, to?: number): CountPoint[] {
  const points: CountPoint[] = [{ t: 0, n: 0 }];
  const matches = eventMatcher({ subject, behaviorIndex, to: finite(to) ? to : undefined });
  let n = 0;
  for (const event of events) {
    if (!matches(event)) continue;
    points.push({ t: (event as { elapsed: number }).elapsed, n: ++n });
  }
  if (finite(to) && to > points[points.length - 1].t) points.push({ t: to, n });
  return points;
}

function matchingTimes(events: readonly unknown[], filter: EventFilter): number[] {
  const times: number[] = [];
  const matches = eventMatcher(filter);
  for (const event of events) if (matches(event)) times.push((event as { elapsed: number }).elapsed);
  return times.sort((a, b) => a - b);
}

/** The times of one behaviour's events in order, and the seconds between neighbours. */
export function eventGaps(events: readonly unknown[], behaviorIndex: number, subject: string, to?: number): { times: number[]; gaps: number[] } {
  const times = matchingTimes(events, { subject, behaviorIndex, to: finite(to) ? to : undefined });
  const gaps: number[] = [];
  for (let i = 1; i < times.length; i++) gaps.push(times[i] - times[i - 1]);
  return { times, gaps };
}

export interface Stretch {
  startSec: number;
  durationSec: number;
  /** The stretch touches a span's edge, so its true length is unknown. */
  censored: boolean;
}

export interface EventStretches {
  /** Each event inside the spans, as a run of no length. */
  runs: Stretch[];
  stretches: Stretch[];
  longest: Stretch | null;
  /** The average uncensored stretch, whole seconds; null when there is none. */
  averageCompletedSec: number | null;
  observedSec: number;
}

export interface TimeSpan {
  start: number;
  end: number;
}

/**
 * The stretches without an occurrence of one behaviour: within each span
 * (the given activity spans, or the whole session), the events cut the span,
 * and the pieces at either edge are censored.
 */
export function eventStretches(
  events: readonly unknown[],
  behaviorIndex: number,
  totalSec: number,
  subject = 'target',
  activitySpans?: readonly TimeSpan[] | null,
): EventStretches {
  const total = finite(totalSec) ? Math.max(0, totalSec) : 0;
  const spans = (activitySpans ?? [{ start: 0, end: total }])
    .map((span) => ({ start: Math.max(0, span.start), end: Math.min(total, span.end) }))
    .filter((span) => finite(span.start) && finite(span.end) && span.end > span.start)
    .sort((a, b) => a.start - b.start);
  const times = matchingTimes(events, { subject, behaviorIndex });
  const runs: Stretch[] = [];
  const stretches: Stretch[] = [];
  let observedSec = 0;
  for (const span of spans) {
    observedSec += span.end - span.start;
    const inside = times.filter((t) => t >= span.start && t < span.end);
    for (const t of inside) runs.push({ startSec: t, durationSec: 0, censored: false });
    const edges = [span.start, ...inside, span.end];
    for (let i = 1; i < edges.length; i++) {
      const length = edges[i] - edges[i - 1];
      if (length <= 0) continue;
      stretches.push({ startSec: edges[i - 1], durationSec: length, censored: i === 1 || i === edges.length - 1 });
    }
  }
  let longest: Stretch | null = null;
  for (const stretch of stretches) if (!longest || stretch.durationSec > longest.durationSec) longest = stretch;
  const completed = stretches.filter((stretch) => !stretch.censored);
  const averageCompletedSec = completed.length
    ? Math.round(completed.reduce((sum, stretch) => sum + stretch.durationSec, 0) / completed.length)
    : null;
  return { runs, stretches, longest, averageCompletedSec, observedSec };
}

// Rates

export interface ActivityLogItem {
  activity?: unknown;
  text?: unknown;
  startElapsed?: unknown;
  endElapsed?: unknown;
}

const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== '';

/**
 * An activity's label: the observer's own words for a custom activity, else
 * its id; null when the entry has neither. An unlabelled entry still holds
 * its time, it just cannot be asked for by name.
 */
export function activityLabel(entry: ActivityLogItem): string | null {
  return nonEmptyText(entry.text) ? entry.text : nonEmptyText(entry.activity) ? entry.activity : null;
}

export interface LabelledSpan extends TimeSpan {
  label: string | null;
}

/** The parts of [start, end) that none of the claimed spans (sorted by start, disjoint) holds. */
function unclaimed(start: number, end: number, claimed: readonly TimeSpan[]): TimeSpan[] {
  const pieces: TimeSpan[] = [];
  let at = start;
  for (const taken of claimed) {
    if (taken.end <= at) continue;
    if (taken.start >= end) break;
    if (taken.start > at) pieces.push({ start: at, end: taken.start });
    at = Math.max(at, taken.end);
    if (at >= end) break;
  }
  if (at < end) pieces.push({ start: at, end });
  return pieces;
}

/**
 * The log as pieces of recording time, in log order: each entry clipped to
 * [0, window) (an open entry runs to the window's end), with the parts claimed
 * by an earlier entry cut away, so no moment belongs to two activities. With
 * no window (null) nothing is clipped at the end and an open entry has no
 * measurable length.
 */
export function activityCoverage(activityLog: unknown, windowSec: number | null): LabelledSpan[] {
  const coverage: LabelledSpan[] = [];
  if (!Array.isArray(activityLog)) return coverage;
  const claimed: TimeSpan[] = [];
  for (const item of activityLog) {
    if (typeof item !== 'object' || item === null) continue;
    const entry = item as ActivityLogItem;
    if (!finite(entry.startElapsed)) continue;
    const start = Math.max(0, entry.startElapsed);
    const rawEnd = finite(entry.endElapsed) ? entry.endElapsed : (windowSec ?? start);
    const end = windowSec === null ? rawEnd : Math.min(windowSec, rawEnd);
    if (!(end > start)) continue;
    const pieces = unclaimed(start, end, claimed);
    if (pieces.length === 0) continue;
    claimed.push(...pieces);
    claimed.sort((a, b) => a.start - b.start);
    const label = activityLabel(entry);
    for (const piece of pieces) coverage.push({ ...piece, label });
  }
  return coverage;
}

/** The seconds a set of spans covers. */
export const spanSeconds = (spans: readonly TimeSpan[]): number => spans.reduce((sum, span) => sum + (span.end - span.start), 0);

export interface FrequencyRate {
  total: number;
  /** Per minute, unrounded; null when the span cannot carry a rate. */
  rate: number | null;
  n: number;
  spanSec: number;
  observed: boolean;
}

/** Activity filters need at least a minute of observation before a rate means anything. */
export const MIN_FILTERED_SPAN_SEC = 60;

/**
 * Events per minute of one behaviour (all behaviours when none is given)
 * within the window, optionally only during one activity (`activity`, by its
 * label) or only while no activity was logged (`untracked`). An event belongs
 * to the activity whose piece of the coverage holds its time, so events and
 * seconds are split along the same lines.
 */
export function frequencyRate(
  events: unknown,
  windowSec: number | null | undefined,
  behaviorIndex?: number,
  subject = 'target',
  activity?: unknown,
  activityLog?: unknown,
  untracked = false,
): FrequencyRate {
  const window = finite(windowSec) && windowSec > 0 ? windowSec : 0;
  const list: readonly unknown[] = Array.isArray(events) ? events : [];
  const filter: EventFilter = { subject, behaviorIndex, to: window };
  const filtered = activity != null || untracked;
  let total = 0;
  let span = window;
  if (!filtered) {
    total = countEvents(list, filter);
  } else {
    const coverage = activityCoverage(activityLog, window);
    const wanted = untracked ? coverage : coverage.filter((piece) => piece.label === activity);
    span = untracked ? window - spanSeconds(coverage) : spanSeconds(wanted);
    const matches = eventMatcher(filter);
    for (const event of list) {
      if (!matches(event)) continue;
      const t = (event as { elapsed: number }).elapsed;
      let inside = false;
      for (const piece of wanted) {
        if (piece.start <= t && t < piece.end) {
          inside = true;
          break;
        }
      }
      if (inside !== untracked) total++;
    }
  }
  const rate = span > 0 && (!filtered || span >= MIN_FILTERED_SPAN_SEC) ? total / (span / 60) : null;
  return { total, rate, n: total, spanSec: span, observed: span > 0 };
}

/**
 * `frequencyRate` of one behaviour for each of several activities, from one
 * pass over the events: an hour of marks split over a dozen activities is
 * read once, not once per activity. Each event is placed in the one piece of
 * the coverage that holds its time.
 */
export function frequencyRatesByActivity(
  events: unknown,
  windowSec: number | null | undefined,
  behaviorIndex: number | undefined,
  subject: string,
  activities: readonly string[],
  activityLog: unknown,
): Map<string, FrequencyRate> {
  const window = finite(windowSec) && windowSec > 0 ? windowSec : 0;
  const coverage = activityCoverage(activityLog, window);
  const pieces = [...coverage].sort((a, b) => a.start - b.start);
  const totals = new Map<string, number>(activities.map((activity) => [activity, 0]));
  const matches = eventMatcher({ subject, behaviorIndex, to: window });
  const list: readonly unknown[] = Array.isArray(events) ? events : [];
  for (const event of list) {
    if (!matches(event)) continue;
    const t = (event as { elapsed: number }).elapsed;
    // The last piece starting at or before the time; the pieces do not overlap.
    let lo = 0;
    let hi = pieces.length - 1;
    let at = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (pieces[mid].start <= t) {
        at = mid;
        lo = mid + 1;
      } else hi = mid - 1;
    }
    const label = at >= 0 && t < pieces[at].end ? pieces[at].label : null;
    const total = label === null ? undefined : totals.get(label);
    if (total !== undefined) totals.set(label as string, total + 1);
  }
  const rates = new Map<string, FrequencyRate>();
  for (const activity of activities) {
    const span = spanSeconds(coverage.filter((piece) => piece.label === activity));
    const total = totals.get(activity) ?? 0;
    rates.set(activity, { total, rate: span > 0 && span >= MIN_FILTERED_SPAN_SEC ? total / (span / 60) : null, n: total, spanSec: span, observed: span > 0 });
  }
  return rates;
}
