// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { Row } from '../../data/runtime';
import { activityTable, intervalCategories, sessionCoverage } from './activityTable';

const log = (...parts: [string, number, number][]) => parts.map(([activity, startElapsed, endElapsed]) => ({ activity, startElapsed, endElapsed }));
const interval = (id: string, cells: boolean[], activityLog: unknown, extra: Row = {}): Row => ({
  id, method: 'PARTIAL_INTERVAL', intervalSec: 10, behaviors: ['Off task'], observationDuration: cells.length * 10,
  data: cells.map((c) => [c]), activityLog, ...extra,
});
const T = true;
const F = false;

describe('by activity, intervals', () => {
  // A: math 2 of 3, reading 0 of 3 (too few scored to be eligible). B: math 4 of 5, reading 1 of 5.
  const a = interval('a', [T, T, F, F, F, F], log(['math', 0, 30], ['reading', 30, 60]));
  const b = interval('b', [T, T, T, T, F, T, F, F, F, F], log(['math', 0, 50], ['reading', 50, 100]));
  const freq: Row = { id: 'f', method: 'FREQUENCY', behaviors: ['Off task'], observationDuration: 60, frequencyEvents: [] };

  test('each session is averaged as one observation; only sessions with five scored intervals are comparison-eligible', () => {
    const table = activityTable('intervals', [a, freq, b], ['Off task']);
    expect(table).toMatchObject({ kind: 'activity', title: 'By activity', unit: '%' });
    expect(table.columns.map((c) => c.title)).toEqual(['Average % of intervals']);
    expect(table.rows.map((r) => [r.activity, r.observations, r.totalMinutes, r.values['Off task'].text, r.values['Off task'].eligibleMean, r.values['Off task'].eligibleCount]))
      .toEqual([['math', 2, 1.3, '73.3%', 80, 1], ['reading', 2, 1.3, '10.0%', 20, 1]]);
  });

  test('a session without a log is one whole observation; a session lacking the behaviour shows its count in parentheses', () => {
    const plain = interval('c', [T, F], null);
    const other = interval('d', [T, T, T], log(['math', 0, 30]), { behaviors: ['Calling out'] });
    const table = activityTable('intervals', [a, plain, other], ['Off task']);
    expect(table.rows.map((r) => [r.activity, r.label, r.observations, r.values['Off task'].text])).toEqual([
      ['math', 'math', 2, '66.7% (1)'], ['reading', 'reading', 1, '0.0%'], ['_whole', 'Whole observation', 1, '50.0%'],
    ]);
  });

  test('intervals across an activity change form their own category, and unlogged time is untracked', () => {
    const s = interval('e', [T, T, T, T, T], log(['math', 0, 25], ['reading', 25, 40]));
    expect(intervalCategories(s)).toEqual(['math', 'math', '_crossing', 'reading', '_untracked']);
    expect([...sessionCoverage(s)]).toEqual([['math', 25], ['reading', 15], ['_untracked', 10]]);
  });

  test('settings are rows of their own', () => {
    const table = activityTable('intervals', [{ ...a, context: 'Room 4' }, b], ['Off task']);
    expect(table.rows.map((r) => [r.setting, r.activity, r.observations])).toEqual([
      ['(no setting)', 'math', 1], ['(no setting)', 'reading', 1], ['Room 4', 'math', 1], ['Room 4', 'reading', 1],
    ]);
  });
});

test('ABC events by the entry\u2019s own activity, else the activity at its time', () => {
  const s: Row = {
    id: 'x', method: 'ABC', behaviors: ['Hitting'], observationDuration: 600, activityLog: log(['math', 0, 300]),
    abcEntries: [{ behaviors: ['Hitting'], elapsed: 10 }, { behaviors: ['hitting'], elapsed: 400 }, { behaviors: ['Hitting'], elapsed: 20, activity: 'lunch' }, { behaviors: ['Yelling'], elapsed: 5 }],
  };
  const table = activityTable('abc', [s], ['Hitting']);
  expect(table.columns.map((c) => c.title)).toEqual(['Hitting']);
  expect(table.rows.map((r) => [r.activity, r.values.Hitting.text])).toEqual([['math', '1'], ['_untracked', '1']]);

  // Across observations the entries add up: 1 and 2 make 3, not an average of 1.5.
  const more: Row = { ...s, id: 'y', abcEntries: [{ behaviors: ['Hitting'], elapsed: 10 }, { behaviors: ['Hitting'], elapsed: 50 }] };
  const both = activityTable('abc', [s, more], ['Hitting']);
  expect(both.rows.map((r) => [r.activity, r.observations, r.values.Hitting.text])).toEqual([['math', 2, '3'], ['_untracked', 2, '1']]);
});

test('duration and latency tables carry the within-observation note', () => {
  const d: Row = { id: 'd', method: 'DURATION', behaviors: ['Crying'], observationDuration: 120, durationEntries: [{ behaviorName: 'Crying', startElapsed: 0, endElapsed: 30, duration: 30 }] };
  const table = activityTable('duration', [d], ['Crying']);
  expect(table.notes).toHaveLength(2);
  expect(table.rows.map((r) => Object.values(r.cells).map((c) => c.text))).toEqual([['25%', '0:30', '0:30']]);
});
