// The interval grid of a paper data sheet typed in cell by cell: its state,
// the cursor's walk, the peer columns and what a change of interval count or
// peer setting would cost. Pure; the grid component draws and dispatches.

export type Cell = boolean | null;

export interface GridBehavior {
  id: string;
  name: string;
}

export interface GridState {
  behaviors: GridBehavior[];
  /** Per interval, per behaviour (in the order of `behaviors`). */
  data: Cell[][];
  peer: { enabled: boolean; everyN: number };
  active: { behavior: number; interval: number };
  autoAdvance: boolean;
}

export const PEER_CHOICES = [3, 4, 5, 6, 8, 10] as const;
export const MAX_INTERVALS = 300;
export const MIN_LENGTH = 5;
export const LENGTH_PRESETS = [10, 15, 20, 30] as const;

let nextId = 0;
export const newBehaviorId = () => `grid-behavior-${Date.now().toString(36)}-${++nextId}`;

export function initialGrid(count = 60): GridState {
  return {
    behaviors: [{ id: newBehaviorId(), name: '' }],
    data: Array.from({ length: count }, () => [null]),
    peer: { enabled: false, everyN: 5 },
    active: { behavior: 0, interval: 0 },
    autoAdvance: true,
  };
}

/** Peer choices that fit a grid of this many intervals. */
export const peerOptions = (count: number): number[] => PEER_CHOICES.filter((n) => n <= count);

/** The configured peer interval snapped to the choices that fit: the largest not above it, else the smallest; null when none fits. */
export function snapPeer(everyN: number, count: number): number | null {
  const options = peerOptions(count);
  if (options.length === 0) return null;
  const below = options.filter((n) => n <= everyN);
  return below.length > 0 ? below[below.length - 1] : options[0];
}

/** Whether an interval (from 0) is scored for the peer. */
export const isPeerInterval = (interval: number, peer: { enabled: boolean; everyN: number } | null): boolean =>
  !!peer && peer.enabled && (interval + 1) % peer.everyN === 0;

/** "3rd", "4th", …: the ordinal of a peer interval. */
export const ordinal = (n: number) => (n === 1 ? '1st' : n === 2 ? '2nd' : n === 3 ? '3rd' : `${n}th`);

/** Intervals of a group and of a row on the sheet. */
export function gridLayout(lengthSec: number): { group: number; row: number } {
  const perMinute = 60 / lengthSec;
  const group = lengthSec < 60 && Number.isInteger(perMinute) && perMinute <= 20 ? perMinute : 5;
  return { group, row: Math.floor(20 / group) * group };
}

/** "60 × 20 sec = 20 min", "7 × 10 sec = 1 min 10 sec". */
export function intervalsProduct(count: number, lengthSec: number): string {
  const total = count * lengthSec;
  const min = Math.floor(total / 60);
  const sec = total % 60;
  const parts = [min > 0 ? `${min} min` : '', sec > 0 ? `${sec} sec` : ''].filter(Boolean);
  return `${count} × ${lengthSec} sec = ${parts.join(' ') || '0 sec'}`;
}

export const behaviorLabel = (behavior: GridBehavior, index: number) => behavior.name.trim() || `Behavior ${index + 1}`;

export interface BehaviorFigures {
  occurred: number;
  scored: number;
  percent: number;
  peerOccurred: number;
  peerScored: number;
  peerPercent: number;
}

const percent = (occurred: number, scored: number) => (scored > 0 ? Math.round((occurred / scored) * 100) : 0);

/** The scored and occurred intervals of one behaviour; peer intervals count only toward the peer figure. */
export function behaviorFigures(state: Pick<GridState, 'data' | 'peer'>, index: number): BehaviorFigures {
  let occurred = 0;
  let scored = 0;
  let peerOccurred = 0;
  let peerScored = 0;
  state.data.forEach((row, i) => {
    const cell = row[index];
    if (cell === null || cell === undefined) return;
    if (isPeerInterval(i, state.peer)) {
      peerScored += 1;
      if (cell) peerOccurred += 1;
    } else {
      scored += 1;
      if (cell) occurred += 1;
    }
  });
  return { occurred, scored, percent: percent(occurred, scored), peerOccurred, peerScored, peerPercent: percent(peerOccurred, peerScored) };
}

/** The figure beside a behaviour's name: "12 of 40 · 30%", or with peer intervals "Sam 30% · peer 10%"; empty before anything is scored. */
export function figuresText(state: Pick<GridState, 'data' | 'peer'>, index: number, firstName: string): string {
  const f = behaviorFigures(state, index);
  if (!state.peer.enabled) return f.scored > 0 ? `${f.occurred} of ${f.scored} · ${f.percent}%` : '';
  const parts = [f.scored > 0 ? `${firstName || 'Target'} ${f.percent}%` : '', f.peerScored > 0 ? `peer ${f.peerPercent}%` : ''];
  return parts.filter(Boolean).join(' · ');
}

const scoredCount = (state: Pick<GridState, 'data'>, index: number) => state.data.reduce((n, row) => n + (row[index] === null || row[index] === undefined ? 0 : 1), 0);
export const scoredIntervals = scoredCount;
const intervalScored = (row: readonly Cell[]) => row.some((c) => c !== null && c !== undefined);

export type GridAction =
  | { type: 'mark'; value: boolean }
  | { type: 'back' }
  | { type: 'move'; key: 'ArrowRight' | 'ArrowUp' | 'ArrowDown' }
  | { type: 'focus'; behavior: number; interval: number }
  | { type: 'set'; behavior: number; interval: number; value: Cell }
  | { type: 'toggleAutoAdvance' }
  | { type: 'addBehavior'; id?: string }
  | { type: 'rename'; index: number; name: string }
  | { type: 'toFirstUnscored'; index: number }
  | { type: 'removeBehavior'; index: number }
  | { type: 'setCount'; count: number }
  | { type: 'setPeer'; enabled: boolean; everyN?: number };

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

/** The first unscored interval of a behaviour, or -1. */
const firstUnscored = (state: GridState, behavior: number) => state.data.findIndex((row) => row[behavior] === null || row[behavior] === undefined);

/** Where the cursor goes after a mark with auto-advance on. */
function advance(state: GridState): GridState['active'] {
  const { behavior, interval } = state.active;
  if (interval < state.data.length - 1) return { behavior, interval: interval + 1 };
  const n = state.behaviors.length;
  for (let step = 1; step <= n; step += 1) {
    const b = (behavior + step) % n;
    const i = firstUnscored(state, b);
    if (i >= 0) return { behavior: b, interval: i };
  }
  return state.active;
}

const withCell = (data: Cell[][], behavior: number, interval: number, value: Cell): Cell[][] =>
  data.map((row, i) => (i === interval ? row.map((c, b) => (b === behavior ? value : c)) : row));

/** The peer setting after the count changes while peer intervals are on. */
function peerForCount(peer: GridState['peer'], count: number): GridState['peer'] {
  if (!peer.enabled) return peer;
  const options = peerOptions(count);
  if (options.length === 0) return { ...peer, enabled: false };
  return { enabled: true, everyN: snapPeer(peer.everyN, count)! };
}

export interface ChangeImpact {
  dropped: number;
  reclassified: number;
}

/** What a new count or peer setting does to scored intervals. */
export function changeImpact(state: GridState, change: { count?: number; peer?: GridState['peer'] }): ChangeImpact {
  const count = change.count ?? state.data.length;
  const peer = change.peer ?? peerForCount(state.peer, count);
  let dropped = 0;
  let reclassified = 0;
  state.data.forEach((row, i) => {
    if (!intervalScored(row)) return;
    if (i >= count) dropped += 1;
    else if (isPeerInterval(i, state.peer) !== isPeerInterval(i, peer)) reclassified += 1;
  });
  return { dropped, reclassified };
}

export function gridReducer(state: GridState, action: GridAction): GridState {
  const last = state.data.length - 1;
  switch (action.type) {
    case 'mark': {
      const { behavior, interval } = state.active;
      const next = { ...state, data: withCell(state.data, behavior, interval, action.value) };
      return state.autoAdvance ? { ...next, active: advance(next) } : next;
    }
    case 'back': {
      const { behavior, interval } = state.active;
      const target = Math.max(0, interval - 1);
      return { ...state, data: withCell(state.data, behavior, target, null), active: { behavior, interval: target } };
    }
    case 'move': {
      const { behavior, interval } = state.active;
      if (action.key === 'ArrowRight') return { ...state, active: { behavior, interval: clamp(interval + 1, 0, last) } };
      const step = action.key === 'ArrowUp' ? -1 : 1;
      return { ...state, active: { behavior: clamp(behavior + step, 0, state.behaviors.length - 1), interval } };
    }
    case 'focus':
      return { ...state, active: { behavior: clamp(action.behavior, 0, state.behaviors.length - 1), interval: clamp(action.interval, 0, last) } };
    case 'set':
      return { ...state, data: withCell(state.data, action.behavior, action.interval, action.value) };
    case 'toggleAutoAdvance':
      return { ...state, autoAdvance: !state.autoAdvance };
    case 'addBehavior':
      return { ...state, behaviors: [...state.behaviors, { id: action.id ?? newBehaviorId(), name: '' }], data: state.data.map((row) => [...row, null]) };
    case 'rename':
      return { ...state, behaviors: state.behaviors.map((b, i) => (i === action.index ? { ...b, name: action.name.trim() } : b)) };
    case 'toFirstUnscored': {
      const i = firstUnscored(state, action.index);
      return { ...state, active: { behavior: action.index, interval: i >= 0 ? i : 0 } };
    }
    case 'removeBehavior': {
      if (state.behaviors.length < 2) return state;
      const behaviors = state.behaviors.filter((_, i) => i !== action.index);
      const behavior = clamp(state.active.behavior > action.index ? state.active.behavior - 1 : state.active.behavior, 0, behaviors.length - 1);
      return { ...state, behaviors, data: state.data.map((row) => row.filter((_, i) => i !== action.index)), active: { ...state.active, behavior } };
    }
    case 'setCount': {
      const count = clamp(Math.round(action.count), 1, MAX_INTERVALS);
      const width = state.behaviors.length;
      const data = count <= state.data.length ? state.data.slice(0, count) : [...state.data, ...Array.from({ length: count - state.data.length }, () => Array<Cell>(width).fill(null))];
      return { ...state, data, peer: peerForCount(state.peer, count), active: { ...state.active, interval: clamp(state.active.interval, 0, count - 1) } };
    }
    case 'setPeer':
      return { ...state, peer: { enabled: action.enabled, everyN: action.everyN ?? state.peer.everyN } };
  }
}

/** Why the grid cannot be saved yet, or null. */
export function gridSaveHint(state: GridState): string | null {
  const named = state.behaviors.map((b, i) => ({ named: b.name.trim() !== '', scored: scoredCount(state, i) > 0 }));
  if (named.some((b) => !b.named && b.scored)) return 'Name every behavior you scored to save';
  if (!named.some((b) => b.named)) return 'Name a behavior to save';
  if (!named.some((b) => b.named && b.scored)) return 'Score an interval to save';
  return null;
}

/** The stored grid: named behaviours only, each interval's cells in their order. */
export function gridRecordParts(state: GridState): {
  behaviors: { name: string }[];
  data: Cell[][];
  intervalCount: number;
  peerEnabled: boolean;
  peerEveryN: number | null;
} {
  const keep = state.behaviors.map((b, i) => (b.name.trim() !== '' ? i : -1)).filter((i) => i >= 0);
  const count = state.data.length;
  const peerEveryN = count < 3 ? null : snapPeer(state.peer.everyN, count);
  return {
    behaviors: keep.map((i) => ({ name: state.behaviors[i].name.trim() })),
    data: state.data.map((row) => keep.map((i) => (row[i] === undefined ? null : row[i]))),
    intervalCount: count,
    peerEnabled: state.peer.enabled && peerEveryN !== null,
    peerEveryN,
  };
}

/** Whether the grid holds anything typed. */
export const gridChanged = (state: GridState) => state.behaviors.some((b) => b.name.trim() !== '') || state.behaviors.length > 1 || state.data.some(intervalScored) || state.peer.enabled;
