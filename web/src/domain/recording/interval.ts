// The interval score grid: one row per interval, one cell per behaviour, kept
// by a pure reducer. A score copies the row list (references only) and the one
// row it changes, so a mark on a long grid stays cheap and earlier rows keep
// their identity for the screen's memoised lanes.
import { resolveMethodAlias } from '../../data/records/methods';

export type ScoreCell = boolean | null | 'defaulted_no' | 'needs_review';
export type ScoreSource = 'keyboard' | 'popover' | 'companion';
export type ScoreSubject = 'target' | 'peer';

export interface ScoreRecord {
  interval: number;
  bIdx: number;
  /** The value an undo (or redo) of this record writes back. */
  previousValue: ScoreCell;
  subject: ScoreSubject;
  source: ScoreSource;
}

export interface IntervalScoreState {
  data: readonly (readonly ScoreCell[])[];
  peerData: readonly (readonly ScoreCell[])[] | null;
  behaviorCount: number;
  currentInterval: number;
  undoStack: readonly ScoreRecord[];
  redoStack: readonly ScoreRecord[];
  mtsPaused: boolean;
  mtsInterval: number;
  resumeAfterMts: boolean;
  hasStarted: boolean;
  running: boolean;
  elapsed: number;
  finished: boolean;
  continuous: boolean;
  intervalSec: number;
}

export type IntervalAction =
  | { type: 'score'; interval: number; bIdx: number; value: ScoreCell; source: ScoreSource; subject?: ScoreSubject }
  | { type: 'undo'; source?: ScoreSource }
  | { type: 'redo' }
  | { type: 'set_interval'; interval: number }
  | { type: 'mts_pause'; mtsInterval: number; final?: boolean }
  | { type: 'mts_resume' }
  | { type: 'mts_fill_nulls'; interval: number; fillValue?: ScoreCell }
  | { type: 'mts_answer_dropped'; interval: number }
  | { type: 'finish'; elapsed: number }
  | { type: 'restore_from_crash'; state: Partial<Pick<IntervalScoreState, 'elapsed' | 'data' | 'peerData' | 'currentInterval'>> }
  | { type: 'start' }
  | { type: 'tick'; elapsed: number }
  | { type: 'pause' };

const emptyRow = (n: number): ScoreCell[] => Array.from({ length: n }, () => null);
const emptyGrid = (rows: number, n: number) => Array.from({ length: rows }, () => emptyRow(n));

export interface GridShape {
  totalIntervals: number;
  behaviorCount: number;
  continuous: boolean;
  intervalSec: number;
  /** FREQUENCY with a peer keeps peer counts apart; interval methods keep the peer in `data`. */
  separatePeer?: boolean;
}

export function initialIntervalState(shape: GridShape): IntervalScoreState {
  const rows = Math.max(0, Math.floor(shape.totalIntervals));
  return {
    data: emptyGrid(rows, shape.behaviorCount),
    peerData: shape.separatePeer ? emptyGrid(rows, shape.behaviorCount) : null,
    behaviorCount: shape.behaviorCount,
    currentInterval: 0,
    undoStack: [],
    redoStack: [],
    mtsPaused: false,
    mtsInterval: -1,
    resumeAfterMts: false,
    hasStarted: false,
    running: false,
    elapsed: 0,
    finished: false,
    continuous: shape.continuous,
    intervalSec: shape.intervalSec,
  };
}

const isCellValue = (v: unknown): v is ScoreCell =>
  v === null || v === true || v === false || v === 'defaulted_no' || v === 'needs_review';

/** A grid from a crash slot, with anything that is not a cell read as unscored. */
export function sanitizeGrid(raw: unknown, behaviorCount: number): ScoreCell[][] | null {
  if (!Array.isArray(raw)) return null;
  return raw.map((row) => emptyRow(behaviorCount).map((_, b) => (Array.isArray(row) && isCellValue(row[b]) ? row[b] : null)));
}

/** Counts as scored: true, false and "defaulted_no". */
export const isScored = (c: ScoreCell) => c === true || c === false || c === 'defaulted_no';
export const isOccurred = (c: ScoreCell) => c === true;

/** What an unprompted interval's end writes into cells nobody marked. */
export function endOfIntervalFill(method: unknown): ScoreCell {
  return resolveMethodAlias(method) === 'WHOLE_INTERVAL' ? true : 'defaulted_no';
}

/** What Continue writes into the cells a prompt left open. */
export function continueFill(method: unknown): ScoreCell {
  return resolveMethodAlias(method) === 'WHOLE_INTERVAL' ? true : false;
}

/**
 * A key or an unvalued tap. Whole interval: the first mark means "Stopped", a
 * second takes it back. Otherwise a mark toggles "occurred".
 */
export function markRule(method: unknown, cell: ScoreCell): boolean {
  if (resolveMethodAlias(method) === 'WHOLE_INTERVAL') return cell === false;
  return cell !== true;
}

function setCell(grid: IntervalScoreState['data'], interval: number, bIdx: number, value: ScoreCell) {
  const rows = grid.slice();
  const row = rows[interval].slice();
  row[bIdx] = value;
  rows[interval] = row;
  return rows;
}

const inGrid = (grid: IntervalScoreState['data'] | null, interval: number, bIdx: number) =>
  !!grid && Number.isInteger(interval) && interval >= 0 && interval < grid.length && Number.isInteger(bIdx) && bIdx >= 0 && bIdx < grid[interval].length;

function gridOf(state: IntervalScoreState, subject: ScoreSubject) {
  return subject === 'peer' ? state.peerData : state.data;
}

function withGrid(state: IntervalScoreState, subject: ScoreSubject, grid: IntervalScoreState['data']): IntervalScoreState {
  return subject === 'peer' ? { ...state, peerData: grid } : { ...state, data: grid };
}

/** Writes a record's value back and answers the record that would take it back again. */
function swapBack(state: IntervalScoreState, rec: ScoreRecord): [IntervalScoreState, ScoreRecord] | null {
  const grid = gridOf(state, rec.subject);
  if (!grid || !inGrid(grid, rec.interval, rec.bIdx)) return null;
  const replaced = grid[rec.interval][rec.bIdx];
  const next = withGrid(state, rec.subject, setCell(grid, rec.interval, rec.bIdx, rec.previousValue));
  return [next, { ...rec, previousValue: replaced }];
}

function fillRow(grid: IntervalScoreState['data'], interval: number, from: (c: ScoreCell) => boolean, value: ScoreCell) {
  const row = grid[interval];
  if (!row || !row.some(from)) return grid;
  const rows = grid.slice();
  rows[interval] = row.map((c) => (from(c) ? value : c));
  return rows;
}

function growTo(grid: IntervalScoreState['data'], rows: number, n: number) {
  if (grid.length >= rows) return grid;
  return [...grid, ...emptyGrid(rows - grid.length, n)];
}

export function intervalReducer(state: IntervalScoreState, action: IntervalAction): IntervalScoreState {
  switch (action.type) {
    case 'score': {
      const subject = action.subject ?? 'target';
      const grid = gridOf(state, subject);
      if (state.finished || !grid || !inGrid(grid, action.interval, action.bIdx)) return state;
      if (!isCellValue(action.value)) return state;
      const previousValue = grid[action.interval][action.bIdx];
      const next = withGrid(state, subject, setCell(grid, action.interval, action.bIdx, action.value));
      const rec: ScoreRecord = { interval: action.interval, bIdx: action.bIdx, previousValue, subject, source: action.source };
      return { ...next, undoStack: [...state.undoStack, rec], redoStack: [] };
    }
    case 'undo': {
      const stack = state.undoStack;
      let at = stack.length - 1;
      if (action.source === 'companion') while (at >= 0 && stack[at].source !== 'companion') at--;
      if (at < 0) return state;
      const swapped = swapBack(state, stack[at]);
      const undoStack = [...stack.slice(0, at), ...stack.slice(at + 1)];
      if (!swapped) return { ...state, undoStack };
      const [next, redoRec] = swapped;
      return { ...next, undoStack, redoStack: [...state.redoStack, redoRec] };
    }
    case 'redo': {
      const rec = state.redoStack[state.redoStack.length - 1];
      if (!rec) return state;
      const redoStack = state.redoStack.slice(0, -1);
      const swapped = swapBack(state, rec);
      if (!swapped) return { ...state, redoStack };
      const [next, undoRec] = swapped;
      return { ...next, redoStack, undoStack: [...state.undoStack, undoRec] };
    }
    case 'set_interval': {
      const interval = action.interval;
      if (!Number.isInteger(interval) || interval < 0) return state;
      let { data, peerData } = state;
      if (interval >= data.length) {
        // Only an open-ended session grows; a bounded grid never gains rows.
        if (!state.continuous) return state;
        data = growTo(data, interval + 1, state.behaviorCount);
        peerData = peerData ? growTo(peerData, interval + 1, state.behaviorCount) : null;
      }
      const moved = interval !== state.currentInterval && !state.mtsPaused;
      return {
        ...state,
        data,
        peerData,
        currentInterval: interval,
        undoStack: moved ? [] : state.undoStack,
        redoStack: moved ? [] : state.redoStack,
      };
    }
    case 'mts_pause':
      return { ...state, mtsPaused: true, mtsInterval: action.mtsInterval, resumeAfterMts: action.final ? false : state.running };
    case 'mts_resume':
      if (!state.mtsPaused) return state;
      return {
        ...state,
        mtsPaused: false,
        mtsInterval: -1,
        undoStack: [],
        redoStack: [],
        running: state.resumeAfterMts && !state.finished ? true : state.running,
      };
    case 'mts_fill_nulls': {
      const fill = action.fillValue === undefined ? 'defaulted_no' : action.fillValue;
      const data = fillRow(state.data, action.interval, (c) => c === null, fill);
      return data === state.data ? state : { ...state, data };
    }
    case 'mts_answer_dropped': {
      const data = fillRow(state.data, action.interval, (c) => c === 'defaulted_no', 'needs_review');
      return data === state.data ? state : { ...state, data };
    }
    case 'finish': {
      const elapsed = Number.isFinite(action.elapsed) ? Math.max(0, action.elapsed) : state.elapsed;
      if (!state.continuous) return { ...state, finished: true, running: false, elapsed };
      const rows = Math.floor(elapsed / state.intervalSec);
      return {
        ...state,
        finished: true,
        running: false,
        elapsed,
        data: state.data.slice(0, rows),
        peerData: state.peerData ? state.peerData.slice(0, rows) : null,
      };
    }
    case 'restore_from_crash': {
      const s = action.state;
      const data = s.data !== undefined ? sanitizeGrid(s.data, state.behaviorCount) : null;
      const peerData = s.peerData !== undefined ? sanitizeGrid(s.peerData, state.behaviorCount) : null;
      return {
        ...state,
        elapsed: typeof s.elapsed === 'number' && Number.isFinite(s.elapsed) ? s.elapsed : state.elapsed,
        data: data ?? state.data,
        peerData: s.peerData !== undefined ? peerData : state.peerData,
        currentInterval: typeof s.currentInterval === 'number' && s.currentInterval >= 0 ? s.currentInterval : state.currentInterval,
      };
    }
    case 'start':
      return state.finished ? state : { ...state, hasStarted: true, running: true };
    case 'tick':
      return state.finished || action.elapsed === state.elapsed ? state : { ...state, elapsed: action.elapsed };
    case 'pause':
      return state.running ? { ...state, running: false } : state;
  }
}
