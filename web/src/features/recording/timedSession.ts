// One live duration or latency recording as a single pure state: the run and
// the timed state, moved together by inputs through the one command
// interpretation, so the screen's buttons, its keys and the phone always mean
// the same thing.
import { preciseElapsed } from '../../domain/recording/clock';
import { dispatchSessionCommand, type MarkInput, type SessionCommand } from '../../domain/recording/input';
import { initialRun, recoverRun, runReducer, type RunSlot, type SessionRun } from '../../domain/recording/run';
import {
  initialTimedState,
  interpretTimedCommand,
  isPauseBlocked,
  recoverTimedState,
  timedReducer,
  type Cue,
  type TimedAction,
  type TimedMode,
  type TimedRecordingState,
} from '../../domain/recording/timed';

export interface TimedSession {
  mode: TimedMode;
  behaviors: readonly string[];
  run: SessionRun;
  timed: TimedRecordingState;
  /** Cues to sound, in order, since the caller last looked (the caller plays them and keeps its place). */
  cues: readonly Cue[];
}

export type TimedInput =
  | { kind: 'command'; command: unknown }
  | { kind: 'tick' }
  | { kind: 'trialDetail'; trialNumber: number; promptDetail: string }
  | { kind: 'end' };

export const timedModeOf = (method: unknown): TimedMode => (method === 'LATENCY' ? 'latency' : 'duration');

export const behaviorNamesOf = (behaviors: unknown): string[] =>
  Array.isArray(behaviors)
    ? behaviors.map((b) => (b && typeof b === 'object' && typeof (b as { name?: unknown }).name === 'string' ? (b as { name: string }).name : ''))
    : [];

/** The timed screen has no planned length: its clock never stops by itself. */
export function newTimedSession(mode: TimedMode, behaviors: readonly string[], sessionToken?: string): TimedSession {
  return { mode, behaviors, run: initialRun(null, sessionToken), timed: initialTimedState(), cues: [] };
}

export interface TimedSlot extends RunSlot {
  durationEntries?: unknown;
  latencyEntries?: unknown;
}

/** A recording recovered from the crash slot, and how many running episodes the crash interrupted. */
export function recoverTimedSession(mode: TimedMode, behaviors: readonly string[], slot: TimedSlot): { session: TimedSession; closed: number } {
  const run = recoverRun(slot, null);
  const { state, closed } = recoverTimedState({ ...slot, elapsed: run.clock.elapsed });
  return { session: { mode, behaviors, run, timed: { ...state, hasStarted: run.clock.started }, cues: [] }, closed };
}

function syncTimed(s: TimedSession): TimedSession {
  let timed = s.timed;
  const clock = s.run.clock;
  if (clock.phase === 'running' && !timed.running) timed = timedReducer(timed, { type: 'start' });
  if (clock.phase !== 'running' && timed.running) timed = timedReducer(timed, { type: 'pause' });
  timed = timedReducer(timed, { type: 'tick', elapsed: clock.elapsed });
  return timed === s.timed ? s : { ...s, timed };
}

const apply = (s: TimedSession, action: TimedAction): TimedSession => {
  const timed = timedReducer(s.timed, action);
  return timed === s.timed ? s : { ...s, timed };
};

function interpret(s: TimedSession, command: { cmd: string; target?: unknown }, now: number): TimedSession {
  const clock = s.run.clock;
  const precise = preciseElapsed(clock, now);
  const effect = interpretTimedCommand(command, {
    mode: s.mode,
    state: s.timed,
    behaviors: s.behaviors,
    clockRunning: clock.phase === 'running',
    clockStarted: clock.started,
    elapsed: Math.floor(precise),
    preciseElapsed: precise,
    isoNow: new Date(now).toISOString(),
  });
  if (!effect) return s;
  let next = s;
  if (effect.clock) next = syncTimed({ ...next, run: runReducer(next.run, { type: effect.clock, now }) });
  if (effect.action) next = apply(next, effect.action);
  if (effect.cue) next = { ...next, cues: [...next.cues, effect.cue] };
  return next;
}

/**
 * The finish: running episodes stop at the final second (with a wall-clock
 * stop only when the clock ran), and a trial in progress becomes a trial
 * without a response, before the clock itself finishes.
 */
function finish(s: TimedSession, now: number): TimedSession {
  const clock = s.run.clock;
  if (clock.phase === 'finished') return s;
  const elapsed = Math.floor(preciseElapsed(clock, now));
  let timed = s.timed;
  if (s.mode === 'duration') {
    timed = timedReducer(timed, { type: 'timed_close_open_episodes', elapsed, running: clock.phase === 'running', isoTimestamp: new Date(now).toISOString() });
  } else if (timed.activeTrial) {
    timed = timedReducer(timed, { type: 'timed_close_active_trial_no_response' });
  }
  const run = runReducer(s.run, { type: 'finish', now });
  return { ...s, run, timed: timedReducer(timed, { type: 'finish', elapsed: run.clock.elapsed }) };
}

const TIMED_COMMANDS = [
  'timed_toggle',
  'latency_present',
  'start_trial',
  'latency_response',
  'latency_no_response',
  'no_response',
  'cancel_trial',
  'pause',
  'resume',
  'undo',
] as const;

export function stepTimed(s: TimedSession, input: TimedInput, now: number): TimedSession {
  if (s.run.clock.phase === 'finished') return s;
  switch (input.kind) {
    case 'tick': {
      const run = runReducer(s.run, { type: 'tick', now });
      return run === s.run ? s : syncTimed({ ...s, run });
    }
    case 'trialDetail':
      return apply(s, { type: 'timed_set_trial_detail', trialNumber: input.trialNumber, promptDetail: input.promptDetail });
    case 'end':
      return finish(s, now);
    case 'command': {
      let next = s;
      const handlers: Record<string, (input: never) => void> = {
        mark: (m: MarkInput) => {
          next = interpret(s, { cmd: 'mark', target: m.target }, now);
        },
        end: () => {
          next = finish(s, now);
        },
      };
      for (const cmd of TIMED_COMMANDS) {
        handlers[cmd] = (c: SessionCommand) => {
          next = interpret(s, c, now);
        };
      }
      dispatchSessionCommand(input.command, handlers, { finished: false });
      return next;
    }
  }
}

/** Pausing waits while a latency trial runs: its latency would otherwise include the pause. */
export const pauseBlocked = (s: TimedSession) => s.mode === 'latency' && isPauseBlocked(s.timed);
