// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { initialIntervalState, intervalReducer, markRule, type IntervalAction, type IntervalScoreState, type ScoreCell } from './interval';

const grid = (rows = 3, n = 2, continuous = false) => initialIntervalState({ totalIntervals: rows, behaviorCount: n, continuous, intervalSec: 20 });
const reduce = (s: IntervalScoreState, ...actions: IntervalAction[]) => actions.reduce(intervalReducer, s);
const score = (interval: number, bIdx: number, value: ScoreCell, source: 'keyboard' | 'companion' | 'popover' = 'keyboard'): IntervalAction => ({
  type: 'score', interval, bIdx, value, source,
});

describe('mark rule', () => {
  test.each<[string, ScoreCell, boolean]>([
    ['WHOLE_INTERVAL', null, false],
    ['WHOLE_INTERVAL', true, false],
    ['WHOLE_INTERVAL', false, true],
    ['WHOLE_INTERVAL', 'defaulted_no', false],
    ['PARTIAL_INTERVAL', null, true],
    ['PARTIAL_INTERVAL', true, false],
    ['PARTIAL_INTERVAL', false, true],
    ['PARTIAL_INTERVAL', 'defaulted_no', true],
    ['MOMENTARY_TIME_SAMPLING', 'needs_review', true],
  ])('%s on %j gives %j', (method, cell, value) => expect(markRule(method, cell)).toBe(value));
});

describe('score grid reducer', () => {
  test('a score writes one cell and keeps the other rows as they were', () => {
    const s0 = grid(240, 5);
    const s1 = intervalReducer(s0, score(100, 3, true));
    expect(s1.data[100]).toEqual([null, null, null, true, null]);
    expect(s1.data[99]).toBe(s0.data[99]);
    expect(s0.data[100][3]).toBeNull();
    expect(s1.undoStack).toEqual([{ interval: 100, bIdx: 3, previousValue: null, subject: 'target', source: 'keyboard' }]);
  });

  test.each<[string, IntervalAction]>([
    ['an interval outside the grid', score(3, 0, true)],
    ['a behaviour outside the grid', score(0, 2, true)],
    ['a peer score without a peer grid', { ...score(0, 0, true), subject: 'peer' } as IntervalAction],
    ['a value that is not a cell', score(0, 0, 'maybe' as ScoreCell)],
  ])('%s changes nothing', (_n, action) => {
    const s = grid();
    expect(intervalReducer(s, action)).toBe(s);
  });

  test('undo from the phone takes back the phone\'s last score and skips the observer\'s', () => {
    const s = reduce(grid(), score(0, 0, true, 'companion'), score(0, 1, true, 'keyboard'), { type: 'undo', source: 'companion' });
    expect(s.data[0]).toEqual([null, true]);
    expect(s.undoStack.map((r) => r.source)).toEqual(['keyboard']);
    const s2 = reduce(s, { type: 'undo', source: 'keyboard' });
    expect(s2.data[0]).toEqual([null, null]);
    const s3 = reduce(s2, { type: 'redo' }, { type: 'redo' });
    expect(s3.data[0]).toEqual([true, true]);
    expect(reduce(s3, { type: 'undo' }, { type: 'undo' }).data[0]).toEqual([null, null]);
  });

  test('undo and redo of two scores of one cell walk its values back and forth', () => {
    const s = reduce(grid(), score(1, 0, true), score(1, 0, false), { type: 'undo' });
    expect(s.data[1][0]).toBe(true);
    expect(reduce(s, { type: 'undo' }).data[1][0]).toBeNull();
    expect(reduce(s, { type: 'undo' }, { type: 'redo' }, { type: 'redo' }).data[1][0]).toBe(false);
    expect(reduce(s, score(2, 0, true)).redoStack).toEqual([]);
  });

  test('moving to a new interval empties the stacks, so undo then does nothing', () => {
    const s = reduce(grid(), score(0, 0, true), { type: 'set_interval', interval: 1 }, { type: 'undo' });
    expect(s.data[0][0]).toBe(true);
    expect(s.undoStack).toEqual([]);
  });

  test('an open prompt keeps the stacks across the interval change until it closes', () => {
    const s = reduce(grid(), { type: 'mts_pause', mtsInterval: 0 }, { type: 'set_interval', interval: 1 }, score(0, 0, true));
    expect(s.undoStack).toHaveLength(1);
    expect(reduce(s, { type: 'mts_resume' }).undoStack).toEqual([]);
  });

  test('fills touch only null cells; a dropped answer only default-filled ones', () => {
    const s = reduce(grid(), score(0, 0, true), { type: 'mts_fill_nulls', interval: 0 });
    expect(s.data[0]).toEqual([true, 'defaulted_no']);
    expect(reduce(s, { type: 'mts_answer_dropped', interval: 0 }).data[0]).toEqual([true, 'needs_review']);
    expect(reduce(s, { type: 'mts_fill_nulls', interval: 0, fillValue: false }).data[0]).toEqual([true, 'defaulted_no']);
    expect(reduce(grid(), { type: 'mts_fill_nulls', interval: 1, fillValue: false }).data[1]).toEqual([false, false]);
  });

  test('prompt resume runs again only when it was running at the bell and not for the final prompt', () => {
    const running = reduce(grid(), { type: 'start' });
    expect(reduce(running, { type: 'mts_pause', mtsInterval: 0 }, { type: 'pause' }, { type: 'mts_resume' }).running).toBe(true);
    expect(reduce(running, { type: 'mts_pause', mtsInterval: 2, final: true }, { type: 'pause' }, { type: 'mts_resume' }).running).toBe(false);
    expect(reduce(grid(), { type: 'mts_resume' })).toEqual(grid());
  });

  test('an open-ended grid grows with the intervals and keeps only complete ones at the finish', () => {
    const s = reduce(grid(1, 2, true), { type: 'set_interval', interval: 3 }, score(3, 1, true), { type: 'finish', elapsed: 65 });
    expect(s.data).toEqual([[null, null], [null, null], [null, null]]);
    expect(s.finished).toBe(true);
    expect(reduce(s, score(0, 0, true)).data[0][0]).toBeNull();
  });

  test('a bounded grid neither grows nor shrinks', () => {
    const s = reduce(grid(3), { type: 'set_interval', interval: 7 }, { type: 'finish', elapsed: 10 });
    expect(s.data).toHaveLength(3);
    expect(s.currentInterval).toBe(0);
  });

  test('a crash slot grid is read cell by cell, with anything strange unscored', () => {
    const s = reduce(grid(), { type: 'restore_from_crash', state: { elapsed: 30, data: [[true, 'x'], [false], 'row'] as never } });
    expect(s.data).toEqual([[true, null], [false, null], [null, null]]);
    expect(s.elapsed).toBe(30);
  });
});
