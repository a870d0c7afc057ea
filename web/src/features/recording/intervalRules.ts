// How input, interval ends and the end of a session turn into score actions.
// The same functions serve the keyboard, the screen, the phone and the replay
// of a phone journal, so each of them scores a grid the same way.
import { currentInterval, isPeerInterval, isPrompted, resolveMethodAlias } from '../../data/records/methods';
import { mapIntervalCommand, type IntervalMapContext, type MappedIntervalAction } from '../../domain/recording/commandMapping';
import type { MarkInput } from '../../domain/recording/input';
import {
  continueFill, endOfIntervalFill, isScored,
  type IntervalAction, type IntervalScoreState, type ScoreSource,
} from '../../domain/recording/interval';

/** A change of the clock that a command or an interval end asks the run for. */
export type ClockEffect = { type: 'clock'; op: 'pause' | 'start' | 'hold' | 'release' };
/** A counted tap of a FREQUENCY session, handed on to the counting state. */
export type CountEffect = { type: 'count'; input: MarkInput };
export type CueEffect = { type: 'cue' };
export type IntervalEffect = IntervalAction | ClockEffect | CountEffect | CueEffect;

export interface IntervalRulesConfig {
  method: string;
  promptEachInterval?: boolean;
  peerEnabled?: boolean;
  peerEveryN?: number | null;
  signalEnabled?: boolean;
  /** Null for an open-ended session. */
  totalIntervals: number | null;
  intervalSec: number;
}

export interface RunView {
  started: boolean;
  running: boolean;
  finished: boolean;
}

const method = (c: IntervalRulesConfig) => resolveMethodAlias(c.method);
export const promptedMethod = (c: IntervalRulesConfig) => isPrompted(c.method, c.promptEachInterval);
/** A prompted partial- or whole-interval session (momentary sampling is prompted too, but not a prompted grid). */
export const promptedGrid = (c: IntervalRulesConfig) =>
  promptedMethod(c) && (method(c) === 'PARTIAL_INTERVAL' || method(c) === 'WHOLE_INTERVAL');

const inGridRow = (state: IntervalScoreState, i: unknown): i is number =>
  typeof i === 'number' && Number.isInteger(i) && i >= 0 && i < state.data.length;

type Command = { cmd: string; source?: unknown; interval?: unknown; value?: unknown } & Record<string, unknown>;

function sourceOf(cmd: { source?: unknown }): ScoreSource {
  return cmd.source === 'companion' ? 'companion' : 'keyboard';
}

/** The grid and run as the shared phone-command mapping reads them. */
function mappingContext(state: IntervalScoreState, config: IntervalRulesConfig, run: RunView, targetInterval: number): IntervalMapContext {
  return {
    method: config.method,
    targetInterval,
    liveInterval: state.currentInterval,
    mtsPaused: state.mtsPaused,
    mtsInterval: state.mtsInterval,
    numBehaviors: state.behaviorCount,
    started: run.started,
    running: run.running,
    finished: run.finished || state.finished,
    promptEachInterval: config.promptEachInterval,
    peerEnabled: config.peerEnabled,
  };
}

/** The mapping's engine actions with the clock changes they mean on a live screen. */
function withClock(actions: readonly MappedIntervalAction[]): IntervalEffect[] {
  const out: IntervalEffect[] = [];
  for (const action of actions) {
    if (action.type === 'add_event') continue;
    if (action.type === 'pause' || action.type === 'start') out.push({ type: 'clock', op: action.type });
    else if (action.type === 'mts_resume') out.push(action, { type: 'clock', op: 'release' });
    else out.push({ ...action, ...(action.type === 'score' ? { subject: 'target' as const } : {}) } as IntervalAction);
  }
  return out;
}

/** A "mark" command (as the dispatcher hands it on) to score actions. */
export function interpretMark(mark: MarkInput, state: IntervalScoreState, config: IntervalRulesConfig, run: RunView): IntervalEffect[] {
  if (run.finished || state.finished) return [];
  if (!Number.isInteger(mark.target) || mark.target < 1 || mark.target > state.behaviorCount) return [];
  const fromPhone = mark.source !== 'keyboard';
  if (method(config) === 'FREQUENCY' && !state.mtsPaused) {
    if (mark.subject === 'peer' && !config.peerEnabled) return [];
    return [{ type: 'count', input: mark }];
  }
  // A phone tap may name the interval it was made in, as long as the grid has it.
  const target = fromPhone && inGridRow(state, mark.interval) ? mark.interval : state.currentInterval;
  const command = { cmd: 'mark', target: mark.target, value: mark.value, interval: mark.interval, subject: mark.subject, source: fromPhone ? 'companion' : 'keyboard' };
  return withClock(mapIntervalCommand(command, state.data, mappingContext(state, config, run, target)));
}

/** Closing the prompt: the cells left open get the Continue value, then the clock is let go. */
function closePrompt(state: IntervalScoreState, config: IntervalRulesConfig): IntervalEffect[] {
  return [
    { type: 'mts_fill_nulls', interval: state.mtsInterval, fillValue: continueFill(config.method) },
    { type: 'mts_resume' },
    { type: 'clock', op: 'release' },
  ];
}

/** Any command other than "mark" to score and clock actions. */
export function interpretIntervalCommand(cmd: Command, state: IntervalScoreState, config: IntervalRulesConfig, run: RunView): IntervalEffect[] {
  if (run.finished || state.finished) return [];
  if (cmd.cmd === 'redo') return [{ type: 'redo' }];
  const command = { cmd: cmd.cmd, value: cmd.value, interval: cmd.interval, source: sourceOf(cmd) };
  return withClock(mapIntervalCommand(command, state.data, mappingContext(state, config, run, state.currentInterval)));
}

/** The Continue button (and Enter or Space while a prompt is open). */
export function continuePrompt(state: IntervalScoreState, config: IntervalRulesConfig): IntervalEffect[] {
  return state.mtsPaused && !state.finished ? closePrompt(state, config) : [];
}

/** The on-screen "Occurred" / "Did not occur" controls. */
export function interpretScreenScore(
  bIdx: number,
  value: boolean,
  state: IntervalScoreState,
  config: IntervalRulesConfig,
  run: RunView,
): IntervalEffect[] {
  if (run.finished || state.finished || bIdx < 0 || bIdx >= state.behaviorCount) return [];
  if (method(config) === 'MOMENTARY_TIME' && !state.mtsPaused) return [];
  const interval = state.mtsPaused ? state.mtsInterval : state.currentInterval;
  if (!inGridRow(state, interval)) return [];
  const out: IntervalEffect[] = [];
  // The first score starts the session when the observer has not pressed Start.
  if (!run.started) out.push({ type: 'clock', op: 'start' });
  out.push({ type: 'score', interval, bIdx, value, source: 'keyboard', subject: 'target' });
  return out;
}

/** A past cell edited from its popover; null clears it. */
export function interpretPopoverScore(interval: number, bIdx: number, value: boolean | null, state: IntervalScoreState): IntervalEffect[] {
  if (state.finished || !inGridRow(state, interval) || bIdx < 0 || bIdx >= state.behaviorCount) return [];
  return [{ type: 'score', interval, bIdx, value, source: 'popover', subject: 'target' }];
}

const liveIntervalOf = (elapsed: number, config: IntervalRulesConfig) =>
  currentInterval(elapsed, config.intervalSec, config.totalIntervals === null ? undefined : config.totalIntervals);

/** What crossing into a new interval does, if the elapsed time has crossed one. */
export function intervalBoundary(state: IntervalScoreState, config: IntervalRulesConfig, run: RunView, elapsed: number): IntervalEffect[] {
  if (!run.running || run.finished || state.finished || state.mtsPaused || method(config) === 'FREQUENCY') return [];
  const next = liveIntervalOf(elapsed, config);
  const ended = state.currentInterval;
  if (next === ended) return [];
  const out: IntervalEffect[] = [];
  if (promptedMethod(config)) out.push({ type: 'mts_pause', mtsInterval: ended }, { type: 'clock', op: 'hold' });
  else out.push({ type: 'mts_fill_nulls', interval: ended, fillValue: endOfIntervalFill(config.method) });
  if (config.signalEnabled) out.push({ type: 'cue' });
  out.push({ type: 'set_interval', interval: next });
  return out;
}

/**
 * The clock reached the planned length. A prompted session asks for its last
 * interval first; the caller finishes once the prompt is closed (`finishAfterPrompt`).
 */
export function plannedEnd(state: IntervalScoreState, config: IntervalRulesConfig): { effects: IntervalEffect[]; finishNow: boolean } {
  if (state.finished) return { effects: [], finishNow: false };
  const last = Math.max(0, state.data.length - 1);
  if (promptedMethod(config) && method(config) !== 'FREQUENCY' && state.data.length > 0) {
    return {
      effects: [{ type: 'set_interval', interval: last }, { type: 'mts_pause', mtsInterval: last, final: true }, { type: 'clock', op: 'hold' }],
      finishNow: false,
    };
  }
  return { effects: [], finishNow: true };
}

/**
 * Ending the session: the actions that settle an open prompt and an unhandled
 * interval end, and the elapsed time the score state finishes with.
 */
export function endSession(state: IntervalScoreState, config: IntervalRulesConfig, elapsed: number): { effects: IntervalEffect[]; finishElapsed: number } {
  const effects: IntervalEffect[] = [];
  let finishElapsed = elapsed;
  if (state.finished) return { effects, finishElapsed };
  if (state.mtsPaused) {
    const row = state.data[state.mtsInterval] ?? [];
    if (method(config) === 'WHOLE_INTERVAL') {
      if (row.some(isScored)) effects.push({ type: 'mts_fill_nulls', interval: state.mtsInterval, fillValue: true });
    } else if (row.some((c) => c === true)) {
      effects.push({ type: 'mts_fill_nulls', interval: state.mtsInterval, fillValue: false });
    }
  } else if (config.totalIntervals === null && method(config) !== 'FREQUENCY') {
    const live = liveIntervalOf(elapsed, config);
    if (live > state.currentInterval) {
      if (promptedMethod(config)) {
        // Nobody answered for the interval that just ended: it is not kept.
        finishElapsed = state.currentInterval * config.intervalSec;
      } else {
        effects.push({ type: 'mts_fill_nulls', interval: state.currentInterval, fillValue: endOfIntervalFill(config.method) });
      }
    }
  }
  effects.push({ type: 'finish', elapsed: finishElapsed });
  return { effects, finishElapsed };
}

/** The rows handed to the completion view and saved. */
export function savedRows<T>(data: readonly T[], currentIntervalIndex: number): T[] {
  return data.slice(0, Math.min(data.length, Math.max(0, currentIntervalIndex + 1)));
}

/** The phone's view of the grid. */
export function intervalPhoneState(state: IntervalScoreState, config: IntervalRulesConfig, elapsed: number, pendingChange = false) {
  if (state.mtsPaused) return { state: 'mts_pause', prompt: true, interval: state.mtsInterval };
  const interval = state.currentInterval;
  const row = state.data[interval] ?? [];
  const whole = method(config) === 'WHOLE_INTERVAL';
  const marked: number[] = [];
  row.forEach((c, b) => {
    if (whole ? c !== false && c !== 'defaulted_no' : c === true) marked.push(b + 1);
  });
  const remaining = pendingChange ? 0 : Math.max(0, config.intervalSec - (elapsed % config.intervalSec));
  return {
    interval,
    ...(config.totalIntervals === null ? {} : { total: config.totalIntervals }),
    interval_remaining_s: remaining,
    marked_targets: marked,
  };
}

/** Whether interval `i` is scored for the comparison peer. */
export const peerIntervalOf = (config: IntervalRulesConfig, i: number) => !!config.peerEnabled && isPeerInterval(i, config.peerEveryN);
