// The recording clock: recording time ("elapsed") is the time the clock ran,
// counted in whole seconds, with the wall-clock segments in which it ran so
// that a tap stamped by the phone can be placed at the recording time it was
// made. Everything here is pure; the caller passes the wall-clock time in.

export type ClockPhase = 'ready' | 'running' | 'paused' | 'finished';

export interface RunSegment {
  wallStartMs: number;
  elapsedAtStart: number;
  stop: null | { wallMs: number; elapsed: number };
}

export interface SessionClock {
  phase: ClockPhase;
  elapsed: number;
  segmentStartElapsed: number;
  segmentStartWallMs: number | null;
  pausedPreciseElapsed: number | null;
  started: boolean;
  startTime: number | null;
  endTime: number | null;
  stopElapsedSec: number | null;
  maxElapsed: number | null;
  reachedMax: boolean;
  promptHold: null | { resume: boolean };
  segments: readonly RunSegment[];
}

export type ClockAction =
  | { type: 'start'; now: number }
  | { type: 'pause'; now: number }
  | { type: 'tick'; now: number }
  | { type: 'hold'; now: number }
  | { type: 'release'; now: number }
  | { type: 'finish'; now: number };

export const TICK_MS = 200;

/** Recording time as the screens show it: m:ss, whole seconds. */
export const formatClock = (seconds: number) => {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};

export function initialClock(maxElapsed: number | null = null): SessionClock {
  return {
    phase: 'ready',
    elapsed: 0,
    segmentStartElapsed: 0,
    segmentStartWallMs: null,
    pausedPreciseElapsed: null,
    started: false,
    startTime: null,
    endTime: null,
    stopElapsedSec: null,
    maxElapsed: validMax(maxElapsed),
    reachedMax: false,
    promptHold: null,
    segments: [],
  };
}

const validMax = (m: unknown): number | null => (typeof m === 'number' && Number.isFinite(m) && m > 0 ? m : null);

/** The recording time with its fraction at `now`. */
export function preciseElapsed(clock: SessionClock, now: number): number {
  if (clock.phase !== 'running' || clock.segmentStartWallMs === null) return clock.pausedPreciseElapsed ?? clock.elapsed;
  // A wall clock set back while recording must not run recording time backwards:
  // never below the whole seconds already counted.
  const ran = Math.max(0, (now - clock.segmentStartWallMs) / 1000);
  const p = Math.max(clock.elapsed, clock.segmentStartElapsed + ran);
  if (clock.maxElapsed === null) return p;
  // A recovered recording may already stand past a shortened plan; the cap never
  // takes back time the clock has already counted.
  return Math.min(p, Math.max(clock.maxElapsed, clock.elapsed));
}

function closeOpenSegment(segments: readonly RunSegment[], now: number, elapsed: number): readonly RunSegment[] {
  const last = segments[segments.length - 1];
  if (!last || last.stop !== null) return segments;
  return [...segments.slice(0, -1), { ...last, stop: { wallMs: Math.max(now, last.wallStartMs), elapsed } }];
}

function pauseAt(clock: SessionClock, now: number): SessionClock {
  const p = preciseElapsed(clock, now);
  const whole = Math.floor(p);
  return {
    ...clock,
    elapsed: whole,
    phase: 'paused',
    segmentStartElapsed: whole,
    segmentStartWallMs: null,
    pausedPreciseElapsed: p,
    segments: closeOpenSegment(clock.segments, now, whole),
  };
}

function startAt(clock: SessionClock, now: number): SessionClock {
  return {
    ...clock,
    phase: 'running',
    started: true,
    startTime: clock.startTime ?? now,
    segmentStartElapsed: clock.elapsed,
    segmentStartWallMs: now,
    pausedPreciseElapsed: null,
    segments: [...clock.segments, { wallStartMs: now, elapsedAtStart: clock.elapsed, stop: null }],
  };
}

export function clockReducer(clock: SessionClock, action: ClockAction): SessionClock {
  if (clock.phase === 'finished') return clock;
  const { now } = action;
  switch (action.type) {
    case 'start':
      if (clock.phase === 'running' || clock.promptHold) return clock;
      return startAt(clock, now);
    case 'pause':
      return clock.phase === 'running' ? pauseAt(clock, now) : clock;
    case 'tick': {
      if (clock.phase !== 'running') return clock;
      const p = preciseElapsed(clock, now);
      if (clock.maxElapsed !== null && p >= clock.maxElapsed) return { ...pauseAt(clock, now), reachedMax: true };
      const whole = Math.floor(p);
      // Ticks inside the same second change nothing, so the screens redraw once a second.
      return whole === clock.elapsed ? clock : { ...clock, elapsed: whole };
    }
    case 'hold': {
      if (clock.promptHold) return clock;
      const wasRunning = clock.phase === 'running';
      return { ...(wasRunning ? pauseAt(clock, now) : clock), promptHold: { resume: wasRunning } };
    }
    case 'release': {
      if (!clock.promptHold) return clock;
      const released = { ...clock, promptHold: null };
      return clock.promptHold.resume ? startAt(released, now) : released;
    }
    case 'finish': {
      const p = preciseElapsed(clock, now);
      const whole = Math.floor(p);
      return {
        ...clock,
        phase: 'finished',
        elapsed: whole,
        segmentStartWallMs: null,
        segments: closeOpenSegment(clock.segments, now, whole),
        stopElapsedSec: p,
        endTime: now,
        promptHold: null,
      };
    }
  }
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function wellFormedSegment(s: unknown): s is RunSegment {
  if (!s || typeof s !== 'object') return false;
  const seg = s as Record<string, unknown>;
  if (!finite(seg.wallStartMs) || !finite(seg.elapsedAtStart)) return false;
  if (seg.stop === null) return true;
  const stop = seg.stop as Record<string, unknown> | undefined;
  return !!stop && typeof stop === 'object' && finite(stop.wallMs) && finite(stop.elapsed);
}

/** The part of the crash slot the clock is rebuilt from. */
export interface ClockSlot {
  elapsed?: unknown;
  startTime?: unknown;
  runSegments?: unknown;
  timestamp?: unknown;
}

/** A recovered clock waits, paused, for the observer. */
export function recoverClock(slot: ClockSlot, maxElapsed: number | null = null): SessionClock {
  const elapsed = finite(slot.elapsed) && slot.elapsed > 0 ? Math.floor(slot.elapsed) : 0;
  const startTime = finite(slot.startTime) ? slot.startTime : null;
  const started = startTime !== null || elapsed > 0;
  let segments: RunSegment[] = Array.isArray(slot.runSegments) ? slot.runSegments.filter(wellFormedSegment) : [];
  const last = segments[segments.length - 1];
  if (last && last.stop === null && finite(slot.timestamp)) {
    const stopElapsed = finite(slot.elapsed) ? elapsed : last.elapsedAtStart;
    segments = [...segments.slice(0, -1), { ...last, stop: { wallMs: slot.timestamp, elapsed: stopElapsed } }];
  }
  return {
    ...initialClock(maxElapsed),
    phase: started ? 'paused' : 'ready',
    elapsed,
    segmentStartElapsed: elapsed,
    started,
    startTime,
    segments,
  };
}

/** The recording time at a wall-clock instant. */
export function clockAt(clock: SessionClock, wallMs: number): number {
  const segs = clock.segments;
  if (segs.length === 0) return clock.elapsed;
  if (wallMs < segs[0].wallStartMs) return segs[0].elapsedAtStart;
  let seg = segs[0];
  for (const s of segs) if (s.wallStartMs <= wallMs) seg = s;
  if (seg.stop && wallMs >= seg.stop.wallMs) return seg.stop.elapsed;
  const at = seg.elapsedAtStart + Math.floor((wallMs - seg.wallStartMs) / 1000);
  const cap = seg.stop ? seg.stop.elapsed : clock.maxElapsed;
  return cap === null ? at : Math.min(at, cap);
}

/** Where a phone tap stamped `tsMs` lands: the recording time it was made at, never later than now. */
export function commandElapsed(tsMs: unknown, nowMs: number, clock: SessionClock): number | null {
  if (!finite(tsMs)) return null;
  return Math.min(clockAt(clock, nowMs), clockAt(clock, tsMs));
}

// --- wall-clock time and recording time of a stored session -------------------
//
// A stored session keeps its recorded seconds, its wall-clock span and its
// pauses, but not its run segments. Each pause dropped the fraction of a second
// run before it; the mapping puts those lost fractions back where they were
// lost, so that a wall-clock instant reads the recording time the clock showed.

export interface StoredPause {
  start: string;
  end: string;
  reason: string;
}

export interface RecordedSpan {
  recordedSec: number;
  spanStartMs: number;
  spanEndMs: number;
  pauses: readonly StoredPause[];
}

interface PauseMs {
  start: number;
  end: number;
  reason: string;
  /** The fraction of a second run before this pause that the clock did not count. */
  lost: number;
}

function pausesByStart(span: RecordedSpan): PauseMs[] {
  const list = span.pauses
    .map((p) => ({ start: Date.parse(p.start), end: Date.parse(p.end), reason: p.reason, lost: 0 }))
    .filter((p) => Number.isFinite(p.start) && Number.isFinite(p.end) && p.end >= p.start)
    .sort((a, b) => a.start - b.start);
  let resume = span.spanStartMs;
  for (const p of list) {
    const r = Math.max(0, (p.start - resume) / 1000);
    p.lost = r - Math.floor(r);
    resume = Math.max(resume, p.end);
  }
  return list;
}

function pausedWithin(pauses: readonly PauseMs[], fromMs: number, toMs: number, truncate: boolean): number {
  let sum = 0;
  for (const p of pauses) {
    let a = Math.max(p.start, fromMs);
    let b = Math.min(p.end, toMs);
    if (truncate) {
      a = Math.trunc(a);
      b = Math.trunc(b);
    }
    if (b > a) sum += (b - a) / 1000;
  }
  return sum;
}

const running = (pauses: readonly PauseMs[], fromMs: number, toMs: number, truncate: boolean) =>
  Math.max(0, (toMs - fromMs) / 1000 - pausedWithin(pauses, fromMs, toMs, truncate));

/** The recording time of a stored session at a wall-clock instant. */
export function elapsedAtWall(span: RecordedSpan, wallMs: number): number {
  if (wallMs <= span.spanStartMs) return 0;
  if (wallMs >= span.spanEndMs) return span.recordedSec;
  const pauses = pausesByStart(span);
  const flooredSec = pauses.reduce((a, p) => a + p.lost, 0);
  const drift = (span.spanEndMs - span.spanStartMs) / 1000 - pausedWithin(pauses, span.spanStartMs, span.spanEndMs, true) - span.recordedSec;
  let lost = 0;
  for (const p of pauses) lost += Math.max(0, Math.min(p.start, wallMs) - (p.start - p.lost * 1000)) / 1000;
  const extra = drift - flooredSec;
  const after = running(pauses, wallMs, span.spanEndMs, true);
  const tail = extra > 0 && extra - after > 0 ? extra - after : 0;
  const before = running(pauses, span.spanStartMs, wallMs, true);
  const value = Math.round((before - lost - tail) * 1000) / 1000;
  return Math.min(span.recordedSec, Math.max(0, value));
}

/** The wall-clock instant of a recording time: the first instant that reached it, or the last that still showed it. */
export function wallAtElapsed(span: RecordedSpan, seconds: number, mode: 'first' | 'last'): number {
  if (seconds >= span.recordedSec) return span.spanEndMs;
  if (seconds <= 0 && mode === 'first') return span.spanStartMs;
  let lo = span.spanStartMs;
  let hi = span.spanEndMs;
  if (mode === 'first') {
    // The earliest instant whose recording time is at least the wanted one.
    while (hi - lo > 1) {
      const mid = Math.floor((lo + hi) / 2);
      if (elapsedAtWall(span, mid) >= seconds - 0.000001) hi = mid;
      else lo = mid;
    }
    return elapsedAtWall(span, lo) >= seconds - 0.000001 ? lo : hi;
  }
  while (hi - lo > 1) {
    const mid = Math.floor((lo + hi) / 2);
    if (elapsedAtWall(span, mid) <= seconds + 0.000001) lo = mid;
    else hi = mid;
  }
  return elapsedAtWall(span, hi) <= seconds + 0.000001 ? hi : lo;
}

/** The recording seconds of a stored session inside a wall-clock window. */
export function recordedInWindow(span: RecordedSpan, windowStartMs: number, windowEndMs: number): number {
  const pauses = pausesByStart(span);
  const drift = (span.spanEndMs - span.spanStartMs) / 1000 - pausedWithin(pauses, span.spanStartMs, span.spanEndMs, false) - span.recordedSec;
  let totalLost = 0;
  let windowLost = 0;
  for (const p of pauses) {
    totalLost += p.lost;
    const a = Math.max(p.start - p.lost * 1000, windowStartMs);
    const b = Math.min(p.start, windowEndMs);
    if (b > a) windowLost += (b - a) / 1000;
  }
  const extra = drift - totalLost;
  const after = running(pauses, windowEndMs, span.spanEndMs, false);
  const tail = extra > 0 ? Math.max(0, extra - Math.max(0, after)) : extra;
  const inside = running(pauses, windowStartMs, windowEndMs, false);
  return Math.max(0, Math.round(inside - windowLost - tail));
}

/** An instant inside a pause moved to the pause's end (forward) or start. */
export function pauseEdge(wallMs: number, pauses: readonly StoredPause[], direction: 'forward' | 'backward'): number {
  for (const p of pauses) {
    const start = Date.parse(p.start);
    const end = Date.parse(p.end);
    if (wallMs > start && wallMs < end) return direction === 'forward' ? end : start;
  }
  return wallMs;
}

/** The pauses cut to a wall-clock window; pauses outside it are dropped. */
export function clipPauses(pauses: readonly StoredPause[], fromMs: number, toMs: number): StoredPause[] {
  const out: StoredPause[] = [];
  for (const p of pauses) {
    const start = Math.max(Date.parse(p.start), fromMs);
    const end = Math.min(Date.parse(p.end), toMs);
    if (!Number.isFinite(start) || !Number.isFinite(end) || end <= start) continue;
    out.push({ start: new Date(start).toISOString(), end: new Date(end).toISOString(), reason: p.reason });
  }
  return out;
}
