// @vitest-environment node
import { describe, expect, test, vi } from 'vitest';
import {
  activityAt, activityCoverage, activityLabels, breakdownDisplay, computeAbcStats, computeActivityBreakdownNumeric, computeAllStats,
  computeDurationStats, computeIntervalStats, computeLatencyStats, computeNarrativeStats, durationMeasure, frequencyRate,
  frequencyWindow, hasComputedStats, latencySummary, observerPausedSeconds, peerMode, peerReport, statsPeerEveryN,
} from './statistics';

const T = true;
const F = false;
const D = 'defaulted_no';
const R = 'needs_review';
const N = null;
const grid = (column: unknown[]) => column.map((cell) => [cell]);
const ev = (elapsed: number, behaviorIndex = 0, subject = 'target') => ({ id: `${subject}${behaviorIndex}@${elapsed}`, subject, behaviorIndex, elapsed });

describe('percent of intervals', () => {
  test.each([
    ['mixed cells', [T, F, T, D, N, R], { occurred: 2, scored: 4, pct: 50, n: 6 }],
    ['all unscored', [N, R, N], { occurred: 0, scored: 0, pct: 0, n: 3 }],
    ['defaulted_no only', [D, D, T], { occurred: 1, scored: 3, pct: 33.3, n: 3 }],
    ['two of three', [T, T, F], { occurred: 2, scored: 3, pct: 66.7, n: 3 }],
  ])('%s', (_name, column, expected) => {
    expect(computeIntervalStats(grid(column), 'PARTIAL_INTERVAL', 15, 0)).toEqual(expected);
  });

  test('a missing cell or row is unscored; the alias reads as momentary time sampling', () => {
    expect(computeIntervalStats([[T], [], null, [F]], 'MOMENTARY_TIME_SAMPLING', 15, 0)).toEqual({ occurred: 1, scored: 2, pct: 50, n: 4 });
  });

  test('frequency has no matrix', () => {
    expect(() => computeIntervalStats([], 'FREQUENCY', 15, 0)).toThrow('computeIntervalStats: FREQUENCY has no matrix — use computeFrequencyStats');
  });

  test('a grid of counts gives a total and a rate per minute', () => {
    // 4 rows of 15 s = 1 min without a window; with a 120 s window the rate halves.
    expect(computeIntervalStats(grid([2, 'x', 1, 3]), 'MANUAL_SUMMARY', 15, 0)).toEqual({ total: 6, rate: 6, n: 4 });
    expect(computeIntervalStats(grid([2, 0, 1, 3]), 'MANUAL_SUMMARY', 15, 0, null, 120)).toEqual({ total: 6, rate: 3, n: 4 });
    // A filtered query ignores the window and uses its own rows.
    expect(computeIntervalStats(grid([2, 0, 1, 3]), 'MANUAL_SUMMARY', 15, 0, (i) => i < 2, 120)).toEqual({ total: 2, rate: 4, n: 2 });
  });
});

describe('target and peer', () => {
  // Every third interval (3, 6, 9 counted from 1) observes the peer.
  const column = [T, F, T, T, T, F, F, T, T];
  test('sampled peer: peer intervals are split from the student', () => {
    const stats = computeAllStats(grid(column), 'WHOLE_INTERVAL', 10, ['Off task'], true, 3);
    expect(stats.allStats[0]).toMatchObject({ occurred: 6, scored: 9 });
    expect(stats.targetStats?.[0]).toMatchObject({ occurred: 4, scored: 6, pct: 66.7 });
    expect(stats.peerStats?.[0]).toMatchObject({ occurred: 2, scored: 3, pct: 66.7 });
  });

  test.each([1, 0])('every-N of %i makes no peer interval', (n) => {
    const stats = computeAllStats(grid(column), 'WHOLE_INTERVAL', 10, ['Off task'], true, n);
    expect(stats.peerStats?.[0]).toMatchObject({ scored: 0, n: 0 });
  });

  test('unnamed behaviours are skipped but keep the positions of the others', () => {
    const stats = computeAllStats([[T, F, T], [F, T, T]], 'PARTIAL_INTERVAL', 10, [{ name: 'A' }, { name: '' }, 'C'], false, null);
    expect(stats.allStats.map((s) => (s && 'pct' in s ? s.pct : null))).toEqual([50, null, 100]);
    expect(stats.targetStats).toBeNull();
  });

  test.each([
    // scored peer intervals per behaviour, expected note
    [[2, 2], 'All peer % withheld: 2 scored peer intervals each; minimum 3.', false],
    [[1, 1], 'All peer % withheld: 1 scored peer interval each; minimum 3.', false],
    [[2, 3], 'Peer % withheld: A, 2 scored peer intervals; minimum 3.', true],
    [[1, 2], 'Peer % withheld: A, 1 scored peer interval; B, 2 scored peer intervals; minimum 3 each.', false],
    [[3, 4], null, true],
  ])('peer scored %j: note %j', (counts, note, reported) => {
    // Peer every 2nd interval; behaviour b has counts[b] scored peer cells.
    const rows = Array.from({ length: 8 }, (_, i) => counts.map((c) => (i % 2 === 1 && (i - 1) / 2 < c ? T : N)));
    const stats = computeAllStats(rows, 'PARTIAL_INTERVAL', 10, ['A', 'B'], true, 2);
    const report = peerReport(stats, ['A', 'B'], 'sampled');
    expect(report.note).toBe(note);
    expect(report.peerReported).toBe(reported);
    expect(report.shown).toEqual(counts.map((c) => c >= 3));
  });

  test('a simultaneous frequency peer is always reported', () => {
    const session = { method: 'FREQUENCY', peerEnabled: true, peerEveryN: null, frequencyEvents: [ev(5, 0, 'peer')] };
    expect(peerMode(session)).toBe('simultaneous');
    expect(statsPeerEveryN(session)).toBeNull();
    const stats = computeAllStats([], 'FREQUENCY', 15, ['A'], true, null, { windowSec: 60, frequencyEvents: session.frequencyEvents });
    expect(stats.peerStats?.[0]).toMatchObject({ total: 1, rate: 1 });
    expect(stats.targetStats?.[0]).toMatchObject({ total: 0, rate: 0 });
    expect(peerReport(stats, ['A'], 'simultaneous')).toMatchObject({ note: null, peerReported: true, shown: [true] });
  });

  test('peer mode and every-N of a sampled or disabled session', () => {
    expect(peerMode({ method: 'PARTIAL_INTERVAL', peerEnabled: true })).toBe('sampled');
    expect(statsPeerEveryN({ method: 'PARTIAL_INTERVAL', peerEnabled: true })).toBe(1);
    expect(peerMode({ method: 'FREQUENCY', peerEnabled: false })).toBe('disabled');
  });
});

describe('frequency', () => {
  test('window: stored length, else events; 0 stays 0', () => {
    expect(frequencyWindow({ method: 'FREQUENCY', frequencyEvents: [], observationDuration: 600.4, duration: 598 })).toBe(598);
    expect(frequencyWindow({ method: 'FREQUENCY', frequencyEvents: [ev(7), ev(42)] })).toBe(42);
    expect(frequencyWindow({ method: 'FREQUENCY', frequencyEvents: [ev(7)], observationDuration: 0, duration: 300 })).toBe(0);
    expect(frequencyWindow({ method: 'PARTIAL_INTERVAL', observationDuration: 300 })).toBeNull();
  });

  test('an event at the window end is not counted; one at 0 is', () => {
    const events = [ev(0), ev(59), ev(120), ev(30, 1), ev(10, 0, 'peer'), { subject: 'target', behaviorIndex: 0, elapsed: Number.NaN }];
    expect(frequencyRate(events, 120, 0, 'target')).toEqual({ total: 2, rate: 1, n: 2, spanSec: 120, observed: true });
  });

  test('a window of 0 has no rate and is not observed', () => {
    expect(frequencyRate([ev(3)], 0, 0, 'target')).toEqual({ total: 0, rate: null, n: 0, spanSec: 0, observed: false });
  });

  const log = [
    { text: 'Reading', startElapsed: 0, endElapsed: 59 },
    { activity: 'math', startElapsed: 59, endElapsed: 119 },
    { text: 'Recess', activity: 'ignored', startElapsed: 100, endElapsed: 140 },
  ];
  test.each([
    // activity, total, rate, span
    ['Reading', 2, null, 59],
    ['math', 3, 3, 60],
    ['Recess', 1, null, 21],
  ])('by activity %s', (activity, total, rate, spanSec) => {
    const events = [ev(0), ev(58), ev(59), ev(100), ev(118), ev(119), ev(170)];
    expect(frequencyRate(events, 180, 0, 'target', { activity, activityLog: log })).toMatchObject({ total, rate, spanSec });
  });

  test('untracked time: events outside every activity over the rest of the window', () => {
    const events = [ev(0), ev(150), ev(160), ev(170)];
    expect(frequencyRate(events, 200, 0, 'target', { untracked: true, activityLog: log })).toMatchObject({ total: 3, rate: 3, spanSec: 60 });
  });

  test('an entry without a label is not untracked time, for its events as for its seconds', () => {
    const unnamed = [...log, { activity: '', startElapsed: 140, endElapsed: 170 }];
    const events = [ev(0), ev(150), ev(160), ev(170)];
    expect(frequencyRate(events, 200, 0, 'target', { untracked: true, activityLog: unnamed })).toMatchObject({ total: 1, rate: null, spanSec: 30 });
  });
});

describe('activities', () => {
  const log = [
    { text: 'A', startElapsed: 0, endElapsed: 50 },
    { text: 'B', startElapsed: 30, endElapsed: 80 },
    { text: 'A', startElapsed: 70, endElapsed: null },
  ];
  test('the overlap belongs to the earlier entry only', () => {
    const { spans, covered } = activityCoverage(log, 100);
    expect(spans.get('A')).toEqual([[0, 50], [80, 100]]);
    expect(spans.get('B')).toEqual([[50, 80]]);
    expect(covered).toBe(100);
  });

  test.each([
    [0, 'A'],
    [40, 'A'],
    [60, 'B'],
    [85, 'A'],
    [-1, null],
  ])('activity at %d is %s', (t, label) => expect(activityAt(log, t)).toBe(label));

  test('labels in log order, once each', () => expect(activityLabels(log)).toEqual(['A', 'B']));
});

describe('duration', () => {
  const entries = [
    { behaviorName: 'Crying', endElapsed: 20, duration: 10 }, // 10-20
    { behaviorName: 'Crying', endElapsed: 70, duration: 30 }, // 40-70, clipped to 40-60
    { behaviorName: 'Crying', endElapsed: 60, duration: 0 }, // zero length at the window end
    { behaviorName: 'Crying', endElapsed: 90, duration: 5 }, // outside the window
    { behaviorName: 'Crying', endElapsed: null, duration: null }, // still running
    { behaviorName: 'Other', endElapsed: 30, duration: 10 }, // unknown behaviour: counted in the total only
  ];
  test('within a window', () => {
    const stats = computeDurationStats(entries, 60, ['Crying']);
    expect(stats.totalEpisodes).toBe(4);
    expect(stats.sessionSec).toBe(60);
    expect(stats.perBehavior.Crying).toEqual({ cumulative: 30, pctOfSession: 50, avgDuration: 10, minDuration: 0, maxDuration: 20, episodes: 3 });
  });

  test('without a window every completed episode counts in full', () => {
    const stats = computeDurationStats(entries, null, ['Crying']);
    expect(stats.totalEpisodes).toBe(5);
    expect(stats.perBehavior.Crying).toMatchObject({ cumulative: 45, episodes: 4, avgDuration: 11.3, pctOfSession: 0 });
  });

  test('within one activity', () => {
    const log = [
      { text: 'Work', startElapsed: 0, endElapsed: 15 },
      { text: 'Play', startElapsed: 15, endElapsed: 45 },
      { text: 'Work', startElapsed: 45, endElapsed: null },
    ];
    // Work covers 0-15 and 45-60 = 30 s; overlaps: 10-15 (5 s), 45-60 (15 s), and the zero-length episode at 60 = window end.
    const stats = computeDurationStats(entries, 60, ['Crying'], { activity: 'Work', activityLog: log });
    expect(stats.sessionSec).toBe(30);
    expect(stats.perBehavior.Crying).toMatchObject({ cumulative: 20, episodes: 3, pctOfSession: (20 / 30) * 100 });
  });

  test('duration measure of one behaviour, found case-insensitively', () => {
    const session = { method: 'DURATION', behaviors: [{ name: 'Crying' }], durationEntries: entries, observationDuration: 60, duration: 60 };
    expect(durationMeasure(session, 'crying')).toEqual({
      total: 30, episodes: 3, observedSec: 60, avg: 10, pct: 50,
      byActivity: { _untracked: { observedSec: 60, total: 30, episodes: 3, avg: 10 } },
    });
    expect(durationMeasure(session, 'Yelling')).toBeNull();
    // Kept episodes: 10-20, 40-60 (clipped) and a zero-length one at the session end.
    const work = [
      { text: 'Work', startElapsed: 0, endElapsed: 15 },
      { text: 'Play', startElapsed: 15, endElapsed: 45 },
      { text: 'Work', startElapsed: 45, endElapsed: null },
    ];
    expect(durationMeasure({ ...session, activityLog: work }, 'Crying')?.byActivity).toEqual({
      Work: { observedSec: 30, total: 20, episodes: 2, avg: 5 },
      Play: { observedSec: 30, total: 10, episodes: 1, avg: 20 },
    });
    const gaps = [{ text: 'Reading', startElapsed: 5, endElapsed: 30 }];
    expect(durationMeasure({ ...session, activityLog: gaps }, 'Crying')?.byActivity).toEqual({
      _untracked: { observedSec: 35, total: 20, episodes: 2, avg: 10 },
      Reading: { observedSec: 25, total: 10, episodes: 1, avg: 10 },
    });
    expect(durationMeasure({ ...session, sessionKind: 'manual-summary' }, 'Crying')).toBeNull();
  });
});

describe('latency', () => {
  const trials = [
    { behaviorName: 'Starts work', promptElapsed: 5, responseElapsed: 7, latency: 2, noResponse: false },
    { behaviorName: 'Starts work', promptElapsed: 20, responseElapsed: 26, latency: 6, noResponse: false },
    { behaviorName: '', promptElapsed: 40, responseElapsed: null, latency: null, noResponse: true },
    { behaviorName: 'Starts work', promptElapsed: 60, responseElapsed: null, latency: null, noResponse: false }, // unfinished
    { behaviorName: 'Gone', promptElapsed: 70, responseElapsed: 71, latency: 1, noResponse: false },
  ];
  test('per behaviour and totals', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const stats = computeLatencyStats(trials, ['Starts work', 'Asks']);
    expect(stats.totalTrials).toBe(4);
    expect(stats.totalNoResponse).toBe(1);
    expect(stats.perBehavior['Starts work']).toEqual({ avgLatency: 4, trials: 2, noResponse: 0, minLatency: 2, maxLatency: 6 });
    expect(stats.perBehavior.Asks).toEqual({ avgLatency: 0, trials: 0, noResponse: 0, minLatency: null, maxLatency: null });
    expect(warn).toHaveBeenCalledWith('computeLatencyStats: responded trial for unknown behavior "Gone" - skipping bucket attribution');
    warn.mockRestore();
  });

  test.each([
    [['Starts work'], { trials: 2, noResponse: 1, avg: 4, shortest: 2, longest: 6 }],
    [['Starts work', 'Asks'], { trials: 2, noResponse: null, avg: 4, shortest: 2, longest: 6 }],
  ])('summary with behaviours %j', (behaviors, expected) => {
    expect(latencySummary({ method: 'LATENCY', behaviors, latencyEntries: trials }, 'Starts work')).toEqual(expected);
  });

  test('no summary without any finished trial', () => {
    expect(latencySummary({ method: 'LATENCY', behaviors: ['A'], latencyEntries: [trials[3]] }, 'A')).toBeNull();
  });
});

describe('activity breakdown', () => {
  const log = [
    { text: 'Reading', startElapsed: 0, endElapsed: 59 },
    { text: 'Math', startElapsed: 59, endElapsed: 120 },
  ];
  test('frequency: an activity of 59 s has no rate, one of 61 s has', () => {
    const rows = computeActivityBreakdownNumeric({
      method: 'FREQUENCY', bIdx: 0, behaviorName: 'A', uniqueActivities: ['Reading', 'Math', 'Lunch'],
      activityLog: log, frequencyEvents: [ev(10), ev(60), ev(61), ev(62)], windowSec: 120,
    });
    expect(rows.map(breakdownDisplay)).toEqual([
      { activity: 'Reading', value: '1', valueDetail: '0:59' },
      { activity: 'Math', value: '3.0/min', valueDetail: '3 in 1:01' },
    ]);
  });

  test('percent: peer intervals are left out and activities need 3 scored intervals', () => {
    const data = grid([T, F, T, T, F, T, N, T]);
    const map = ['A', 'A', 'A', 'A', 'B', 'B', 'B', 'B'];
    const rows = computeActivityBreakdownNumeric({
      data, method: 'PARTIAL_INTERVAL', intervalSec: 10, bIdx: 0, behaviorName: 'X', intervalActivityMap: map,
      uniqueActivities: ['A', 'B'], peerEnabled: true, peerEveryN: 4,
    });
    // A: intervals 0-2 (3 is a peer interval) -> 2 of 3. B: 4, 5, 6 (7 is peer), one unscored -> 2 scored, left out.
    expect(rows).toEqual([{ activity: 'A', kind: 'percent', numeric: 66.7, occurred: 2, scored: 3 }]);
    expect(breakdownDisplay(rows[0])).toEqual({ activity: 'A', value: '66.7%', valueDetail: '2/3' });
  });

  test('latency: 3 prompts and a response needed per activity', () => {
    const trial = (promptElapsed: number, behaviorName: string, latency: number | null) => ({ promptElapsed, behaviorName, latency, noResponse: latency === null });
    const rows = computeActivityBreakdownNumeric({
      method: 'LATENCY', bIdx: 0, behaviorName: 'Go', uniqueActivities: ['Reading', 'Math'], activityLog: log,
      latencyEntries: [trial(1, 'Go', 2), trial(2, 'Other', 5), trial(3, '', null), trial(60, 'Go', 4), trial(61, 'Go', 1)],
    });
    expect(rows.map(breakdownDisplay)).toEqual([{ activity: 'Reading', value: '2.0s', valueDetail: '1 of 3 prompts' }]);
  });

  test('duration: percent of each activity', () => {
    const rows = computeActivityBreakdownNumeric({
      method: 'DURATION', bIdx: 0, behaviorName: 'Cry', uniqueActivities: ['Reading', 'Math'], activityLog: log, windowSec: 120,
      durationEntries: [{ behaviorName: 'Cry', endElapsed: 80, duration: 30 }],
    });
    // 50-80 s: 9 of Reading's 59 s (15.3 %), 21 of Math's 61 s (34.4 %).
    expect(rows.map(breakdownDisplay)).toEqual([
      { activity: 'Reading', value: '15%', valueDetail: '0:09' },
      { activity: 'Math', value: '34%', valueDetail: '0:21' },
    ]);
  });

  test('one activity gives no breakdown', () => {
    expect(computeActivityBreakdownNumeric({ method: 'FREQUENCY', bIdx: 0, behaviorName: 'A', uniqueActivities: ['Reading'], frequencyEvents: [] })).toEqual([]);
  });
});

describe('other counts and session facts', () => {
  test('ABC and narrative counts', () => {
    const abc = computeAbcStats([
      { behaviors: ['Hit', 'Yell'], antecedent: { tags: ['Demand'] }, consequence: { tags: ['Escape'] } },
      { behaviors: ['Hit'], antecedent: { tags: ['Demand', 'Noise'] }, consequence: { tags: [] } },
    ]);
    expect(abc).toEqual({ totalEvents: 2, behaviorCounts: { Hit: 2, Yell: 1 }, antecedentTags: { Demand: 2, Noise: 1 }, consequenceTags: { Escape: 1 } });
    expect(computeNarrativeStats([{ tags: ['x'], elapsed: 40 }, { tags: ['x', 'y'], elapsed: 5 }, { text: 'no time' }])).toEqual({
      totalEntries: 3, tagCounts: { x: 2, y: 1 }, durationRange: { min: 5, max: 40 },
    });
    expect(computeNarrativeStats([]).durationRange).toBeNull();
  });

  test('only observer pauses of a minute or more are reported', () => {
    const pause = (start: string, end: string, reason = 'observer') => ({ start: `2026-03-02T10:${start}Z`, end: `2026-03-02T10:${end}Z`, reason });
    expect(observerPausedSeconds([
      pause('00:00', '01:30'), // 90 s
      pause('05:00', '05:59'), // 59 s: too short
      pause('10:00', '12:00', 'check_prompt'),
      pause('20:00', '19:00'), // end before start: not valid
      { start: 'garbage', end: '2026-03-02T10:00:00Z', reason: 'observer' },
    ])).toBe(90);
  });

  test.each([
    [{ method: 'ABC' }, true],
    [{ method: 'MOMENTARY_TIME_SAMPLING' }, true],
    [{ method: 'LATENCY' }, true],
    [{ method: 'ANECDOTAL' }, false],
    [{ method: 'CLASSROOM' }, false],
    [{ method: 'FREQUENCY', sessionKind: 'manual-summary' }, false],
  ])('computed statistics for %j: %s', (session, expected) => expect(hasComputedStats(session)).toBe(expected));
});
