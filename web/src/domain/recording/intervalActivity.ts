// Which activity each interval belongs to. An interval counts towards an
// activity only where that is unambiguous: momentary samples by the activity
// at the bell, whole and partial intervals by one activity covering them.
import { resolveMethodAlias } from '../../data/records/methods';

interface Span {
  start: number;
  end: number;
  label: string;
}

function spansOf(log: readonly unknown[]): Span[] {
  const out: Span[] = [];
  for (const raw of log) {
    if (!raw || typeof raw !== 'object') continue;
    const e = raw as Record<string, unknown>;
    const start = e.startElapsed;
    const end = e.endElapsed === null || e.endElapsed === undefined ? Infinity : e.endElapsed;
    const label = typeof e.text === 'string' && e.text !== '' ? e.text : typeof e.activity === 'string' && e.activity !== '' ? e.activity : null;
    if (typeof start !== 'number' || !Number.isFinite(start) || typeof end !== 'number' || !(end > start) || label === null) continue;
    out.push({ start, end, label });
  }
  return out;
}

const labelsAtMoment = (spans: readonly Span[], t: number) => new Set(spans.filter((s) => s.start < t && t <= s.end).map((s) => s.label));

function covers(parts: readonly { start: number; end: number }[], a: number, b: number): boolean {
  let reached = a;
  for (const p of [...parts].sort((x, y) => x.start - y.start)) {
    if (p.start > reached) return false;
    reached = Math.max(reached, p.end);
    if (reached >= b) return true;
  }
  return reached >= b;
}

function clipped(spans: readonly Span[], a: number, b: number): Span[] {
  return spans.filter((s) => s.start < b && s.end > a).map((s) => ({ start: Math.max(s.start, a), end: Math.min(s.end, b), label: s.label }));
}

function gridActivity(spans: readonly Span[], a: number, b: number): string | null {
  const inside = clipped(spans, a, b);
  for (let i = 0; i < inside.length; i++) {
    for (let j = i + 1; j < inside.length; j++) {
      const x = inside[i];
      const y = inside[j];
      if (x.label !== y.label && Math.min(x.end, y.end) > Math.max(x.start, y.start)) return null;
    }
  }
  const covering = [...new Set(inside.map((s) => s.label))].filter((label) => covers(inside.filter((s) => s.label === label), a, b));
  return covering.length === 1 ? covering[0] : null;
}

/** The activity of each interval, or null where none can be told. */
export function intervalActivities(log: unknown, method: unknown, total: number, intervalSec: number): (string | null)[] {
  if (!(total > 0)) return [];
  const none = () => Array.from({ length: total }, () => null);
  if (!(typeof intervalSec === 'number' && intervalSec > 0) || !Array.isArray(log) || log.length === 0) return none();
  const spans = spansOf(log);
  const m = resolveMethodAlias(method);
  return Array.from({ length: total }, (_, d) => {
    const a = d * intervalSec;
    const b = (d + 1) * intervalSec;
    if (m === 'MOMENTARY_TIME') {
      const labels = labelsAtMoment(spans, b);
      return labels.size === 1 ? [...labels][0] : null;
    }
    if (m === 'PARTIAL_INTERVAL' || m === 'WHOLE_INTERVAL') return gridActivity(spans, a, b);
    const mid = a + intervalSec / 2;
    return spans.find((s) => s.start <= mid && s.end > mid)?.label ?? null;
  });
}

/** The interval straddles a change of activity. */
export function intervalCrossesActivity(log: unknown, method: unknown, interval: number, intervalSec: number): boolean {
  if (!Array.isArray(log) || !(intervalSec > 0)) return false;
  const spans = spansOf(log);
  const m = resolveMethodAlias(method);
  const a = interval * intervalSec;
  const b = (interval + 1) * intervalSec;
  if (m === 'MOMENTARY_TIME') return labelsAtMoment(spans, b).size >= 2;
  if (m !== 'PARTIAL_INTERVAL' && m !== 'WHOLE_INTERVAL') return false;
  const inside = clipped(spans, a, b);
  return covers(inside, a, b) && new Set(inside.map((s) => s.label)).size >= 2;
}
