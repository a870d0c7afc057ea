// What the results screen says about one session: the summary block per
// behaviour, the target-versus-peer comparison, behaviour by activity, the
// interval record's cells and the runs and gaps of a behaviour. Pure values
// and texts; the screen only lays them out.
import { isObject, isText } from '../../data/records/session';
import { type TimeSpan, eventStretches } from '../../data/records/frequencyCounting';
import { findMethod, isPeerInterval, resolveMethodAlias } from '../../data/records/methods';
import {
  type DurationStats,
  type FrequencyStat,
  type IntervalStat,
  type PeerMode,
  type Stat,
  PEER_MIN_SCORED,
  activityCoverage,
  activityLabels,
  computeActivityBreakdownNumeric,
  minutesSeconds,
  namedBehaviors,
} from './statistics';

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const round1 = (v: number) => Math.round(v * 10) / 10;
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const MINUS = '−';
const DASH = '—';

// Per-method layout

export interface ResultsDescriptor {
  distribution: { focus: 'runs' | 'gaps'; title: string; average: string; longest: string } | null;
  label: string | null;
  rasterLabel: string | null;
}

const RUNS = { focus: 'runs', title: 'Runs', average: 'Avg run', longest: 'Longest' } as const;
const GAPS = { focus: 'gaps', title: 'Gaps', average: 'Avg gap', longest: 'Longest' } as const;

export function resultsDescriptor(method: unknown): ResultsDescriptor {
  switch (resolveMethodAlias(method)) {
    case 'WHOLE_INTERVAL':
      return { distribution: RUNS, label: 'Behavior Comparison', rasterLabel: 'whole' };
    case 'PARTIAL_INTERVAL':
      return { distribution: GAPS, label: 'Behavior Comparison', rasterLabel: 'partial' };
    case 'MOMENTARY_TIME':
      return { distribution: null, label: 'Behavior Comparison', rasterLabel: 'momentary' };
    case 'FREQUENCY':
      return { distribution: GAPS, label: 'Event Record', rasterLabel: null };
    default:
      return { distribution: null, label: null, rasterLabel: null };
  }
}

// Small formats

/** A rate per minute with at most one decimal, without a trailing ".0". */
export const rateNumber = (rate: number): string => String(round1(rate));

/** A stretch of time as the distribution shows it: "45s", "1m 15s", "2m"; seconds are rounded first. */
export function gapText(seconds: number): string {
  const whole = Math.round(seconds);
  if (whole < 60) return `${whole}s`;
  const m = Math.floor(whole / 60);
  const s = whole % 60;
  return s > 0 ? `${m}m ${s}s` : `${m}m`;
}

/** Observed time in a region header: "40 s" under a minute, else whole minutes. */
export const observedTimeText = (seconds: number): string => (seconds < 60 ? `${Math.floor(seconds)} s` : `${Math.round(seconds / 60)} min`);

/** English ordinal in figures: 1st, 2nd, 3rd, 4th, 11th, 12th, 13th, 21st. */
export function ordinalNumber(n: number): string {
  const lastTwo = Math.abs(n) % 100;
  const last = Math.abs(n) % 10;
  const suffix = lastTwo >= 11 && lastTwo <= 13 ? 'th' : last === 1 ? 'st' : last === 2 ? 'nd' : last === 3 ? 'rd' : 'th';
  return `${n}${suffix}`;
}

// Summary blocks

export interface BehaviorInfo {
  name: string;
  color?: string | null;
  definition?: string | null;
}

export interface SummaryBlock {
  name: string;
  color: string | null;
  definition: string | null;
  value: string;
  unit: string | null;
  line: string;
  peer: string | null;
}

export interface SummaryResult {
  blocks: SummaryBlock[];
  notes: string[];
  header?: string;
  info?: string;
}

export const SUMMARY_REGION_LABEL = 'Session summary statistics';
export const SUMMARY_TITLE = 'Summary';
export const LATENCY_TOOLTIP = 'Average latency uses only trials with a response.';
export const definitionButtonLabel = (name: string) => `Show definition for ${name}`;
export const DURATION_INFO_LABEL = 'About duration percentages';

/** What a screen reader hears for a block; the line's " · " are read as commas. */
export function blockAccessibleLabel(block: SummaryBlock): string {
  const unit = block.unit ? ` ${block.unit}` : '';
  const joiner = block.line.startsWith('of ') ? ' ' : ', ';
  const peer = block.peer ? `, ${block.peer}` : '';
  return `${block.name}: ${block.value}${unit}${joiner}${block.line.replace(/ · /g, ', ')}${peer}`;
}

/** The behaviours of a session that have a name, with their colour and definition, by behaviour index. */
export function behaviorInfos(behaviors: unknown): (BehaviorInfo & { index: number })[] {
  const list = Array.isArray(behaviors) ? behaviors : [];
  return namedBehaviors(behaviors).map(({ name, index }) => {
    const entry = list[index];
    return {
      name,
      index,
      color: isObject(entry) && isText(entry.color) ? entry.color : null,
      definition: isObject(entry) && isText(entry.definition) ? entry.definition : null,
    };
  });
}

const block = (b: BehaviorInfo, fields: Pick<SummaryBlock, 'value' | 'unit' | 'line' | 'peer'>): SummaryBlock => ({
  name: b.name,
  color: b.color ?? null,
  definition: b.definition ?? null,
  ...fields,
});

const intervalOf = (stat: Stat | null | undefined): IntervalStat | null => (stat && 'scored' in stat ? stat : null);
const frequencyOf = (stat: Stat | null | undefined): FrequencyStat | null => (stat && 'observed' in stat ? stat : null);

/** Interval methods: percent of scored intervals, the peer's when it has enough scored intervals. */
export function intervalSummaryBlocks(behaviors: unknown, stats: readonly (Stat | null)[], peerStats: readonly (Stat | null)[] | null): SummaryResult {
  const blocks = behaviorInfos(behaviors).map((b) => {
    const stat = intervalOf(stats[b.index]);
    const peerStat = peerStats ? intervalOf(peerStats[b.index]) : null;
    const peer = peerStats ? (peerStat && peerStat.scored >= PEER_MIN_SCORED ? `Peer ${peerStat.pct}%` : `Peer ${DASH}`) : null;
    if (!stat || stat.scored === 0) return block(b, { value: DASH, unit: null, line: 'No scored intervals', peer });
    return block(b, { value: `${stat.pct}%`, unit: null, line: `${stat.occurred} of ${stat.scored} scored`, peer });
  });
  return { blocks, notes: [] };
}

/** The header of a frequency summary: the time observed, or the selected activity's share of it. */
export function frequencyHeader(observedSec: number, activitySec?: number | null): string {
  const total = observedTimeText(observedSec);
  if (!isNum(activitySec)) return `${total} observed`;
  let part = observedTimeText(activitySec);
  if (part.endsWith(' min') && total.endsWith(' min')) part = part.slice(0, -' min'.length);
  return `${part} of ${total} observed`;
}

/** Frequency: a rate per minute, or the bare count when the time was too short to rate. */
export function frequencySummaryBlocks(
  behaviors: unknown,
  stats: readonly (Stat | null)[],
  peerStats: readonly (Stat | null)[] | null,
  options: { averageGapSec?: readonly (number | null)[]; observedSec: number; activitySec?: number | null },
): SummaryResult {
  const blocks = behaviorInfos(behaviors).map((b) => {
    const stat = frequencyOf(stats[b.index]);
    const gap = options.averageGapSec?.[b.index];
    const gapPart = isNum(gap) ? ` · avg gap ${gapText(gap)}` : '';
    const peerStat = peerStats ? frequencyOf(peerStats[b.index]) : null;
    let peer: string | null = null;
    if (peerStat?.rate != null) peer = `Peer ${rateNumber(peerStat.rate)}/min`;
    else if (peerStat?.observed) peer = `Peer ${plural(peerStat.total, 'occurrence', 'occurrences')}`;
    if (stat?.rate != null)
      return block(b, { value: rateNumber(stat.rate), unit: '/min', line: `${plural(stat.total, 'occurrence', 'occurrences')}${gapPart}`, peer });
    if (stat?.observed) return block(b, { value: String(stat.total), unit: 'occurrences', line: `Too short to rate${gapPart}`, peer });
    return block(b, { value: DASH, unit: null, line: `Not recorded${gapPart}`, peer });
  });
  return { blocks, notes: [], header: frequencyHeader(options.observedSec, options.activitySec) };
}

/** Duration: cumulative time and its share of the observed time (of one activity's time with a filter). */
export function durationSummaryBlocks(behaviors: unknown, stats: DurationStats, activity?: string | null): SummaryResult {
  const filtered = isText(activity) && activity !== '';
  const blocks = behaviorInfos(behaviors).map((b) => {
    const bucket = stats.perBehavior[b.name];
    const cumulative = bucket?.cumulative ?? 0;
    const pct = Math.round(bucket?.pctOfSession ?? 0);
    const of = filtered ? `of ${activity} time` : 'of time';
    return block(b, {
      value: minutesSeconds(cumulative),
      unit: null,
      line: `${pct}% ${of} · ${plural(bucket?.episodes ?? 0, 'episode', 'episodes')}`,
      peer: null,
    });
  });
  const time = observedTimeText(stats.sessionSec);
  return {
    blocks,
    notes: [],
    header: filtered ? `${time} observed in ${activity}` : `${time} observed`,
    info: filtered
      ? `Time this behavior occurred during ${activity} ÷ time observed during ${activity}.`
      : 'Time this behavior occurred ÷ total observation time.',
  };
}

/** One decimal, none when whole. */
const oneDecimal = (v: number) => String(round1(v));

/** Latency: mean latency of the responded trials; no-response trials that name no listed behaviour are noted. */
export function latencySummaryBlocks(behaviors: unknown, entries: unknown): SummaryResult {
  const infos = behaviorInfos(behaviors);
  const trials = (Array.isArray(entries) ? entries : []).filter(isObject);
  const names = new Set(infos.map((b) => b.name));
  const unassigned = trials.filter((t) => t.noResponse === true && !(isText(t.behaviorName) && names.has(t.behaviorName))).length;
  const single = infos.length === 1;
  const blocks = infos.map((b) => {
    const own = trials.filter((t) => t.behaviorName === b.name);
    const latencies = own.filter((t) => t.noResponse !== true && isNum(t.latency)).map((t) => t.latency as number);
    const noResponse = own.filter((t) => t.noResponse === true).length + (single ? unassigned : 0);
    const n = latencies.length;
    const trialsText = single ? plural(n, 'trial', 'trials') : `${plural(n, 'trial', 'trials')} with a response`;
    const line = noResponse > 0 ? `${trialsText} · ${noResponse} no response` : trialsText;
    if (n === 0) return block(b, { value: DASH, unit: null, line, peer: null });
    const mean = latencies.reduce((a, c) => a + c, 0) / n;
    return block(b, { value: `${oneDecimal(mean)} s`, unit: 'average latency', line, peer: null });
  });
  const notes =
    !single && unassigned > 0
      ? [unassigned === 1 ? '1 trial with no response is unassigned.' : `${unassigned} trials with no response are unassigned.`]
      : [];
  return { blocks, notes, info: LATENCY_TOOLTIP };
}

/** ABC: how many entries name each behaviour, and their share of all entries. */
export function abcSummaryBlocks(behaviors: unknown, entries: unknown): SummaryResult {
  const list = (Array.isArray(entries) ? entries : []).filter(isObject);
  const total = list.length;
  const blocks = behaviorInfos(behaviors).map((b) => {
    const count = list.filter((e) => Array.isArray(e.behaviors) && e.behaviors.includes(b.name)).length;
    if (total === 0) return block(b, { value: '0', unit: null, line: 'No events recorded', peer: null });
    return block(b, { value: String(count), unit: null, line: `of ${total} events (${Math.round((count / total) * 100)}%)`, peer: null });
  });
  return { blocks, notes: [] };
}

export interface SummaryInput {
  method: unknown;
  behaviors: unknown;
  stats?: readonly (Stat | null)[] | null;
  peerStats?: readonly (Stat | null)[] | null;
  durationStats?: DurationStats | null;
  latencyEntries?: unknown;
  abcEntries?: unknown;
  activity?: string | null;
  observedSec?: number;
  activitySec?: number | null;
  averageGapSec?: readonly (number | null)[];
}

/** The summary of a session by its method; methods without summary blocks give none. */
export function summaryBlocks(input: SummaryInput): SummaryResult {
  const method = findMethod(input.method);
  if (method?.scoresPercentOfIntervals) return intervalSummaryBlocks(input.behaviors, input.stats ?? [], input.peerStats ?? null);
  switch (method?.id) {
    case 'FREQUENCY':
      return frequencySummaryBlocks(input.behaviors, input.stats ?? [], input.peerStats ?? null, {
        averageGapSec: input.averageGapSec,
        observedSec: input.observedSec ?? 0,
        activitySec: input.activitySec,
      });
    case 'DURATION':
      return durationSummaryBlocks(input.behaviors, input.durationStats ?? { totalEpisodes: 0, sessionSec: 0, perBehavior: {} }, input.activity);
    case 'LATENCY':
      return latencySummaryBlocks(input.behaviors, input.latencyEntries);
    case 'ABC':
      return abcSummaryBlocks(input.behaviors, input.abcEntries);
    default:
      return { blocks: [], notes: [] };
  }
}

// Behaviour comparison

export interface ComparisonConfig {
  studentName?: unknown;
  method: unknown;
  behaviors: unknown;
  peerMode: PeerMode;
}

export interface ComparisonBar {
  name: string;
  color: string | null;
  target: number;
  /** Null without a comparison; 0 when a sampled peer's value is withheld. */
  peer: number | null;
  peerDrawn: boolean;
  tooltip: { title: string; target: string; peer: string | null; footer: string | null };
}

export interface ComparisonChart {
  targetLabel: string;
  unit: '/min' | '%';
  comparing: boolean;
  layout: 'rows' | 'grouped';
  title: string;
  ariaLabel: string;
  /** The top of the value scale (rows), or the least top it may have (grouped rates). */
  scaleMax: number;
  bars: ComparisonBar[];
}

/** The first word of the student's name, or "Target". */
export function targetLabel(studentName: unknown): string {
  const first = isText(studentName) ? studentName.trim().split(/\s+/)[0] : '';
  return first || 'Target';
}

/** The difference line of a comparison tooltip. */
export function comparisonFooter(target: number, peer: number, rate: boolean, peerScored?: number | null): string {
  const diff = target - peer;
  const sign = diff >= 0 ? '+' : MINUS;
  const size = rate ? `${Math.abs(diff).toFixed(1)}/min` : `${Math.round(Math.abs(diff))} pts`;
  return `${sign}${size} vs peer${isNum(peerScored) ? ` · peer n = ${peerScored}` : ''}`;
}

/** A rate scale: 1.15 × max(1, largest), rounded up to a whole step of a five-tick scale (four steps). */
export function rateScaleMax(largest: number): number {
  const raw = 1.15 * Math.max(1, largest);
  return Math.ceil(raw / 4) * 4;
}

const valueOf = (stat: Stat | null | undefined, rate: boolean): number => {
  if (!stat) return 0;
  if (rate) return 'observed' in stat ? (stat.rate ?? 0) : 'rate' in stat ? stat.rate : 0;
  return 'pct' in stat ? stat.pct : 0;
};

/** The comparison chart's data: target against peer when the session allows it, else one value per behaviour. */
export function behaviorComparison(
  config: ComparisonConfig,
  targetStats: readonly (Stat | null)[] | null,
  peerStats: readonly (Stat | null)[] | null,
  allStats: readonly (Stat | null)[],
  peerComparisonAvailable: boolean,
): ComparisonChart {
  const rate = resolveMethodAlias(config.method) === 'FREQUENCY';
  const hasPeer = peerStats !== null && config.peerMode !== 'disabled';
  const comparing = hasPeer && (!rate || peerComparisonAvailable);
  const main = hasPeer && targetStats ? targetStats : allStats;
  const sampled = config.peerMode === 'sampled';
  const show = (v: number) => (rate ? `${v.toFixed(1)}/min` : `${Math.round(v)}%`);
  const bars = behaviorInfos(config.behaviors).map((b): ComparisonBar => {
    const target = valueOf(main[b.index], rate);
    const title = b.name;
    if (!comparing) return { name: b.name, color: b.color ?? null, target, peer: null, peerDrawn: false, tooltip: { title, target: show(target), peer: null, footer: null } };
    const peerStat = peerStats?.[b.index] ?? null;
    const scored = peerStat && 'scored' in peerStat ? peerStat.scored : null;
    if (sampled && (scored ?? 0) < PEER_MIN_SCORED)
      return { name: b.name, color: b.color ?? null, target, peer: 0, peerDrawn: false, tooltip: { title, target: show(target), peer: null, footer: 'peer: too few intervals' } };
    const peer = valueOf(peerStat, rate);
    return {
      name: b.name,
      color: b.color ?? null,
      target,
      peer,
      peerDrawn: true,
      tooltip: { title, target: show(target), peer: show(peer), footer: comparisonFooter(target, peer, rate, scored) },
    };
  });
  const largest = bars.reduce((m, bar) => Math.max(m, bar.target, bar.peer ?? 0), 0);
  const single = bars.length === 1;
  const versus = comparing ? ', target vs peer' : '';
  return {
    targetLabel: targetLabel(config.studentName),
    unit: rate ? '/min' : '%',
    comparing,
    layout: single ? 'rows' : 'grouped',
    title: single ? (rate ? 'Event Rate' : 'Occurrence') : rate ? 'Event Rate by Behavior' : 'Occurrence by Behavior',
    ariaLabel: single ? `${rate ? 'Event rate' : 'Occurrence'}${versus}` : rate ? 'Event rate by behavior bar chart' : 'Occurrence by behavior bar chart',
    scaleMax: rate ? (single ? rateScaleMax(largest) : 1.15 * largest) : Math.max(100, largest),
    bars,
  };
}

/** The comparison region's title: the results label, with the two subjects when the peer is compared. */
export const comparisonRegionTitle = (label: string, target: string, peerAvailable: boolean) => (peerAvailable ? `${label} · ${target} vs Peer` : label);

// Behaviour by activity

export interface ActivitySeriesInput {
  method: unknown;
  behaviors: unknown;
  activityLog: unknown;
  data?: unknown;
  intervalSec?: number;
  intervalActivityMap?: readonly (string | null | undefined)[] | null;
  peerMode?: PeerMode;
  peerEveryN?: number | null;
  durationEntries?: unknown;
  latencyEntries?: unknown;
  frequencyEvents?: unknown;
  windowSec?: number | null;
  /** Behaviour names the screen shows; all when not given. */
  visible?: readonly string[] | null;
}

export interface ActivityView {
  title: string;
  activities: string[];
  series: { name: string; color: string | null; byActivity: Record<string, number | null> }[];
  note: string | null;
}

/** Each visible behaviour's value by activity; null when the session has fewer than two activities. */
export function behaviorByActivity(input: ActivitySeriesInput): ActivityView | null {
  const frequency = resolveMethodAlias(input.method) === 'FREQUENCY';
  if (frequency && !Array.isArray(input.frequencyEvents)) return null;
  const logActivities = activityLabels(input.activityLog);
  if (logActivities.length < 2) return null;
  const used = new Set<string>();
  const series: ActivityView['series'] = [];
  for (const b of behaviorInfos(input.behaviors)) {
    if (input.visible && !input.visible.includes(b.name)) continue;
    const rows = computeActivityBreakdownNumeric({
      data: input.data,
      method: input.method,
      intervalSec: input.intervalSec,
      bIdx: b.index,
      behaviorName: b.name,
      intervalActivityMap: input.intervalActivityMap,
      uniqueActivities: logActivities,
      peerEnabled: input.peerMode !== undefined && input.peerMode !== 'disabled',
      peerEveryN: input.peerEveryN,
      durationEntries: input.durationEntries,
      latencyEntries: input.latencyEntries,
      activityLog: input.activityLog,
      frequencyEvents: input.frequencyEvents,
      windowSec: input.windowSec,
    });
    const byActivity: Record<string, number | null> = {};
    let any = false;
    for (const row of rows) {
      byActivity[row.activity] = row.numeric;
      if (row.numeric !== null) {
        any = true;
        used.add(row.activity);
      }
    }
    if (any) series.push({ name: b.name, color: b.color ?? null, byActivity });
  }
  return {
    title: frequency ? 'Rate by Activity' : 'Behavior by Activity',
    activities: logActivities.filter((a) => used.has(a)),
    series,
    note: input.peerMode === 'sampled' ? 'Target only. To compare against peer, filter to a single activity.' : null,
  };
}

// Interval record

export type CellState = 'scored-yes' | 'scored-no' | 'needs-review' | 'unscored' | 'peer-sampled' | 'filtered-out';

export function cellState(cell: unknown, options: { peerSampled?: boolean; filteredOut?: boolean } = {}): CellState {
  if (options.peerSampled) return 'peer-sampled';
  if (options.filteredOut) return 'filtered-out';
  if (cell === true) return 'scored-yes';
  if (cell === false || cell === 'defaulted_no') return 'scored-no';
  if (cell === 'needs_review') return 'needs-review';
  return 'unscored';
}

const STATE_WORDS: Partial<Record<CellState, string>> = {
  'scored-yes': 'occurred',
  'scored-no': 'did not occur',
  'needs-review': 'needs review',
  unscored: 'not scored',
  'filtered-out': 'filtered out of selected activity',
};

/** A raster cell's accessible label; k counts intervals from 1. */
export function cellLabel(row: 'Target' | 'Peer', behavior: string, k: number, state: CellState): string {
  if (state === 'peer-sampled') return `${row} ${behavior}, interval ${k}, unavailable during peer sample`;
  return `${row} ${behavior}, interval ${k}, ${STATE_WORDS[state]}`;
}

export const rasterLabel = (behavior: string, editable: boolean) => `${editable ? 'Editable session raster' : 'Session raster'} for ${behavior}`;

/** The raster header: the filtered share of intervals and the peer's sampling. */
export function rasterHeader(options: { filteredIntervals?: number | null; totalIntervals: number; peerEveryN?: number | null; sampled: boolean }): string[] {
  const parts: string[] = [];
  if (isNum(options.filteredIntervals)) parts.push(`${options.filteredIntervals} of ${options.totalIntervals} intervals`);
  if (options.sampled && isNum(options.peerEveryN)) parts.push(`Peer sampled every ${ordinalNumber(options.peerEveryN)} interval`);
  return parts;
}

/** Occurred and scored counts of one raster row among the intervals inside the activity filter. */
export function rasterRowCounts(
  matrix: unknown,
  bIdx: number,
  row: 'target' | 'peer',
  options: { peerEveryN?: number | null; sampled: boolean; inFilter?: ((i: number) => boolean) | null },
): { occurred: number; scored: number; intervals: number } {
  const rows = Array.isArray(matrix) ? matrix : [];
  let occurred = 0;
  let scored = 0;
  let intervals = 0;
  for (let i = 0; i < rows.length; i++) {
    if (options.inFilter && !options.inFilter(i)) continue;
    const peerInterval = options.sampled && isPeerInterval(i, options.peerEveryN);
    if ((row === 'peer') !== peerInterval) continue;
    intervals++;
    const cell = Array.isArray(rows[i]) ? rows[i][bIdx] : null;
    if (cell === true) occurred++;
    if (cell === true || cell === false || cell === 'defaulted_no') scored++;
  }
  return { occurred, scored, intervals };
}

// Runs and gaps

export interface Stretch {
  startInterval: number;
  endInterval: number;
  lengthIntervals: number;
  startSec: number;
  durationSec: number;
  censored: boolean;
}

export interface Distribution {
  runs: Stretch[];
  stretches: Stretch[];
  longest: Stretch | null;
  averageCompletedSec: number | null;
  longestRun: Stretch | null;
  averageCompletedRunSec: number | null;
  observedIntervals: number;
}

type Kind = 'occurred' | 'absent' | 'unobserved';

function longestOf(list: readonly Stretch[]): Stretch | null {
  let best: Stretch | null = null;
  for (const s of list) if (!best || s.lengthIntervals > best.lengthIntervals) best = s;
  return best;
}

function averageUncensored(list: readonly Stretch[]): number | null {
  const done = list.filter((s) => !s.censored);
  return done.length ? Math.round(done.reduce((sum, s) => sum + s.durationSec, 0) / done.length) : null;
}

/** Runs of occurred intervals and gaps of absent ones in one behaviour's record. */
export function intervalDistribution(
  matrix: unknown,
  bIdx: number,
  method: unknown,
  intervalSec: number,
  options: { activity?: string | null; intervalActivityMap?: readonly (string | null | undefined)[] | null; peerMode?: PeerMode; peerEveryN?: number | null } = {},
): Distribution {
  const rows = Array.isArray(matrix) ? matrix : [];
  const counts = resolveMethodAlias(method) === 'FREQUENCY';
  const sampled = options.peerMode === 'sampled';
  const filtered = isText(options.activity) && options.activity !== '';
  const kinds: Kind[] = rows.map((row, i) => {
    if (sampled && isPeerInterval(i, options.peerEveryN)) return 'unobserved';
    if (filtered && options.intervalActivityMap?.[i] !== options.activity) return 'unobserved';
    const cell: unknown = Array.isArray(row) ? row[bIdx] : undefined;
    if (counts) return isNum(cell) ? (cell > 0 ? 'occurred' : 'absent') : 'unobserved';
    if (cell === true) return 'occurred';
    if (cell === false || cell === 'defaulted_no') return 'absent';
    return 'unobserved';
  });
  const runs: Stretch[] = [];
  const gaps: Stretch[] = [];
  let i = 0;
  while (i < kinds.length) {
    const kind = kinds[i];
    let j = i;
    while (j + 1 < kinds.length && kinds[j + 1] === kind) j++;
    if (kind !== 'unobserved') {
      const opposite: Kind = kind === 'occurred' ? 'absent' : 'occurred';
      // Cut short by the record's edge or by an unscored neighbour, the true length is unknown.
      const censored = i === 0 || j === kinds.length - 1 || kinds[i - 1] !== opposite || kinds[j + 1] !== opposite;
      const length = j - i + 1;
      (kind === 'occurred' ? runs : gaps).push({
        startInterval: i,
        endInterval: j,
        lengthIntervals: length,
        startSec: i * intervalSec,
        durationSec: length * intervalSec,
        censored,
      });
    }
    i = j + 1;
  }
  return {
    runs,
    stretches: gaps,
    longest: longestOf(gaps),
    averageCompletedSec: averageUncensored(gaps),
    longestRun: longestOf(runs),
    averageCompletedRunSec: averageUncensored(runs),
    observedIntervals: kinds.filter((k) => k !== 'unobserved').length,
  };
}

/** Gaps between one behaviour's events, within the selected activity's time (the whole window without one). */
export function frequencyGaps(
  events: unknown,
  bIdx: number,
  windowSec: number,
  options: { activity?: string | null; activityLog?: unknown; subject?: string } = {},
) {
  let spans: TimeSpan[] | null = null;
  if (isText(options.activity) && options.activity !== '')
    spans = (activityCoverage(options.activityLog, windowSec).spans.get(options.activity) ?? []).map(([start, end]) => ({ start, end }));
  return eventStretches(Array.isArray(events) ? events : [], bIdx, windowSec, options.subject ?? 'target', spans);
}

// "What these measurements mean"

export const CENSORED_MARK = '≥';

export function distributionInfo(method: unknown): string[] {
  const boundary = (word: string) => `≥ means “at least.” The ${word} reaches an observation boundary or a break in scoring.`;
  const average = (words: string) => `The average excludes ${words} marked ≥.`;
  switch (resolveMethodAlias(method)) {
    case 'WHOLE_INTERVAL':
      return ['Runs count consecutive intervals in which the behavior lasted throughout. Their duration is a minimum.', boundary('run'), average('runs')];
    case 'PARTIAL_INTERVAL':
      return ['Partial interval records that a behavior happened during an interval, not for how long.', boundary('gap'), average('gaps')];
    case 'FREQUENCY':
      return [
        'Gaps measure the time between recorded occurrences.',
        '≥ means “at least.” The gap reaches the beginning or end of the observation or selected activity, so it may be longer.',
        average('gaps'),
      ];
    default:
      return [];
  }
}
