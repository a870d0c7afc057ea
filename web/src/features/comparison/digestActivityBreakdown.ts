// The per-activity figures a session digest carries when a behaviour's level
// clearly differs between classroom activities: event totals and rates for
// frequency sessions, occurrence percentages for interval sessions. Only the
// behaviours whose activities differ by the threshold are sent, and only as
// many activity rows as the prompt can take.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { isOccurred, isScored, type ScoreCell } from '../../domain/recording/interval';
import { intervalActivities } from '../../domain/recording/intervalActivity';
import { isPercentOfIntervalsMethod } from '../../data/records/methods';
import type { DigestEntry } from './digestEntries';

export const DIFFERENTIAL_POINTS = 15;
export const MIN_SCORED_INTERVALS = 5;
export const ROW_BUDGET = 8;
export const MIN_RATE_SECONDS = 60;

export type ActivityBehaviorRate = { name: string; total: number; rate: number | null } | { name: string; pct: number };

export interface ActivityBreakdownRow {
  activity: string;
  timePct: number;
  behaviorRates: ActivityBehaviorRate[];
}

interface Span {
  start: number;
  end: number | null;
  label: string;
}

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const round1 = (v: number) => Math.round(v * 10) / 10;

function activitySpans(log: readonly Row[]): Span[] {
  const out: Span[] = [];
  for (const e of log) {
    const label = isText(e.text) && e.text !== '' ? e.text : isText(e.activity) && e.activity !== '' ? e.activity : null;
    const start = e.startElapsed;
    const end = isNum(e.endElapsed) ? e.endElapsed : null;
    if (!isNum(start) || label === null || (end !== null && !(end > start))) continue;
    out.push({ start, end, label });
  }
  return out;
}

/** Behaviour index → score, over the rows the behaviour appears in. */
type Scores = Map<number, number>;

function frequencyBreakdown(entry: DigestEntry, targets: readonly string[]): { rows: ActivityBreakdownRow[]; scores: Scores; holds: boolean[][] } | null {
  const window = entry.duration;
  if (!Array.isArray(entry.frequencyEvents) || !(window > 0)) return null;
  const spans = activitySpans(entry.activityLog ?? []);
  const times = new Map<string, number>();
  const claimed: [number, number][] = [];
  for (const span of spans) {
    let a = Math.max(0, span.start);
    const b = Math.min(window, span.end ?? window);
    if (!times.has(span.label)) times.set(span.label, 0);
    if (!(b > a)) continue;
    // What an earlier entry already holds is not counted again.
    let free = 0;
    for (const [c, d] of [...claimed].sort((x, y) => x[0] - y[0])) {
      if (d <= a || c >= b) continue;
      if (c > a) free += c - a;
      a = Math.max(a, d);
      if (a >= b) break;
    }
    if (b > a) free += b - a;
    times.set(span.label, (times.get(span.label) ?? 0) + free);
    claimed.push([Math.max(0, span.start), b]);
  }
  const kept = [...times].filter(([, time]) => time > 0);
  if (kept.length < 2) return null;
  const keptIndex = new Map(kept.map(([label], i) => [label, i]));
  const totals = kept.map(() => targets.map(() => 0));
  const targetKeys = targets.map((name) => name.trim().toLowerCase());
  for (const event of entry.frequencyEvents) {
    if (!isObject(event) || event.subject !== 'target' || !isNum(event.elapsed) || event.elapsed < 0 || event.elapsed > window) continue;
    const named = isText(event.behaviorName) && event.behaviorName.trim() !== '' ? event.behaviorName : isNum(event.behaviorIndex) ? targets[event.behaviorIndex] : undefined;
    const b = named === undefined ? -1 : targetKeys.indexOf(named.trim().toLowerCase());
    if (b < 0) continue;
    const t = event.elapsed;
    const holder = spans.find((s) => s.start <= t && (s.end === null || s.end > t));
    const at = holder ? keptIndex.get(holder.label) : undefined;
    if (at !== undefined) totals[at][b] += 1;
  }
  const rows = kept.map(([activity, time], i) => ({
    activity,
    timePct: Math.round((time / window) * 100),
    behaviorRates: targets.map((name, b) => ({ name, total: totals[i][b], rate: time >= MIN_RATE_SECONDS ? round1(totals[i][b] / (time / 60)) : null })),
  }));
  const summedTime = kept.reduce((sum, [, time]) => sum + time, 0);
  const scores: Scores = new Map();
  targets.forEach((_, b) => {
    const total = totals.reduce((sum, row) => sum + row[b], 0);
    if (total < 1) return scores.set(b, -1);
    let gap = 0;
    kept.forEach(([, time], i) => {
      gap = Math.max(gap, Math.abs((totals[i][b] / total) * 100 - (time / summedTime) * 100));
    });
    scores.set(b, gap);
  });
  return { rows, scores, holds: rows.map(() => targets.map(() => true)) };
}

function intervalBreakdown(entry: DigestEntry, targets: readonly string[]): { rows: ActivityBreakdownRow[]; scores: Scores; holds: boolean[][] } | null {
  const data = Array.isArray(entry.data) ? entry.data : [];
  const intervalSec = entry.intervalSec;
  if (entry.intervalSecSource === 'estimated' || data.length === 0 || !isNum(intervalSec) || !(intervalSec > 0)) return null;
  const assigned = intervalActivities(entry.activityLog ?? [], entry.method, data.length, intervalSec);
  if (!assigned.some((label) => label !== null)) return null;
  const order: string[] = [];
  const counts = new Map<string, { intervals: number; scored: number[]; occurred: number[] }>();
  assigned.forEach((label, k) => {
    if (label === null) return;
    let held = counts.get(label);
    if (!held) {
      held = { intervals: 0, scored: targets.map(() => 0), occurred: targets.map(() => 0) };
      counts.set(label, held);
      order.push(label);
    }
    held.intervals += 1;
    const row = data[k];
    targets.forEach((_, b) => {
      const cell = (Array.isArray(row) ? row[b] : null) as ScoreCell;
      if (!isScored(cell)) return;
      held.scored[b] += 1;
      if (isOccurred(cell)) held.occurred[b] += 1;
    });
  });
  const scores: Scores = new Map();
  targets.forEach((_, b) => {
    const qualifying = order.map((label) => counts.get(label)!).filter((c) => c.scored[b] >= MIN_SCORED_INTERVALS);
    if (qualifying.length < 2) return scores.set(b, -1);
    const pcts = qualifying.map((c) => (c.occurred[b] / c.scored[b]) * 100);
    let score = Math.max(...pcts) - Math.min(...pcts);
    // Decided on the counts themselves, so rounding never hides a 15-point gap.
    for (let i = 0; i < qualifying.length; i++) {
      for (let j = i + 1; j < qualifying.length; j++) {
        const [o1, s1, o2, s2] = [qualifying[i].occurred[b], qualifying[i].scored[b], qualifying[j].occurred[b], qualifying[j].scored[b]];
        if (Math.abs(o1 * s2 - o2 * s1) * 100 >= DIFFERENTIAL_POINTS * s1 * s2) score = Math.max(score, DIFFERENTIAL_POINTS);
      }
    }
    scores.set(b, score);
  });
  const rows: ActivityBreakdownRow[] = [];
  const holds: boolean[][] = [];
  for (const label of order) {
    const c = counts.get(label)!;
    const present = targets.map((_, b) => c.scored[b] >= MIN_SCORED_INTERVALS);
    if (!present.some(Boolean)) continue;
    rows.push({
      activity: label,
      timePct: Math.round((c.intervals / data.length) * 100),
      behaviorRates: targets.flatMap((name, b) => (present[b] ? [{ name, pct: Math.round((c.occurred[b] / c.scored[b]) * 100) }] : [])),
    });
    holds.push(present);
  }
  return rows.length === 0 ? null : { rows, scores, holds };
}

/** The breakdown sent with a digest entry, or null when no behaviour differs enough between activities. */
export function activityBreakdown(entry: DigestEntry): ActivityBreakdownRow[] | null {
  const targets = entry.behaviors ?? [];
  const frequency = entry.method === 'FREQUENCY';
  if (!(frequency || isPercentOfIntervalsMethod(entry.method)) || !entry.activityLog || entry.activityLog.length === 0 || targets.length === 0) return null;
  const found = frequency ? frequencyBreakdown(entry, targets) : intervalBreakdown(entry, targets);
  if (!found) return null;
  const { rows, scores, holds } = found;
  const ranked = targets
    .map((_, b) => b)
    .filter((b) => (scores.get(b) ?? -1) >= DIFFERENTIAL_POINTS)
    .sort((x, y) => (scores.get(y) ?? 0) - (scores.get(x) ?? 0) || x - y);
  if (ranked.length === 0) return null;
  const taken: number[] = [];
  for (const b of ranked) {
    const next = [...taken, b];
    const used = holds.filter((row) => next.some((t) => row[t])).length;
    if (taken.length > 0 && used > ROW_BUDGET) break;
    taken.push(b);
  }
  const names = new Set(taken.map((b) => targets[b]));
  return rows
    .map((row) => ({ ...row, behaviorRates: row.behaviorRates.filter((rate) => names.has(rate.name)) }))
    .filter((row) => row.behaviorRates.length > 0);
}
