// What the comparison screen's two charts plot: each session's value of a
// behaviour in time order, cut at the phase changes, and each behaviour's
// average per setting and activity. Positions are worked out here so that the
// screen only draws them.
import type { Row } from '../../data/runtime';
import { parseSessionDate, type ChartRow } from '../../domain/results/resultsRecord';
import { durationMeasure, latencySummary } from '../../domain/results/statistics';
import { niceTicks, type Tick } from '../exhibits';
import type { ActivityTable } from './activityTable';
import type { ComparisonTab } from './activityTable';
import { phaseLabels } from './crossSessionFindings';
import { abcEventCount, type PhaseGroup } from '../../domain/results/phaseStatistics';
import type { DurationChartMeasure } from './tabs';

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Sessions oldest first; sessions without a readable date keep their place at the end. */
export function byDate(sessions: readonly Row[]): Row[] {
  const time = (s: Row) => parseSessionDate(s.date)?.getTime() ?? Number.POSITIVE_INFINITY;
  return sessions
    .map((s, i) => ({ s, i, t: time(s) }))
    .sort((a, b) => a.t - b.t || a.i - b.i)
    .map((x) => x.s);
}

/** One session's plotted value of a behaviour in a tab, or null. */
export function trendValue(tab: ComparisonTab, session: Row, chart: ChartRow | null | undefined, behavior: string, peer: boolean, measure: DurationChartMeasure): number | null {
  if (tab === 'intervals' || tab === 'frequency') {
    const v = chart?.[peer ? `${behavior}__peer` : behavior];
    return isNum(v) ? v : null;
  }
  if (peer) return null;
  if (tab === 'duration') {
    const v = durationMeasure(session, behavior)?.[measure];
    return isNum(v) ? v : null;
  }
  if (tab === 'latency') {
    const v = latencySummary(session, behavior)?.avg;
    return isNum(v) ? v : null;
  }
  return abcEventCount(session, behavior);
}

export interface TrendSeries {
  behavior: string;
  peer: boolean;
  values: (number | null)[];
}

export const TREND = { width: 720, height: 260, left: 52, right: 704, top: 30, bottom: 214, gap: 14 } as const;

export interface TrendLayout {
  /** x of each session, in the order given. */
  xs: number[];
  /** Where each phase's dashed marker stands, between the last session of one phase and the first of the next. */
  boundaries: number[];
  phaseLabels: { label: string; x: number; width: number }[];
  dateLabels: { label: string; x: number }[];
  ticks: Tick[];
  max: number;
  y: (value: number) => number;
}

const SHORT_DAY = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });

/** Dates at most this far apart leave no room for a label between them. */
const DATE_LABEL_SPACING = 64;

/** Axis steps for counts: whole numbers only, about five of them. */
export function countTicks(highest: number): { max: number; ticks: Tick[] } {
  const step = Math.max(1, Math.ceil(Math.max(highest, 1) / 4));
  const max = Math.max(step, Math.ceil(highest / step) * step);
  const ticks: Tick[] = [];
  for (let v = 0; v <= max; v += step) ticks.push({ value: v, label: String(v) });
  return { max, ticks };
}

export function trendLayout(groups: readonly PhaseGroup[], series: readonly TrendSeries[], fixedMax?: number, counts = false): TrendLayout {
  const n = groups.reduce((sum, g) => sum + g.sessions.length, 0);
  const gaps = Math.max(0, groups.length - 1);
  const usable = TREND.right - TREND.left - gaps * TREND.gap;
  const step = n > 0 ? usable / n : usable;
  const xs: number[] = [];
  const boundaries: number[] = [];
  const labels = phaseLabels(groups.map((g) => g.phase), () => 'Unassigned');
  const phaseBoxes: TrendLayout['phaseLabels'] = [];
  let x = TREND.left;
  groups.forEach((group, g) => {
    if (g > 0) {
      boundaries.push(x + TREND.gap / 2);
      x += TREND.gap;
    }
    const start = x;
    for (let i = 0; i < group.sessions.length; i++) {
      xs.push(x + step / 2);
      x += step;
    }
    phaseBoxes.push({ label: labels[g], x: (start + x) / 2, width: x - start });
  });
  const sessions = groups.flatMap((g) => g.sessions);
  const dateLabels: TrendLayout['dateLabels'] = [];
  let lastX = Number.NEGATIVE_INFINITY;
  sessions.forEach((s, i) => {
    const when = parseSessionDate(s.date);
    if (!when || xs[i] - lastX < DATE_LABEL_SPACING) return;
    dateLabels.push({ label: SHORT_DAY.format(when), x: xs[i] });
    lastX = xs[i];
  });
  const highest = series.reduce((most, s) => s.values.reduce<number>((m, v) => (isNum(v) && v > m ? v : m), most), 0);
  const { max, ticks } = fixedMax !== undefined ? niceTicks(fixedMax, 5, fixedMax) : counts ? countTicks(highest) : niceTicks(highest, 5);
  const y = (value: number) => TREND.bottom - (Math.max(0, value) / max) * (TREND.bottom - TREND.top);
  return { xs, boundaries, phaseLabels: phaseBoxes, dateLabels, ticks, max, y };
}

/**
 * The runs of a series to join with lines: the sessions with values, one run
 * per phase. A session without a value (a peer not sampled that day) is passed
 * over rather than breaking the line; the line never crosses a phase change.
 */
export function trendSegments(groups: readonly PhaseGroup[], values: readonly (number | null)[]): number[][] {
  const segments: number[][] = [];
  let index = 0;
  for (const group of groups) {
    const run: number[] = [];
    for (let i = 0; i < group.sessions.length; i++, index++) if (isNum(values[index])) run.push(index);
    if (run.length > 1) segments.push(run);
  }
  return segments;
}

export interface BarCategory {
  label: string;
  setting: string;
  minutes: number;
  observations: number;
  values: { behavior: string; value: number | null }[];
}

/** The bar chart's categories: one per row of the activity table, with each behaviour's headline average. */
export function barCategories(table: ActivityTable, behaviors: readonly string[]): BarCategory[] {
  const settings = new Set(table.rows.map((r) => r.setting));
  return table.rows.map((row) => ({
    label: settings.size > 1 ? `${row.setting} · ${row.label}` : row.label,
    setting: row.setting,
    minutes: row.totalMinutes,
    observations: row.observations,
    values: behaviors.map((behavior) => ({ behavior, value: row.values[behavior]?.mean ?? null })),
  }));
}
