// Phase statistics across a student's sessions: the sessions cut into runs of
// one phase, each behaviour's per-session values, and per phase the level,
// spread and trend of those values with the change from the phase before
// (level change and non-overlap, PND). The comparison tables, the graphs'
// overlays and the cross-session findings text all read these numbers.
import { isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { chartIntervalSec, isManualSummary, sessionChartRow } from './resultsRecord';
import { durationMeasure, hasComputedStats, latencySummary } from './statistics';
import { findMethod, isPercentOfIntervalsMethod, observedSeconds, resolveMethodAlias } from '../../data/records/methods';

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const nameKey = (name: unknown) => (isText(name) ? name.trim().toLowerCase() : '');

// Numbers of one phase

export interface DescriptiveStats {
  mean: number;
  min: number;
  max: number;
  /** Population standard deviation. */
  sd: number;
  n: number;
  range: number;
}

export function descriptiveStats(values: readonly number[]): DescriptiveStats | null {
  const n = values.length;
  if (n === 0) return null;
  const mean = values.reduce((a, b) => a + b, 0) / n;
  const min = Math.min(...values);
  const max = Math.max(...values);
  const sd = Math.sqrt(values.reduce((sum, v) => sum + (v - mean) ** 2, 0) / n);
  return { mean, min, max, sd, n, range: max - min };
}

export type TrendDirection = 'stable' | 'increasing' | 'decreasing';

export interface Regression {
  slope: number;
  intercept: number;
  rSquared: number;
  direction: TrendDirection;
}

/** A slope smaller than this share of the phase mean reads as stable. */
const STABLE_SLOPE_SHARE = 0.02;

/** Least squares of value on session position 0, 1, 2 … */
export function linearRegression(values: readonly number[]): Regression | null {
  const n = values.length;
  if (n < 2) return null;
  const meanX = (n - 1) / 2;
  const meanY = values.reduce((a, b) => a + b, 0) / n;
  let sxy = 0;
  let sxx = 0;
  values.forEach((y, x) => {
    sxy += (x - meanX) * (y - meanY);
    sxx += (x - meanX) ** 2;
  });
  if (sxx === 0) return null;
  const slope = sxy / sxx;
  const intercept = meanY - slope * meanX;
  let residual = 0;
  let total = 0;
  values.forEach((y, x) => {
    residual += (y - (intercept + slope * x)) ** 2;
    total += (y - meanY) ** 2;
  });
  const rSquared = total === 0 ? 0 : 1 - residual / total;
  // A flat line is stable even when the phase mean is 0 and no share of it is left to compare against.
  const stable = slope === 0 || Math.abs(slope) < STABLE_SLOPE_SHARE * Math.abs(meanY);
  return { slope, intercept, rSquared, direction: stable ? 'stable' : slope > 0 ? 'increasing' : 'decreasing' };
}

export interface LevelChange {
  phaseALevel: number;
  phaseBLevel: number;
  change: number;
  /** Null when phase A's level is 0. */
  percentChange: number | null;
  direction: 'increase' | 'decrease' | 'stable';
}

/** How many values at the meeting point of two phases make up their levels. */
const LEVEL_WINDOW = 3;
/** Changes within this many units either way read as stable. */
const LEVEL_STABLE_UNITS = 1;

const meanOf = (values: readonly number[]) => values.reduce((a, b) => a + b, 0) / values.length;

/** A's last three values against B's first three (or fewer). */
export function levelChange(a: readonly number[], b: readonly number[]): LevelChange | null {
  if (a.length === 0 || b.length === 0) return null;
  const phaseALevel = meanOf(a.slice(-LEVEL_WINDOW));
  const phaseBLevel = meanOf(b.slice(0, LEVEL_WINDOW));
  const change = phaseBLevel - phaseALevel;
  return {
    phaseALevel,
    phaseBLevel,
    change,
    percentChange: phaseALevel === 0 ? null : (change / phaseALevel) * 100,
    direction: change < -LEVEL_STABLE_UNITS ? 'decrease' : change > LEVEL_STABLE_UNITS ? 'increase' : 'stable',
  };
}

export type Improvement = 'increase' | 'decrease';

/** Percentage of B's values beyond all of A's in the direction of improvement, as a whole number. */
export function pnd(a: readonly number[], b: readonly number[], direction: Improvement = 'decrease'): number | null {
  if (a.length === 0 || b.length === 0) return null;
  const beyond = direction === 'decrease' ? b.filter((v) => v < Math.min(...a)) : b.filter((v) => v > Math.max(...a));
  return Math.round((beyond.length / b.length) * 100);
}

// Phases of a run of sessions

export const UNASSIGNED_PHASE = 'Unassigned';
export const sessionPhase = (session: Row): string => (isText(session.phase) && session.phase !== '' ? session.phase : UNASSIGNED_PHASE);

export interface PhaseGroup {
  phase: string;
  sessions: Row[];
  startIndex: number;
  /** Index of the group's last session. */
  endIndex: number;
}

/** Consecutive runs of one phase, in the given (date) order. */
export function phaseGroups(sessions: readonly Row[]): PhaseGroup[] {
  const groups: PhaseGroup[] = [];
  sessions.forEach((session, index) => {
    const phase = sessionPhase(session);
    const last = groups[groups.length - 1];
    if (last && last.phase === phase) {
      last.sessions.push(session);
      last.endIndex = index;
    } else groups.push({ phase, sessions: [session], startIndex: index, endIndex: index });
  });
  return groups;
}

const namesBehavior = (entry: unknown, key: string): boolean => {
  const names = typeof entry === 'object' && entry !== null ? (entry as { behaviors?: unknown }).behaviors : undefined;
  return Array.isArray(names) && names.some((n) => nameKey(n) === key);
};

/** The number of a session's ABC entries that name the behaviour; null when the session has nothing to say about it. */
export function abcEventCount(session: Row, behavior: string): number | null {
  const key = nameKey(behavior);
  const entries = Array.isArray(session.abcEntries) ? session.abcEntries : [];
  const count = entries.filter((e) => namesBehavior(e, key)).length;
  const listed = Array.isArray(session.behaviors) && session.behaviors.some((b) => nameKey(isText(b) ? b : (b as { name?: unknown } | null)?.name) === key);
  return count > 0 || listed ? count : null;
}

/** One session's value of a behaviour for phase statistics, or null when it has none. */
export function phaseValue(session: Row, behavior: string): number | null {
  if (isManualSummary(session) || !hasComputedStats(session)) return null;
  const method = resolveMethodAlias(session.method);
  if (method === 'ABC') return abcEventCount(session, behavior);
  if (method === 'DURATION') return durationMeasure(session, behavior)?.avg ?? null;
  if (method === 'LATENCY') return latencySummary(session, behavior)?.avg ?? null;
  const row = sessionChartRow(session, [behavior], 0);
  if (!row) return null;
  if (method === 'FREQUENCY') {
    const counts = row._counts[behavior];
    const minutes = observedSeconds(session) / 60;
    return counts && 'total' in counts && minutes > 0 ? counts.total / minutes : null;
  }
  const value = row[behavior];
  return isNum(value) ? value : null;
}

/** Per session, the behaviour's value; sessions without one are left out. */
export function phaseValues(sessions: readonly Row[], behavior: string): Map<Row, number> {
  const values = new Map<Row, number>();
  for (const session of sessions) {
    const value = phaseValue(session, behavior);
    if (value !== null) values.set(session, value);
  }
  return values;
}

// Comparability

const intervalLength = (session: Row): number => chartIntervalSec(session);

/** Whether the percents of these sessions mean the same thing: one method and one interval length. */
export function percentComparable(sessions: readonly Row[]): boolean {
  const percent = sessions.filter((s) => isPercentOfIntervalsMethod(s.method));
  if (percent.length === 0) return true;
  const methods = new Set(percent.map((s) => resolveMethodAlias(s.method)));
  const lengths = new Set(percent.map(intervalLength));
  return methods.size === 1 && lengths.size === 1 && percent.length === sessions.length;
}

function methodsCompatible(a: unknown, b: unknown): boolean {
  const da = findMethod(a);
  const db = findMethod(b);
  if (!da || !db || da.compareMeasure !== db.compareMeasure) return false;
  if (da.scoresPercentOfIntervals || db.scoresPercentOfIntervals) return da.id === db.id;
  return true;
}

/** Two neighbouring phases can be compared only when every pair of their methods measures alike, at one interval length. */
export function phasesComparable(a: readonly Row[], b: readonly Row[]): boolean {
  const all = [...a, ...b];
  for (let i = 0; i < all.length; i++) for (let j = i + 1; j < all.length; j++) if (!methodsCompatible(all[i].method, all[j].method)) return false;
  const percent = all.filter((s) => isPercentOfIntervalsMethod(s.method));
  return percent.length === 0 || new Set(percent.map(intervalLength)).size === 1;
}

// Phase comparisons

export interface PhaseStats extends DescriptiveStats {
  /** False when the phase's percents for the behaviour came from different methods or interval lengths. */
  percentageSummaryComparable?: boolean;
}

export interface BehaviorPhase {
  values: number[];
  stats: PhaseStats | null;
  regression: Regression | null;
}

export interface PhaseChange {
  notComparable: boolean;
  levelChange: LevelChange | null;
  pnd: number | null;
}

export interface PhaseComparison {
  phase: string;
  phaseKind: string | null;
  group: PhaseGroup;
  behaviors: Record<string, BehaviorPhase>;
  /** From the second phase on: the change from the phase before, per behaviour. */
  fromPrevious: Record<string, PhaseChange> | null;
}

export function phaseComparisons(
  groups: readonly PhaseGroup[],
  values: Readonly<Record<string, ReadonlyMap<Row, number>>>,
  behaviors: readonly string[],
  options: { direction?: Improvement } = {},
): PhaseComparison[] {
  const direction = options.direction ?? 'decrease';
  const measured = (group: PhaseGroup, behavior: string) => group.sessions.filter((s) => values[behavior]?.has(s));
  const out: PhaseComparison[] = [];
  groups.forEach((group, g) => {
    const kinds = new Set(group.sessions.map((s) => (isText(s.phaseKind) ? s.phaseKind : null)));
    const kind = kinds.size === 1 ? [...kinds][0] : null;
    const perBehavior: Record<string, BehaviorPhase> = {};
    for (const behavior of behaviors) {
      const sessions = measured(group, behavior);
      const list = sessions.map((s) => values[behavior]!.get(s)!);
      const described = descriptiveStats(list);
      const percent = sessions.some((s) => isPercentOfIntervalsMethod(s.method));
      const stats: PhaseStats | null = described && percent ? { ...described, percentageSummaryComparable: percentComparable(sessions) } : described;
      perBehavior[behavior] = { values: list, stats, regression: linearRegression(list) };
    }
    let fromPrevious: Record<string, PhaseChange> | null = null;
    if (g > 0) {
      const previous = groups[g - 1];
      const comparable = phasesComparable(previous.sessions, group.sessions);
      fromPrevious = {};
      for (const behavior of behaviors) {
        const before = out[g - 1].behaviors[behavior];
        const now = perBehavior[behavior];
        const percentOk = [before, now].every((p) => p.stats?.percentageSummaryComparable !== false);
        const notComparable = !comparable || !percentOk;
        fromPrevious[behavior] = notComparable
          ? { notComparable, levelChange: null, pnd: null }
          : { notComparable, levelChange: levelChange(before.values, now.values), pnd: pnd(before.values, now.values, direction) };
      }
    }
    out.push({ phase: group.phase, phaseKind: kind, group, behaviors: perBehavior, fromPrevious });
  });
  return out;
}
