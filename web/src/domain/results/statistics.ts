// Session statistics: the numbers a stored session yields per behaviour, for
// the student, the comparison peer or both, for the whole session or for one
// activity of its activity log. Pure computation over the stored record; the
// results screen, graphs, comparisons, exports and findings all read these.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { activityCoverage as coveragePieces, activityLabel, frequencyRate as countedRate, frequencyRatesByActivity, type FrequencyRate } from '../../data/records/frequencyCounting';
import { findMethod, frequencyWindowSeconds, isPeerInterval, observedSeconds, resolveMethodAlias } from '../../data/records/methods';

// Event counting is the recording layer's; results read it from here too.
export { countEvents, eventMatches, type EventFilter } from '../../data/records/frequencyCounting';

/** A sampled peer's percent means little on fewer scored intervals than this. */
export const PEER_MIN_SCORED = 3;
/** An activity's percent needs at least this many scored intervals to be shown. */
const ACTIVITY_MIN_SCORED = 3;
/** An activity's latency needs at least this many prompts to be shown. */
const ACTIVITY_MIN_PROMPTS = 3;
/** Observer pauses shorter than this are ordinary interruptions, not worth reporting. */
export const REPORTED_PAUSE_SEC = 60;

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const round1 = (v: number) => Math.round(v * 10) / 10;

// Behaviours

export const behaviorName = (entry: unknown): string =>
  isText(entry) ? entry : isObject(entry) && isText(entry.name) ? entry.name : '';

/** The behaviours that have a name, each with its position in the session's list. */
export function namedBehaviors(behaviors: unknown): { name: string; index: number }[] {
  if (!Array.isArray(behaviors)) return [];
  const named: { name: string; index: number }[] = [];
  behaviors.forEach((entry, index) => {
    const name = behaviorName(entry);
    if (name !== '') named.push({ name, index });
  });
  return named;
}

// Session-level quantities

/** The counting window of a FREQUENCY session with an events list; null for any other session. */
export const frequencyWindow = (session: Row): number | null => frequencyWindowSeconds(session);

export type PeerMode = 'disabled' | 'simultaneous' | 'sampled';

export function peerMode(session: Row): PeerMode {
  if (session.peerEnabled !== true) return 'disabled';
  return resolveMethodAlias(session.method) === 'FREQUENCY' ? 'simultaneous' : 'sampled';
}

/** The every-N value statistics use: a simultaneous peer has no sampling, a sampled one defaults to 1. */
export function statsPeerEveryN(session: Row): number | null {
  const n = isNum(session.peerEveryN) ? session.peerEveryN : null;
  return peerMode(session) === 'simultaneous' ? n : (n ?? 1);
}

/** Seconds of observer pauses long enough to be reported; they do not shorten the observed time. */
export function observerPausedSeconds(pauses: unknown): number {
  if (!Array.isArray(pauses)) return 0;
  let total = 0;
  for (const pause of pauses) {
    if (!isObject(pause) || pause.reason !== 'observer' || !isText(pause.start) || !isText(pause.end)) continue;
    const start = Date.parse(pause.start);
    const end = Date.parse(pause.end);
    if (!Number.isFinite(start) || !Number.isFinite(end) || end < start) continue;
    const seconds = (end - start) / 1000;
    if (seconds >= REPORTED_PAUSE_SEC) total += seconds;
  }
  return total;
}

/** Statistics exist for ABC and for every method that is charted as a rate or timed; never for summaries. */
export function hasComputedStats(session: Row): boolean {
  if (session.sessionKind === 'manual-summary') return false;
  const method = findMethod(session.method);
  if (!method || method.subject !== 'student') return false;
  return method.id === 'ABC' || method.producesRateSeries || method.isTimed;
}

// Activities

interface ActivityEntry {
  label: string | null;
  start: number;
  end: number | null;
}

function activityEntries(log: unknown): ActivityEntry[] {
  if (!Array.isArray(log)) return [];
  const entries: ActivityEntry[] = [];
  for (const item of log) {
    if (!isObject(item) || !isNum(item.startElapsed)) continue;
    entries.push({ label: activityLabel(item), start: item.startElapsed, end: isNum(item.endElapsed) ? item.endElapsed : null });
  }
  return entries;
}

function activityAtIn(entries: ActivityEntry[], t: number): string | null {
  for (const e of entries) if (e.start <= t && (e.end === null || t < e.end)) return e.label;
  return null;
}

/** The activity going on at recording time t: the first log entry that covers it. */
export const activityAt = (log: unknown, t: number): string | null => activityAtIn(activityEntries(log), t);

/** The distinct activity labels of a log, in log order. */
export function activityLabels(log: unknown): string[] {
  const labels: string[] = [];
  for (const e of activityEntries(log)) if (e.label !== null && !labels.includes(e.label)) labels.push(e.label);
  return labels;
}

type Span = [number, number];

/**
 * The time each activity covers within [0, window]. Where log entries
 * overlap, the earlier entry keeps the overlap, so no second is counted
 * twice. Without a window an open entry has no measurable length.
 */
export function activityCoverage(log: unknown, windowSec: number | null): { spans: Map<string, Span[]>; covered: number } {
  const spans = new Map<string, Span[]>();
  let covered = 0;
  for (const piece of coveragePieces(log, windowSec)) {
    covered += piece.end - piece.start;
    if (piece.label === null) continue;
    const own = spans.get(piece.label);
    if (own) own.push([piece.start, piece.end]);
    else spans.set(piece.label, [[piece.start, piece.end]]);
  }
  return { spans, covered };
}

const spanLength = (spans: Span[]) => spans.reduce((sum, [s, e]) => sum + (e - s), 0);

// Intervals

export interface IntervalStat {
  occurred: number;
  scored: number;
  pct: number;
  n: number;
}

export interface CountStat {
  total: number;
  rate: number;
  n: number;
}

/**
 * Percent of scored intervals for one behaviour (or, for a grid that holds
 * counts, the total and its rate per minute). Unscored cells (null and
 * "needs_review") stay out of the denominator; "defaulted_no" is a scored no.
 */
export function computeIntervalStats(
  matrix: unknown,
  method: unknown,
  intervalSec: number,
  bIdx: number,
  filter?: ((interval: number) => boolean) | null,
  windowSec?: number | null,
): IntervalStat | CountStat {
  const descriptor = findMethod(method);
  if (descriptor?.id === 'FREQUENCY') throw new Error('computeIntervalStats: FREQUENCY has no matrix — use computeFrequencyStats');
  const rows = Array.isArray(matrix) ? matrix : [];
  const percent = descriptor?.scoresPercentOfIntervals ?? false;
  let n = 0;
  let occurred = 0;
  let scored = 0;
  let total = 0;
  for (let i = 0; i < rows.length; i++) {
    if (filter && !filter(i)) continue;
    n++;
    const row = rows[i];
    const cell: unknown = Array.isArray(row) ? row[bIdx] : null;
    if (percent) {
      if (cell === true) {
        occurred++;
        scored++;
      } else if (cell === false || cell === 'defaulted_no') scored++;
    } else if (isNum(cell)) total += cell;
  }
  if (percent) return { occurred, scored, pct: scored > 0 ? round1((occurred / scored) * 100) : 0, n };
  const minutes = isNum(windowSec) && windowSec > 0 && n === rows.length ? windowSec / 60 : (n * intervalSec) / 60;
  return { total, rate: minutes > 0 ? round1(total / minutes) : 0, n };
}

// Frequency events

export type FrequencyStat = FrequencyRate;

export interface ActivityQuery {
  activity?: string | null;
  activityLog?: unknown;
  untracked?: boolean;
}

/**
 * Count and rate per minute of one behaviour's events for one subject, over
 * the whole window, over one activity, or over the time no activity covers.
 */
export function frequencyRate(
  events: unknown,
  windowSec: number | null | undefined,
  behaviorIndex: number | undefined,
  subject: string,
  query: ActivityQuery = {},
): FrequencyStat {
  return countedRate(events, windowSec, behaviorIndex, subject, query.activity, query.activityLog, query.untracked === true);
}

// All behaviours

export type Stat = IntervalStat | CountStat | FrequencyStat;

export interface StatsTriple {
  /** Indexed by behaviour position; null where the behaviour has no name. */
  allStats: (Stat | null)[];
  targetStats: (Stat | null)[] | null;
  peerStats: (Stat | null)[] | null;
}

export function computeAllStats(
  matrix: unknown,
  method: unknown,
  intervalSec: number,
  behaviors: unknown,
  peerEnabled: boolean,
  peerEveryN: number | null | undefined,
  options: { windowSec?: number | null; frequencyEvents?: unknown } = {},
): StatsTriple {
  const named = namedBehaviors(behaviors);
  const slots = Array.isArray(behaviors) ? behaviors.length : 0;
  const perBehavior = (stat: (index: number) => Stat): (Stat | null)[] => {
    const out: (Stat | null)[] = new Array(slots).fill(null);
    for (const { index } of named) out[index] = stat(index);
    return out;
  };
  if (findMethod(method)?.id === 'FREQUENCY') {
    const events = options.frequencyEvents;
    if (!Array.isArray(events)) throw new Error('computeAllStats: FREQUENCY requires options.frequencyEvents');
    const all = perBehavior((b) => frequencyRate(events, options.windowSec, b, 'target'));
    if (!peerEnabled) return { allStats: all, targetStats: null, peerStats: null };
    return { allStats: all, targetStats: all, peerStats: perBehavior((b) => frequencyRate(events, options.windowSec, b, 'peer')) };
  }
  const grid = (b: number, filter?: (i: number) => boolean) => computeIntervalStats(matrix, method, intervalSec, b, filter, options.windowSec);
  const all = perBehavior((b) => grid(b));
  if (!peerEnabled) return { allStats: all, targetStats: null, peerStats: null };
  return {
    allStats: all,
    targetStats: perBehavior((b) => grid(b, (i) => !isPeerInterval(i, peerEveryN))),
    peerStats: perBehavior((b) => grid(b, (i) => isPeerInterval(i, peerEveryN))),
  };
}

// Peer withholding

export interface PeerReport {
  /** Per behaviour position: whether its peer value may be shown. */
  shown: boolean[];
  withheld: { index: number; name: string; scored: number }[];
  note: string | null;
  peerReported: boolean;
}

const scoredOf = (stat: Stat | null | undefined) => (stat && 'scored' in stat ? stat.scored : 0);
const intervalsWord = (n: number) => (n === 1 ? 'interval' : 'intervals');

/**
 * Which peer values a session may show. A sampled peer is seen only every
 * N-th interval, so its percent is withheld below the minimum of scored peer
 * intervals; a simultaneous (frequency) peer is counted all session long.
 */
export function peerReport(triple: StatsTriple, behaviors: unknown, mode: PeerMode): PeerReport {
  const named = namedBehaviors(behaviors);
  const peer = triple.peerStats;
  const shown: boolean[] = new Array(Array.isArray(behaviors) ? behaviors.length : 0).fill(false);
  if (mode === 'disabled' || !peer) return { shown, withheld: [], note: null, peerReported: false };
  const withheld: PeerReport['withheld'] = [];
  for (const { name, index } of named) {
    const scored = scoredOf(peer[index]);
    shown[index] = mode === 'simultaneous' || scored >= PEER_MIN_SCORED;
    if (!shown[index]) withheld.push({ index, name, scored });
  }
  let note: string | null = null;
  if (withheld.length >= 2 && withheld.length === named.length && withheld.every((w) => w.scored === withheld[0].scored)) {
    const n = withheld[0].scored;
    note = `All peer % withheld: ${n} scored peer ${intervalsWord(n)} each; minimum ${PEER_MIN_SCORED}.`;
  } else if (withheld.length > 0) {
    const parts = withheld.map((w) => `${w.name}, ${w.scored} scored peer ${intervalsWord(w.scored)}`);
    note = `Peer % withheld: ${parts.join('; ')}; minimum ${PEER_MIN_SCORED}${withheld.length > 1 ? ' each' : ''}.`;
  }
  const peerReported = mode === 'simultaneous' || named.some(({ index }) => scoredOf(peer[index]) >= PEER_MIN_SCORED);
  return { shown, withheld, note, peerReported };
}

// Duration

export interface DurationBucket {
  cumulative: number;
  pctOfSession: number;
  avgDuration: number;
  minDuration: number | null;
  maxDuration: number | null;
  episodes: number;
}

export interface DurationStats {
  totalEpisodes: number;
  sessionSec: number;
  perBehavior: Record<string, DurationBucket>;
}

interface Episode {
  name: string;
  start: number;
  end: number;
}

/** Episodes that were stopped; a running episode has no length yet. */
function completedEpisodes(entries: unknown): Episode[] {
  if (!Array.isArray(entries)) return [];
  const out: Episode[] = [];
  for (const e of entries) {
    if (!isObject(e) || !isNum(e.endElapsed) || !isNum(e.duration)) continue;
    out.push({ name: isText(e.behaviorName) ? e.behaviorName : '', start: e.endElapsed - e.duration, end: e.endElapsed });
  }
  return out;
}

/** The part of an episode inside [0, window], or null when it lies outside. A zero-length episode on either edge counts. */
function clipToWindow(ep: Episode, window: number): number | null {
  if (ep.end === ep.start) return ep.start >= 0 && ep.start <= window ? 0 : null;
  if (!(ep.start < window && ep.end > 0)) return null;
  return Math.min(ep.end, window) - Math.max(ep.start, 0);
}

function overlapWith(ep: Episode, spans: Span[], window: number | null): number | null {
  let overlap = 0;
  let counts = false;
  for (const [s, e] of spans) {
    const part = Math.min(ep.end, e) - Math.max(ep.start, s);
    if (part > 0) {
      overlap += part;
      counts = true;
    } else if ((ep.start >= s && ep.start < e) || (ep.start === e && window !== null && e === window)) counts = true;
  }
  return counts ? overlap : null;
}

export function computeDurationStats(
  entries: unknown,
  windowSec: number | null | undefined,
  behaviors: unknown,
  options: { activity?: string | null; activityLog?: unknown } = {},
): DurationStats {
  const window = isNum(windowSec) && windowSec > 0 ? windowSec : null;
  const perBehavior: Record<string, DurationBucket> = {};
  for (const { name } of namedBehaviors(behaviors))
    perBehavior[name] = { cumulative: 0, pctOfSession: 0, avgDuration: 0, minDuration: null, maxDuration: null, episodes: 0 };
  const spans = options.activity != null ? (activityCoverage(options.activityLog, window).spans.get(options.activity) ?? []) : null;
  const denominator = spans ? spanLength(spans) : (window ?? 0);
  let totalEpisodes = 0;
  for (const ep of completedEpisodes(entries)) {
    const length = spans ? overlapWith(ep, spans, window) : window !== null ? clipToWindow(ep, window) : ep.end - ep.start;
    if (length === null) continue;
    totalEpisodes++;
    const bucket = Object.hasOwn(perBehavior, ep.name) ? perBehavior[ep.name] : undefined;
    if (!bucket) continue;
    bucket.cumulative += length;
    bucket.episodes++;
    bucket.minDuration = bucket.minDuration === null ? length : Math.min(bucket.minDuration, length);
    bucket.maxDuration = bucket.maxDuration === null ? length : Math.max(bucket.maxDuration, length);
  }
  for (const bucket of Object.values(perBehavior)) {
    bucket.avgDuration = bucket.episodes > 0 ? round1(bucket.cumulative / bucket.episodes) : 0;
    bucket.pctOfSession = denominator > 0 ? (bucket.cumulative / denominator) * 100 : 0;
  }
  return { totalEpisodes, sessionSec: denominator, perBehavior };
}

// Latency

export interface LatencyBucket {
  avgLatency: number;
  trials: number;
  noResponse: number;
  minLatency: number | null;
  maxLatency: number | null;
}

export interface LatencyStats {
  totalTrials: number;
  totalNoResponse: number;
  perBehavior: Record<string, LatencyBucket>;
}

export function computeLatencyStats(entries: unknown, behaviors: unknown): LatencyStats {
  const perBehavior: Record<string, LatencyBucket> = {};
  for (const { name } of namedBehaviors(behaviors)) perBehavior[name] = { avgLatency: 0, trials: 0, noResponse: 0, minLatency: null, maxLatency: null };
  const sums: Record<string, { sum: number; count: number }> = {};
  let totalTrials = 0;
  let totalNoResponse = 0;
  for (const trial of Array.isArray(entries) ? entries : []) {
    if (!isObject(trial)) continue;
    const noResponse = trial.noResponse === true;
    if (!noResponse && !isNum(trial.responseElapsed)) continue; // still waiting for a response
    totalTrials++;
    const name = isText(trial.behaviorName) ? trial.behaviorName : '';
    const bucket = Object.hasOwn(perBehavior, name) ? perBehavior[name] : undefined;
    if (!bucket) {
      if (noResponse) totalNoResponse++;
      else console.warn(`computeLatencyStats: responded trial for unknown behavior "${name}" - skipping bucket attribution`);
      continue;
    }
    bucket.trials++;
    if (noResponse) {
      bucket.noResponse++;
      totalNoResponse++;
      continue;
    }
    if (!isNum(trial.latency)) continue;
    const latency = trial.latency;
    bucket.minLatency = bucket.minLatency === null ? latency : Math.min(bucket.minLatency, latency);
    bucket.maxLatency = bucket.maxLatency === null ? latency : Math.max(bucket.maxLatency, latency);
    const s = (sums[name] ??= { sum: 0, count: 0 });
    s.sum += latency;
    s.count++;
  }
  for (const [name, s] of Object.entries(sums)) perBehavior[name].avgLatency = s.sum / s.count;
  return { totalTrials, totalNoResponse, perBehavior };
}

// ABC and narrative counts

const bump = (counts: Record<string, number>, key: string) => {
  counts[key] = (Object.hasOwn(counts, key) ? counts[key] : 0) + 1;
};
const textsOf = (v: unknown): string[] => (Array.isArray(v) ? v.filter(isText) : []);

export function computeAbcStats(entries: unknown) {
  const list = Array.isArray(entries) ? entries.filter(isObject) : [];
  const behaviorCounts: Record<string, number> = {};
  const antecedentTags: Record<string, number> = {};
  const consequenceTags: Record<string, number> = {};
  for (const entry of list) {
    for (const name of textsOf(entry.behaviors)) bump(behaviorCounts, name);
    for (const tag of textsOf(isObject(entry.antecedent) ? entry.antecedent.tags : null)) bump(antecedentTags, tag);
    for (const tag of textsOf(isObject(entry.consequence) ? entry.consequence.tags : null)) bump(consequenceTags, tag);
  }
  return { totalEvents: list.length, behaviorCounts, antecedentTags, consequenceTags };
}

export function computeNarrativeStats(entries: unknown) {
  const list = Array.isArray(entries) ? entries.filter(isObject) : [];
  const tagCounts: Record<string, number> = {};
  let range: { min: number; max: number } | null = null;
  for (const entry of list) {
    for (const tag of textsOf(entry.tags)) bump(tagCounts, tag);
    if (!isNum(entry.elapsed)) continue;
    range = range ? { min: Math.min(range.min, entry.elapsed), max: Math.max(range.max, entry.elapsed) } : { min: entry.elapsed, max: entry.elapsed };
  }
  return { totalEntries: list.length, tagCounts, durationRange: range };
}

// One behaviour's measures, from a whole session

export const DURATION_MEASURES = [
  { key: 'pct', label: 'Percent of time' },
  { key: 'total', label: 'Total time' },
  { key: 'avg', label: 'Average episode' },
] as const;

export interface ActivityDuration {
  /** Seconds of the session spent in the activity. */
  observedSec: number;
  /** Seconds of the behaviour inside the activity. */
  total: number;
  /** Episodes that began in the activity. */
  episodes: number;
  /** Average whole length of the episodes that began in the activity; null without one. */
  avg: number | null;
}

export interface DurationMeasure {
  total: number;
  episodes: number;
  observedSec: number;
  avg: number | null;
  pct: number | null;
  /** By activity label; time no log entry covers is "_untracked". */
  byActivity: Record<string, ActivityDuration>;
}

export const UNTRACKED = '_untracked';

/**
 * The observed time cut into consecutive segments by the activity log:
 * entries sorted by start, each starting no earlier than the one before
 * ended, and the gaps between them untracked.
 */
function activitySegments(log: unknown, observed: number): { label: string; start: number; end: number }[] {
  const entries = activityEntries(log)
    .map((e) => ({ label: e.label ?? UNTRACKED, start: Math.max(0, e.start), end: Math.min(observed, e.end ?? observed) }))
    .sort((a, b) => a.start - b.start);
  const segments: { label: string; start: number; end: number }[] = [];
  let at = 0;
  for (const e of entries) {
    const start = Math.max(e.start, at);
    if (!(e.end > start)) continue;
    if (start > at) segments.push({ label: UNTRACKED, start: at, end: start });
    segments.push({ label: e.label, start, end: e.end });
    at = e.end;
  }
  if (at < observed) segments.push({ label: UNTRACKED, start: at, end: observed });
  return segments;
}

const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export function durationMeasure(session: Row, name: string): DurationMeasure | null {
  if (!hasComputedStats(session)) return null;
  const episodesAll = completedEpisodes(session.durationEntries);
  const known = namedBehaviors(session.behaviors).some((b) => sameName(b.name, name)) || episodesAll.some((e) => sameName(e.name, name));
  if (!known) return null;
  const observed = observedSeconds(session);
  const observedSec = isNum(observed) && observed > 0 ? observed : 0;
  const kept: Episode[] = [];
  for (const ep of episodesAll) {
    if (!sameName(ep.name, name)) continue;
    if (observedSec > 0) {
      if (clipToWindow(ep, observedSec) === null) continue;
      kept.push({ name: ep.name, start: Math.max(0, ep.start), end: Math.min(observedSec, ep.end) });
    } else kept.push(ep);
  }
  const total = kept.reduce((sum, ep) => sum + (ep.end - ep.start), 0);
  const episodes = kept.length;

  const byActivity: Record<string, ActivityDuration> = {};
  const episodeSums: Record<string, number> = {};
  const segments = activitySegments(session.activityLog, observedSec);
  for (const seg of segments) {
    const slot = (byActivity[seg.label] ??= { observedSec: 0, total: 0, episodes: 0, avg: null });
    slot.observedSec += seg.end - seg.start;
    for (const ep of kept) {
      const overlap = Math.min(ep.end, seg.end) - Math.max(ep.start, seg.start);
      if (overlap > 0) slot.total += overlap;
      // An episode belongs to the activity it began in; one that begins at the very end belongs to the last segment.
      if ((ep.start >= seg.start && ep.start < seg.end) || (ep.start === seg.end && seg.end === observedSec)) {
        slot.episodes++;
        episodeSums[seg.label] = (episodeSums[seg.label] ?? 0) + (ep.end - ep.start);
      }
    }
  }
  for (const [label, slot] of Object.entries(byActivity)) slot.avg = slot.episodes > 0 ? episodeSums[label] / slot.episodes : null;

  return { total, episodes, observedSec, avg: episodes > 0 ? total / episodes : null, pct: observedSec > 0 ? (total / observedSec) * 100 : null, byActivity };
}

export interface LatencySummary {
  trials: number;
  noResponse: number | null;
  avg: number | null;
  shortest: number | null;
  longest: number | null;
}

export function latencySummary(session: Row, name: string): LatencySummary | null {
  if (!hasComputedStats(session)) return null;
  const named = namedBehaviors(session.behaviors);
  if (!named.some((b) => b.name === name)) return null;
  const trials = Array.isArray(session.latencyEntries) ? session.latencyEntries.filter(isObject) : [];
  if (!trials.some((t) => t.noResponse === true || isNum(t.latency))) return null;
  const latencies = trials.filter((t) => t.behaviorName === name && t.noResponse !== true && isNum(t.latency)).map((t) => t.latency as number);
  const none = latencies.length === 0;
  return {
    trials: latencies.length,
    // With several behaviours a no-response trial belongs to none of them.
    noResponse: named.length === 1 ? trials.filter((t) => t.noResponse === true).length : null,
    avg: none ? null : latencies.reduce((a, b) => a + b, 0) / latencies.length,
    shortest: none ? null : Math.min(...latencies),
    longest: none ? null : Math.max(...latencies),
  };
}

// Activity breakdown

export type BreakdownRow =
  | { activity: string; kind: 'percent'; numeric: number; occurred: number; scored: number }
  | { activity: string; kind: 'count'; numeric: number | null; total: number; rate: number | null; spanSec: number }
  | { activity: string; kind: 'duration-pct'; numeric: number; cumulative: number; phaseDurationSec: number }
  | { activity: string; kind: 'latency'; numeric: number; responded: number; attempted: number };

export interface BreakdownInput {
  data?: unknown;
  method: unknown;
  intervalSec?: number;
  bIdx: number;
  behaviorName: string;
  /** The activity of each interval, by interval index. */
  intervalActivityMap?: readonly (string | null | undefined)[] | null;
  uniqueActivities: readonly string[];
  peerEnabled?: boolean;
  peerEveryN?: number | null;
  durationEntries?: unknown;
  latencyEntries?: unknown;
  activityLog?: unknown;
  frequencyEvents?: unknown;
  windowSec?: number | null;
}

/** One behaviour's value in each activity of a session; activities with too little data are left out. */
export function computeActivityBreakdownNumeric(input: BreakdownInput): BreakdownRow[] {
  const activities = input.uniqueActivities;
  if (activities.length < 2) return [];
  const method = findMethod(input.method);
  const rows: BreakdownRow[] = [];
  if (method?.id === 'DURATION') {
    for (const activity of activities) {
      const stats = computeDurationStats(input.durationEntries, input.windowSec, [input.behaviorName], { activity, activityLog: input.activityLog });
      if (stats.sessionSec <= 0) continue;
      const bucket = stats.perBehavior[input.behaviorName];
      rows.push({ activity, kind: 'duration-pct', numeric: bucket.pctOfSession, cumulative: bucket.cumulative, phaseDurationSec: stats.sessionSec });
    }
  } else if (method?.id === 'LATENCY') {
    const entries = activityEntries(input.activityLog);
    const perActivity = new Map<string, { attempted: number; latencies: number[] }>();
    for (const trial of Array.isArray(input.latencyEntries) ? input.latencyEntries : []) {
      if (!isObject(trial) || !isNum(trial.promptElapsed)) continue;
      const activity = activityAtIn(entries, trial.promptElapsed);
      if (activity === null) continue;
      const slot = perActivity.get(activity) ?? { attempted: 0, latencies: [] };
      slot.attempted++;
      if (trial.behaviorName === input.behaviorName && trial.noResponse !== true && isNum(trial.latency)) slot.latencies.push(trial.latency);
      perActivity.set(activity, slot);
    }
    for (const activity of activities) {
      const slot = perActivity.get(activity);
      if (!slot || slot.attempted < ACTIVITY_MIN_PROMPTS || slot.latencies.length < 1) continue;
      const mean = slot.latencies.reduce((a, b) => a + b, 0) / slot.latencies.length;
      rows.push({ activity, kind: 'latency', numeric: mean, responded: slot.latencies.length, attempted: slot.attempted });
    }
  } else if (method?.id === 'FREQUENCY') {
    if (!Array.isArray(input.frequencyEvents)) return [];
    const rates = frequencyRatesByActivity(input.frequencyEvents, input.windowSec, input.bIdx, 'target', activities, input.activityLog);
    for (const activity of activities) {
      const stat = rates.get(activity)!;
      if (!stat.observed) continue;
      rows.push({ activity, kind: 'count', numeric: stat.rate, total: stat.total, rate: stat.rate, spanSec: stat.spanSec });
    }
  } else if (method?.scoresPercentOfIntervals && input.intervalActivityMap) {
    const map = input.intervalActivityMap;
    const peer = input.peerEnabled === true;
    for (const activity of activities) {
      const filter = (i: number) => map[i] === activity && !(peer && isPeerInterval(i, input.peerEveryN));
      const stat = computeIntervalStats(input.data, method.id, input.intervalSec ?? 15, input.bIdx, filter) as IntervalStat;
      if (stat.scored < ACTIVITY_MIN_SCORED) continue;
      rows.push({ activity, kind: 'percent', numeric: stat.pct, occurred: stat.occurred, scored: stat.scored });
    }
  }
  return rows;
}

/** Seconds as m:ss, rounded to whole seconds. */
export function minutesSeconds(seconds: number): string {
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export function breakdownDisplay(row: BreakdownRow): { activity: string; value: string; valueDetail: string } {
  const { activity } = row;
  switch (row.kind) {
    case 'percent':
      return { activity, value: `${row.numeric}%`, valueDetail: `${row.occurred}/${row.scored}` };
    case 'duration-pct':
      return { activity, value: `${Math.round(row.numeric)}%`, valueDetail: minutesSeconds(row.cumulative) };
    case 'latency':
      return { activity, value: `${row.numeric.toFixed(1)}s`, valueDetail: `${row.responded} of ${row.attempted} prompts` };
    case 'count':
      return row.rate !== null
        ? { activity, value: `${row.rate.toFixed(1)}/min`, valueDetail: `${row.total} in ${minutesSeconds(row.spanSec)}` }
        : { activity, value: String(row.total), valueDetail: minutesSeconds(row.spanSec) };
  }
}
