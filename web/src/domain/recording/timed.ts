// The timed recording screen's state, shared by duration and latency
// recording, and how its input commands map onto it. The screen passes whole
// seconds for duration and the clock's precise elapsed for latency.
import {
  closeOpenEpisodes,
  toggleEpisode,
  undoEpisodeStep,
  type DurationEpisode,
  type EpisodeStep,
} from './duration';
import {
  noResponseTrial,
  respondedTrial,
  setTrialDetail,
  startTrial,
  type ActiveTrial,
  type LatencyTrial,
} from './latency';

export interface TimedRecordingState {
  durationEntries: DurationEpisode[];
  latencyEntries: LatencyTrial[];
  activeTrial: ActiveTrial | null;
  /** Completed trials so far, recovered ones included. */
  trialCounter: number;
  /** The one duration step that undo can take back. */
  lastAction: EpisodeStep | null;
  /** The one trial that undo can take back. */
  lastCompletedTrial: LatencyTrial | null;
  hasStarted: boolean;
  running: boolean;
  elapsed: number;
  finished: boolean;
}

export type TimedAction =
  | { type: 'timed_toggle'; bIdx: number; behaviorName: string; elapsed: number; isoTimestamp: string }
  | { type: 'timed_start_trial'; elapsed: number; isoTimestamp: string }
  | { type: 'timed_record_response'; bIdx: number; behaviorName: string; elapsed: number }
  | { type: 'timed_mark_no_response' }
  | { type: 'timed_cancel_trial' }
  | { type: 'timed_set_trial_detail'; trialNumber: number; promptDetail: string }
  | { type: 'timed_undo'; elapsed: number }
  | { type: 'timed_close_open_episodes'; elapsed: number; running: boolean; isoTimestamp: string }
  | { type: 'timed_close_active_trial_no_response' }
  | { type: 'restore_from_crash'; state: Partial<Pick<TimedRecordingState, 'elapsed' | 'durationEntries' | 'latencyEntries' | 'trialCounter'>> }
  | { type: 'start' }
  | { type: 'tick'; elapsed: number }
  | { type: 'pause' }
  | { type: 'finish'; elapsed?: number };

/** A recovered trial counter that is not a whole number of trials is read from the trials themselves. */
const countOr = (value: unknown, fallback: number) => (Number.isInteger(value) && (value as number) >= 0 ? (value as number) : fallback);

export function initialTimedState(recovered?: Partial<TimedRecordingState>): TimedRecordingState {
  const durationEntries = Array.isArray(recovered?.durationEntries) ? [...recovered.durationEntries] : [];
  const latencyEntries = Array.isArray(recovered?.latencyEntries) ? [...recovered.latencyEntries] : [];
  const elapsed = typeof recovered?.elapsed === 'number' && recovered.elapsed > 0 ? recovered.elapsed : 0;
  return {
    durationEntries,
    latencyEntries,
    activeTrial: null,
    trialCounter: countOr(recovered?.trialCounter, latencyEntries.length),
    lastAction: null,
    lastCompletedTrial: null,
    hasStarted: elapsed > 0,
    running: false,
    elapsed,
    finished: false,
  };
}

function completeTrial(state: TimedRecordingState, trial: LatencyTrial): TimedRecordingState {
  return {
    ...state,
    latencyEntries: [...state.latencyEntries, trial],
    trialCounter: trial.trialNumber,
    activeTrial: null,
    lastCompletedTrial: trial,
    lastAction: null,
  };
}

export function timedReducer(state: TimedRecordingState, action: TimedAction): TimedRecordingState {
  // Once finished the entries are the saved record; only the finish itself is idempotent.
  if (state.finished && action.type !== 'restore_from_crash') return state;
  switch (action.type) {
    case 'timed_toggle': {
      const { entries, step } = toggleEpisode(state.durationEntries, action);
      return { ...state, durationEntries: entries, lastAction: step, lastCompletedTrial: null };
    }
    case 'timed_start_trial':
      return state.activeTrial ? state : { ...state, activeTrial: startTrial(null, action.elapsed, action.isoTimestamp) };
    case 'timed_record_response':
      if (!state.activeTrial) return state;
      return completeTrial(state, respondedTrial(state.activeTrial, state.trialCounter + 1, action));
    case 'timed_mark_no_response':
      if (!state.activeTrial) return state;
      return completeTrial(state, noResponseTrial(state.activeTrial, state.trialCounter + 1));
    case 'timed_cancel_trial':
      return state.activeTrial ? { ...state, activeTrial: null } : state;
    case 'timed_set_trial_detail':
      return { ...state, latencyEntries: setTrialDetail(state.latencyEntries, action.trialNumber, action.promptDetail) };
    case 'timed_undo': {
      if (state.lastAction) {
        return { ...state, durationEntries: undoEpisodeStep(state.durationEntries, state.lastAction, action.elapsed), lastAction: null };
      }
      const trial = state.lastCompletedTrial;
      if (!trial) return state;
      // Matched by number: a detail added since makes the stored trial a new object.
      const at = state.latencyEntries.findLastIndex((item) => item.trialNumber === trial.trialNumber);
      if (at < 0) return { ...state, lastCompletedTrial: null };
      return {
        ...state,
        latencyEntries: [...state.latencyEntries.slice(0, at), ...state.latencyEntries.slice(at + 1)],
        trialCounter: Math.max(0, state.trialCounter - 1),
        lastCompletedTrial: null,
      };
    }
    case 'timed_close_open_episodes': {
      const { entries, closed } = closeOpenEpisodes(state.durationEntries, action.elapsed, action.running, action.isoTimestamp);
      return closed === 0 ? state : { ...state, durationEntries: entries, lastAction: null };
    }
    case 'timed_close_active_trial_no_response': {
      const closed = state.activeTrial ? completeTrial(state, noResponseTrial(state.activeTrial, state.trialCounter + 1)) : state;
      return { ...closed, running: false, finished: true };
    }
    case 'restore_from_crash': {
      const recovered = action.state;
      const latencyEntries = Array.isArray(recovered.latencyEntries) ? [...recovered.latencyEntries] : state.latencyEntries;
      return {
        ...state,
        elapsed: typeof recovered.elapsed === 'number' ? recovered.elapsed : state.elapsed,
        durationEntries: Array.isArray(recovered.durationEntries) ? [...recovered.durationEntries] : state.durationEntries,
        latencyEntries,
        trialCounter: countOr(recovered.trialCounter, latencyEntries.length),
      };
    }
    case 'start':
      return { ...state, hasStarted: true, running: true };
    case 'tick':
      return action.elapsed === state.elapsed ? state : { ...state, elapsed: action.elapsed };
    case 'pause':
      return { ...state, running: false };
    case 'finish':
      return { ...state, running: false, finished: true, elapsed: action.elapsed ?? state.elapsed };
  }
}

/** A latency trial in progress holds the clock running: its latency would otherwise include the pause. */
export const isPauseBlocked = (state: Pick<TimedRecordingState, 'activeTrial'>) => state.activeTrial != null;

/** Whether undo has a step to take back. */
export const hasUndoStep = (state: TimedRecordingState) => state.lastAction != null || state.lastCompletedTrial != null;

// Input commands

export type TimedMode = 'duration' | 'latency';
export type Cue = 'beep' | 'double' | 'chime';

export interface TimedCommandContext {
  mode: TimedMode;
  state: TimedRecordingState;
  /** The behaviours' names, in order. */
  behaviors: readonly string[];
  clockRunning: boolean;
  clockStarted: boolean;
  /** Whole seconds now. */
  elapsed: number;
  /** The clock's elapsed with its fraction now. */
  preciseElapsed: number;
  isoNow: string;
}

/**
 * What one command does on the timed screen: an action for the state, what
 * the clock should do, and which cue sounds. Null when the command does
 * nothing in the current mode and state.
 */
export interface TimedEffect {
  action?: TimedAction;
  clock?: 'start' | 'pause';
  cue?: Cue;
}

export interface TimedCommand {
  cmd: string;
  target?: unknown;
}

export function interpretTimedCommand(command: TimedCommand, ctx: TimedCommandContext): TimedEffect | null {
  // "Running" here includes a clock never started: the first toggle or prompt starts it.
  const live = ctx.clockRunning || !ctx.clockStarted;
  const startIfNeeded = ctx.clockStarted ? {} : { clock: 'start' as const };
  const behaviour = () => {
    const target = command.target;
    if (!Number.isInteger(target) || (target as number) < 1 || (target as number) > ctx.behaviors.length) return null;
    const bIdx = (target as number) - 1;
    return { bIdx, behaviorName: ctx.behaviors[bIdx] };
  };
  const toggle = (): TimedEffect | null => {
    const chosen = behaviour();
    if (ctx.mode !== 'duration' || !live || !chosen) return null;
    const running = ctx.state.durationEntries.some((e) => e.behaviorIndex === chosen.bIdx && e.endElapsed == null);
    return {
      action: { type: 'timed_toggle', ...chosen, elapsed: ctx.elapsed, isoTimestamp: ctx.isoNow },
      ...startIfNeeded,
      cue: running ? 'double' : 'beep',
    };
  };
  const respond = (): TimedEffect | null => {
    const chosen = behaviour();
    if (ctx.mode !== 'latency' || !ctx.state.activeTrial || !chosen) return null;
    return { action: { type: 'timed_record_response', ...chosen, elapsed: ctx.preciseElapsed }, cue: 'beep' };
  };

  switch (command.cmd) {
    case 'timed_toggle':
      return toggle();
    case 'latency_present':
    case 'start_trial':
      if (ctx.mode !== 'latency' || !live || ctx.state.activeTrial) return null;
      return { action: { type: 'timed_start_trial', elapsed: ctx.preciseElapsed, isoTimestamp: ctx.isoNow }, ...startIfNeeded, cue: 'chime' };
    case 'latency_response':
      return respond();
    case 'latency_no_response':
    case 'no_response':
      if (ctx.mode !== 'latency' || !ctx.state.activeTrial) return null;
      return { action: { type: 'timed_mark_no_response' }, cue: 'double' };
    case 'cancel_trial':
      if (ctx.mode !== 'latency' || !ctx.state.activeTrial) return null;
      return { action: { type: 'timed_cancel_trial' } };
    case 'mark':
      return ctx.mode === 'duration' ? toggle() : respond();
    case 'pause':
    case 'resume':
      if (!ctx.clockRunning) return { clock: 'start' };
      return isPauseBlocked(ctx.state) ? null : { clock: 'pause' };
    case 'undo':
      return hasUndoStep(ctx.state) ? { action: { type: 'timed_undo', elapsed: ctx.elapsed } } : null;
    default:
      return null;
  }
}

// Crash recovery

/** What the timed screen keeps in the crash slot beside the run's own members. */
export function timedSlotContent(
  state: Pick<TimedRecordingState, 'durationEntries' | 'latencyEntries'>,
  notes: { logEntries: unknown[]; sessionNotes: string },
): { durationEntries: DurationEpisode[]; latencyEntries: LatencyTrial[]; logEntries: unknown[]; sessionNotes: string } {
  return { durationEntries: state.durationEntries, latencyEntries: state.latencyEntries, logEntries: notes.logEntries, sessionNotes: notes.sessionNotes };
}

/**
 * The state of a timed screen opened from a crash slot: episodes that were
 * running at the crash stop at the slot's elapsed time (without a wall-clock
 * stop: the clock was not running when they were closed), and the trials go
 * on from the recovered ones. `closed` is the number of episodes stopped, for
 * the screen's notice.
 */
export function recoverTimedState(slot: { elapsed?: unknown; durationEntries?: unknown; latencyEntries?: unknown }): {
  state: TimedRecordingState;
  closed: number;
} {
  const elapsed = typeof slot.elapsed === 'number' && Number.isFinite(slot.elapsed) && slot.elapsed > 0 ? slot.elapsed : 0;
  const listOf = <T>(value: unknown): T[] => (Array.isArray(value) ? value.filter((item) => typeof item === 'object' && item !== null) : []);
  const recovered = initialTimedState({
    elapsed,
    durationEntries: listOf<DurationEpisode>(slot.durationEntries),
    latencyEntries: listOf<LatencyTrial>(slot.latencyEntries),
  });
  const { entries, closed } = closeOpenEpisodes(recovered.durationEntries, elapsed, false, '');
  return { state: { ...recovered, durationEntries: entries }, closed };
}
