// Editing a saved session's activity log as a timeline of segments: moving a
// boundary, cutting a segment, adding an activity in the middle, choosing the
// activity of a stretch. Touching segments of the same activity merge.
import type { Row } from '../../data/runtime';
import { OTHER_ID } from '../../domain/abc/activitySets';

export interface Segment {
  activity: string;
  /** The custom name of an "other" activity; null for a built-in one. */
  text: string | null;
  start: number;
  end: number;
}

/** Boundaries stay this many seconds inside their neighbours. */
export const MIN_GAP_SEC = 5;
/** A cut must lie more than this inside the segment. */
export const CUT_MARGIN_SEC = 10;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The log as segments: each ends at its own end, else at the next start, else at the session's end. */
export function toSegments(log: readonly Row[], lengthSec: number, firstActivity: string): Segment[] {
  const entries = log.filter((e) => typeof e.activity === 'string' && finite(e.startElapsed));
  if (entries.length === 0) return [{ activity: firstActivity, text: null, start: 0, end: lengthSec }];
  return entries.map((e, i) => {
    const next = entries[i + 1];
    const end = finite(e.endElapsed) ? e.endElapsed : next ? (next.startElapsed as number) : lengthSec;
    return { activity: e.activity as string, text: typeof e.text === 'string' && e.text ? e.text : null, start: e.startElapsed as number, end };
  });
}

/** What tells two segments' activities apart: the custom name, else the activity id. */
export const laneKey = (s: Pick<Segment, 'activity' | 'text'>) => (s.activity === OTHER_ID && s.text ? `other:${s.text.toLowerCase()}` : s.activity);

/** One lane per distinct activity, in order of first appearance. */
export function lanesOf(segments: readonly Segment[]): Pick<Segment, 'activity' | 'text'>[] {
  const seen = new Map<string, Pick<Segment, 'activity' | 'text'>>();
  for (const s of segments) if (!seen.has(laneKey(s))) seen.set(laneKey(s), { activity: s.activity, text: s.text });
  return [...seen.values()];
}

/** Touching neighbours of the same activity and name become one segment. */
export function mergeSegments(segments: readonly Segment[]): Segment[] {
  const out: Segment[] = [];
  for (const s of segments) {
    const last = out[out.length - 1];
    if (last && laneKey(last) === laneKey(s) && Math.abs(last.end - s.start) < 1e-9) last.end = s.end;
    else out.push({ ...s });
  }
  return out;
}

/** Moves the boundary after segment `i`, kept at least 5 seconds inside both neighbours. */
export function moveBoundary(segments: readonly Segment[], i: number, to: number): Segment[] {
  const left = segments[i];
  const right = segments[i + 1];
  if (!left || !right) return segments.slice();
  const at = Math.min(right.end - MIN_GAP_SEC, Math.max(left.start + MIN_GAP_SEC, to));
  if (right.end - left.start <= 2 * MIN_GAP_SEC) return segments.slice();
  const next = segments.map((s) => ({ ...s }));
  next[i].end = at;
  next[i + 1].start = at;
  return mergeSegments(next);
}

/** The keyed step of a boundary: the interval length for interval sessions, else 5 seconds; four steps with Shift. */
export const boundaryStep = (intervalSec: number | null, shift: boolean) => (intervalSec && intervalSec > 0 ? intervalSec : 5) * (shift ? 4 : 1);

/** Splits segment `i` at `at`; null when the cut is not more than 10 seconds inside it. */
export function cutSegment(segments: readonly Segment[], i: number, at: number): Segment[] | null {
  const s = segments[i];
  if (!s || at <= s.start + CUT_MARGIN_SEC || at >= s.end - CUT_MARGIN_SEC) return null;
  const next = segments.map((x) => ({ ...x }));
  next.splice(i, 1, { ...s, end: at }, { ...s, start: at });
  return next;
}

/**
 * "Add activity": the segment covering the session's middle is split there
 * (kept 10 seconds inside it); null when that leaves 5 seconds or less on a
 * side. Answers the new segments and the index of the second part.
 */
export function addActivityAtMiddle(segments: readonly Segment[], lengthSec: number): { segments: Segment[]; index: number } | null {
  const middle = lengthSec / 2;
  const i = segments.findIndex((s) => s.start <= middle && middle < s.end);
  const s = segments[i];
  if (!s) return null;
  const at = Math.min(s.end - CUT_MARGIN_SEC, Math.max(s.start + CUT_MARGIN_SEC, middle));
  if (at - s.start <= MIN_GAP_SEC || s.end - at <= MIN_GAP_SEC) return null;
  const next = segments.map((x) => ({ ...x }));
  next.splice(i, 1, { ...s, end: at }, { ...s, start: at });
  return { segments: next, index: i + 1 };
}

/**
 * The spelling a custom name chosen for segment `i` is stored with: retyping
 * the segment's own name (ignoring case) renames it as typed; otherwise a
 * name already in the session that matches ignoring case keeps its spelling.
 * Null for an empty name.
 */
export function customNameFor(segments: readonly Segment[], i: number, typed: string): { name: string; renames: boolean } | null {
  const name = typed.replace(/\s+/g, ' ').trim();
  const s = segments[i];
  if (!name || !s) return null;
  const own = s.activity === OTHER_ID && s.text ? s.text : null;
  if (own && own.toLowerCase() === name.toLowerCase()) return { name, renames: true };
  const existing = segments.find((x) => x.activity === OTHER_ID && x.text && x.text.toLowerCase() === name.toLowerCase())?.text;
  return { name: existing ?? name, renames: false };
}

/**
 * Gives segment `i` an activity: a built-in id, or a custom name. A custom
 * name equal (ignoring case) to the segment's own renames every segment of
 * that name; otherwise the segment takes it, spelled as a name already in
 * the session when one matches ignoring case.
 */
export function assignActivity(segments: readonly Segment[], i: number, choice: { activity: string } | { custom: string }): Segment[] {
  const next = segments.map((s) => ({ ...s }));
  const s = next[i];
  if (!s) return next;
  if ('activity' in choice) {
    next[i] = { ...s, activity: choice.activity, text: null };
    return mergeSegments(next);
  }
  const chosen = customNameFor(segments, i, choice.custom);
  if (!chosen) return next;
  if (chosen.renames) {
    const own = (s.text as string).toLowerCase();
    for (const x of next) if (x.activity === OTHER_ID && x.text && x.text.toLowerCase() === own) x.text = chosen.name;
    return mergeSegments(next);
  }
  next[i] = { ...s, activity: OTHER_ID, text: chosen.name };
  return mergeSegments(next);
}

/** The custom names offered under "Other…": the student's recent ones (newest first), then this session's, once each ignoring case. */
export function customNameChoices(recent: readonly string[], segments: readonly Segment[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const name of [...recent, ...segments.filter((s) => s.activity === OTHER_ID && s.text).map((s) => s.text as string)]) {
    const key = name.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(name);
  }
  return out;
}

/** Within this many pixels a dragged boundary lands on a recorded event. */
export const SNAP_PX = 12;

/**
 * A dragged boundary's time: the nearest recorded event when it lies within
 * 12 pixels, else the nearest step of 5 seconds (the interval length for
 * interval sessions); always within the session.
 */
export function snapDragTime(raw: number, { lengthSec, pxPerSec, eventTimes, intervalSec }: { lengthSec: number; pxPerSec: number; eventTimes: readonly number[]; intervalSec: number | null }): number {
  const length = Math.max(0, lengthSec);
  const t = Math.min(length, Math.max(0, raw));
  let nearest: number | null = null;
  for (const e of eventTimes) {
    if (!finite(e) || e < 0 || e > length) continue;
    if (nearest === null || Math.abs(e - t) < Math.abs(nearest - t)) nearest = e;
  }
  if (nearest !== null && pxPerSec > 0 && Math.abs(nearest - t) * pxPerSec <= SNAP_PX) return nearest;
  const step = intervalSec && intervalSec > 0 ? intervalSec : 5;
  return Math.min(length, Math.max(0, Math.round(t / step) * step));
}

/** The times of what was recorded in a session: counted events, ABC entries, notes, episode ends and trial times. */
export function recordedEventTimes(session: Row): number[] {
  const rows = (v: unknown) => (Array.isArray(v) ? v.filter((e): e is Row => !!e && typeof e === 'object') : []);
  const times: unknown[] = [
    ...rows(session.frequencyEvents).map((e) => e.elapsed),
    ...rows(session.abcEntries).map((e) => e.elapsed),
    ...rows(session.logEntries).map((e) => e.elapsed),
    ...rows(session.narrativeEntries).map((e) => e.elapsed),
    ...rows(session.durationEntries).flatMap((e) => [e.startElapsed, e.endElapsed]),
    ...rows(session.latencyEntries).flatMap((e) => [e.promptElapsed, e.responseElapsed]),
  ];
  return [...new Set(times.filter(finite))].sort((a, b) => a - b);
}

/** The segments as the stored activity log, times in whole seconds. */
export function toActivityLog(segments: readonly Segment[]): Row[] {
  return mergeSegments(segments).map((s) => ({ activity: s.activity, text: s.text, startElapsed: Math.round(s.start), endElapsed: Math.round(s.end) }));
}
