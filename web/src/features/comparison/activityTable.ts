// The "By activity" table of the comparison screen: per setting and activity,
// each behaviour's value averaged over the sessions that had the activity.
// Each session's own value is worked out first (percent of the activity's
// scored intervals, rate, duration, latency or ABC count), then averaged, so a
// long session does not outweigh a short one.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { frequencyRate as countedRate, MIN_FILTERED_SPAN_SEC } from '../../data/records/frequencyCounting';
import { chartIntervalSec } from '../../domain/results/resultsRecord';
import {
  activityAt, activityCoverage, computeIntervalStats, durationMeasure, frequencyWindow, hasComputedStats, minutesSeconds, namedBehaviors,
  PEER_MIN_SCORED, UNTRACKED, type IntervalStat,
} from '../../domain/results/statistics';

export { UNTRACKED };
import { isPeerInterval, isPercentOfIntervalsMethod, methodLabel, observedSeconds, resolveMethodAlias } from '../../data/records/methods';
import { percentText } from '../../domain/results/findings/wording';

export type ComparisonTab = 'intervals' | 'frequency' | 'duration' | 'latency' | 'abc';

export const WHOLE = '_whole';
export const CROSSING = '_crossing';
export const CATEGORY_LABELS: Readonly<Record<string, string>> = {
  [WHOLE]: 'Whole observation',
  [UNTRACKED]: 'No activity logged',
  [CROSSING]: 'Across activity changes',
};
export const NO_SETTING = '(no setting)';

/** A session's interval percent counts toward activity comparisons only over at least this many scored intervals. */
const ELIGIBLE_MIN_SCORED = 5;

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const nameKey = (name: unknown) => (isText(name) ? name.trim().toLowerCase() : '');
const round1 = (v: number) => Math.round(v * 10) / 10;

/** Which sessions each tab takes. */
export function tabSessions(tab: ComparisonTab, sessions: readonly Row[]): Row[] {
  return sessions.filter((s) => {
    const method = resolveMethodAlias(s.method);
    if (tab === 'abc') return method === 'ABC' && s.sessionKind !== 'manual-summary';
    if (!hasComputedStats(s)) return false;
    if (tab === 'intervals') return isPercentOfIntervalsMethod(method);
    if (tab === 'frequency') return method === 'FREQUENCY';
    return method === (tab === 'duration' ? 'DURATION' : 'LATENCY');
  });
}

// Activity coverage of one session

/** Seconds per activity category: the whole observation without a log, else each logged activity and the time none covers. */
export function sessionCoverage(session: Row): Map<string, number> {
  const observed = observedSeconds(session);
  const seconds = new Map<string, number>();
  if (!Array.isArray(session.activityLog) || session.activityLog.length === 0) {
    seconds.set(WHOLE, observed);
    return seconds;
  }
  const { spans, covered } = activityCoverage(session.activityLog, observed);
  for (const [label, list] of spans) seconds.set(label, list.reduce((sum, [s, e]) => sum + (e - s), 0));
  if (observed - covered > 0) seconds.set(UNTRACKED, observed - covered);
  return seconds;
}

/** The activity category of each interval; one that straddles a change of activity is "_crossing". */
export function intervalCategories(session: Row): string[] {
  const rows = Array.isArray(session.data) ? session.data.length : 0;
  const length = chartIntervalSec(session);
  const logged = Array.isArray(session.activityLog) && session.activityLog.length > 0;
  return Array.from({ length: rows }, (_, i) => {
    if (!logged) return WHOLE;
    const start = activityAt(session.activityLog, i * length) ?? UNTRACKED;
    const end = activityAt(session.activityLog, (i + 1) * length - 1e-6) ?? UNTRACKED;
    return start === end ? start : CROSSING;
  });
}

// Per-session values

interface SessionValue {
  value: number | null;
  eligible?: boolean;
  tooShort?: boolean;
  noEpisodes?: boolean;
  responded?: number;
  attempted?: number;
}

function intervalValue(session: Row, name: string, category: string, categories: string[], peer: boolean): SessionValue {
  const named = namedBehaviors(session.behaviors);
  const match = named.filter((b) => nameKey(b.name) === nameKey(name));
  if (match.length === 0) return { value: null };
  const peerOn = session.peerEnabled === true;
  const everyN = isNum(session.peerEveryN) ? session.peerEveryN : null;
  const filter = (i: number) => categories[i] === category && (!peerOn || isPeerInterval(i, everyN) === peer);
  const stat = computeIntervalStats(session.data, session.method, chartIntervalSec(session), match[0].index, filter) as IntervalStat;
  if (peer && stat.scored < PEER_MIN_SCORED) return { value: null };
  if (stat.scored === 0) return { value: null };
  return { value: (stat.occurred / stat.scored) * 100, eligible: stat.scored >= ELIGIBLE_MIN_SCORED && match.length === 1 };
}

function frequencyValue(session: Row, name: string, category: string): SessionValue {
  const match = namedBehaviors(session.behaviors).find((b) => nameKey(b.name) === nameKey(name));
  if (!match || !Array.isArray(session.frequencyEvents)) return { value: null };
  const window = frequencyWindow(session) ?? observedSeconds(session);
  const stat =
    category === WHOLE ? countedRate(session.frequencyEvents, window, match.index, 'target')
      : category === UNTRACKED ? countedRate(session.frequencyEvents, window, match.index, 'target', undefined, session.activityLog, true)
        : countedRate(session.frequencyEvents, window, match.index, 'target', category, session.activityLog);
  if (stat.rate !== null) return { value: stat.rate };
  return { value: null, tooShort: stat.observed && stat.spanSec < MIN_FILTERED_SPAN_SEC };
}

function durationValue(session: Row, name: string, category: string, key: 'pct' | 'total' | 'avg'): SessionValue {
  const measure = durationMeasure(session, name);
  if (!measure) return { value: null };
  const slot = category === WHOLE ? { observedSec: measure.observedSec, total: measure.total, episodes: measure.episodes, avg: measure.avg } : measure.byActivity[category];
  if (!slot || slot.observedSec <= 0) return { value: null };
  if (key === 'avg') return slot.episodes > 0 ? { value: slot.avg } : { value: null, noEpisodes: true };
  if (slot.episodes === 0 && slot.total === 0) return { value: null, noEpisodes: true };
  return { value: key === 'pct' ? (slot.total / slot.observedSec) * 100 : slot.total };
}

function latencyValue(session: Row, name: string, category: string): SessionValue {
  const trials = Array.isArray(session.latencyEntries) ? session.latencyEntries.filter(isObject) : [];
  const logged = Array.isArray(session.activityLog) && session.activityLog.length > 0;
  const latencies: number[] = [];
  let attempted = 0;
  for (const trial of trials) {
    if (trial.behaviorName !== name && trial.noResponse !== true) continue;
    const at = isNum(trial.promptElapsed) ? trial.promptElapsed : null;
    const own = !logged ? WHOLE : at === null ? null : (activityAt(session.activityLog, at) ?? UNTRACKED);
    if (own !== category) continue;
    attempted += 1;
    if (trial.behaviorName === name && trial.noResponse !== true && isNum(trial.latency)) latencies.push(trial.latency);
  }
  if (latencies.length === 0) return { value: null, responded: 0, attempted };
  return { value: latencies.reduce((a, b) => a + b, 0) / latencies.length, responded: latencies.length, attempted };
}

function abcValue(session: Row, name: string, category: string): SessionValue {
  const entries = Array.isArray(session.abcEntries) ? session.abcEntries.filter(isObject) : [];
  const logged = Array.isArray(session.activityLog) && session.activityLog.length > 0;
  let count = 0;
  for (const entry of entries) {
    if (!Array.isArray(entry.behaviors) || !entry.behaviors.some((n) => nameKey(n) === nameKey(name))) continue;
    const own = isText(entry.activity) && entry.activity !== '' ? entry.activity
      : !logged ? WHOLE : isNum(entry.elapsed) ? (activityAt(session.activityLog, entry.elapsed) ?? UNTRACKED) : UNTRACKED;
    if (own === category) count += 1;
  }
  return { value: count };
}

// The table

export interface ActivityColumn {
  key: string;
  behavior: string;
  title: string;
  peer: boolean;
}

export interface ActivityCell {
  mean: number | null;
  /** Sessions the mean is drawn from. */
  count: number;
  /** Mean and count over the comparison-eligible sessions (interval tab). */
  eligibleMean: number | null;
  eligibleCount: number;
  text: string;
}

export interface ActivityTableRow {
  setting: string;
  activity: string;
  label: string;
  method: string | null;
  observations: number;
  totalMinutes: number;
  cells: Record<string, ActivityCell>;
  /** Each behaviour's headline cell, by behaviour name. */
  values: Record<string, ActivityCell>;
}

export interface ActivityTable {
  kind: 'activity';
  title: 'By activity';
  unit: string;
  columns: ActivityColumn[];
  rows: ActivityTableRow[];
  notes: string[];
}

const TAB_UNITS: Record<ComparisonTab, string> = { intervals: '%', frequency: '/min', duration: 'time', latency: 's', abc: 'events' };
const BASE_NOTE =
  "Values are averages of each observation's value for that activity; ABC events are totals. Counts in parentheses show how many observations an average uses when fewer than listed in Observations.";
const WITHIN_NOTE = 'Episode duration and latency are averaged within each observation, then across observations.';

type Measure = { title: string; format: (v: number) => string; read: (s: Row, name: string, category: string, categories: string[]) => SessionValue; peer?: boolean };

function tabMeasures(tab: ComparisonTab): Measure[] {
  switch (tab) {
    case 'intervals':
      return [{ title: 'Average % of intervals', format: (v) => `${round1(v).toFixed(1)}%`, read: (s, n, c, cats) => intervalValue(s, n, c, cats, false) }];
    case 'frequency':
      return [{ title: 'Average rate per minute', format: (v) => v.toFixed(2), read: (s, n, c) => frequencyValue(s, n, c) }];
    case 'duration':
      return [
        { title: 'Average % of time', format: (v) => percentText(v), read: (s, n, c) => durationValue(s, n, c, 'pct') },
        { title: 'Average total duration', format: minutesSeconds, read: (s, n, c) => durationValue(s, n, c, 'total') },
        { title: 'Average episode', format: minutesSeconds, read: (s, n, c) => durationValue(s, n, c, 'avg') },
      ];
    case 'latency':
      return [{ title: 'Average latency', format: minutesSeconds, read: (s, n, c) => latencyValue(s, n, c) }];
    case 'abc':
      return [{ title: 'ABC events', format: (v) => String(v), read: (s, n, c) => abcValue(s, n, c) }];
  }
}

const settingOf = (s: Row) => (isText(s.context) && s.context.trim() !== '' ? s.context.trim() : NO_SETTING);

export function activityTable(tab: ComparisonTab, sessions: readonly Row[], behaviors: readonly string[], showPeer = false): ActivityTable {
  const taken = tabSessions(tab, sessions);
  const measures = tabMeasures(tab);
  const columns: ActivityColumn[] = [];
  for (const behavior of behaviors) {
    for (const m of measures) columns.push({ key: `${behavior}|${m.title}`, behavior, title: tab === 'abc' ? behavior : m.title, peer: false });
    if (tab === 'intervals' && showPeer) columns.push({ key: `${behavior}|peer`, behavior, title: `${behavior} (peer)`, peer: true });
  }
  // Categories per session: the intervals tab counts intervals, the others time.
  const categoriesOf = new Map<Row, string[]>();
  const coverageOf = new Map<Row, Map<string, number>>();
  for (const s of taken) {
    const coverage = sessionCoverage(s);
    if (tab === 'intervals') {
      const cats = intervalCategories(s);
      categoriesOf.set(s, cats);
      if (cats.includes(CROSSING)) coverage.set(CROSSING, coverage.get(CROSSING) ?? 0);
    }
    coverageOf.set(s, coverage);
  }
  const keys: { setting: string; activity: string }[] = [];
  for (const s of taken) {
    for (const activity of coverageOf.get(s)!.keys()) {
      if (!keys.some((k) => k.setting === settingOf(s) && k.activity === activity)) keys.push({ setting: settingOf(s), activity });
    }
  }
  keys.sort((a, b) => (a.setting < b.setting ? -1 : a.setting > b.setting ? 1 : 0));
  const methodsDiffer = tab === 'intervals' && new Set(taken.map((s) => resolveMethodAlias(s.method))).size > 1;

  const rows: ActivityTableRow[] = keys.map(({ setting, activity }) => {
    const having = taken.filter((s) => settingOf(s) === setting && coverageOf.get(s)!.has(activity));
    const seconds = having.reduce((sum, s) => sum + (coverageOf.get(s)!.get(activity) ?? 0), 0);
    const methods = new Set(having.map((s) => methodLabel(s.method)));
    const cells: Record<string, ActivityCell> = {};
    const values: Record<string, ActivityCell> = {};
    for (const column of columns) {
      const m = column.peer ? measures[0] : measures.find((x) => column.key === `${column.behavior}|${x.title}`)!;
      const read = column.peer
        ? (s: Row) => intervalValue(s, column.behavior, activity, categoriesOf.get(s) ?? [], true)
        : (s: Row) => m.read(s, column.behavior, activity, categoriesOf.get(s) ?? []);
      const perSession = having.map(read);
      const found = perSession.filter((v): v is SessionValue & { value: number } => isNum(v.value));
      const eligible = found.filter((v) => v.eligible === true);
      // ABC events are counts of entries, so they add up across observations; every other value is averaged.
      const sum = found.reduce((a, v) => a + v.value, 0);
      const mean = found.length ? (tab === 'abc' ? sum : sum / found.length) : null;
      const eligibleMean = eligible.length ? eligible.reduce((a, v) => a + v.value, 0) / eligible.length : null;
      let text: string;
      if (mean !== null) text = `${m.format(mean)}${tab !== 'abc' && found.length < having.length ? ` (${found.length})` : ''}`;
      else if (tab === 'frequency' && perSession.some((v) => v.tooShort)) text = 'Too short to rate';
      else if (tab === 'duration' && seconds > 0 && perSession.some((v) => v.noEpisodes)) text = 'No episodes';
      else text = 'Not recorded';
      const cell = { mean, count: found.length, eligibleMean, eligibleCount: eligible.length, text };
      cells[column.key] = cell;
      if (!column.peer && !(column.behavior in values)) values[column.behavior] = cell;
    }
    return {
      setting,
      activity,
      label: CATEGORY_LABELS[activity] ?? activity,
      method: methodsDiffer ? [...methods].join(', ') : null,
      observations: having.length,
      totalMinutes: round1(seconds / 60),
      cells,
      values,
    };
  });
  const notes = [BASE_NOTE];
  if (tab === 'duration' || tab === 'latency') notes.push(WITHIN_NOTE);
  return { kind: 'activity', title: 'By activity', unit: TAB_UNITS[tab], columns, rows, notes };
}
