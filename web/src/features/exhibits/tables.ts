// The tables a document can carry for one session: the session measures
// (the headline numbers per behaviour and, where activities were tracked, per
// activity) and the ABC contingency table (how often each antecedent and
// consequence was recorded around each behaviour).
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { required } from '../exports';
import { latencyTrialSummary } from '../../domain/results/findings/timedFindings';
import { durationShort, formatMeasure, percentText, rateText, secondsText, timesPerMinute } from '../../domain/results/findings/wording';
import { eventGaps } from '../../data/records/frequencyCounting';
import { breakdownDisplay, type BreakdownRow, type DurationStats, type LatencyStats, peerReport, type PeerMode, type Stat, type StatsTriple } from '../../domain/results/statistics';
import { findMethod, resolveMethodAlias } from '../../data/records/methods';
import { abcTagProfile, type ProfileSide } from './abcProfile';
import { activityChartLabel, behaviorsOf, breakdownPercent, configOf, hasActivityView, observedOf, sessionActivityBreakdown } from './breakdown';
import { abcChartTitle } from './captions';

export interface TextRun {
  kind: 'text';
  text: string;
  italic: boolean;
}

export type TableCell = string | TextRun[];

export interface RowStyle {
  level: 0 | 1 | 2;
  section?: boolean;
  italic?: boolean;
}

export interface ExhibitTable {
  title: string;
  columns: TableCell[];
  rows: TableCell[][];
  /** Column positions printed as numbers. */
  numericColumns: number[];
  rowStyles?: RowStyle[];
  /** Numbers of consecutive rows that belong together. */
  rowGroups?: number[];
  note?: string;
  /** The one behaviour a peer table is about, for its title. */
  titleBehavior?: string;
}

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const italicN: TextRun = { kind: 'text', text: 'n', italic: true };
const run = (text: string): TextRun => ({ kind: 'text', text, italic: false });

// Session measures

type MeasureKind = 'interval' | 'frequency' | 'duration' | 'latency';

const COLUMNS: Readonly<Record<MeasureKind, string[]>> = {
  interval: ['Behavior', '%', 'Intervals'],
  frequency: ['Behavior', 'Times recorded', 'Per minute', 'Mean gap'],
  duration: ['Behavior', 'Episodes', 'Total time', '% of time', 'Mean episode'],
  latency: ['Behavior', 'Trials', 'Responded', 'Mean latency'],
};

const FREQUENCY_NOTE = 'Per minute is the average rate over the observation. Mean gap is the average time between one occurrence and the next.';

function measureKind(method: unknown): MeasureKind | null {
  switch (resolveMethodAlias(method)) {
    case 'WHOLE_INTERVAL':
    case 'PARTIAL_INTERVAL':
    case 'MOMENTARY_TIME':
      return 'interval';
    case 'FREQUENCY':
      return 'frequency';
    case 'DURATION':
      return 'duration';
    case 'LATENCY':
      return 'latency';
    default:
      return null;
  }
}

function plainCount(value: number, one: string, many: string): string {
  return `${value} ${value === 1 ? one : many}`;
}

function reportedValue(type: unknown, value: unknown, method: unknown): string {
  if (!isNum(value)) return '';
  switch (type) {
    case 'frequency':
      return plainCount(value, 'time', 'times');
    case 'rate':
      return timesPerMinute(value);
    case 'duration':
      return plainCount(value, 'minute', 'minutes');
    case 'percentage':
      return findMethod(method)?.usesIntervalGrid ? `${percentText(value)} of intervals` : percentText(value);
    default:
      return String(value);
  }
}

function reportedMeasuresTable(results: Row): ExhibitTable | null {
  const summary = isObject(results.summaryData) ? results.summaryData : {};
  const behaviors = (Array.isArray(summary.behaviors) ? summary.behaviors : []).filter(
    (b): b is Row => isObject(b) && isText(b.name) && b.name.trim() !== '',
  );
  if (behaviors.length === 0) return null;
  return {
    title: 'Reported Measures',
    columns: ['Behavior', 'Recorded'],
    rows: behaviors.map((b) => [b.name as string, reportedValue(b.type, b.value, results.method)]),
    numericColumns: [1],
  };
}

const statAt = (stats: unknown, index: number): Stat | null => (Array.isArray(stats) ? ((stats[index] as Stat | null) ?? null) : null);

function intervalCells(stat: Stat | null): string[] {
  if (!stat || !('scored' in stat)) return ['(no data)', ''];
  if (stat.scored === 0) return ['No scored intervals', ''];
  return [percentText((stat.occurred / stat.scored) * 100), `${stat.occurred} of ${stat.scored}`];
}

function frequencyCells(stat: Stat | null, results: Row, index: number, subject: 'target' | 'peer'): string[] {
  if (!stat || !('observed' in stat) || stat.rate === null) return ['(no data)', '', ''];
  const { gaps } = eventGaps(Array.isArray(results.frequencyEvents) ? results.frequencyEvents : [], index, subject, observedOf(results));
  const gap = gaps.length > 0 ? `${secondsText(gaps.reduce((a, b) => a + b, 0) / gaps.length)} s` : '\u2014';
  return [String(stat.total), rateText(stat.rate), gap];
}

function activityCells(kind: MeasureKind, row: BreakdownRow): string[] {
  switch (row.kind) {
    case 'percent':
      return [percentText(breakdownPercent(row)), breakdownDisplay(row).valueDetail.replace('/', ' of ')];
    case 'count':
      return [String(row.total), row.rate === null ? '\u2014' : rateText(row.rate), ''];
    case 'duration-pct':
      return ['', '', percentText(row.numeric), ''];
    case 'latency':
      return [String(row.attempted), String(row.responded), `${secondsText(row.numeric)} s`];
    default:
      return COLUMNS[kind].slice(1).map(() => '');
  }
}

interface Built {
  rows: string[][];
  styles: RowStyle[];
}

const push = (built: Built, cells: string[], style: RowStyle) => {
  built.rows.push(cells);
  built.styles.push(style);
};

/** The session measures table; any failure inside is logged and the table is left out. */
export function sessionMeasuresTable(results: Row): ExhibitTable | null {
  try {
    return buildSessionMeasures(results);
  } catch (error) {
    console.error('[document] session measures table failed, omitting:', error);
    return null;
  }
}

function buildSessionMeasures(results: Row): ExhibitTable | null {
  if (results.sessionKind === 'manual-summary') return reportedMeasuresTable(results);
  const kind = measureKind(results.method);
  if (!kind) return null;
  const config = configOf(results);
  const behaviors = behaviorsOf(results);
  const width = COLUMNS[kind].length;
  const blank = (first: string) => [first, ...new Array<string>(width - 1).fill('')];
  const notes: string[] = [];
  const mode = (results.peerStatus as PeerMode | undefined) ?? 'disabled';
  const peer = (kind === 'interval' || kind === 'frequency') && config.peerEnabled === true && mode !== 'disabled' && Array.isArray(results.peerStats);

  // The cells of each behaviour, by its position in the session's list, so that repeated names stay apart.
  const own = new Map<number, string[]>();
  const peerCells = new Map<number, string[]>();
  if (kind === 'interval' || kind === 'frequency') {
    const main = peer && Array.isArray(results.targetStats) ? results.targetStats : results.allStats;
    const cellsOf = (stats: unknown, index: number, subject: 'target' | 'peer') =>
      kind === 'interval' ? intervalCells(statAt(stats, index)) : frequencyCells(statAt(stats, index), results, index, subject);
    const report = peer
      ? peerReport({ allStats: results.allStats, targetStats: results.targetStats, peerStats: results.peerStats } as StatsTriple, config.behaviors, mode)
      : null;
    for (const { index } of behaviors) {
      own.set(index, cellsOf(main, index, 'target'));
      if (peer && report && (kind === 'frequency' || report.shown[index])) peerCells.set(index, cellsOf(results.peerStats, index, 'peer'));
    }
    if (kind === 'interval' && report?.note) notes.push(report.note);
    if (kind === 'frequency') notes.push(FREQUENCY_NOTE);
  } else if (kind === 'duration') {
    const stats = required<DurationStats>('DURATION', results.durationStats);
    const observed = observedOf(results);
    for (const { name, index } of behaviors) {
      const bucket = Object.hasOwn(stats.perBehavior, name) ? stats.perBehavior[name] : null;
      if (!bucket || bucket.episodes === 0) {
        own.set(index, ['0', '\u2014', '\u2014', '\u2014']);
        continue;
      }
      own.set(index, [
        String(bucket.episodes),
        durationShort(bucket.cumulative),
        observed > 0 ? percentText((bucket.cumulative / observed) * 100) : '\u2014',
        bucket.episodes > 1 ? durationShort(bucket.cumulative / bucket.episodes) : '\u2014',
      ]);
    }
  } else {
    const stats = required<LatencyStats>('LATENCY', results.latencyStats);
    const summary = latencyTrialSummary({ behaviors: config.behaviors }, stats);
    for (const b of summary.behaviors) {
      own.set(b.index, [String(summary.presented), String(b.responses), b.mean === null ? '\u2014' : `${secondsText(b.mean)} s`]);
    }
    if (summary.noResponse > 0) notes.push(`No response on ${summary.noResponse} of ${summary.presented} trials.`);
    if (summary.unattributed > 0) {
      notes.push(`${summary.unattributed}${summary.unattributed === 1 ? ' response was' : ' responses were'} not attributed to a behavior.`);
    }
  }

  const activityRows = new Map<number, string[][]>();
  if (hasActivityView(results)) {
    const set = config.activitySet;
    for (const block of sessionActivityBreakdown(results)) {
      activityRows.set(block.index, block.rows.map((row) => [activityChartLabel(row.activity, set), ...activityCells(kind, row)]));
    }
  }

  const listed = behaviors.filter((b) => own.has(b.index));
  const built: Built = { rows: [], styles: [] };
  if (peer) {
    const student = isText(config.studentName) ? config.studentName.trim().split(/\s+/)[0] : '';
    const label = student || 'Student';
    const several = listed.length > 1;
    const level = several ? 1 : 0;
    for (const { name, index } of listed) {
      if (several) push(built, blank(name), { level: 0, section: true });
      push(built, [label, ...(own.get(index) ?? [])], { level });
      const peerRow = peerCells.get(index);
      if (peerRow) push(built, ['Peer', ...peerRow], { level });
      const activities = activityRows.get(index);
      if (activities) {
        push(built, blank(`${label}'s results by activity`), { level: 0, section: true });
        for (const row of activities) push(built, row, { level: 1 });
      }
    }
  } else {
    for (const { name, index } of listed) push(built, [name, ...(own.get(index) ?? [])], { level: 0 });
    for (const { name, index } of listed) {
      const activities = activityRows.get(index);
      if (!activities) continue;
      push(built, blank(`${name} by activity`), { level: 0, section: true });
      for (const row of activities) push(built, row, { level: 1 });
    }
  }

  if (!built.rows.some((row) => row[1] !== undefined && row[1] !== '' && row[1] !== '(no data)')) return null;
  const table: ExhibitTable = {
    title: 'Session Measures',
    columns: COLUMNS[kind].map((c, i) => (i === 0 && peer ? 'Student' : c)),
    rows: built.rows,
    numericColumns: COLUMNS[kind].map((_, i) => i).slice(1),
  };
  if (built.styles.some((s) => s.section || s.level > 0)) table.rowStyles = built.styles;
  if (notes.length > 0) table.note = notes.join(' ');
  if (peer && listed.length === 1) table.titleBehavior = listed[0].name;
  return table;
}

// ABC contingency table

const PERCENT_MIN_EVENTS = 5;

export function abcContingencyTable(results: Row): ExhibitTable | null {
  const profiles = abcTagProfile(results);
  if (profiles.length === 0) return null;
  const withPercent = profiles.some((p) => p.n >= PERCENT_MIN_EVENTS);
  const columns: TableCell[] = withPercent ? ['Behavior', 'Condition', [italicN], '%'] : ['Behavior', 'Condition', [italicN]];
  const rows: TableCell[][] = [];
  const rowStyles: RowStyle[] = [];
  const rowGroups: number[] = [];
  for (const profile of profiles) {
    const start = rows.length;
    const shares = profile.n >= PERCENT_MIN_EVENTS;
    const share = (count: number) => (shares ? formatMeasure('percent', (count / profile.n) * 100) : '\u2014');
    const row = (cells: TableCell[], style: RowStyle) => {
      rows.push(withPercent ? cells : cells.slice(0, 3));
      rowStyles.push(style);
    };
    const behaviorCell: TableCell = [run(`${profile.behavior} (`), italicN, run(` = ${profile.n})`)];
    const section = (side: ProfileSide, word: 'antecedent' | 'consequence') => {
      row([rows.length === start ? behaviorCell : '', word === 'antecedent' ? 'Antecedent' : 'Consequence', '', ''], { level: 0, section: true, italic: true });
      for (const tagRow of side.rows) {
        row(['', tagRow.tag, String(tagRow.count), share(tagRow.count)], { level: 1 });
        for (const part of tagRow.parts ?? []) row(['', part.label, `${part.count} of ${tagRow.count}`, ''], { level: 2 });
      }
      if (side.untagged > 0) {
        const described = side.freeTextCount > 0 ? ` (${side.freeTextCount} with a written description)` : '';
        row(['', `No ${word} tagged${described}`, String(side.untagged), share(side.untagged)], { level: 1 });
      }
    };
    section(profile.antecedents, 'antecedent');
    section(profile.consequences, 'consequence');
    rowGroups.push(rows.length - start);
  }
  return {
    title: abcChartTitle(results),
    columns,
    rows,
    numericColumns: withPercent ? [2, 3] : [2],
    rowStyles,
    rowGroups,
  };
}
