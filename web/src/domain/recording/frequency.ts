// Frequency recording: the counted events of a live session, kept in
// recording-time order, with undo and redo that respect who made a count.
// Plain data in, plain data out: the screen owns the clock and passes the
// elapsed seconds and wall-clock instants it reads from it.
import { generateUUID } from '../../data/runtime';
import { mapIntervalCommand } from './commandMapping';
import type { EventCountAction, EventSubject, FrequencyEvent, PauseSpan } from './frequencyEvents';

export type { EventCountAction, EventSubject, FrequencyEvent, PauseSpan } from './frequencyEvents';

export const PHONE_SOURCE = 'companion';

export interface EventCountState {
  events: FrequencyEvent[];
  undoStack: FrequencyEvent[];
  redoStack: FrequencyEvent[];
  currentInterval: number;
  hasStarted: boolean;
  running: boolean;
  elapsed: number;
  finished: boolean;
}

/** Sort key of an event: a time that is not a number goes last rather than breaking the order. */
const timeOf = (event: { elapsed: unknown }): number =>
  typeof event.elapsed === 'number' && !Number.isNaN(event.elapsed) ? event.elapsed : Infinity;

/**
 * The list with the event placed after every event whose time is not later
 * than its own, so that taps of the same second keep their arrival order and
 * a late phone tap with an earlier stamp lands before the later events.
 */
export function insertInOrder<T extends { elapsed: unknown }>(list: readonly T[], event: T): T[] {
  const t = timeOf(event);
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (timeOf(list[mid]) <= t) lo = mid + 1;
    else hi = mid;
  }
  // A copy and one splice, not spreads: a replayed journal inserts thousands of events one by one.
  const out = list.slice();
  out.splice(lo, 0, event);
  return out;
}

/**
 * The list with several events placed as insertInOrder would place them one
 * after another: in one pass, each after every event whose time is not later
 * than its own, the new ones in their order among themselves.
 */
function mergeInOrder<T extends { elapsed: unknown }>(list: readonly T[], added: readonly T[]): T[] {
  const incoming = added.map((event, at) => ({ event, at, t: timeOf(event) })).sort((a, b) => (a.t === b.t ? a.at - b.at : a.t < b.t ? -1 : 1));
  const out: T[] = [];
  let i = 0;
  for (const { event, t } of incoming) {
    while (i < list.length && timeOf(list[i]) <= t) out.push(list[i++]);
    out.push(event);
  }
  while (i < list.length) out.push(list[i++]);
  return out;
}

/** The list with one more at its end, copied without spreading. */
function appended<T>(list: readonly T[], item: T): T[] {
  const out = list.slice();
  out.push(item);
  return out;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/**
 * An event list as read from a crash slot or a stored session: elements that
 * are not objects are dropped, an event without an id of its own (missing,
 * empty, or taken by an earlier event) gets a new one, and the list is put in
 * time order, keeping the order of events of the same time.
 */
export function readEventList(list: unknown): FrequencyEvent[] {
  if (!Array.isArray(list)) return [];
  const seen = new Set<string>();
  const repaired = list.filter(isObject).map((item) => {
    let id = typeof item.id === 'string' && item.id !== '' && !seen.has(item.id) ? item.id : '';
    if (!id) id = newEventId(seen);
    seen.add(id);
    return { ...item, id } as unknown as FrequencyEvent;
  });
  // Array.prototype.sort is stable, so events of one second keep their order.
  return repaired.sort((a, b) => {
    const ta = timeOf(a);
    const tb = timeOf(b);
    return ta === tb ? 0 : ta < tb ? -1 : 1;
  });
}

function newEventId(taken: { has(id: string): boolean }): string {
  let id = generateUUID();
  while (taken.has(id)) id = generateUUID();
  return id;
}

/** The state of a screen that opens, with the events a crash slot kept, if any. */
export function initialEventState(recovered?: unknown, elapsed = 0): EventCountState {
  const events = readEventList(recovered);
  return {
    events,
    undoStack: [],
    redoStack: [],
    currentInterval: 0,
    hasStarted: events.length > 0 || elapsed > 0,
    running: false,
    elapsed,
    finished: false,
  };
}

// The ids of an event list, kept beside the list so that adding one event does
// not read every id again: a replayed journal adds thousands one by one. A set
// moves to the list made from its list by one addition; a list reached again
// by another road (an older state) has none and reads its ids afresh.
const idSets = new WeakMap<readonly FrequencyEvent[], Set<string>>();

function idsOf(events: readonly FrequencyEvent[]): Set<string> {
  let ids = idSets.get(events);
  if (!ids) {
    ids = new Set(events.map((event) => event.id));
    idSets.set(events, ids);
  }
  return ids;
}

/** Moves the id set of `from` to `to`, changed as `to` differs from it. */
function moveIds(from: readonly FrequencyEvent[], to: readonly FrequencyEvent[], change: (ids: Set<string>) => void): void {
  const ids = idSets.get(from);
  if (!ids) return;
  idSets.delete(from);
  change(ids);
  idSets.set(to, ids);
}

const withoutId = (list: readonly FrequencyEvent[], id: string) => list.filter((event) => event.id !== id);

export function eventCountReducer(state: EventCountState, action: EventCountAction): EventCountState {
  switch (action.type) {
    case 'add_event': {
      if (state.finished) return state;
      // An id already in the list would make undo and removal ambiguous, so it is replaced like a missing one.
      const used = idsOf(state.events);
      const id = action.event.id && !used.has(action.event.id) ? action.event.id : newEventId(used);
      const event: FrequencyEvent = { ...action.event, id };
      const events = insertInOrder(state.events, event);
      moveIds(state.events, events, (ids) => ids.add(id));
      return { ...state, events, undoStack: appended(state.undoStack, event), redoStack: [] };
    }
    case 'add_events': {
      if (state.finished || action.events.length === 0) return state;
      const present = idsOf(state.events);
      const fresh = new Set<string>();
      const used = { has: (id: string) => present.has(id) || fresh.has(id) };
      const added = action.events.map((given) => {
        const id = given.id && !used.has(given.id) ? given.id : newEventId(used);
        fresh.add(id);
        return { ...given, id } as FrequencyEvent;
      });
      const events = mergeInOrder(state.events, added);
      moveIds(state.events, events, (ids) => fresh.forEach((id) => ids.add(id)));
      return { ...state, events, undoStack: state.undoStack.concat(added), redoStack: [] };
    }
    case 'undo': {
      // After the finish the events are the saved record; nothing may take one back.
      if (state.finished) return state;
      const stack = state.undoStack;
      let at = stack.length - 1;
      if (action.source === PHONE_SOURCE) while (at >= 0 && stack[at].source !== PHONE_SOURCE) at--;
      if (at < 0) return state;
      const event = stack[at];
      const events = withoutId(state.events, event.id);
      moveIds(state.events, events, (ids) => ids.delete(event.id));
      return {
        ...state,
        events,
        undoStack: [...stack.slice(0, at), ...stack.slice(at + 1)],
        redoStack: [...state.redoStack, event],
      };
    }
    case 'remove_event': {
      if (state.finished) return state;
      const event = state.events.find((item) => item.id === action.id);
      if (!event) return state;
      return {
        ...state,
        events: withoutId(state.events, event.id),
        undoStack: withoutId(state.undoStack, event.id),
        redoStack: [...state.redoStack, event],
      };
    }
    case 'redo': {
      if (state.finished || state.redoStack.length === 0) return state;
      const event = state.redoStack[state.redoStack.length - 1];
      const redoStack = state.redoStack.slice(0, -1);
      // Defensive: an id that came back by another road is not counted twice.
      if (state.events.some((item) => item.id === event.id)) return { ...state, redoStack };
      return { ...state, events: insertInOrder(state.events, event), undoStack: [...state.undoStack, event], redoStack };
    }
    case 'set_interval':
      return action.interval === state.currentInterval ? state : { ...state, currentInterval: action.interval };
    case 'start':
      return state.finished ? state : { ...state, hasStarted: true, running: true };
    case 'tick':
      return state.finished || action.elapsed === state.elapsed ? state : { ...state, elapsed: action.elapsed };
    case 'pause':
      return state.finished ? state : { ...state, running: false };
    case 'finish':
      return state.finished ? state : { ...state, running: false, finished: true, elapsed: action.elapsed ?? state.elapsed };
  }
}

// What may be counted

export interface CountingClock {
  finished: boolean;
  /** The clock has been started at least once. */
  started: boolean;
  running: boolean;
  /** Whole seconds of recording time now. */
  elapsed: number;
  /** Planned length in seconds; null or absent for an open-ended session. */
  plannedSec?: number | null;
}

const bounded = (plannedSec: number | null | undefined): plannedSec is number =>
  typeof plannedSec === 'number' && Number.isFinite(plannedSec) && plannedSec > 0;

/**
 * Whether a count made on this computer is taken now. A count before the
 * first start is taken, and the screen starts the clock with it.
 */
export function canCountHere(clock: CountingClock): boolean {
  if (clock.finished) return false;
  if (clock.started && !clock.running) return false;
  return !(bounded(clock.plannedSec) && clock.elapsed >= clock.plannedSec);
}

/** A pause of the pause log in wall-clock ms; an open pause has no end and reaches to now. */

export interface PhoneMark {
  subject?: EventSubject | string;
  /** The phone's wall-clock time of the tap, when it sent one. */
  tsMs?: number | null;
  /** Recording time of the stamp as the clock places it, whole seconds; null when there is no stamp. */
  stampElapsed: number | null;
}

export type PhoneMarkVerdict = { accepted: true; elapsed: number; subject: EventSubject } | { accepted: false; reason: string };

/**
 * Whether a phone's count is taken and at which recording time. A refused
 * mark makes the screen send its state again so the phone's counts fall back
 * to the desktop's.
 */
export function judgePhoneMark(
  mark: PhoneMark,
  clock: CountingClock & { nowMs: number; pauses: readonly PauseSpan[]; peerEnabled: boolean },
): PhoneMarkVerdict {
  if (clock.finished) return { accepted: false, reason: 'finished' };
  const subject: EventSubject = mark.subject === 'peer' ? 'peer' : 'target';
  if (subject === 'peer' && !clock.peerEnabled) return { accepted: false, reason: 'peer counting is off' };
  const stamped = typeof mark.tsMs === 'number' && Number.isFinite(mark.tsMs);
  if (stamped) {
    const ts = mark.tsMs as number;
    const inPause = clock.pauses.some((pause) => pause.startMs <= ts && ts < (pause.endMs ?? clock.nowMs));
    if (inPause) return { accepted: false, reason: 'stamped inside a pause' };
  } else if (clock.started && !clock.running) {
    return { accepted: false, reason: 'paused' };
  }
  const elapsed = stamped && mark.stampElapsed != null ? mark.stampElapsed : clock.elapsed;
  if (bounded(clock.plannedSec) && elapsed >= clock.plannedSec) return { accepted: false, reason: 'after the planned end' };
  return { accepted: true, elapsed, subject };
}

// Phone state

/** The phone's frequency display always counts in bins of this many seconds. */
export const PHONE_BIN_SEC = 15;

export interface FrequencyPhoneFields {
  interval: number;
  interval_remaining_s?: number;
  total?: number;
  frequency_counts: Record<string, number>;
  frequency_total: number;
  frequency_undo_target_id: number | null;
  frequency_undo_subject: EventSubject | null;
  frequency_peer_counts?: Record<string, number>;
  frequency_peer_total?: number;
}

function countsOf(events: readonly FrequencyEvent[], subject: EventSubject): { counts: Record<string, number>; total: number } {
  const counts: Record<string, number> = {};
  let total = 0;
  for (const event of events) {
    if (event.subject !== subject) continue;
    const key = String(event.behaviorIndex + 1);
    counts[key] = (counts[key] ?? 0) + 1;
    total++;
  }
  return { counts, total };
}

/** The frequency members of the live state sent to the phone. */
export function frequencyPhoneFields(
  state: Pick<EventCountState, 'events' | 'undoStack'>,
  options: { elapsed: number; running: boolean; plannedSec?: number | null; peerEnabled: boolean },
): FrequencyPhoneFields {
  // The phone reads these as unsigned integers; a fraction would be refused.
  const elapsed = Math.max(0, Math.floor(options.elapsed));
  const target = countsOf(state.events, 'target');
  let undoable: FrequencyEvent | undefined;
  for (let i = state.undoStack.length - 1; i >= 0 && !undoable; i--) {
    if (state.undoStack[i].source === PHONE_SOURCE) undoable = state.undoStack[i];
  }
  const fields: FrequencyPhoneFields = {
    interval: Math.floor(elapsed / PHONE_BIN_SEC),
    frequency_counts: target.counts,
    frequency_total: target.total,
    frequency_undo_target_id: undoable ? undoable.behaviorIndex + 1 : null,
    frequency_undo_subject: undoable ? undoable.subject : null,
  };
  if (options.running) fields.interval_remaining_s = PHONE_BIN_SEC - (elapsed % PHONE_BIN_SEC);
  if (bounded(options.plannedSec)) fields.total = Math.floor(options.plannedSec / PHONE_BIN_SEC);
  if (options.peerEnabled) {
    const peer = countsOf(state.events, 'peer');
    fields.frequency_peer_counts = peer.counts;
    fields.frequency_peer_total = peer.total;
  }
  return fields;
}

// Crash slot and screen texts

/**
 * What the frequency screen keeps in the crash slot beside the run's own
 * members. An open-ended session that has finished also keeps its length,
 * since no planned length will say it after a restart.
 */
export function frequencySlotContent(
  events: readonly FrequencyEvent[],
  notes: { logEntries: unknown[]; sessionNotes: string },
  openEndedFinish?: { elapsed: number } | null,
): Record<string, unknown> {
  const content: Record<string, unknown> = { logEntries: notes.logEntries, sessionNotes: notes.sessionNotes, frequencyEvents: events };
  if (openEndedFinish) {
    content.totalMin = openEndedFinish.elapsed / 60;
    content.observationDuration = openEndedFinish.elapsed;
    content.duration = openEndedFinish.elapsed;
  }
  return content;
}

/**
 * Shown when the connected phone cannot count a peer: the observer counts the
 * peer here. The name is hidden under the privacy mask.
 */
export function peerHereNotice(studentName: string | null | undefined, masked: boolean): string {
  const name = masked ? '[Student]' : studentName && studentName.trim() !== '' ? studentName : 'the student';
  return `Count the peer here. Companion counts ${name} only.`;
}

// Input commands

export interface FrequencyCommand {
  cmd: string;
  /** Behaviour index from 0, as the input dispatcher hands a "mark" on. */
  bIdx?: number;
  subject?: string;
  ts_ms?: number;
  /** "companion" for a command from the phone, else "keyboard". */
  source: string;
}

export interface FrequencyCommandContext {
  clock: CountingClock & { nowMs: number; pauses: readonly PauseSpan[] };
  peerEnabled: boolean;
  behaviors: readonly string[];
  /** Where the clock places the phone's stamp (whole seconds), when the command has one. */
  stampElapsed: number | null;
  isoNow: string;
}

export interface FrequencyEffect {
  action?: EventCountAction;
  /** The first count starts the clock. */
  clock?: 'start';
  /** A refused phone count: send the state again so the phone falls back to the desktop's counts. */
  resendState?: boolean;
}

/**
 * What one command does on the frequency screen. A count on this computer
 * goes at the current second; a phone's count at the recording time of its
 * stamp, unless that falls in a pause or past the planned end.
 */
export function interpretFrequencyCommand(command: FrequencyCommand, ctx: FrequencyCommandContext): FrequencyEffect | null {
  switch (command.cmd) {
    case 'mark': {
      const bIdx = command.bIdx;
      if (!Number.isInteger(bIdx) || (bIdx as number) < 0 || (bIdx as number) >= ctx.behaviors.length) return null;
      const fromPhone = command.source === PHONE_SOURCE;
      let elapsed: number;
      let subject: EventSubject;
      if (fromPhone) {
        // The phone's count goes through the mapping that a journal replay uses too.
        const stamped = typeof command.ts_ms === 'number' && Number.isFinite(command.ts_ms) && ctx.stampElapsed !== null;
        const actions = mapIntervalCommand(
          { cmd: 'mark', target: (bIdx as number) + 1, subject: command.subject, ts_ms: command.ts_ms, source: PHONE_SOURCE },
          [],
          {
            method: 'FREQUENCY', targetInterval: 0, mtsPaused: false, mtsInterval: -1, numBehaviors: ctx.behaviors.length,
            started: ctx.clock.started, running: ctx.clock.running, finished: ctx.clock.finished, peerEnabled: ctx.peerEnabled,
            plannedEndSec: bounded(ctx.clock.plannedSec) ? ctx.clock.plannedSec : null,
            eventCtx: { elapsed: stamped ? (ctx.stampElapsed as number) : ctx.clock.elapsed, behaviorNames: ctx.behaviors, isoTimestamp: ctx.isoNow },
            pauseSpans: ctx.clock.pauses,
          },
        );
        const added = actions.find((a) => a.type === 'add_event');
        if (!added) return { resendState: true };
        return { action: added, ...(ctx.clock.started ? {} : { clock: 'start' as const }) };
      } else {
        if (!canCountHere(ctx.clock)) return null;
        if (command.subject === 'peer' && !ctx.peerEnabled) return null;
        elapsed = ctx.clock.elapsed;
        subject = command.subject === 'peer' ? 'peer' : 'target';
      }
      const event = {
        behaviorIndex: bIdx as number,
        behaviorName: ctx.behaviors[bIdx as number],
        elapsed,
        subject,
        timestamp: ctx.isoNow,
        source: fromPhone ? PHONE_SOURCE : 'keyboard',
      };
      return { action: { type: 'add_event', event }, ...(ctx.clock.started ? {} : { clock: 'start' as const }) };
    }
    case 'undo':
      return { action: { type: 'undo', source: command.source } };
    case 'redo':
      return { action: { type: 'redo' } };
    default:
      return null;
  }
}
