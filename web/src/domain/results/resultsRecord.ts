// The results record of a session: the values the results screen, graphs,
// comparisons, exports and documents read, built on the session statistics.
// Pure computation over stored records; the student's interventions and the
// agreement report are handed in by the caller.
import { isObject, isText, normalizeSessionForRead, withFrequencyMatrix } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { findMethod, observedSeconds, resolveMethodAlias } from '../../data/records/methods';
import { buildNarrative } from './findings/narrative';
import { agreementAmong, type IoaReport } from './agreement';
import {
  type BreakdownRow,
  type FrequencyStat,
  activityLabels,
  breakdownDisplay,
  computeActivityBreakdownNumeric,
  type Stat,
  type StatsTriple,
  computeAbcStats,
  computeAllStats,
  computeDurationStats,
  computeLatencyStats,
  computeNarrativeStats,
  durationMeasure,
  frequencyWindow,
  hasComputedStats,
  latencySummary,
  namedBehaviors,
  observerPausedSeconds,
  peerMode,
  peerReport,
  statsPeerEveryN,
} from './statistics';

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const rowsOf = (session: Row): number => list(session.data).length;
export const isManualSummary = (session: Row): boolean => session.sessionKind === 'manual-summary';

// Measure families

export type MeasureFamily = 'percent-intervals' | 'rate' | 'percent-session' | 'latency';

export const MEASURE_UNITS: Readonly<Record<MeasureFamily, string>> = {
  'percent-intervals': '% of intervals',
  rate: 'per minute',
  'percent-session': '% of session time',
  latency: 'Mean latency (s)',
};

export function measureFamily(method: unknown): MeasureFamily | null {
  switch (resolveMethodAlias(method)) {
    case 'WHOLE_INTERVAL':
    case 'PARTIAL_INTERVAL':
    case 'MOMENTARY_TIME':
      return 'percent-intervals';
    case 'FREQUENCY':
      return 'rate';
    case 'DURATION':
      return 'percent-session';
    case 'LATENCY':
      return 'latency';
    default:
      return null;
  }
}

/** The measure a graph of a method plots unless told otherwise. */
export function defaultMeasure(method: unknown): string | null {
  const family = measureFamily(method);
  if (family === 'percent-intervals') return 'percentIntervals';
  if (family === 'rate') return 'ratePerMinute';
  if (family === 'percent-session') return 'pct';
  if (family === 'latency') return 'avgLatency';
  return null;
}

// Interval lengths

const validStoredInterval = (session: Row): number | null => (isNum(session.intervalSec) && session.intervalSec > 0 ? session.intervalSec : null);

/** The interval length graphs and tables use: the stored one, unless it was only an estimate. */
export function chartIntervalSec(session: Row): number {
  if (session.intervalSecSource !== 'estimated') return validStoredInterval(session) ?? 15;
  const rows = rowsOf(session);
  return rows > 0 ? Math.floor(observedSeconds(session) / rows) || 15 : 15;
}

/** The interval length shown in a results record's configuration, and whether it was recorded or estimated. */
export function configIntervalSec(session: Row): { intervalSec: number; intervalSecSource: 'stored' | 'estimated' } {
  const stored = validStoredInterval(session);
  const intervalSecSource = session.intervalSecSource === 'estimated' || stored === null ? 'estimated' : 'stored';
  if (resolveMethodAlias(session.method) === 'FREQUENCY' && Array.isArray(session.frequencyEvents))
    return { intervalSec: chartIntervalSec(session), intervalSecSource };
  if (stored !== null) return { intervalSec: stored, intervalSecSource };
  const rows = rowsOf(session);
  if (rows > 0) return { intervalSec: Math.floor((observedSeconds(session) || 900) / rows) || 15, intervalSecSource };
  return { intervalSec: 15, intervalSecSource };
}

// Statistics of a session

const emptyFrequency = (behaviors: unknown): (Stat | null)[] => {
  const out: (Stat | null)[] = new Array(list(behaviors).length).fill(null);
  for (const { index } of namedBehaviors(behaviors)) out[index] = { total: 0, rate: null, n: 0, spanSec: 0, observed: false } as FrequencyStat;
  return out;
};

/**
 * The statistics triple of a session as charts read it. A frequency session
 * that lost its events list has nothing to count, so it gets empty
 * statistics rather than the zeros of an empty grid.
 */
export function sessionStats(session: Row, intervalSec = chartIntervalSec(session)): { triple: StatsTriple; scorable: boolean } {
  const peerOn = session.peerEnabled === true;
  if (resolveMethodAlias(session.method) === 'FREQUENCY' && !Array.isArray(session.frequencyEvents)) {
    const empty = emptyFrequency(session.behaviors);
    return { triple: { allStats: empty, targetStats: peerOn ? empty : null, peerStats: peerOn ? emptyFrequency(session.behaviors) : null }, scorable: false };
  }
  const triple = computeAllStats(session.data, session.method, intervalSec, session.behaviors, peerOn, statsPeerEveryN(session), {
    windowSec: frequencyWindow(session),
    frequencyEvents: session.frequencyEvents,
  });
  return { triple, scorable: true };
}

/** The value a chart plots for one statistic: a rate when observed, else a percent of scored intervals when any was scored. */
function plotted(stat: Stat | null | undefined): number | null {
  if (!stat) return null;
  if ('observed' in stat) return stat.observed ? stat.rate : null;
  if ('scored' in stat) return stat.scored > 0 ? (stat.occurred / stat.scored) * 100 : null;
  return null;
}

function countsOf(stat: Stat | null | undefined): { total: number } | { occurred: number; scored: number } | null {
  if (!stat) return null;
  if ('scored' in stat) return { occurred: stat.occurred, scored: stat.scored };
  return { total: stat.total };
}

const lower = (name: string) => name.toLowerCase();

/** Names compared without regard to case; the first spelling of each stays. */
function distinctNames(names: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const name of names) {
    if (!isText(name) || name === '' || seen.has(lower(name))) continue;
    seen.add(lower(name));
    out.push(name);
  }
  return out;
}

// Dates

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** A session date as a local moment; a bare calendar date is that day's local midnight. */
export function parseSessionDate(value: unknown): Date | null {
  if (!isText(value) || value === '') return null;
  const bare = DATE_ONLY.exec(value);
  const date = bare ? new Date(Number(bare[1]), Number(bare[2]) - 1, Number(bare[3])) : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

const hasTimeOfDay = (value: unknown): boolean => isText(value) && (value.includes('T') || value.includes(':'));
const isDateOnly = (session: Row): boolean => session.dateOnly === true || !hasTimeOfDay(session.date);

/** The local calendar date of a moment, as YYYY-MM-DD. */
export function localDateKey(date: Date): string {
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
}

// Chart rows

export interface ChartRow {
  date: string;
  fullDate: string;
  _time?: string;
  _context: string;
  phase: string;
  sessionId: unknown;
  _originalIndex: number;
  _method: unknown;
  _peerOn: boolean;
  _counts: Record<string, { total: number } | { occurred: number; scored: number } | null>;
  _peerCounts: Record<string, { total: number } | { occurred: number; scored: number } | null>;
  [behavior: string]: unknown;
}

// Formatters made once: building one per call costs more than the rest of a chart row.
const SHORT_DAY = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });
const CLOCK_TIME = new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit' });
const LONG_DAY = new Intl.DateTimeFormat('en-US', { year: 'numeric', month: 'long', day: 'numeric' });

/** One session's values for graphs and tables; null for a manual summary, which has no recorded data. */
export function sessionChartRow(session: Row, behaviorNames: readonly string[], position: number): ChartRow | null {
  if (isManualSummary(session)) return null;
  const when = parseSessionDate(session.date);
  const peerOn = session.peerEnabled === true;
  const { triple } = sessionStats(session);
  const main = peerOn && triple.targetStats ? triple.targetStats : triple.allStats;
  const shown = peerReport(triple, session.behaviors, peerMode(session)).shown;
  const own = namedBehaviors(session.behaviors);
  const row: ChartRow = {
    date: when ? SHORT_DAY.format(when) : '',
    fullDate: when ? LONG_DAY.format(when) : '',
    _context: isText(session.context) ? session.context : '',
    phase: isText(session.phase) && session.phase !== '' ? session.phase : 'Unassigned',
    sessionId: session.id,
    _originalIndex: position,
    _method: session.method,
    _peerOn: peerOn,
    _counts: {},
    _peerCounts: {},
  };
  if (when && !isDateOnly(session)) row._time = CLOCK_TIME.format(when);
  for (const name of distinctNames(behaviorNames)) {
    const match = own.find((b) => lower(b.name) === lower(name));
    const stat = match ? main[match.index] : null;
    row[name] = plotted(stat);
    row._counts[name] = countsOf(stat);
    if (peerOn && triple.peerStats) {
      const peer = match ? triple.peerStats[match.index] : null;
      row[`${name}__peer`] = match && shown[match.index] ? plotted(peer) : null;
      row._peerCounts[name] = countsOf(peer);
    }
  }
  return row;
}

const DURATION_KEYS: Record<string, 'pct' | 'total' | 'avg'> = {
  pct: 'pct',
  total: 'total',
  avg: 'avg',
  durationPct: 'pct',
  durationTotal: 'total',
  durationAvg: 'avg',
};

/** One session's value of one behaviour for a graph measure; null where the session cannot give it. */
export function sessionMeasureValue(session: Row, behavior: string, measure: { method: unknown; measure?: string | null }): number | null {
  return sessionMeasureValues(session, [behavior], measure)[0];
}

/** The values of several behaviours of one session, from one pass over its records. */
export function sessionMeasureValues(session: Row, behaviors: readonly string[], measure: { method: unknown; measure?: string | null }): (number | null)[] {
  const none = () => behaviors.map(() => null);
  if (!hasComputedStats(session)) return none();
  const method = resolveMethodAlias(session.method);
  if (method !== resolveMethodAlias(measure.method)) return none();
  if (method === 'DURATION') {
    const key = DURATION_KEYS[measure.measure ?? 'pct'] ?? 'pct';
    return behaviors.map((behavior) => durationMeasure(session, behavior)?.[key] ?? null);
  }
  if (method === 'LATENCY') return behaviors.map((behavior) => latencySummary(session, behavior)?.avg ?? null);
  const row = sessionChartRow(session, behaviors, 0);
  return behaviors.map((behavior) => {
    // A second spelling of one name is keyed under the first; ask for it alone.
    const value = row && behavior in row ? row[behavior] : behaviors.length > 1 ? sessionChartRow(session, [behavior], 0)?.[behavior] : undefined;
    return isNum(value) ? value : null;
  });
}

// Manual summaries

const summaryKey = (name: unknown) => (isText(name) ? name.trim().replace(/\s+/g, ' ').toLowerCase() : '');

function summaryOf(session: Row): { behaviors: Row[]; minutes: number | null } {
  const data = isObject(session.summaryData) ? session.summaryData : {};
  return { behaviors: list(data.behaviors).filter(isObject), minutes: isNum(data.sessionDurationMin) ? data.sessionDurationMin : null };
}

/** The method a manual summary is charted as, from the kinds of values typed into it. */
export function manualSummaryMethod(session: Row): 'FREQUENCY' | 'DURATION' | 'PARTIAL_INTERVAL' | null {
  const { behaviors, minutes } = summaryOf(session);
  const types = new Set(behaviors.map((b) => b.type));
  const timed = minutes !== null && minutes > 0;
  if (types.has('rate')) return 'FREQUENCY';
  if (types.has('frequency')) return timed ? 'FREQUENCY' : null;
  if (types.has('duration')) return timed ? 'DURATION' : null;
  if (types.has('percentage')) return 'PARTIAL_INTERVAL';
  return null;
}

/** A manual summary's value for one behaviour: rates and percents as typed, counts per minute, minutes as a percent of the session. */
export function manualSummaryValue(session: Row, behavior: string): number | null {
  const { behaviors, minutes } = summaryOf(session);
  const entry = behaviors.find((b) => isNum(b.value) && summaryKey(b.name) === summaryKey(behavior));
  if (!entry) return null;
  const value = entry.value as number;
  if (entry.type === 'percentage' || entry.type === 'rate') return value;
  if (minutes === null || !(minutes > 0)) return null;
  if (entry.type === 'frequency') return value / minutes;
  if (entry.type === 'duration') return (value / minutes) * 100;
  return null;
}

// The measure of a recorded session

export type BehaviorMeasure = {
  value: number | null;
  responses?: number;
  peer?: number | null;
  scored?: { target: number; peer: number };
};

export interface SessionMeasure {
  family: MeasureFamily | null;
  behaviors: Record<string, BehaviorMeasure>;
  presented?: number;
  noResponse?: number;
}

const scoredIn = (stat: Stat | null | undefined) => (stat && 'scored' in stat ? stat.scored : 0);

/** Per behaviour, the one number tables show for a recorded session. */
export function sessionMeasure(session: Row, triple: StatsTriple | null): SessionMeasure {
  const family = measureFamily(session.method);
  const named = namedBehaviors(session.behaviors);
  const behaviors: Record<string, BehaviorMeasure> = {};
  if (family === 'percent-session') {
    for (const { name } of named) {
      const measure = durationMeasure(session, name);
      behaviors[name] = { value: measure && measure.episodes > 0 ? measure.pct : null };
    }
    return { family, behaviors };
  }
  if (family === 'latency') {
    const stats = computeLatencyStats(session.latencyEntries, session.behaviors);
    for (const { name } of named) {
      const bucket = stats.perBehavior[name];
      const responses = bucket.trials - bucket.noResponse;
      behaviors[name] = { value: responses > 0 ? bucket.avgLatency : null, responses };
    }
    return { family, behaviors, presented: stats.totalTrials, noResponse: stats.totalNoResponse };
  }
  if (!triple) return { family, behaviors };
  const peerOn = session.peerEnabled === true && triple.peerStats !== null;
  const main = peerOn && triple.targetStats ? triple.targetStats : triple.allStats;
  const shown = peerReport(triple, session.behaviors, peerMode(session)).shown;
  const grid = findMethod(session.method)?.usesIntervalGrid ?? false;
  for (const { name, index } of named) {
    const entry: BehaviorMeasure = { value: plotted(main[index]) };
    if (peerOn) {
      entry.peer = shown[index] ? plotted(triple.peerStats?.[index]) : null;
      if (grid) entry.scored = { target: scoredIn(main[index]), peer: scoredIn(triple.peerStats?.[index]) };
    }
    behaviors[name] = entry;
  }
  return { family, behaviors };
}

// Phases

export interface InterventionLike {
  phase?: unknown;
  startDate?: unknown;
  endDate?: unknown;
  context?: unknown;
}

export interface SessionPhase {
  phase: string;
  kind: 'baseline' | 'intervention';
}

const settingKey = (value: unknown) => (isText(value) ? value.trim().toLowerCase() : '');

/** The phase a session falls in, from the student's interventions in force on its local calendar date. */
export function assignSessionPhase(sessionDate: unknown, interventions: readonly InterventionLike[] | null | undefined, setting?: unknown): SessionPhase {
  const all = (interventions ?? []).filter(isObject) as InterventionLike[];
  const when = sessionDate instanceof Date ? sessionDate : parseSessionDate(sessionDate);
  const day = when && !Number.isNaN(when.getTime()) ? localDateKey(when) : null;
  const inForce = day
    ? all.filter((i) => isText(i.startDate) && i.startDate <= day && (!isText(i.endDate) || i.endDate === '' || i.endDate >= day))
    : [];
  const own = settingKey(setting);
  let candidates = own !== '' ? inForce.filter((i) => settingKey(i.context) === own) : [];
  if (candidates.length === 0) candidates = inForce.filter((i) => settingKey(i.context) === '');
  let match: InterventionLike | null = null;
  for (const c of candidates) if (!match || (c.startDate as string) > (match.startDate as string)) match = c;
  if (!match) return { phase: all.length > 0 ? 'Baseline' : 'Unassigned', kind: 'baseline' };
  const phase = isText(match.phase) ? match.phase : '';
  return { phase, kind: phase.trim().toLowerCase() !== 'baseline' ? 'intervention' : 'baseline' };
}

// Clock times

interface ValidPause {
  start: number;
  end: number;
}

/** The pauses whose two times parse and that do not run backwards. */
export function validPauses(pauses: unknown): Row[] {
  return list(pauses).filter((p): p is Row => {
    if (!isObject(p) || !isText(p.start) || !isText(p.end)) return false;
    const start = Date.parse(p.start);
    const end = Date.parse(p.end);
    return Number.isFinite(start) && Number.isFinite(end) && end >= start;
  });
}

/** Pauses recorded on a phone without a live link were timed by another clock. */
const pausesForClock = (session: Row): Row[] => (session.source === 'companion-untethered' ? [] : validPauses(session.pauses));

/**
 * The wall-clock moment of an elapsed recording time: the session start plus
 * the elapsed seconds, pushed on by every pause that began before the running
 * clock reached it. Null for a session dated without a time of day.
 */
export function clockTimeAt(session: Row, elapsedSec: number, recordedTimestamp?: unknown): Date | null {
  if (!hasTimeOfDay(session.date)) return null;
  if (isText(recordedTimestamp) && recordedTimestamp !== '') {
    const own = new Date(recordedTimestamp);
    if (!Number.isNaN(own.getTime())) return own;
  }
  const start = Date.parse(session.date as string);
  if (!Number.isFinite(start) || !isNum(elapsedSec)) return null;
  const pauses: ValidPause[] = pausesForClock(session)
    .map((p) => ({ start: Math.max(Date.parse(p.start as string), start), end: Date.parse(p.end as string) }))
    .filter((p) => p.end > p.start)
    .sort((a, b) => a.start - b.start);
  let clock = start + elapsedSec * 1000;
  for (const pause of pauses) {
    if (pause.start > clock) break;
    clock += pause.end - pause.start;
  }
  return new Date(clock);
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** A local ISO time with its zone offset, e.g. 2026-03-05T09:15:00-05:00. */
export function localIsoWithOffset(date: Date): string {
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  const abs = Math.abs(offset);
  return `${localDateKey(date)}T${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}${sign}${pad2(Math.floor(abs / 60))}:${pad2(abs % 60)}`;
}

/** A clock time for display: "h:mm AM/PM", or "h:mm:ss AM/PM" with seconds. */
export function clockDisplay(date: Date, withSeconds = false): string {
  const hours = date.getHours();
  const h12 = hours % 12 === 0 ? 12 : hours % 12;
  const suffix = hours < 12 ? 'AM' : 'PM';
  return `${h12}:${pad2(date.getMinutes())}${withSeconds ? `:${pad2(date.getSeconds())}` : ''} ${suffix}`;
}

/** Whole seconds from the session start to a clock time. */
export function elapsedClockOffset(session: Row, clock: Date): number | null {
  const start = isText(session.date) ? Date.parse(session.date) : NaN;
  return Number.isFinite(start) ? Math.floor((clock.getTime() - start) / 1000) : null;
}

// The whole record

export class UnbuildableSessionError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'UnbuildableSessionError';
  }
}

export interface ResultsContext {
  /** The roster's student name, used when the session carries none. */
  studentName?: string | null;
  /** The student's interventions; null when the student could not be loaded. */
  interventions?: readonly InterventionLike[] | null;
  /** The observer name from the settings. */
  observer?: string | null;
  ioaReport?: IoaReport | null;
  ioaFailed?: boolean;
  /** The activity of each interval of an interval session, when activities were tracked. */
  intervalActivityMap?: readonly (string | null | undefined)[] | null;
}

export type SessionResults = Row & { sessionKind: 'recorded' | 'manual-summary'; sessionId: unknown };

const textOr = (value: unknown, fallback = ''): string => (isText(value) ? value : fallback);
const listOr = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/** Sessions a recorded session's results can be built for: the student methods of the registry. */
const buildable = (method: unknown) => findMethod(method)?.subject === 'student';

function phaseFor(session: Row, context: ResultsContext): string {
  if (context.interventions === null || context.interventions === undefined) return '';
  return assignSessionPhase(session.date, context.interventions, session.context).phase;
}

function manualSummaryResults(session: Row, context: ResultsContext): SessionResults {
  const method = manualSummaryMethod(session);
  return {
    sessionKind: 'manual-summary',
    sessionId: session.id,
    measureFamily: measureFamily(method),
    measure: method
      ? Object.fromEntries(summaryOf(session).behaviors.map((b) => [textOr(b.name), manualSummaryValue(session, textOr(b.name))]))
      : null,
    source: session.source ?? null,
    method: session.method,
    sessionDate: session.date ?? null,
    dateOnly: isDateOnly(session),
    phase: phaseFor(session, context),
    context: session.context ?? null,
    sessionNotes: session.sessionNotes ?? null,
    studentName: textOr(session.studentName) || textOr(context.studentName) || 'Unknown student',
    summaryData: isObject(session.summaryData) ? session.summaryData : { behaviors: [], sessionDurationMin: null },
    writeUpBody: session.writeUpBody ?? null,
  };
}

/** The results record of one stored session; throws an UnbuildableSessionError for a record that cannot have one. */
export function buildSessionResults(input: unknown, context: ResultsContext = {}): SessionResults {
  if (!isObject(input)) throw new UnbuildableSessionError('Session is not an object');
  const cloned = copyRecordData(input) as Row;
  if (isManualSummary(cloned)) return manualSummaryResults(cloned, context);
  const read = normalizeSessionForRead(cloned);
  if (!buildable(read.method)) throw new UnbuildableSessionError(`No export descriptor registered for method: ${String(read.method)}`);
  let session = read;
  try {
    session = withFrequencyMatrix(read);
  } catch {
    // A matrix too large to derive leaves the record as stored; the statistics read the events themselves.
  }
  const method = findMethod(session.method);
  const mode = peerMode(session);
  const observed = observedSeconds(session);
  const { intervalSec, intervalSecSource } = configIntervalSec(session);
  const counted = (method?.usesIntervalGrid ?? false) || method?.id === 'FREQUENCY';
  const stats = counted ? sessionStats(session, method?.id === 'FREQUENCY' ? chartIntervalSec(session) : intervalSec) : null;
  const triple = stats?.triple ?? null;
  const report = triple ? peerReport(triple, session.behaviors, mode) : null;
  const phase = phaseFor(session, context);
  const paused = observerPausedSeconds(session.pauses);
  const studentName = textOr(session.studentName) || textOr(context.studentName) || 'Unknown student';
  const date = session.date ?? null;
  const dateOnly = isDateOnly(session);

  const config: Row = {
    studentName,
    method: session.method,
    date,
    dateOnly,
    behaviors: listOr(session.behaviors),
    duration: observed,
    intervalSec,
    intervalSecSource,
    totalIntervals: rowsOf(session),
    studentId: session.studentId ?? null,
    peerEnabled: mode !== 'disabled',
    peerEveryN: session.peerEveryN ?? null,
    context: session.context ?? null,
    teacher: session.teacher ?? null,
    phase,
    school: session.school ?? null,
  };
  if (paused > 0) config.observerPausedSec = paused;
  if (session.activitySet != null) config.activitySet = session.activitySet;
  if (session.latencyStimulus != null) config.latencyStimulus = session.latencyStimulus;

  const narrativeEntries = listOr(session.narrativeEntries);
  const breakdown = activityBreakdownByBehavior(session, intervalSec, context);
  const results: SessionResults = {
    sessionKind: 'recorded',
    sessionId: session.id,
    measureFamily: measureFamily(session.method),
    measure: sessionMeasure(session, triple),
    source: session.source ?? null,
    method: session.method,
    sessionDate: date,
    dateOnly,
    typedIn: session.source === 'manual' && (method?.id === 'ABC' || method?.id === 'ANECDOTAL'),
    wallClockPauses: pausesForClock(session),
    phase,
    config,
    sessionData: listOr(session.data),
    peerDataFull: listOr(session.peerData),
    pauses: listOr(session.pauses),
    logEntries: listOr(session.logEntries),
    abcEntries: listOr(session.abcEntries),
    narrativeEntries,
    durationEntries: listOr(session.durationEntries),
    latencyEntries: listOr(session.latencyEntries),
    sessionNotes: session.sessionNotes ?? null,
    activityLog: listOr(session.activityLog),
    allStats: triple?.allStats ?? null,
    peerStats: mode === 'disabled' ? null : (triple?.peerStats ?? null),
    targetStats: mode === 'disabled' ? null : (triple?.targetStats ?? null),
    abcStats: method?.id === 'ABC' ? computeAbcStats(session.abcEntries) : null,
    narrativeStats:
      method?.id === 'ANECDOTAL' ? computeNarrativeStats(narrativeEntries.filter((e) => isObject(e) && e.role === 'primary')) : null,
    durationStats: method?.id === 'DURATION' ? computeDurationStats(session.durationEntries, observed, session.behaviors) : null,
    latencyStats: method?.id === 'LATENCY' ? computeLatencyStats(session.latencyEntries, session.behaviors) : null,
    scorable: stats ? stats.scorable : true,
    narrativeText: null,
    resultsNarrative: null,
    peerStatus: mode,
    peerReported: report?.peerReported ?? false,
    activityBreakdownByBehavior: breakdown?.display ?? null,
    intervalActivityCounts: null,
    writeUpBody: session.writeUpBody ?? null,
    ioaReport: context.ioaReport ?? null,
    ioaFailed: context.ioaFailed === true,
    meta: {
      studentName,
      date,
      method: session.method,
      phase,
      context: session.context ?? null,
      teacher: session.teacher ?? null,
      observer: context.observer ?? null,
      observationDurationSec: isNum(session.observationDuration) ? session.observationDuration : null,
      durationSec: observed,
    },
  };
  if (mode === 'simultaneous') results.peerData = listOr(session.peerData);
  if (method?.id === 'FREQUENCY' && Array.isArray(session.frequencyEvents)) results.frequencyEvents = session.frequencyEvents;
  Object.assign(results, findingsTexts(results, config, observed, breakdown?.merged ?? null));
  return results;
}

export interface ResultsList {
  sessions: SessionResults[];
  omissions: { source: unknown; reason: string }[];
  context: ResultsContext;
}

/**
 * A deep copy of a stored record. Records are plain JSON data, which a
 * direct walk copies several times faster than structuredClone; anything
 * that is not a plain object or list (a Date, say) still goes through
 * structuredClone so nothing is shared with the caller's record.
 */
function copyRecordData(value: unknown): unknown {
  if (Array.isArray(value)) {
    const out = new Array(value.length);
    for (let i = 0; i < value.length; i++) out[i] = copyRecordData(value[i]);
    return out;
  }
  if (value === null || typeof value !== 'object') return value;
  const proto = Object.getPrototypeOf(value);
  if (proto !== Object.prototype && proto !== null) return structuredClone(value);
  const out: Row = {};
  for (const key of Object.keys(value)) {
    const copy = copyRecordData((value as Row)[key]);
    // A parsed "__proto__" member is data; assigning it would swap the copy's prototype.
    if (key === '__proto__') Object.defineProperty(out, key, { value: copy, enumerable: true, writable: true, configurable: true });
    else out[key] = copy;
  }
  return out;
}

type DisplayRow = ReturnType<typeof breakdownDisplay>;

/**
 * Each named behaviour's value per activity; null when the session has fewer
 * than two activities. The record keeps the display form; the findings text
 * also needs the numbers behind it (a duration row's covered time), so it
 * reads the two merged.
 */
function activityBreakdownByBehavior(
  session: Row,
  intervalSec: number,
  context: ResultsContext,
): { display: Record<string, DisplayRow[]>; merged: Record<string, (BreakdownRow & DisplayRow)[]> } | null {
  const uniqueActivities = activityLabels(session.activityLog);
  if (uniqueActivities.length < 2) return null;
  if (resolveMethodAlias(session.method) === 'FREQUENCY' && !Array.isArray(session.frequencyEvents)) return null;
  const display: Record<string, DisplayRow[]> = {};
  const merged: Record<string, (BreakdownRow & DisplayRow)[]> = {};
  for (const { name, index } of namedBehaviors(session.behaviors)) {
    const rows = computeActivityBreakdownNumeric({
      data: session.data,
      method: session.method,
      intervalSec,
      bIdx: index,
      behaviorName: name,
      intervalActivityMap: context.intervalActivityMap ?? null,
      uniqueActivities,
      peerEnabled: session.peerEnabled === true,
      peerEveryN: statsPeerEveryN(session),
      durationEntries: session.durationEntries,
      latencyEntries: session.latencyEntries,
      activityLog: session.activityLog,
      frequencyEvents: session.frequencyEvents,
      windowSec: resolveMethodAlias(session.method) === 'FREQUENCY' ? frequencyWindow(session) : observedSeconds(session),
    });
    display[name] = rows.map(breakdownDisplay);
    merged[name] = rows.map((row) => ({ ...row, ...breakdownDisplay(row) }));
  }
  return { display, merged };
}

/**
 * The findings text of a session, by its method's narrative, in three forms:
 * for documents (with the paused time), for the write-up and for the summary
 * card (without the observation sentence).
 */
function findingsTexts(results: Row, config: Row, observedSec: number, breakdown: Row | null) {
  const paused = isNum(config.observerPausedSec) ? config.observerPausedSec : null;
  const base = {
    ...config,
    studentName: config.studentName as string,
    method: String(config.method),
    behaviors: config.behaviors,
    activitySet: isObject(config.activitySet) ? (config.activitySet as never) : null,
    observedSec,
    abcEntries: results.abcEntries,
    durationEntries: results.durationEntries,
    latencyEntries: results.latencyEntries,
    allStats: results.allStats as never,
    targetStats: results.targetStats as never,
    peerStats: results.peerStats as never,
    abcStats: results.abcStats as never,
    durationStats: results.durationStats as never,
    latencyStats: results.latencyStats as never,
    activityBreakdownByBehavior: breakdown as never,
  };
  const write = (withPause: boolean, omit: boolean) =>
    buildNarrative(config.method, { ...base, observerPausedSec: withPause ? paused : null, omitObservationContext: omit });
  const narrativeText = write(true, false);
  return { narrativeText: narrativeText === '' ? null : narrativeText, resultsNarrative: { text: write(false, false), cardText: write(false, true) } };
}

/** The results of several sessions; one that cannot be built is set aside with its reason and the rest go on. */
export function buildSessionResultsList(
  sessions: readonly unknown[],
  options: {
    context?: ResultsContext;
    /** With agreement shown: the sessions that may be partners (`loadAgreementCandidates`). */
    agreementCandidates?: readonly Row[] | null;
  } = {},
): ResultsList {
  const context = options.context ?? {};
  const candidates = options.agreementCandidates ?? null;
  const out: SessionResults[] = [];
  const omissions: ResultsList['omissions'] = [];
  for (const session of sessions) {
    try {
      const agreement = candidates && isObject(session) ? agreementAmong(session, candidates) : null;
      out.push(buildSessionResults(session, agreement ? { ...context, ...agreement } : context));
    } catch (error) {
      if (!(error instanceof UnbuildableSessionError)) throw error;
      console.warn('[export] skipping unbuildable session:', error.message);
      omissions.push({ source: session, reason: error.message });
    }
  }
  return { sessions: out, omissions, context };
}
