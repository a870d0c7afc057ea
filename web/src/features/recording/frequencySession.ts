// One live frequency recording as a single pure state: the run (clock and
// pause log) and the counted events, moved together by inputs. The screen
// keeps it in a reference and applies every key, tap, tick and phone command
// through `stepFrequency`, so a handler that runs between two renders sees
// every earlier input.
import { commandElapsed, preciseElapsed, type SessionClock } from '../../domain/recording/clock';
import {
  eventCountReducer,
  initialEventState,
  interpretFrequencyCommand,
  type EventCountAction,
  type EventCountState,
  type FrequencyCommand,
  type PauseSpan,
} from '../../domain/recording/frequency';
import { dispatchSessionCommand, type MarkInput, type SessionCommand } from '../../domain/recording/input';
import { initialRun, recoverRun, runReducer, type PauseLog, type RunSlot, type SessionRun } from '../../domain/recording/run';

export interface FrequencyRules {
  behaviors: readonly string[];
  peerEnabled: boolean;
  signalEnabled: boolean;
  /** Planned length in seconds; null for an open-ended session. */
  plannedSec: number | null;
}

export interface FrequencySession {
  rules: FrequencyRules;
  run: SessionRun;
  counts: EventCountState;
  /** Planned-end tones to sound since the caller last looked. */
  endCues: number;
  /** Phone counts refused since the start: each one asks for the phone's state to be sent again. */
  refusedPhoneMarks: number;
}

export type FrequencyInput =
  | { kind: 'command'; command: unknown }
  | { kind: 'tick' }
  | { kind: 'start' }
  | { kind: 'pause' }
  | { kind: 'remove'; id: string }
  | { kind: 'end' };

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The configuration members the frequency screen reads, read leniently (an old slot may lack some). */
export function frequencyRulesOf(config: {
  behaviors?: readonly { name?: unknown }[] | unknown;
  peerEnabled?: unknown;
  signalEnabled?: unknown;
  totalMin?: unknown;
  continuous?: unknown;
  timerMode?: unknown;
}): FrequencyRules {
  const behaviors = Array.isArray(config.behaviors)
    ? config.behaviors.map((b) => (b && typeof b === 'object' && typeof (b as { name?: unknown }).name === 'string' ? (b as { name: string }).name : ''))
    : [];
  const open = config.continuous === true || config.timerMode === 'open';
  const plannedSec = !open && finite(config.totalMin) && config.totalMin > 0 ? Math.round(config.totalMin * 60) : null;
  return { behaviors, peerEnabled: config.peerEnabled === true, signalEnabled: config.signalEnabled === true, plannedSec };
}

export function newFrequencySession(rules: FrequencyRules, sessionToken?: string): FrequencySession {
  return { rules, run: initialRun(rules.plannedSec, sessionToken), counts: initialEventState(), endCues: 0, refusedPhoneMarks: 0 };
}

export interface FrequencySlot extends RunSlot {
  frequencyEvents?: unknown;
}

/** A recording recovered from the crash slot: its events as saved, the clock paused at the saved second. */
export function recoverFrequencySession(rules: FrequencyRules, slot: FrequencySlot): FrequencySession {
  const run = recoverRun(slot, rules.plannedSec);
  return { rules, run, counts: initialEventState(slot.frequencyEvents, run.clock.elapsed), endCues: 0, refusedPhoneMarks: 0 };
}

/** The pause log as wall-clock spans; the open pause reaches to now. */
export function pauseSpans(log: PauseLog): PauseSpan[] {
  const spans: PauseSpan[] = log.closed.map((p) => ({ startMs: Date.parse(p.start), endMs: Date.parse(p.end) }));
  if (log.open) spans.push({ startMs: log.open.startMs, endMs: null });
  return spans;
}

/** Whole seconds the clock shows at `now`, without waiting for the next tick. */
const wholeNow = (clock: SessionClock, now: number) => Math.floor(preciseElapsed(clock, now));

/** The count state keeps its own copy of the run, as the phone-journal replay needs it. */
function syncCounts(s: FrequencySession): FrequencySession {
  let counts = s.counts;
  const clock = s.run.clock;
  if (clock.phase === 'running' && !counts.running) counts = eventCountReducer(counts, { type: 'start' });
  if (clock.phase !== 'running' && counts.running) counts = eventCountReducer(counts, { type: 'pause' });
  counts = eventCountReducer(counts, { type: 'tick', elapsed: clock.elapsed });
  return counts === s.counts ? s : { ...s, counts };
}

function finish(s: FrequencySession, now: number): FrequencySession {
  if (s.run.clock.phase === 'finished') return s;
  const run = runReducer(s.run, { type: 'finish', now });
  return { ...s, run, counts: eventCountReducer(s.counts, { type: 'finish', elapsed: run.clock.elapsed }) };
}

function countAction(s: FrequencySession, command: FrequencyCommand, now: number): FrequencySession {
  const clock = s.run.clock;
  const running = clock.phase === 'running';
  const effect = interpretFrequencyCommand(command, {
    clock: {
      finished: clock.phase === 'finished',
      started: clock.started,
      running,
      elapsed: running ? wholeNow(clock, now) : clock.elapsed,
      plannedSec: s.rules.plannedSec,
      nowMs: now,
      pauses: pauseSpans(s.run.pauses),
    },
    peerEnabled: s.rules.peerEnabled,
    behaviors: s.rules.behaviors,
    stampElapsed: commandElapsed(command.ts_ms, now, clock),
    isoNow: new Date(now).toISOString(),
  });
  if (!effect) return s;
  let next = s;
  if (effect.resendState) next = { ...next, refusedPhoneMarks: next.refusedPhoneMarks + 1 };
  if (effect.clock === 'start') next = syncCounts({ ...next, run: runReducer(next.run, { type: 'start', now }) });
  if (effect.action) next = applyCount(next, effect.action);
  return next;
}

function applyCount(s: FrequencySession, action: EventCountAction): FrequencySession {
  const counts = eventCountReducer(s.counts, action);
  return counts === s.counts ? s : { ...s, counts };
}

export function stepFrequency(s: FrequencySession, input: FrequencyInput, now: number): FrequencySession {
  if (s.run.clock.phase === 'finished') return s;
  switch (input.kind) {
    case 'tick': {
      const run = runReducer(s.run, { type: 'tick', now });
      if (run === s.run) return s;
      const next = syncCounts({ ...s, run });
      // A bounded session ends at its planned length; there is no last prompt to wait for.
      if (run.clock.reachedMax && !s.run.clock.reachedMax) {
        return finish({ ...next, endCues: next.endCues + (next.rules.signalEnabled ? 1 : 0) }, now);
      }
      return next;
    }
    case 'start':
      return syncCounts({ ...s, run: runReducer(s.run, { type: 'start', now }) });
    case 'pause':
      return syncCounts({ ...s, run: runReducer(s.run, { type: 'pause', now }) });
    case 'remove':
      return applyCount(s, { type: 'remove_event', id: input.id });
    case 'end':
      return finish(s, now);
    case 'command': {
      let next = s;
      const handlers = {
        mark: (m: MarkInput) => {
          next = countAction(s, { cmd: 'mark', bIdx: m.bIdx, subject: m.subject, ts_ms: m.ts_ms, source: m.source }, now);
        },
        undo: (c: SessionCommand) => {
          next = countAction(s, { cmd: 'undo', source: String(c.source) }, now);
        },
        redo: (c: SessionCommand) => {
          next = countAction(s, { cmd: 'redo', source: String(c.source) }, now);
        },
        pause: () => {
          next = syncCounts({ ...s, run: runReducer(s.run, { type: 'pause', now }) });
        },
        resume: () => {
          next = syncCounts({ ...s, run: runReducer(s.run, { type: 'start', now }) });
        },
        end: () => {
          next = finish(s, now);
        },
      };
      dispatchSessionCommand(input.command, handlers as never, { finished: false });
      return next;
    }
  }
}

/** The phone's "pause" and Space share one meaning: pause when running, else start. */
export const transportCommand = (s: FrequencySession): SessionCommand => ({ v: 1, cmd: s.run.clock.phase === 'running' ? 'pause' : 'resume' });
