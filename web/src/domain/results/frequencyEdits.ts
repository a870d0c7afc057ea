// Corrections of a frequency session's counted events on its results screen,
// and how they reach the stored session. Each list operation answers the new
// list (always the valid events in time order) and whether it is written at
// once or, while a key is held down, after a short pause. The saver numbers
// every change, so that leaving the screen or quitting can write the latest
// list and know that it was written.
import type { Row } from '../../data/runtime';

export type SaveMode = 'immediate' | 'debounced';

export interface EventListChange {
  events: Row[];
  mode: SaveMode;
}

export type EventMove = { kind: 'behavior'; behaviorIndex: number } | { kind: 'subject'; subject: 'target' | 'peer' };

/** A held key writes its last list this long after the key is released. */
export const DEBOUNCE_MS = 400;

const isEvent = (e: unknown): e is Row => !!e && typeof e === 'object' && !Array.isArray(e) && typeof (e as Row).elapsed === 'number' && Number.isFinite((e as Row).elapsed);
const timeOf = (e: Row) => e.elapsed as number;

/** The valid events in time order; events of the same second keep their order. */
export function validEvents(list: unknown): Row[] {
  return (Array.isArray(list) ? list.filter(isEvent) : []).sort((a, b) => timeOf(a) - timeOf(b));
}

/** The latest time an event may be given: the last whole second of the session. */
export const latestEventTime = (totalSec: number) => Math.max(0, Math.floor(Number.isFinite(totalSec) ? totalSec : 0) - 1);

/** Puts an event after every event of an equal or earlier time. */
function insertInOrder(list: readonly Row[], event: Row): Row[] {
  const at = list.findIndex((e) => timeOf(e) > timeOf(event));
  const next = list.slice();
  next.splice(at < 0 ? next.length : at, 0, event);
  return next;
}

export function deleteEvent(list: unknown, id: string): EventListChange {
  return { events: validEvents(list).filter((e) => e.id !== id), mode: 'immediate' };
}

export function restoreEvent(list: unknown, event: Row): EventListChange {
  const events = validEvents(list);
  if (!isEvent(event) || events.some((e) => e.id === event.id)) return { events, mode: 'immediate' };
  return { events: insertInOrder(events, event), mode: 'immediate' };
}

export function retimeEvent(list: unknown, id: string, elapsed: number, mode: SaveMode = 'immediate'): EventListChange {
  const events = validEvents(list);
  const event = events.find((e) => e.id === id);
  if (!event || !Number.isFinite(elapsed)) return { events, mode };
  return { events: insertInOrder(events.filter((e) => e !== event), { ...event, elapsed }), mode };
}

/** Another behaviour (named as the session names it there, else keeping its name) or the other subject. */
export function moveEvent(list: unknown, id: string, to: EventMove, behaviors: unknown): EventListChange {
  const events = validEvents(list);
  const changed = events.map((e) => {
    if (e.id !== id) return e;
    if (to.kind === 'subject') return { ...e, subject: to.subject };
    const named = Array.isArray(behaviors) ? (behaviors[to.behaviorIndex] as Row | string | undefined) : undefined;
    const name = typeof named === 'string' ? named : named && typeof named.name === 'string' ? named.name : e.behaviorName;
    return { ...e, behaviorIndex: to.behaviorIndex, behaviorName: name };
  });
  return { events: changed, mode: 'immediate' };
}

export function deletePeerEvents(list: unknown): EventListChange {
  return { events: validEvents(list).filter((e) => e.subject !== 'peer'), mode: 'immediate' };
}

export interface SaverTimers {
  set: (run: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
}

const realTimers: SaverTimers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * Writes the event list as the screen changes it. `write` stores a list and
 * throws when it could not. Every change gets the next version; a write
 * records the version it stored, so `flush` knows whether the newest list is
 * stored and writes it again when it is not (a failed write, or a pause still
 * running). Writes are issued one after another, so an older list never lands
 * after a newer one.
 */
export function createEventListSaver(write: (events: Row[]) => Promise<void>, timers: SaverTimers = realTimers) {
  let latest: Row[] | null = null;
  let version = 0;
  let stored = 0;
  let timer: unknown = null;
  let inFlight: Promise<void> = Promise.resolve();

  const cancelTimer = () => {
    if (timer !== null) timers.clear(timer);
    timer = null;
  };

  /** Issues a write of the newest list after the one under way; fails when it could not be stored. */
  const writeLatest = (): Promise<void> => {
    const events = latest;
    const v = version;
    const run = inFlight.then(async () => {
      if (events === null || stored >= v) return;
      await write(events);
      stored = Math.max(stored, v);
    });
    inFlight = run.catch(() => undefined);
    return run;
  };

  return {
    change(events: Row[], mode: SaveMode): void {
      latest = events;
      version += 1;
      cancelTimer();
      if (mode === 'immediate') {
        // A failure is shown by the screen's alert; the next flush writes the list again.
        void writeLatest().catch(() => undefined);
        return;
      }
      timer = timers.set(() => {
        timer = null;
        void writeLatest().catch(() => undefined);
      }, DEBOUNCE_MS);
    },
    /** Whether the newest list is not yet known to be stored. */
    pending: (): boolean => stored < version,
    /** Writes the newest list now, after any write under way; fails when it could not be stored. */
    async flush(): Promise<void> {
      cancelTimer();
      await inFlight;
      if (stored < version) await writeLatest();
    },
    /** Gives up the unstored changes: the practitioner chose to leave without them. */
    discard(): void {
      cancelTimer();
      stored = version;
    },
  };
}

export type EventListSaver = ReturnType<typeof createEventListSaver>;

// The event record's marks as the editor sees them: which lane and mark the
// pointer is nearest, which marks crowd together, where a drag would put one.

export interface EditLane {
  behaviorIndex: number;
  behaviorName: string;
  subject: 'target' | 'peer';
  y: number;
  height: number;
}

export interface EditMark {
  id: string;
  laneIndex: number;
  x: number;
  elapsed: number;
}

/** A pointer farther than this from the nearest mark's centre selects nothing. */
export const SELECT_RADIUS_PX = 24;
/** Marks of one lane this close to the selected one are stepped through as a cluster. */
export const CLUSTER_PX = 14;

const laneOfEvent = (lanes: readonly EditLane[], e: Row) =>
  lanes.findIndex((l) => l.behaviorIndex === e.behaviorIndex && l.subject === (e.subject === 'peer' ? 'peer' : 'target'));

/** Every event of a lane inside [0, totalSec) as a mark, ordered by position. */
export function eventMarks(events: unknown, lanes: readonly EditLane[], x: (t: number) => number, totalSec: number): EditMark[] {
  const marks: EditMark[] = [];
  for (const e of validEvents(events)) {
    const laneIndex = laneOfEvent(lanes, e);
    const t = e.elapsed as number;
    if (laneIndex < 0 || typeof e.id !== 'string' || t < 0 || t >= totalSec) continue;
    marks.push({ id: e.id, laneIndex, x: x(t), elapsed: t });
  }
  return marks.sort((a, b) => a.x - b.x);
}

/** The lane nearest to a height (0 inside a lane); -1 without lanes. */
export function nearestLane(lanes: readonly EditLane[], y: number): number {
  let best = -1;
  let bestDistance = Infinity;
  lanes.forEach((l, i) => {
    const d = y < l.y ? l.y - y : y > l.y + l.height ? y - l.y - l.height : 0;
    if (d < bestDistance) [best, bestDistance] = [i, d];
  });
  return best;
}

/** The lane's mark nearest to x; the earlier one on a tie. */
export function nearestMark(marks: readonly EditMark[], laneIndex: number, x: number): EditMark | null {
  let best: EditMark | null = null;
  for (const m of marks) if (m.laneIndex === laneIndex && (best === null || Math.abs(m.x - x) < Math.abs(best.x - x))) best = m;
  return best;
}

/** The marks of the selected mark's lane within the cluster distance of it, in order, itself included. */
export function clusterAround(marks: readonly EditMark[], selected: EditMark, distance = CLUSTER_PX): EditMark[] {
  return marks.filter((m) => m.laneIndex === selected.laneIndex && Math.abs(m.x - selected.x) <= distance);
}

/** A dragged mark's lane: the lane under the pointer when it shares the behaviour or the subject, else its own. */
export function draftLane(lanes: readonly EditLane[], own: number, under: number): number {
  const a = lanes[own];
  const b = lanes[under];
  if (!a || !b) return own;
  return a.behaviorIndex === b.behaviorIndex || a.subject === b.subject ? under : own;
}

/** A dragged mark's time: moved by the pointer's travel, whole seconds, within 0 and the latest time. */
export const draftTime = (elapsed: number, travelSec: number, latest: number) => Math.min(latest, Math.max(0, Math.round(elapsed + travelSec)));
