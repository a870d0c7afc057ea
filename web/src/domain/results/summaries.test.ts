// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { computeAllStats, computeDurationStats } from './statistics';
import {
  behaviorByActivity, behaviorComparison, blockAccessibleLabel, cellLabel, cellState, distributionInfo, frequencyGaps, frequencyHeader,
  gapText, intervalDistribution, ordinalNumber, rasterHeader, rasterRowCounts, rateScaleMax, resultsDescriptor, summaryBlocks,
} from './summaries';

const T = true;
const F = false;
const D = 'defaulted_no';
const R = 'needs_review';
const N = null;
const ev = (elapsed: number, behaviorIndex = 0, subject = 'target') => ({ id: `${subject}${behaviorIndex}@${elapsed}`, subject, behaviorIndex, elapsed });
const behaviors = [{ name: 'Off task', color: '#c00', definition: 'Eyes off work' }, { name: 'Calling out' }];

describe('summary blocks', () => {
  test('interval method with a sampled peer', () => {
    // Peer every 2nd interval: target rows 0,2,4,6; peer rows 1,3,5,7.
    // Off task target T,F,T,T → 3 of 4 (75%); peer F,T,T,D → 2 of 4 (50%).
    // Calling out target N,N,R,N → nothing scored; peer F,N,T,N → 2 scored, withheld.
    const data = [[T, N], [F, F], [F, N], [T, N], [T, R], [T, T], [T, N], [D, N]];
    const triple = computeAllStats(data, 'PARTIAL_INTERVAL', 15, behaviors, true, 2);
    const { blocks } = summaryBlocks({ method: 'PARTIAL_INTERVAL', behaviors, stats: triple.targetStats, peerStats: triple.peerStats });
    expect(blocks).toEqual([
      { name: 'Off task', color: '#c00', definition: 'Eyes off work', value: '75%', unit: null, line: '3 of 4 scored', peer: 'Peer 50%' },
      { name: 'Calling out', color: null, definition: null, value: '—', unit: null, line: 'No scored intervals', peer: 'Peer —' },
    ]);
    expect(blockAccessibleLabel(blocks[0])).toBe('Off task: 75%, 3 of 4 scored, Peer 50%');
  });

  test('frequency: rate, too short to rate, not recorded, gaps and peers', () => {
    const events = [ev(10), ev(70), ev(100), ev(30, 0, 'peer'), ev(5, 1, 'peer')];
    const stats = [
      { total: 3, rate: 1.5, n: 3, spanSec: 120, observed: true },
      { total: 2, rate: null, n: 2, spanSec: 40, observed: true },
      { total: 0, rate: null, n: 0, spanSec: 0, observed: false },
    ];
    const peerStats = [
      { total: 1, rate: 0.5, n: 1, spanSec: 120, observed: true },
      { total: 1, rate: null, n: 1, spanSec: 40, observed: true },
      null,
    ];
    const three = [...behaviors, { name: 'Out of seat' }];
    const gaps = [frequencyGaps(events, 0, 120).averageCompletedSec, null, null];
    const { blocks, header } = summaryBlocks({ method: 'FREQUENCY', behaviors: three, stats, peerStats, averageGapSec: gaps, observedSec: 125, activitySec: 40 });
    expect(gaps[0]).toBe(45); // uncensored gaps 60 and 30
    expect(blocks.map((b) => [b.value, b.unit, b.line, b.peer])).toEqual([
      ['1.5', '/min', '3 occurrences · avg gap 45s', 'Peer 0.5/min'],
      ['2', 'occurrences', 'Too short to rate', 'Peer 1 occurrence'],
      ['—', null, 'Not recorded', null],
    ]);
    expect(blockAccessibleLabel(blocks[0])).toBe('Off task: 1.5 /min, 3 occurrences, avg gap 45s, Peer 0.5/min');
    expect(header).toBe('40 s of 2 min observed');
  });

  test.each([
    [120, undefined, '2 min observed'],
    [59.9, undefined, '59 s observed'],
    [1800, 600, '10 of 30 min observed'],
    [1800, 30, '30 s of 30 min observed'],
  ])('frequency header %s / %s', (total, part, text) => {
    expect(frequencyHeader(total, part)).toBe(text);
  });

  test('duration, whole session and one activity', () => {
    const entries = [
      { behaviorName: 'Crying', endElapsed: 30, duration: 20 },
      { behaviorName: 'Crying', endElapsed: 100, duration: 30 },
    ];
    const log = [{ text: 'Math', startElapsed: 0, endElapsed: 50 }, { text: 'Art', startElapsed: 50, endElapsed: 200 }];
    const one = [{ name: 'Crying' }];
    const whole = summaryBlocks({ method: 'DURATION', behaviors: one, durationStats: computeDurationStats(entries, 200, one) });
    expect(whole.blocks[0]).toMatchObject({ value: '0:50', line: '25% of time · 2 episodes' });
    expect(whole.header).toBe('3 min observed');
    expect(whole.info).toBe('Time this behavior occurred ÷ total observation time.');
    const math = summaryBlocks({
      method: 'DURATION',
      behaviors: one,
      activity: 'Math',
      durationStats: computeDurationStats(entries, 200, one, { activity: 'Math', activityLog: log }),
    });
    // Math holds the first episode (10-30 s) only: 20 of 50 s.
    expect(math.blocks[0]).toMatchObject({ value: '0:20', line: '40% of Math time · 1 episode' });
    expect(math.header).toBe('50 s observed in Math');
    expect(math.info).toBe('Time this behavior occurred during Math ÷ time observed during Math.');
    expect(blockAccessibleLabel(math.blocks[0])).toBe('Crying: 0:20, 40% of Math time, 1 episode');
  });

  test('latency with two behaviours and unassigned no-response trials', () => {
    const two = [{ name: 'Starts work' }, { name: 'Asks help' }];
    const entries = [
      { behaviorName: 'Starts work', latency: 4 },
      { behaviorName: 'Starts work', latency: 5 },
      { behaviorName: 'Starts work', noResponse: true },
      { noResponse: true },
      { noResponse: true },
      { behaviorName: 'Gone', noResponse: true },
    ];
    const result = summaryBlocks({ method: 'LATENCY', behaviors: two, latencyEntries: entries });
    expect(result.blocks.map((b) => [b.value, b.unit, b.line])).toEqual([
      ['4.5 s', 'average latency', '2 trials with a response · 1 no response'],
      ['—', null, '0 trials with a response'],
    ]);
    expect(result.notes).toEqual(['3 trials with no response are unassigned.']);
    // With one behaviour the unassigned trials are its own.
    const single = summaryBlocks({ method: 'LATENCY', behaviors: [two[0]], latencyEntries: entries.slice(0, 4) });
    expect(single.blocks[0]).toMatchObject({ value: '4.5 s', line: '2 trials · 2 no response' });
    expect(single.notes).toEqual([]);
    expect(summaryBlocks({ method: 'LATENCY', behaviors: two, latencyEntries: [{ latency: 3, behaviorName: 'Asks help' }, { noResponse: true }] }).notes).toEqual([
      '1 trial with no response is unassigned.',
    ]);
  });

  test('ABC', () => {
    const entries = [{ behaviors: ['Off task'] }, { behaviors: ['Off task', 'Calling out'] }, { behaviors: [] }];
    const { blocks } = summaryBlocks({ method: 'ABC', behaviors, abcEntries: entries });
    expect(blocks.map((b) => [b.value, b.line])).toEqual([['2', 'of 3 events (67%)'], ['1', 'of 3 events (33%)']]);
    expect(blockAccessibleLabel(blocks[0])).toBe('Off task: 2 of 3 events (67%)');
    expect(summaryBlocks({ method: 'ABC', behaviors, abcEntries: [] }).blocks[0].line).toBe('No events recorded');
    expect(summaryBlocks({ method: 'ANECDOTAL', behaviors }).blocks).toEqual([]);
  });
});

describe('behaviour comparison', () => {
  const interval = (pct: number, scored: number) => ({ occurred: Math.round((pct * scored) / 100), scored, pct, n: scored });
  test('target 45% against peer 60% with 6 scored peer intervals', () => {
    const chart = behaviorComparison({ studentName: 'Ana María Ruiz', method: 'WHOLE_INTERVAL', behaviors: [behaviors[0]], peerMode: 'sampled' }, [interval(45, 20)], [interval(60, 6)], [interval(48, 26)], true);
    expect(chart).toMatchObject({ targetLabel: 'Ana', unit: '%', comparing: true, layout: 'rows', title: 'Occurrence', ariaLabel: 'Occurrence, target vs peer', scaleMax: 100 });
    expect(chart.bars[0]).toMatchObject({ target: 45, peer: 60, peerDrawn: true, tooltip: { title: 'Off task', target: '45%', peer: '60%', footer: '−15 pts vs peer · peer n = 6' } });
  });

  test('a sampled peer with 2 scored intervals is not drawn', () => {
    const chart = behaviorComparison({ method: 'PARTIAL_INTERVAL', behaviors, peerMode: 'sampled' }, [interval(50, 10), interval(20, 10)], [interval(50, 2), interval(100, 3)], [interval(50, 12), interval(30, 13)], true);
    expect(chart.targetLabel).toBe('Target');
    expect(chart.bars[0]).toMatchObject({ peer: 0, peerDrawn: false, tooltip: { footer: 'peer: too few intervals' } });
    expect(chart.bars[1]).toMatchObject({ peer: 100, peerDrawn: true, tooltip: { footer: '−80 pts vs peer · peer n = 3' } });
    expect(chart).toMatchObject({ layout: 'grouped', title: 'Occurrence by Behavior', ariaLabel: 'Occurrence by behavior bar chart' });
  });

  test('frequency: rates, the comparison only when available, the rate scale', () => {
    const target = [{ total: 9, rate: 3.2, n: 9, spanSec: 170, observed: true }];
    const peer = [{ total: 3, rate: 1.05, n: 3, spanSec: 170, observed: true }];
    const on = behaviorComparison({ studentName: 'Leo', method: 'FREQUENCY', behaviors: [behaviors[0]], peerMode: 'simultaneous' }, target, peer, target, true);
    expect(on).toMatchObject({ unit: '/min', title: 'Event Rate', ariaLabel: 'Event rate, target vs peer', scaleMax: 4 });
    expect(on.bars[0].tooltip).toEqual({ title: 'Off task', target: '3.2/min', peer: '1.1/min', footer: '+2.2/min vs peer' });
    const off = behaviorComparison({ method: 'FREQUENCY', behaviors: [behaviors[0]], peerMode: 'simultaneous' }, target, peer, target, false);
    expect(off).toMatchObject({ comparing: false, ariaLabel: 'Event rate' });
    expect(off.bars[0]).toMatchObject({ target: 3.2, peer: null });
  });

  test.each([
    [0, 4],
    [3.2, 4],
    [3.5, 8],
    [10, 12],
  ])('rate scale for largest %s is %s', (largest, top) => {
    expect(rateScaleMax(largest)).toBe(top);
  });
});

describe('behaviour by activity', () => {
  test('interval session: behaviours without a value and activities without one are left out', () => {
    const map = ['Math', 'Math', 'Math', 'Art', 'Art', 'Art', 'Gym'];
    const data = [[T, N], [F, N], [T, N], [T, N], [T, N], [F, N], [T, N]];
    const view = behaviorByActivity({
      method: 'PARTIAL_INTERVAL',
      behaviors,
      activityLog: [{ text: 'Math', startElapsed: 0, endElapsed: 45 }, { text: 'Art', startElapsed: 45, endElapsed: 90 }, { text: 'Gym', startElapsed: 90, endElapsed: null }],
      data,
      intervalSec: 15,
      intervalActivityMap: map,
      peerMode: 'disabled',
    })!;
    expect(view.title).toBe('Behavior by Activity');
    expect(view.activities).toEqual(['Math', 'Art']); // Gym has one scored interval, under the minimum
    expect(view.series).toEqual([{ name: 'Off task', color: '#c00', byActivity: { Math: 66.7, Art: 66.7 } }]);
    expect(view.note).toBeNull();
  });

  test('one activity or a frequency session without events shows nothing', () => {
    expect(behaviorByActivity({ method: 'PARTIAL_INTERVAL', behaviors, activityLog: [{ text: 'Math', startElapsed: 0, endElapsed: null }] })).toBeNull();
    const log = [{ text: 'Math', startElapsed: 0, endElapsed: 60 }, { text: 'Art', startElapsed: 60, endElapsed: 120 }];
    expect(behaviorByActivity({ method: 'FREQUENCY', behaviors, activityLog: log })).toBeNull();
    const view = behaviorByActivity({ method: 'FREQUENCY', behaviors, activityLog: log, frequencyEvents: [ev(10), ev(20), ev(70)], windowSec: 120, peerMode: 'sampled' })!;
    expect(view.title).toBe('Rate by Activity');
    expect(view.series[0].byActivity).toEqual({ Math: 2, Art: 1 });
    expect(view.series[1].byActivity).toEqual({ Math: 0, Art: 0 });
  });
});

describe('interval record', () => {
  test.each([
    [T, {}, 'scored-yes', 'Target Off task, interval 3, occurred'],
    [F, {}, 'scored-no', 'Target Off task, interval 3, did not occur'],
    [D, {}, 'scored-no', 'Target Off task, interval 3, did not occur'],
    [R, {}, 'needs-review', 'Target Off task, interval 3, needs review'],
    [N, {}, 'unscored', 'Target Off task, interval 3, not scored'],
    [T, { peerSampled: true }, 'peer-sampled', 'Target Off task, interval 3, unavailable during peer sample'],
    [T, { filteredOut: true }, 'filtered-out', 'Target Off task, interval 3, filtered out of selected activity'],
  ])('cell %s %o', (cell, options, state, label) => {
    expect(cellState(cell, options)).toBe(state);
    expect(cellLabel('Target', 'Off task', 3, state as never)).toBe(label);
  });

  test.each([
    [1, '1st'], [2, '2nd'], [3, '3rd'], [4, '4th'], [11, '11th'], [12, '12th'], [13, '13th'], [21, '21st'], [22, '22nd'], [111, '111th'],
  ])('ordinal %s', (n, text) => expect(ordinalNumber(n)).toBe(text));

  test('header and row counts', () => {
    expect(rasterHeader({ filteredIntervals: 4, totalIntervals: 9, peerEveryN: 3, sampled: true })).toEqual(['4 of 9 intervals', 'Peer sampled every 3rd interval']);
    const data = [[T], [F], [N], [T], [D], [T]];
    const inMath = (i: number) => i < 5;
    expect(rasterRowCounts(data, 0, 'target', { peerEveryN: 3, sampled: true, inFilter: inMath })).toEqual({ occurred: 2, scored: 4, intervals: 4 });
    expect(rasterRowCounts(data, 0, 'peer', { peerEveryN: 3, sampled: true, inFilter: inMath })).toEqual({ occurred: 0, scored: 0, intervals: 1 });
  });
});

describe('runs and gaps', () => {
  const column = (cells: unknown[]) => cells.map((c) => [c]);
  test('whole interval: a run at the start is censored, a run between gaps is not', () => {
    // 0-1 run (edge), 2 gap, 3-4 run, 5-6 gap, 7 unscored, 8 run (next to unscored), 9 gap (edge)
    const d = intervalDistribution(column([T, T, F, T, T, F, D, N, T, F]), 0, 'WHOLE_INTERVAL', 10);
    expect(d.runs.map((r) => [r.startInterval, r.lengthIntervals, r.startSec, r.durationSec, r.censored])).toEqual([
      [0, 2, 0, 20, true],
      [3, 2, 30, 20, false],
      [8, 1, 80, 10, true],
    ]);
    expect(d.stretches.map((g) => [g.startInterval, g.endInterval, g.censored])).toEqual([[2, 2, false], [5, 6, true], [9, 9, true]]);
    expect(d.averageCompletedRunSec).toBe(20);
    expect(d.longestRun?.startInterval).toBe(0);
    expect(d.averageCompletedSec).toBe(10);
    expect(d.longest?.startInterval).toBe(5);
    expect(d.observedIntervals).toBe(9);
  });

  test('peer intervals and other activities are unobserved; counts of a frequency matrix', () => {
    const sampled = intervalDistribution(column([F, T, F, T, F, F]), 0, 'PARTIAL_INTERVAL', 15, { peerMode: 'sampled', peerEveryN: 3 });
    // Row 2 and 5 are the peer's: 0 gap, 1 run, 2 -, 3 run, 4 gap, 5 -
    expect(sampled.runs.map((r) => r.censored)).toEqual([true, true]);
    expect(sampled.observedIntervals).toBe(4);
    const byActivity = intervalDistribution(column([F, T, F, T]), 0, 'PARTIAL_INTERVAL', 15, { activity: 'Math', intervalActivityMap: ['Math', 'Math', 'Math', 'Art'] });
    expect(byActivity.runs).toEqual([{ startInterval: 1, endInterval: 1, lengthIntervals: 1, startSec: 15, durationSec: 15, censored: false }]);
    const counts = intervalDistribution(column([0, 2, 0, 1, 'x']), 0, 'FREQUENCY', 30);
    expect(counts.runs.map((r) => r.startInterval)).toEqual([1, 3]);
    expect(counts.averageCompletedSec).toBe(30);
    expect(counts.averageCompletedRunSec).toBe(30);
  });

  test('frequency gaps within one activity are censored at its edges', () => {
    const log = [{ text: 'Math', startElapsed: 0, endElapsed: 100 }, { text: 'Art', startElapsed: 100, endElapsed: null }];
    const g = frequencyGaps([ev(20), ev(50), ev(90), ev(130)], 0, 200, { activity: 'Math', activityLog: log });
    expect(g.stretches.map((s) => [s.startSec, s.durationSec, s.censored])).toEqual([[0, 20, true], [20, 30, false], [50, 40, false], [90, 10, true]]);
    expect(g.averageCompletedSec).toBe(35);
  });

  test.each([
    [45, '45s'],
    [59.4, '59s'],
    [59.6, '1m'],
    [75, '1m 15s'],
    [119.6, '2m'],
    [3725, '62m 5s'],
  ])('gap of %s s shows as %s', (sec, text) => expect(gapText(sec)).toBe(text));

  test('descriptors and explanations', () => {
    expect(resultsDescriptor('WHOLE_INTERVAL').distribution?.average).toBe('Avg run');
    expect(resultsDescriptor('MOMENTARY_TIME_SAMPLING')).toEqual({ distribution: null, label: 'Behavior Comparison', rasterLabel: 'momentary' });
    expect(resultsDescriptor('FREQUENCY').label).toBe('Event Record');
    expect(distributionInfo('PARTIAL_INTERVAL')).toEqual([
      'Partial interval records that a behavior happened during an interval, not for how long.',
      '≥ means “at least.” The gap reaches an observation boundary or a break in scoring.',
      'The average excludes gaps marked ≥.',
    ]);
    expect(distributionInfo('WHOLE_INTERVAL')[2]).toBe('The average excludes runs marked ≥.');
    expect(distributionInfo('LATENCY')).toEqual([]);
  });
});
