// Changing the start and end time of a saved session. A session recorded live
// is trimmed: its recording is cut to the new window, and what falls outside is
// listed for the observer to confirm before it is deleted. A session typed in
// by hand, or stored with a date only, is simply moved.
import { isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { clipPauses, elapsedAtWall, pauseEdge, recordedInWindow, wallAtElapsed, type RecordedSpan, type StoredPause } from '../recording/clock';
import { validPauses } from '../recording/run';
import { findMethod, observedSeconds, resolveMethodAlias, storedIntervalSec } from '../../data/records/methods';
import { clockDisplay, parseSessionDate } from './resultsRecord';

export const TIME_FORMAT_MESSAGE = 'Enter times as HH:MM';
export const TIME_ORDER_MESSAGE = 'End time must be after start time';
export const NO_RECORDED_TIME_MESSAGE = 'No recorded time between those times';
export const NO_COMPLETE_INTERVALS_MESSAGE = 'No complete intervals between those times.';
export const NOT_SAVED_MESSAGE = "This session isn't saved, so its times can't be changed.";
export const PAIRED_MESSAGE = 'This session is paired for agreement. Trimming it would misalign the comparison.';
export const TRIM_SAVE_FAILED_MESSAGE = "Couldn't save the new times. Nothing was changed.";
export const withinRecordedMessage = (span: string) => `Choose times within the recorded session: ${span}.`;
/** How long a refusal stays on screen. */
export const TIME_NOTICE_MS = 2500;
export const TRIM_FAILED_NOTICE_MS = 4000;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const list = (v: unknown): Row[] => (Array.isArray(v) ? v.filter((x): x is Row => !!x && typeof x === 'object') : []);
const pad2 = (n: number) => String(n).padStart(2, '0');

/** A session recorded live, whose recording a time change cuts. */
export const isLiveRecorded = (session: Row) => session.source !== 'manual' && session.dateOnly !== true;

/** The stored start and end of a session, in wall-clock ms; null when its date cannot be read. */
export function sessionWindow(session: Row): { startMs: number; endMs: number } | null {
  const start = parseSessionDate(session.date);
  if (!start) return null;
  const length = finite(session.duration) ? session.duration : observedSeconds(session);
  return { startMs: start.getTime(), endMs: start.getTime() + Math.max(0, length) * 1000 };
}

/** "HH:MM" of a wall-clock instant, as the time fields show it. */
export const fieldTime = (ms: number) => {
  const d = new Date(ms);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
};

/** H:MM or HH:MM with hours at most 23 and minutes at most 59; null otherwise. */
export function parseFieldTime(text: string): { hours: number; minutes: number } | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const hours = Number(m[1]);
  const minutes = Number(m[2]);
  return hours <= 23 && minutes <= 59 ? { hours, minutes } : null;
}

/** "9:05–9:35 AM": the first time drops its AM or PM when both share it. */
export function spanText(startMs: number, endMs: number, withSeconds = false): string {
  const a = clockDisplay(new Date(startMs), withSeconds);
  const b = clockDisplay(new Date(endMs), withSeconds);
  const same = a.slice(-2) === b.slice(-2);
  return `${same ? a.slice(0, -3) : a}–${b}`;
}

export type TimeEditOutcome =
  | { kind: 'none' }
  | { kind: 'refused'; message: string }
  | { kind: 'moved'; patch: Row }
  | { kind: 'trim'; startMs: number; endMs: number };

/**
 * What committing the two time fields does. `opened` are the fields as they
 * were when the editor opened; an unchanged field of a timed session keeps its
 * exact stored value, seconds included.
 */
export function commitTimeEdit(session: Row, typed: { start: string; end: string }, opened: { start: string; end: string }): TimeEditOutcome {
  const start = typed.start.trim();
  const end = typed.end.trim();
  if (start === opened.start.trim() && end === opened.end.trim()) return { kind: 'none' };
  const untimed = session.dateOnly === true;
  if (untimed && start === '' && end === '') return { kind: 'none' };
  const current = sessionWindow(session);
  const day = parseSessionDate(session.date) ?? new Date();
  const at = (text: string) => {
    const t = parseFieldTime(text);
    if (!t) return null;
    return new Date(day.getFullYear(), day.getMonth(), day.getDate(), t.hours, t.minutes, 0, 0).getTime();
  };
  let startMs: number | null;
  let endMs: number | null;
  if (untimed) {
    const length = current ? current.endMs - current.startMs : 0;
    startMs = start === '' ? null : at(start);
    endMs = end === '' ? null : at(end);
    if ((start !== '' && startMs === null) || (end !== '' && endMs === null)) return { kind: 'refused', message: TIME_FORMAT_MESSAGE };
    if (startMs === null && endMs !== null) startMs = endMs - length;
    if (endMs === null && startMs !== null) endMs = startMs + length;
  } else {
    startMs = start === opened.start.trim() && current ? current.startMs : at(start);
    endMs = end === opened.end.trim() && current ? current.endMs : at(end);
  }
  if (startMs === null || endMs === null) return { kind: 'refused', message: TIME_FORMAT_MESSAGE };
  if (endMs <= startMs) return { kind: 'refused', message: TIME_ORDER_MESSAGE };
  if (isLiveRecorded(session)) return { kind: 'trim', startMs, endMs };
  return moveSession(session, startMs, endMs);
}

function recordedSpan(session: Row, window: { startMs: number; endMs: number }): RecordedSpan {
  return { recordedSec: observedSeconds(session), spanStartMs: window.startMs, spanEndMs: window.endMs, pauses: validPauses(session.pauses) as StoredPause[] };
}

/** Re-anchors a session typed in by hand (or untimed) on new times, losing nothing. */
function moveSession(session: Row, startMs: number, endMs: number): TimeEditOutcome {
  const patch: Row = { date: new Date(startMs).toISOString(), duration: Math.round((endMs - startMs) / 1000), dateOnly: false };
  const pauses = validPauses(session.pauses);
  const window = sessionWindow(session);
  if (pauses.length > 0 && window) {
    // Only what was recorded counts: the part of the new window inside the stored one.
    const a = Math.max(startMs, window.startMs);
    const b = Math.min(endMs, window.endMs);
    const inside = b > a ? recordedInWindow(recordedSpan(session, window), a, b) : 0;
    if (inside <= 0) return { kind: 'refused', message: NO_RECORDED_TIME_MESSAGE };
    patch.observationDuration = inside;
    patch.pauses = clipPauses(pauses as StoredPause[], startMs, endMs);
  }
  const abc = list(session.abcEntries);
  if (abc.length > 0) patch.abcEntries = abc.map((e) => (finite(e.elapsed) ? { ...e, timestamp: startMs + e.elapsed * 1000 } : e));
  return { kind: 'moved', patch };
}

// Trimming

export interface TrimLoss {
  startCut: boolean;
  endCut: boolean;
  /** Target events lost per behaviour. */
  targetEvents: { index: number; name: string; count: number }[];
  peerEvents: number;
  intervals: number;
  abcEntries: number;
  notes: number;
  episodes: number;
  trials: number;
}

export interface TrimConfirmation {
  title: string;
  confirm: string;
  body: string;
}

export type TrimPlan =
  | { kind: 'refused'; message: string }
  | { kind: 'unchanged' }
  | { kind: 'save'; patch: Row; loss: TrimLoss; confirmation: TrimConfirmation | null; startMs: number; endMs: number };

const TRUSTED_SOURCES = new Set(['desktop', 'companion', 'ingest']);
const sameMinute = (a: number, b: number) => Math.floor(a / 60000) === Math.floor(b / 60000);
const EPSILON = 1e-9;

/**
 * The trim of a stored live-recorded session to a new wall-clock window: the
 * members to write and what is lost, or why it is refused. `paired` says that
 * another session carries this session's agreement code.
 */
export function planTrim(stored: Row | null, newStartMs: number, newEndMs: number, { paired = false }: { paired?: boolean } = {}): TrimPlan {
  if (!stored) return { kind: 'refused', message: NOT_SAVED_MESSAGE };
  if (paired) return { kind: 'refused', message: PAIRED_MESSAGE };
  const window = sessionWindow(stored);
  if (!window) return { kind: 'refused', message: NOT_SAVED_MESSAGE };
  const { startMs: recStart, endMs: recEnd } = window;
  const startSame = sameMinute(newStartMs, recStart);
  const endSame = sameMinute(newEndMs, recEnd);
  if ((!startSame && newStartMs < recStart) || (!endSame && newEndMs > recEnd)) {
    return { kind: 'refused', message: withinRecordedMessage(spanText(recStart, recEnd)) };
  }
  const span = recordedSpan(stored, window);
  const pauses = span.pauses;
  const recorded = span.recordedSec;
  const closing = endSame ? recEnd : pauseEdge(newEndMs, pauses, 'backward');
  const endMovedOutOfPause = !endSame && closing !== newEndMs;
  let from = startSame ? 0 : elapsedAtWall(span, pauseEdge(newStartMs, pauses, 'forward'));
  let to = endSame ? recorded : Math.min(recorded, elapsedAtWall(span, closing));
  if (to <= from) return { kind: 'refused', message: NO_RECORDED_TIME_MESSAGE };

  const method = String(resolveMethodAlias(stored.method));
  const rows = Array.isArray(stored.data) ? stored.data : [];
  const grid = (findMethod(method)?.usesIntervalGrid ?? false) && rows.length > 0;
  let first = 0;
  let last = rows.length;
  let snapped = false;
  if (grid) {
    const L = storedIntervalSec(stored);
    const N = rows.length;
    const everyN = finite(stored.peerEveryN) ? stored.peerEveryN : 1;
    const P = stored.peerEnabled === true && everyN >= 2 ? everyN : 1;
    first = from === 0 ? 0 : Math.ceil(Math.ceil(from / L - EPSILON) / P) * P;
    last = to >= recorded ? N : Math.min(N, Math.floor(to / L + EPSILON));
    if (last <= first) return { kind: 'refused', message: NO_COMPLETE_INTERVALS_MESSAGE };
    const snappedFrom = first * L;
    const snappedTo = last === N ? recorded : last * L;
    snapped = snappedFrom !== from || snappedTo !== to;
    from = snappedFrom;
    to = Math.min(recorded, snappedTo);
  }
  const startOpen = from === 0;
  const endOpen = to >= recorded;
  // Times retyped within their own minutes keep the session exactly as stored.
  if (startOpen && endOpen && !endMovedOutOfPause) return { kind: 'unchanged' };
  const startMs = startOpen ? recStart : wallAtElapsed(span, from, 'last');
  const endMs = endOpen ? (endMovedOutOfPause ? closing : recEnd) : wallAtElapsed(span, to, 'first');

  const windowSec = to - from;
  let duration = Math.round((endMs - startMs) / 1000);
  if (method === 'FREQUENCY') duration = Math.max(duration, Math.ceil(windowSec - EPSILON));
  const patch: Row = {
    date: new Date(startMs).toISOString(),
    duration,
    observationDuration: Math.round(windowSec * 1000) / 1000,
    dateOnly: false,
  };
  if (Array.isArray(stored.pauses)) patch.pauses = clipPauses(pauses, startMs, endMs);
  if (grid) {
    patch.data = rows.slice(first, last);
    patch.intervalCount = last - first;
    // Peer rows kept beside the target rows must stay aligned with them.
    if (Array.isArray(stored.peerData) && stored.peerData.length === rows.length) patch.peerData = stored.peerData.slice(first, last);
  }

  const loss: TrimLoss = { startCut: !startOpen, endCut: !endOpen, targetEvents: [], peerEvents: 0, intervals: grid ? rows.length - (last - first) : 0, abcEntries: 0, notes: 0, episodes: 0, trials: 0 };
  const inside = (t: number) => (startOpen || t >= from - EPSILON) && (endOpen || t < to - EPSILON);
  const shift = (t: number) => (startOpen ? t : Math.max(0, Math.round((t - from) * 1000) / 1000));
  const untethered = stored.source === 'companion-untethered';
  const wallFrom = (startMs - recStart) / 1000;
  const wallTo = (endMs - recStart) / 1000;
  const insideWall = (t: number) => (startOpen || t >= wallFrom - EPSILON) && (endOpen || t < wallTo - EPSILON);
  const shiftWall = (t: number) => (startOpen ? t : Math.max(0, Math.round((t - wallFrom) * 1000) / 1000));

  // Frequency events
  if (Array.isArray(stored.frequencyEvents)) {
    const lost = new Map<number, { index: number; name: string; count: number }>();
    const kept: Row[] = [];
    for (const e of list(stored.frequencyEvents)) {
      if (!finite(e.elapsed)) kept.push(e);
      else if (inside(e.elapsed)) kept.push({ ...e, elapsed: shift(e.elapsed) });
      else if (e.subject === 'peer') loss.peerEvents += 1;
      else {
        const index = finite(e.behaviorIndex) ? e.behaviorIndex : -1;
        const entry = lost.get(index) ?? { index, name: isText(e.behaviorName) ? e.behaviorName : behaviorName(stored, index), count: 0 };
        entry.count += 1;
        lost.set(index, entry);
      }
    }
    loss.targetEvents = [...lost.values()].sort((a, b) => a.index - b.index);
    if (kept.length !== stored.frequencyEvents.length || !startOpen) patch.frequencyEvents = kept;
  }

  // ABC entries
  const abc = list(stored.abcEntries);
  if (abc.length > 0) {
    const kept: Row[] = [];
    for (const e of abc) {
      const trusted = TRUSTED_SOURCES.has(String(e._source)) && e._timeEdited !== true && finite(e.timestamp);
      const keep = trusted
        ? (startOpen || (e.timestamp as number) >= startMs) && (endOpen || (e.timestamp as number) < endMs)
        : !finite(e.elapsed) || inside(e.elapsed);
      if (!keep) {
        loss.abcEntries += 1;
        continue;
      }
      if (!finite(e.elapsed)) kept.push(e);
      else kept.push({ ...e, elapsed: e._source === 'ingest' ? shiftWall(e.elapsed) : shift(e.elapsed) });
    }
    patch.abcEntries = kept;
  }

  // Notes of the log and of a narrative recording
  const intervalShift = untethered ? Math.max(0, Math.floor(wallFrom / storedIntervalSec(stored) + EPSILON)) : first;
  for (const member of ['logEntries', 'narrativeEntries'] as const) {
    const notes = list(stored[member]);
    if (notes.length === 0) continue;
    const kept: Row[] = [];
    for (const n of notes) {
      if (!finite(n.elapsed)) {
        kept.push(n);
        continue;
      }
      const within = untethered ? insideWall(n.elapsed) : inside(n.elapsed);
      const atStart = !startOpen && n.elapsed === (untethered ? wallFrom : from) && finite(n.timestamp) && n.timestamp < startMs;
      const afterMovedEnd = endMovedOutOfPause && finite(n.timestamp) && n.timestamp >= closing;
      if (!within || atStart || afterMovedEnd) {
        loss.notes += 1;
        continue;
      }
      const next: Row = { ...n, elapsed: untethered ? shiftWall(n.elapsed) : shift(n.elapsed) };
      if (finite(n.interval)) next.interval = Math.max(0, n.interval - intervalShift);
      kept.push(next);
    }
    patch[member] = kept;
  }

  // Duration episodes
  const episodes = list(stored.durationEntries);
  if (episodes.length > 0) {
    const kept: Row[] = [];
    for (const e of episodes) {
      const s = finite(e.startElapsed) ? e.startElapsed : 0;
      const end = finite(e.endElapsed) ? e.endElapsed : null;
      if ((!endOpen && s >= to) || (!startOpen && end !== null && end <= from)) {
        loss.episodes += 1;
        continue;
      }
      const cutStart = !startOpen && s < from;
      const cutEnd = !endOpen && end !== null && end > to;
      const ns = shift(cutStart ? from : s);
      const ne = end === null ? null : shift(cutEnd ? to : end);
      const next: Row = { ...e, startElapsed: ns, endElapsed: ne, duration: ne === null ? e.duration : Math.round((ne - ns) * 1000) / 1000 };
      const before = (e.durationWindowClip ?? {}) as Row;
      if (cutStart || cutEnd || before.start === true || before.end === true) {
        next.durationWindowClip = { start: before.start === true || cutStart, end: before.end === true || cutEnd };
      }
      if (cutStart) next.timestamp = new Date(wallAtElapsed(span, from, 'last')).toISOString();
      if (cutEnd) next.endTimestamp = new Date(wallAtElapsed(span, to, 'first')).toISOString();
      kept.push(next);
    }
    patch.durationEntries = kept;
  }

  // Latency trials
  const trials = list(stored.latencyEntries);
  if (trials.length > 0) {
    const kept: Row[] = [];
    for (const t of trials) {
      const prompt = finite(t.promptElapsed) ? t.promptElapsed : 0;
      const response = finite(t.responseElapsed) ? t.responseElapsed : null;
      if (!inside(prompt) || (response !== null && !inside(response))) {
        loss.trials += 1;
        continue;
      }
      kept.push({ ...t, promptElapsed: shift(prompt), ...(response !== null ? { responseElapsed: shift(response) } : {}) });
    }
    kept.sort((a, b) => (a.promptElapsed as number) - (b.promptElapsed as number));
    let number = 0;
    patch.latencyEntries = kept.map((t) => (t.trialNumber === undefined ? t : { ...t, trialNumber: ++number }));
  }

  // The activity log is cut like episodes; it is never counted as loss.
  const activities = list(stored.activityLog);
  if (activities.length > 0) {
    const within = untethered ? { from: wallFrom, to: wallTo } : { from, to };
    const move = untethered ? shiftWall : shift;
    const kept: Row[] = [];
    for (const a of activities) {
      const s = finite(a.startElapsed) ? a.startElapsed : 0;
      const end = finite(a.endElapsed) ? a.endElapsed : null;
      if ((!endOpen && s >= within.to) || (!startOpen && end !== null && end <= within.from)) continue;
      const cutStart = !startOpen && s < within.from;
      const cutEnd = !endOpen && (end === null || end > within.to);
      const next: Row = { ...a, startElapsed: move(cutStart ? within.from : s), endElapsed: end === null && !cutEnd ? null : move(cutEnd ? within.to : (end as number)) };
      if (cutStart && a.startedAt !== undefined) next.startedAt = new Date(startMs).toISOString();
      if (cutEnd && a.endedAt !== undefined) next.endedAt = new Date(endMs).toISOString();
      kept.push(next);
    }
    patch.activityLog = kept;
  }

  return { kind: 'save', patch, loss, confirmation: trimConfirmation(stored, loss, startMs, endMs, snapped), startMs, endMs };
}

function behaviorName(session: Row, index: number): string {
  const b = Array.isArray(session.behaviors) ? session.behaviors[index] : undefined;
  if (typeof b === 'string') return b;
  if (b && typeof b === 'object' && isText((b as Row).name)) return (b as Row).name as string;
  return 'Unknown behavior';
}

const count = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

/** "a", "a and b", "a, b and c". */
const joinParts = (parts: string[]) => (parts.length <= 1 ? (parts[0] ?? '') : `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}`);

/** The confirmation of a trim that loses something; null when nothing is lost. */
export function trimConfirmation(session: Row, loss: TrimLoss, startMs: number, endMs: number, snapped: boolean): TrimConfirmation | null {
  const method = String(resolveMethodAlias(session.method));
  const grid = findMethod(method)?.usesIntervalGrid ?? false;
  const targetTotal = loss.targetEvents.reduce((a, e) => a + e.count, 0);
  const parts: string[] = [];
  let methodLost = 0;
  let noun = 'notes';
  if (method === 'FREQUENCY') {
    methodLost = targetTotal + loss.peerEvents;
    noun = 'events';
    const behaviors = Array.isArray(session.behaviors) ? session.behaviors.length : 0;
    if (behaviors > 1) for (const e of loss.targetEvents) parts.push(count(e.count, `${e.name} event`));
    else if (targetTotal > 0) parts.push(count(targetTotal, loss.peerEvents > 0 ? 'student event' : 'event'));
    if (loss.peerEvents > 0) parts.push(count(loss.peerEvents, 'peer comparison event'));
  } else if (method !== 'ANECDOTAL') {
    const [n, one, plural] = grid
      ? [loss.intervals, 'interval', 'intervals']
      : method === 'ABC'
        ? [loss.abcEntries, 'entry', 'entries']
        : method === 'DURATION'
          ? [loss.episodes, 'episode', 'episodes']
          : method === 'LATENCY'
            ? [loss.trials, 'trial', 'trials']
            : [0, '', ''];
    methodLost = n as number;
    if (methodLost > 0) {
      noun = plural as string;
      parts.push(count(methodLost, one as string, plural as string));
    }
  }
  if (loss.notes > 0) parts.push(count(loss.notes, 'note'));
  if (parts.length === 0) return null;
  const items = methodLost > 0 ? noun : 'notes';
  const listText = joinParts(parts);
  const span = spanText(startMs, endMs, snapped);
  let body: string;
  if (grid) {
    const which = loss.startCut && loss.endCut ? 'start or end time' : loss.startCut ? 'start time' : 'end time';
    body = `${listText} will be permanently deleted, including any that cross the new ${which}. Only complete intervals are kept, so the session will cover ${span}.`;
  } else {
    const where = loss.startCut && loss.endCut ? `outside ${span}` : loss.startCut ? `before ${clockDisplay(new Date(startMs))}` : `after ${clockDisplay(new Date(endMs))}`;
    body = `${listText} ${where} will be permanently deleted. The session will cover ${span}.`;
  }
  return { title: `Delete recorded ${items}?`, confirm: `Delete ${items}`, body };
}
