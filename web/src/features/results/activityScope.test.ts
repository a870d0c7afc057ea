// @vitest-environment node
// A session's results cut down to one activity: frequency rates over the
// activity's time, duration within it, latency trials by the activity of
// their prompt, and nothing cut without an activity.
import { describe, expect, test } from 'vitest';
import type { Row } from '../../data/runtime';
import { activityScope } from './activityScope';
import { buildSessionResults } from '../../domain/results/resultsRecord';
import type { FrequencyStat } from '../../domain/results/statistics';

// Two minutes of large group, then two of independent work.
const LOG = [
  { activity: 'large-group', text: null, startElapsed: 0, endElapsed: 120 },
  { activity: 'independent', text: null, startElapsed: 120, endElapsed: 240 },
];
const base = { id: 's', studentId: 'st', studentName: 'Sam', date: '2026-03-04T09:00:00', behaviors: ['Out of seat'], activityLog: LOG, observationDuration: 240, duration: 240 };

const scope = (session: Row, activity: string | null) => {
  const results = buildSessionResults(session);
  return activityScope({ session, results, intervalActivityMap: null, windowSec: 240, mode: 'disabled', intervalSec: 15 }, activity);
};

describe('frequency', () => {
  const session = {
    ...base,
    method: 'FREQUENCY',
    frequencyEvents: [10, 50, 90, 130].map((elapsed, i) => ({ id: `e${i}`, subject: 'target', behaviorIndex: 0, behaviorName: 'Out of seat', elapsed })),
  };
  test.each([
    [null, 4, 1, null],
    ['large-group', 3, 1.5, 120],
    ['independent', 1, 0.5, 120],
  ])('in %s: %i events at %d per minute over %s s', (activity, events, rate, activitySec) => {
    const cut = scope(session, activity);
    expect(cut.frequencyEvents).toHaveLength(events);
    expect((cut.triple?.allStats[0] as FrequencyStat).rate).toBe(rate);
    expect(cut.activitySec).toBe(activitySec);
  });
});

test('duration within an activity is measured against that activity’s time', () => {
  const session = {
    ...base,
    method: 'DURATION',
    durationEntries: [{ behaviorIndex: 0, behaviorName: 'Out of seat', startElapsed: 100, endElapsed: 160, duration: 60 }],
  };
  const cut = scope(session, 'independent');
  expect(cut.durationStats?.sessionSec).toBe(120);
  expect(cut.durationStats?.perBehavior['Out of seat'].cumulative).toBe(40);
  expect(scope(session, null).durationStats?.perBehavior['Out of seat'].cumulative).toBe(60);
});

test('a latency trial belongs to the activity its prompt was given in', () => {
  const trials = [
    { behaviorName: 'Out of seat', promptElapsed: 100, responseElapsed: 125, latency: 25 },
    { behaviorName: 'Out of seat', promptElapsed: 130, responseElapsed: 134, latency: 4 },
    { behaviorName: 'Out of seat', promptElapsed: 200, noResponse: true },
  ];
  const session = { ...base, method: 'LATENCY', latencyEntries: trials };
  expect(scope(session, 'large-group').latencyEntries).toEqual([trials[0]]);
  expect(scope(session, 'independent').latencyEntries).toEqual([trials[1], trials[2]]);
  expect(scope(session, null).latencyEntries).toHaveLength(3);
});
