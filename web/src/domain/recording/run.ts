// The session run: the clock plus the pause log that says why the clock stood
// still. Every clock change goes through `runReducer`, which keeps the pause
// log in step with the clock at the moment of the change.
import { clockReducer, initialClock, recoverClock, type ClockAction, type ClockSlot, type SessionClock } from './clock';

export type PauseReason = 'observer' | 'check_prompt' | 'app_closed';

export interface PauseRecord {
  start: string;
  end: string;
  reason: PauseReason;
}

export interface PauseLog {
  closed: readonly PauseRecord[];
  open: null | { startMs: number; reason: PauseReason };
}

export interface SessionRun {
  clock: SessionClock;
  pauses: PauseLog;
  sessionToken: string;
}

const REASONS: readonly PauseReason[] = ['observer', 'check_prompt', 'app_closed'];
const isReason = (r: unknown): r is PauseReason => REASONS.includes(r as PauseReason);
const dateMs = (v: unknown): number => (typeof v === 'string' ? Date.parse(v) : NaN);

export function isValidPause(p: unknown): p is PauseRecord {
  if (!p || typeof p !== 'object') return false;
  const { start, end, reason } = p as Record<string, unknown>;
  const s = dateMs(start);
  const e = dateMs(end);
  return Number.isFinite(s) && Number.isFinite(e) && isReason(reason) && e >= s;
}

export const validPauses = (list: unknown): PauseRecord[] => (Array.isArray(list) ? list.filter(isValidPause) : []);

/** Observer pauses shorter than a minute are breaks in attention, not breaks in the session. */
export function observerPauseSeconds(pauses: unknown): number {
  return validPauses(pauses)
    .filter((p) => p.reason === 'observer')
    .map((p) => (dateMs(p.end) - dateMs(p.start)) / 1000)
    .filter((s) => s >= 60)
    .reduce((a, b) => a + b, 0);
}

/** Why the clock stands still right now, or null when it runs or has not started. */
export function wantedPauseReason(clock: SessionClock): PauseReason | null {
  if (!clock.started || clock.phase === 'finished' || clock.phase === 'running') return null;
  return clock.promptHold || clock.reachedMax ? 'check_prompt' : 'observer';
}

export function updatePauseLog(log: PauseLog, wanted: PauseReason | null, nowMs: number): PauseLog {
  const open = log.open;
  if (!open && !wanted) return log;
  if (open && open.reason === wanted) return log;
  // A recording recovered after a crash keeps its "app_closed" pause until the observer resumes.
  if (open && open.reason === 'app_closed' && wanted === 'observer') return log;
  let closed = log.closed;
  if (open && nowMs > open.startMs) {
    closed = [...closed, { start: new Date(open.startMs).toISOString(), end: new Date(nowMs).toISOString(), reason: open.reason }];
  }
  return { closed, open: wanted ? { startMs: nowMs, reason: wanted } : null };
}

export function newSessionToken(random: () => number = Math.random): string {
  let token = '';
  while (token.length < 8) {
    const digit = Math.floor(random() * 36);
    token += digit.toString(36);
  }
  return token;
}

export function initialRun(maxElapsed: number | null, sessionToken: string = newSessionToken()): SessionRun {
  return { clock: initialClock(maxElapsed), pauses: { closed: [], open: null }, sessionToken };
}

export function runReducer(run: SessionRun, action: ClockAction): SessionRun {
  const clock = clockReducer(run.clock, action);
  if (clock === run.clock) return run;
  const pauses = updatePauseLog(run.pauses, wantedPauseReason(clock), action.now);
  return { ...run, clock, pauses };
}

/** Paused by the observer: not for a prompt, and not standing at the planned end. */
export const pausedByUser = (clock: SessionClock): boolean =>
  clock.phase === 'paused' && clock.started && !clock.promptHold && !clock.reachedMax;

export interface RunSlot extends ClockSlot {
  pauses?: unknown;
  openPause?: unknown;
  sessionToken?: unknown;
}

export function recoverPauseLog(slot: RunSlot): PauseLog {
  const empty: PauseLog = { closed: [], open: null };
  const startTime = slot.startTime;
  const timestamp = slot.timestamp;
  if (typeof startTime !== 'number' || !Number.isFinite(startTime) || typeof timestamp !== 'number' || !Number.isFinite(timestamp)) {
    return empty;
  }
  const closed = validPauses(slot.pauses);
  const raw = slot.openPause as Record<string, unknown> | null | undefined;
  const open =
    raw && typeof raw === 'object' && typeof raw.startMs === 'number' && Number.isFinite(raw.startMs) && isReason(raw.reason)
      ? { startMs: raw.startMs, reason: raw.reason }
      : null;
  if (open && open.reason === 'observer') return { closed, open };
  // Whatever else was going on, the time from the last save to the resume is the application's absence.
  const withOpen =
    open && timestamp > open.startMs
      ? [...closed, { start: new Date(open.startMs).toISOString(), end: new Date(timestamp).toISOString(), reason: open.reason }]
      : closed;
  return { closed: withOpen, open: { startMs: timestamp, reason: 'app_closed' } };
}

export function recoverRun(slot: RunSlot, maxElapsed: number | null): SessionRun {
  const token = typeof slot.sessionToken === 'string' && slot.sessionToken ? slot.sessionToken : newSessionToken();
  return { clock: recoverClock(slot, maxElapsed), pauses: recoverPauseLog(slot), sessionToken: token };
}

/** What the crash slot keeps of the run. */
export function runSlotContent(run: SessionRun) {
  return {
    elapsed: run.clock.elapsed,
    startTime: run.clock.startTime,
    runSegments: run.clock.segments,
    pauses: run.pauses.closed,
    openPause: run.pauses.open,
    sessionToken: run.sessionToken,
  };
}
