// The numbers behind a drawn figure: each plotted point's value and phase,
// the slots (x positions) that all rows share, the y axis, and the analysis
// lines a practitioner reads off the graph (split-middle trend, phase mean,
// PND/PEM). Everything here is pure; the SVG is composed in figureSvg.ts.
import type { Row } from '../../data/runtime';
import { pnd } from '../../domain/results/phaseStatistics';
import { localDateKey, parseSessionDate, sessionMeasureValues } from '../../domain/results/resultsRecord';
import type { FigureDefinition, FigureMeasure, FigureRow } from './figure';

export type FigureMeasureKey = 'percentIntervals' | 'ratePerMinute' | 'durationPct' | 'durationTotal' | 'durationAvg' | 'avgLatency';

export interface FigurePoint {
  sessionId: string;
  /** Local YYYY-MM-DD. */
  date: string;
  /** The session's time stamp as stored. */
  time: string;
  value: number | null;
  phaseIndex: number;
}

export interface FigureLineData {
  lineId: string;
  points: FigurePoint[];
  yMax: number;
}

export interface FigureRowData {
  rowId: string;
  lines: FigureLineData[];
  yMax: number;
}

export interface FigureData {
  rows: FigureRowData[];
  yMax: number;
  missingSessionIds: string[];
  measureKey: FigureMeasureKey;
}

export function figureMeasureKey(measure: FigureMeasure): FigureMeasureKey {
  if (measure.method === 'DURATION') return measure.measure === 'pct' ? 'durationPct' : measure.measure === 'total' ? 'durationTotal' : 'durationAvg';
  return measure.measure;
}

/** Measures kept in seconds: their steps follow the clock and their values read as m:ss. */
export const isClockMeasure = (key: FigureMeasureKey): boolean => key === 'durationTotal' || key === 'durationAvg';

export const MEASURE_UNITS: Record<FigureMeasureKey, string> = {
  percentIntervals: '%', durationPct: '%', ratePerMinute: '/min', avgLatency: 's', durationTotal: 's', durationAvg: 's',
};

export const MEASURE_TITLES: Record<FigureMeasureKey, string> = {
  percentIntervals: 'Percent of intervals', ratePerMinute: 'Rate per minute', durationPct: 'Percent of time',
  durationTotal: 'Total time', durationAvg: 'Average episode', avgLatency: 'Average latency',
};

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

function sessionLocalDate(session: Row): string {
  const date = parseSessionDate(session.date);
  return date ? localDateKey(date) : '';
}

const byPointOrder = (a: FigurePoint, b: FigurePoint): number =>
  a.date < b.date ? -1 : a.date > b.date ? 1 : a.time < b.time ? -1 : a.time > b.time ? 1 : a.sessionId < b.sessionId ? -1 : a.sessionId > b.sessionId ? 1 : 0;

/** The last phase starting on or before the date; the first phase when none does. */
export function phaseIndexOf(row: Pick<FigureRow, 'phases'>, date: string): number {
  let index = 0;
  row.phases.forEach((phase, i) => {
    if (phase.startDate !== null && phase.startDate <= date) index = i;
  });
  return index;
}

export function figureData(figure: FigureDefinition, sessions: readonly Row[]): FigureData {
  const byId = new Map<string, Row>();
  for (const session of sessions) if (typeof session.id === 'string') byId.set(session.id, session);
  // Each session is read once for every behaviour the figure plots from it.
  const wanted = new Map<string, Set<string>>();
  for (const row of figure.tiers) {
    for (const line of row.lines) for (const id of line.sessionIds) if (byId.has(id)) (wanted.get(id) ?? wanted.set(id, new Set()).get(id)!).add(line.behaviorName);
  }
  const values = new Map<string, Map<string, number | null>>();
  const dates = new Map<string, string>();
  for (const [id, names] of wanted) {
    const session = byId.get(id)!;
    const list = [...names];
    const read = sessionMeasureValues(session, list, figure.measure);
    values.set(id, new Map(list.map((name, i) => [name, read[i]])));
    dates.set(id, sessionLocalDate(session));
  }
  const missing = new Set<string>();
  const rows = figure.tiers.map((row): FigureRowData => {
    const lines = row.lines.map((line): FigureLineData => {
      const points: FigurePoint[] = [];
      for (const sessionId of new Set(line.sessionIds)) {
        const session = byId.get(sessionId);
        if (!session) {
          missing.add(sessionId);
          continue;
        }
        const date = dates.get(sessionId)!;
        const value = values.get(sessionId)!.get(line.behaviorName) ?? null;
        points.push({ sessionId, date, time: text(session.date), value: value !== null && Number.isFinite(value) ? value : null, phaseIndex: phaseIndexOf(row, date) });
      }
      points.sort(byPointOrder);
      const yMax = points.reduce((most, p) => (p.value !== null && p.value > most ? p.value : most), 0);
      return { lineId: line.id, points, yMax };
    });
    return { rowId: row.id, lines, yMax: lines.reduce((most, l) => Math.max(most, l.yMax), 0) };
  });
  return { rows, yMax: rows.reduce((most, r) => Math.max(most, r.yMax), 0), missingSessionIds: [...missing], measureKey: figureMeasureKey(figure.measure) };
}

// Slots

export interface FigureSlots {
  /** The date of each slot, in order. */
  dates: string[];
  /** The slot of a session on a row (by row position). */
  slotOf: (rowIndex: number, sessionId: string) => number;
  /** Slot indices k (0 < k < count) with a date change between slot k − 1 and slot k. */
  boundaries: number[];
}

export function figureSlots(data: FigureData): FigureSlots {
  // Each row's sessions per date, in point order; a session on several lines of a row is one session.
  const perRow = data.rows.map((row) => {
    const points = row.lines.flatMap((l) => l.points).sort(byPointOrder);
    const byDate = new Map<string, string[]>();
    for (const p of points) {
      const list = byDate.get(p.date) ?? [];
      if (!list.includes(p.sessionId)) list.push(p.sessionId);
      byDate.set(p.date, list);
    }
    return byDate;
  });
  const width = new Map<string, number>();
  for (const byDate of perRow) for (const [date, ids] of byDate) width.set(date, Math.max(width.get(date) ?? 0, ids.length));
  const ordered = [...width.keys()].sort();
  const dates: string[] = [];
  const firstSlot = new Map<string, number>();
  for (const date of ordered) {
    firstSlot.set(date, dates.length);
    for (let i = 0; i < width.get(date)!; i++) dates.push(date);
  }
  const slotMaps = perRow.map((byDate) => {
    const slots = new Map<string, number>();
    for (const [date, ids] of byDate) ids.forEach((id, i) => slots.set(id, firstSlot.get(date)! + i));
    return slots;
  });
  const boundaries: number[] = [];
  for (let k = 1; k < dates.length; k++) if (dates[k] !== dates[k - 1]) boundaries.push(k);
  return {
    dates,
    boundaries,
    slotOf(rowIndex, sessionId) {
      const slot = slotMaps[rowIndex]?.get(sessionId);
      if (slot === undefined) throw new Error(`session ${sessionId} is not on row ${data.rows[rowIndex]?.rowId ?? rowIndex}`);
      return slot;
    },
  };
}

/** The boundary (slot index) a phase line sits on: before the first slot on or after the start date. */
export function phaseBoundary(slots: Pick<FigureSlots, 'dates'>, startDate: string | null): number {
  if (startDate === null) return 0;
  const k = slots.dates.findIndex((d) => d >= startDate);
  return k === -1 ? slots.dates.length : k;
}

// Y axis

const DURATION_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600];

/** The round step for about five ticks up to v. */
export function niceStep(v: number): number {
  if (!(v > 0)) return 1;
  const t = v / 5;
  const m = 10 ** Math.floor(Math.log10(t));
  const r = t / m;
  return (r <= 1 ? 1 : r <= 2 ? 2 : r <= 5 ? 5 : 10) * m;
}

export function clockStep(v: number): number {
  const wanted = v / 5;
  return DURATION_STEPS.find((s) => s >= wanted) ?? 600 * Math.ceil(wanted / 600);
}

const divides = (max: number, step: number): boolean => {
  const n = max / step;
  return Math.abs(n - Math.round(n)) < 1e-9;
};

/** The step for an explicit maximum: one that divides it into whole steps. */
export function stepForMaximum(max: number, clock: boolean): number {
  const own = clock ? clockStep(max) : niceStep(max);
  if (divides(max, own)) return own;
  const candidates: number[] = [];
  if (clock) {
    candidates.push(...DURATION_STEPS);
    for (let s = 600; s < max; s += 600) candidates.push(s);
  } else {
    for (let e = Math.floor(Math.log10(max)) - 2; e <= Math.floor(Math.log10(max)) + 1; e++) for (const m of [1, 2, 5]) candidates.push(m * 10 ** e);
  }
  const fitting = candidates.filter((c) => c < max && c >= max / 10 && divides(max, c) && Math.round(max / c) >= 3);
  return fitting.length ? Math.max(...fitting) : own;
}

export interface YAxis {
  max: number;
  step: number;
  ticks: number[];
}

export function yAxis(figure: Pick<FigureDefinition, 'axis' | 'tiers'>, data: Pick<FigureData, 'yMax' | 'measureKey'>): YAxis {
  const clock = isClockMeasure(data.measureKey);
  const goals = figure.tiers.flatMap((r) => r.lines.map((l) => l.goal)).filter((g): g is number => g !== null && Number.isFinite(g));
  const top = Math.max(data.yMax, ...goals);
  const explicit = figure.axis.yMax ?? (data.measureKey === 'percentIntervals' ? 100 : undefined);
  let step: number;
  let max: number;
  if (explicit !== undefined) {
    max = explicit;
    step = figure.axis.tickInterval ?? stepForMaximum(max, clock);
  } else {
    step = figure.axis.tickInterval ?? (clock ? clockStep(top) : niceStep(top));
    max = top > 0 ? Math.ceil(top / step - 1e-9) * step : step;
  }
  const ticks: number[] = [];
  for (let i = 0; i * step <= max + 1e-9; i++) ticks.push(Number((i * step).toFixed(6)));
  return { max: Number(max.toFixed(6)), step, ticks };
}

// Analysis lines

export interface SlotValue {
  slot: number;
  value: number;
}

const median = (values: readonly number[]): number => {
  const s = [...values].sort((a, b) => a - b);
  const h = Math.floor(s.length / 2);
  return s.length % 2 ? s[h] : (s[h - 1] + s[h]) / 2;
};

/** Split-middle trend; null under three points or when both halves sit on one slot. */
export function splitMiddleTrend(points: readonly SlotValue[]): { slope: number; intercept: number } | null {
  const n = points.length;
  if (n < 3) return null;
  const sorted = [...points].sort((a, b) => a.slot - b.slot);
  const h = Math.floor(n / 2);
  const first = sorted.slice(0, h);
  const last = sorted.slice(n - h);
  const s1 = median(first.map((p) => p.slot));
  const s2 = median(last.map((p) => p.slot));
  if (s1 === s2) return null;
  const v1 = median(first.map((p) => p.value));
  const slope = (median(last.map((p) => p.value)) - v1) / (s2 - s1);
  const intercept = v1 - slope * s1;
  // Shift the line so that half the points lie on or above it.
  const residuals = sorted.map((p) => p.value - (intercept + slope * p.slot)).sort((a, b) => b - a);
  return { slope, intercept: intercept + residuals[Math.ceil(n / 2) - 1] };
}

export const phaseMean = (values: readonly number[]): number | null => (values.length ? values.reduce((a, b) => a + b, 0) / values.length : null);

/** Percent of the phase's values beyond the baseline median in the direction of improvement (ties count half). */
export function pem(baseline: readonly number[], phase: readonly number[], direction: 'increase' | 'decrease'): number | null {
  if (!baseline.length || !phase.length) return null;
  const m = median(baseline);
  const score = phase.reduce((sum, v) => sum + (v === m ? 0.5 : (direction === 'decrease' ? v < m : v > m) ? 1 : 0), 0);
  return (score / phase.length) * 100;
}

export interface PhaseOverlay {
  rowId: string;
  lineId: string;
  phaseIndex: number;
  /** Slot span of the drawn lines: half a slot before the first point to half a slot after the last. */
  from: number;
  to: number;
  trend: { slope: number; intercept: number } | null;
  mean: number | null;
}

export interface NonOverlapShade {
  rowId: string;
  lineId: string;
  phaseIndex: number;
  pnd: number;
  pem: number;
  baselineMedian: number;
  direction: 'increase' | 'decrease';
}

export interface GoalLine {
  rowId: string;
  lineId: string;
  value: number;
}

export interface AnalysisOverlays {
  phases: PhaseOverlay[];
  shades: NonOverlapShade[];
  goals: GoalLine[];
}

/** Trend, mean and PND/PEM of every phase that asks for them, and the goal lines inside the axis. */
export function analysisOverlays(figure: FigureDefinition, data: FigureData, slots: FigureSlots, axis: Pick<YAxis, 'max'>): AnalysisOverlays {
  const out: AnalysisOverlays = { phases: [], shades: [], goals: [] };
  figure.tiers.forEach((row, r) => {
    row.lines.forEach((line, l) => {
      const points = data.rows[r].lines[l].points;
      const inPhase = (i: number): SlotValue[] =>
        points.filter((p) => p.phaseIndex === i && p.value !== null).map((p) => ({ slot: slots.slotOf(r, p.sessionId), value: p.value as number }));
      row.phases.forEach((phase, i) => {
        const own = inPhase(i);
        if ((phase.overlays.trend || phase.overlays.mean) && own.length) {
          const span = own.map((p) => p.slot);
          out.phases.push({
            rowId: row.id, lineId: line.id, phaseIndex: i, from: Math.min(...span) - 0.5, to: Math.max(...span) + 0.5,
            trend: phase.overlays.trend ? splitMiddleTrend(own) : null,
            mean: phase.overlays.mean ? phaseMean(own.map((p) => p.value)) : null,
          });
        }
        if (phase.role === 'intervention' && phase.overlays.pndPem && own.length) {
          let b = i - 1;
          while (b >= 0 && row.phases[b].role !== 'baseline') b--;
          const baseline = b >= 0 ? inPhase(b).map((p) => p.value) : [];
          if (!baseline.length) return;
          const values = own.map((p) => p.value);
          out.shades.push({
            rowId: row.id, lineId: line.id, phaseIndex: i, pnd: pnd(baseline, values, line.direction)!, pem: pem(baseline, values, line.direction)!,
            baselineMedian: median(baseline), direction: line.direction,
          });
        }
      });
      if (line.goal !== null && line.goal >= 0 && line.goal <= axis.max) out.goals.push({ rowId: row.id, lineId: line.id, value: line.goal });
    });
  });
  return out;
}
