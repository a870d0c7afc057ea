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
