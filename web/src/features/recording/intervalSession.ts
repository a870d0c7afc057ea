// One interval recording as a single pure state: the run (clock and pause log)
// and the score grid, moved together by inputs. The screen keeps this in a
// reference and applies every key, tap, tick and phone command through `step`,
// so a handler that runs between two renders sees every earlier input.
import { intervalsIn } from '../../data/records/methods';
import { preciseElapsed } from '../../domain/recording/clock';
import { dispatchSessionCommand, type MarkInput, type SessionCommand } from '../../domain/recording/input';
import { initialIntervalState, intervalReducer, type IntervalScoreState } from '../../domain/recording/interval';
import {
  continuePrompt, endSession, intervalBoundary, interpretIntervalCommand, interpretMark, interpretPopoverScore,
  interpretScreenScore, plannedEnd, savedRows, type IntervalEffect, type IntervalRulesConfig, type RunView,
} from './intervalRules';
import { initialRun, recoverRun, runReducer, type RunSlot, type SessionRun } from '../../domain/recording/run';

export interface IntervalSessionConfig {
  method: string;
  behaviors: readonly { name: string; key?: string | null }[];
  totalMin?: number | null;
  intervalSec: number;
  totalIntervals?: number | null;
  continuous?: boolean;
  promptEachInterval?: boolean;
  signalEnabled?: boolean;
  peerEnabled?: boolean;
  peerEveryN?: number | null;
}

export interface IntervalSession {
  rules: IntervalRulesConfig;
  run: SessionRun;
  grid: IntervalScoreState;
  /** Cues to sound since the caller last looked (the caller plays and clears them). */
  cues: number;
  /** Planned-end tones to sound since the caller last looked. */
  endCues: number;
  /** The planned end was reached and the session finishes when its last prompt closes. */
  finishOnPromptClose: boolean;
}

export type SessionInput =
  | { kind: 'command'; command: unknown }
  | { kind: 'tick' }
  | { kind: 'start' }
  | { kind: 'pause' }
  | { kind: 'continue' }
  | { kind: 'screenScore'; bIdx: number; value: boolean }
  | { kind: 'popover'; interval: number; bIdx: number; value: boolean | null }
  | { kind: 'answerDropped'; interval: number }
  | { kind: 'end' };

export function rulesOf(config: IntervalSessionConfig): IntervalRulesConfig {
  const continuous = !!config.continuous;
  const total =
    typeof config.totalIntervals === 'number' && config.totalIntervals >= 0
      ? Math.floor(config.totalIntervals)
      : intervalsIn(config.totalMin ?? 0, config.intervalSec);
  return {
    method: config.method,
    promptEachInterval: config.promptEachInterval,
    peerEnabled: config.peerEnabled,
    peerEveryN: config.peerEveryN,
    signalEnabled: config.signalEnabled,
    totalIntervals: continuous ? null : total,
    intervalSec: config.intervalSec,
  };
}

/** The planned length in seconds, or null when the session is open-ended. */
export function plannedSeconds(rules: IntervalRulesConfig): number | null {
  return rules.totalIntervals === null ? null : rules.totalIntervals * rules.intervalSec;
}

export function newIntervalSession(config: IntervalSessionConfig, sessionToken?: string): IntervalSession {
  const rules = rulesOf(config);
  // An open-ended session still starts with the rows its nominal length gives, and grows past them.
  const rows = rules.totalIntervals ?? Math.max(1, rulesOf({ ...config, continuous: false }).totalIntervals ?? 0);
  const grid = initialIntervalState({
    totalIntervals: rows,
    behaviorCount: config.behaviors.length,
    continuous: rules.totalIntervals === null,
    intervalSec: rules.intervalSec,
  });
  return { rules, run: initialRun(plannedSeconds(rules), sessionToken), grid, cues: 0, endCues: 0, finishOnPromptClose: false };
}

export interface IntervalSlot extends RunSlot {
  data?: unknown;
  peerData?: unknown;
}

/** A recording recovered from the crash slot: its grid as saved, paused, at the interval of its elapsed time. */
export function recoverIntervalSession(config: IntervalSessionConfig, slot: IntervalSlot): IntervalSession {
  const fresh = newIntervalSession(config);
  const run = recoverRun(slot, plannedSeconds(fresh.rules));
  const elapsed = run.clock.elapsed;
  const total = fresh.rules.totalIntervals;
  const live = Math.floor(elapsed / fresh.rules.intervalSec);
  const current = total === null ? live : Math.min(live, Math.max(total - 1, 0));
  let grid = intervalReducer(fresh.grid, { type: 'restore_from_crash', state: { elapsed, data: slot.data as never, peerData: slot.peerData as never } });
  grid = intervalReducer(grid, { type: 'set_interval', interval: current });
  if (run.clock.started) grid = { ...grid, hasStarted: true };
  return { ...fresh, run, grid };
}

const runView = (s: IntervalSession): RunView => ({
  started: s.run.clock.started,
  running: s.run.clock.phase === 'running',
  finished: s.run.clock.phase === 'finished' || s.grid.finished,
});

function apply(s: IntervalSession, effects: readonly IntervalEffect[], now: number): IntervalSession {
  let { run, grid, cues } = s;
  for (const e of effects) {
    if (e.type === 'clock') run = runReducer(run, { type: e.op, now });
    else if (e.type === 'cue') cues += 1;
    else if (e.type === 'count') continue; // counting sessions keep their own state
    else grid = intervalReducer(grid, e);
  }
  return syncGridRun({ ...s, run, grid, cues });
}

/** The grid keeps its own copy of the run, as the phone-journal replay needs it. */
function syncGridRun(s: IntervalSession): IntervalSession {
  let grid = s.grid;
  const running = s.run.clock.phase === 'running';
  if (running && !grid.running) grid = intervalReducer(grid, { type: 'start' });
  if (!running && grid.running) grid = intervalReducer(grid, { type: 'pause' });
  grid = intervalReducer(grid, { type: 'tick', elapsed: s.run.clock.elapsed });
  return grid === s.grid ? s : { ...s, grid };
}

function finish(s: IntervalSession, now: number): IntervalSession {
  if (s.run.clock.phase === 'finished') return s;
  const elapsed = Math.floor(preciseElapsed(s.run.clock, now));
  const { effects } = endSession(s.grid, s.rules, elapsed);
  const settled = apply(s, effects, now);
  return { ...settled, run: runReducer(settled.run, { type: 'finish', now }), finishOnPromptClose: false };
}

/** Scoring before Start starts the session. */
function withAutoStart(s: IntervalSession, effects: IntervalEffect[]): IntervalEffect[] {
  if (s.run.clock.started || !effects.some((e) => e.type === 'score')) return effects;
  return [{ type: 'clock', op: 'start' }, ...effects];
}

function afterPromptClose(before: IntervalSession, after: IntervalSession, now: number): IntervalSession {
  if (before.grid.mtsPaused && !after.grid.mtsPaused && after.finishOnPromptClose) return finish(after, now);
  return after;
}

export function step(s: IntervalSession, input: SessionInput, now: number): IntervalSession {
  if (s.run.clock.phase === 'finished') return s;
  switch (input.kind) {
    case 'tick': {
      const run = runReducer(s.run, { type: 'tick', now });
      if (run === s.run) return s;
      let next = syncGridRun({ ...s, run });
      if (run.clock.reachedMax && !s.run.clock.reachedMax) {
        if (next.rules.signalEnabled) next = { ...next, endCues: next.endCues + 1 };
        const end = plannedEnd(next.grid, next.rules);
        if (end.finishNow) return finish(next, now);
        return { ...apply(next, end.effects, now), finishOnPromptClose: true };
      }
      next = apply(next, intervalBoundary(next.grid, next.rules, runView(next), run.clock.elapsed), now);
      return next;
    }
    case 'start':
      if (s.grid.mtsPaused) return s;
      return syncGridRun({ ...s, run: runReducer(s.run, { type: 'start', now }) });
    case 'pause':
      return syncGridRun({ ...s, run: runReducer(s.run, { type: 'pause', now }) });
    case 'continue':
      return afterPromptClose(s, apply(s, continuePrompt(s.grid, s.rules), now), now);
    case 'screenScore':
      return apply(s, interpretScreenScore(input.bIdx, input.value, s.grid, s.rules, runView(s)), now);
    case 'popover':
      return apply(s, interpretPopoverScore(input.interval, input.bIdx, input.value, s.grid), now);
    case 'answerDropped':
      if (s.rules.method !== 'MOMENTARY_TIME' && s.rules.method !== 'MOMENTARY_TIME_SAMPLING') return s;
      return apply(s, [{ type: 'mts_answer_dropped', interval: input.interval }], now);
    case 'end':
      return finish(s, now);
    case 'command': {
      let next = s;
      const view = runView(s);
      const take = (effects: IntervalEffect[]) => {
        next = afterPromptClose(s, apply(s, effects, now), now);
      };
      const handlers = {
        mark: (m: MarkInput) => take(withAutoStart(s, interpretMark(m, s.grid, s.rules, view))),
        mark_mts: (c: SessionCommand) => take(interpretIntervalCommand(c, s.grid, s.rules, view)),
        finish_mts: (c: SessionCommand) => take(interpretIntervalCommand(c, s.grid, s.rules, view)),
        undo: (c: SessionCommand) => take(interpretIntervalCommand(c, s.grid, s.rules, view)),
        redo: (c: SessionCommand) => take(interpretIntervalCommand(c, s.grid, s.rules, view)),
        pause: (c: SessionCommand) => take(interpretIntervalCommand(c, s.grid, s.rules, view)),
        resume: (c: SessionCommand) => take(interpretIntervalCommand(c, s.grid, s.rules, view)),
        end: () => {
          next = finish(s, now);
        },
      };
      dispatchSessionCommand(input.command, handlers as never, { finished: view.finished });
      return next;
    }
  }
}

/** What the completion view and the save receive of the grid. */
export function finishedIntervalRecord(s: IntervalSession) {
  const rows = savedRows(s.grid.data, s.grid.currentInterval);
  const open = s.rules.totalIntervals === null;
  return {
    data: rows,
    peerData: s.grid.peerData ? savedRows(s.grid.peerData, s.grid.currentInterval) : null,
    intervalCount: rows.length,
    observedSeconds: open ? rows.length * s.rules.intervalSec : s.run.clock.elapsed,
  };
}

/** What the crash slot keeps of the grid; a finished open-ended session also keeps its length. */
export function intervalSlotContent(s: IntervalSession) {
  const content: Record<string, unknown> = { data: s.grid.data, peerData: s.grid.peerData };
  if (s.rules.totalIntervals === null && s.grid.finished) {
    const rows = s.grid.data.length;
    const seconds = rows * s.rules.intervalSec;
    Object.assign(content, { intervalCount: rows, totalMin: seconds / 60, observationDuration: seconds, duration: seconds });
  }
  return content;
}
