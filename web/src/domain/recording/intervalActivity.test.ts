// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { intervalActivities, intervalCrossesActivity } from './intervalActivity';

// Large group 0-30 s, then an "other" activity in the observer's words from 30 s on.
const log = [
  { activity: 'large-group', text: null, startElapsed: 0, endElapsed: 30 },
  { activity: 'other', text: 'Library visit', startElapsed: 30, endElapsed: null },
  { activity: 'broken', text: null, startElapsed: 'x', endElapsed: 40 },
];

describe('activity of each interval', () => {
  test.each([
    ['MOMENTARY_TIME', ['large-group', 'Library visit', 'Library visit', 'Library visit']],
    ['PARTIAL_INTERVAL', ['large-group', null, 'Library visit', 'Library visit']],
    ['WHOLE_INTERVAL', ['large-group', null, 'Library visit', 'Library visit']],
    ['FREQUENCY', ['large-group', 'Library visit', 'Library visit', 'Library visit']],
  ])('%s with 20-second intervals', (method, expected) => {
    expect(intervalActivities(log, method, 4, 20)).toEqual(expected);
  });

  test('the bell at 30 s belongs to the activity that ended there', () => {
    expect(intervalActivities(log, 'MOMENTARY_TIME', 2, 15)).toEqual(['large-group', 'large-group']);
  });

  test('two activities logged over the same time leave the interval without one', () => {
    const overlapping = [
      { activity: 'a', text: null, startElapsed: 0, endElapsed: 20 },
      { activity: 'b', text: null, startElapsed: 5, endElapsed: 10 },
    ];
    expect(intervalActivities(overlapping, 'PARTIAL_INTERVAL', 1, 20)).toEqual([null]);
  });

  test('a gap leaves the interval without activity', () => {
    const gap = [{ activity: 'a', text: null, startElapsed: 2, endElapsed: 20 }];
    expect(intervalActivities(gap, 'WHOLE_INTERVAL', 1, 20)).toEqual([null]);
  });

  test.each([
    [[], 'PARTIAL_INTERVAL', 3, 20, [null, null, null]],
    [log, 'PARTIAL_INTERVAL', 0, 20, []],
    [log, 'PARTIAL_INTERVAL', 2, 0, [null, null]],
  ])('log %j, %s, %i intervals of %i s', (l, method, total, sec, expected) => {
    expect(intervalActivities(l, method, total, sec)).toEqual(expected);
  });

  test.each([
    ['PARTIAL_INTERVAL', 1, true],
    ['PARTIAL_INTERVAL', 0, false],
    ['MOMENTARY_TIME', 0, false],
    ['FREQUENCY', 1, false],
  ])('%s interval %i crosses an activity change: %s', (method, interval, expected) => {
    expect(intervalCrossesActivity(log, method, interval, 20)).toBe(expected);
  });

  test('momentary: a bell shared by two logged activities crosses', () => {
    const both = [
      { activity: 'a', text: null, startElapsed: 0, endElapsed: 20 },
      { activity: 'b', text: null, startElapsed: 10, endElapsed: 30 },
    ];
    expect(intervalCrossesActivity(both, 'MOMENTARY_TIME', 0, 20)).toBe(true);
  });
});
