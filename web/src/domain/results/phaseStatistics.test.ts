// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { Row } from '../../data/runtime';
import {
  descriptiveStats, levelChange, linearRegression, phaseComparisons, phaseGroups, phaseValue, phaseValues, pnd, phasesComparable,
} from './phaseStatistics';

/** An interval session whose one behaviour occurred in `occurred` of `scored` intervals. */
const interval = (id: string, phase: string | undefined, occurred: number, scored: number, extra: Row = {}): Row => ({
  id, phase, method: 'PARTIAL_INTERVAL', intervalSec: 10, behaviors: ['Off task'], observationDuration: scored * 10,
  data: Array.from({ length: scored }, (_, i) => [i < occurred]), ...extra,
});
const abc = (id: string, phase: string, names: string[][]): Row => ({
  id, phase, method: 'ABC', behaviors: ['Hitting'], abcEntries: names.map((behaviors) => ({ behaviors })),
});

describe('numbers of one phase', () => {
  test('10, 20, 30: mean 20, sd about 8.165, range 20, slope 10, increasing', () => {
    expect(descriptiveStats([10, 20, 30])).toEqual({ mean: 20, min: 10, max: 30, sd: Math.sqrt(200 / 3), n: 3, range: 20 });
    expect(descriptiveStats([10, 20, 30])!.sd).toBeCloseTo(8.165, 3);
    expect(linearRegression([10, 20, 30])).toEqual({ slope: 10, intercept: 10, rSquared: 1, direction: 'increasing' });
  });

  test.each<[string, number[], object | null]>([
    ['empty', [], null],
    ['one value', [5], null],
    ['flat at zero is stable, R² 0', [0, 0, 0], { slope: 0, intercept: 0, rSquared: 0, direction: 'stable' }],
    // Slope −0.5 is 1 % of the mean 50: within the 2 % band.
    ['a small drift is stable', [50.5, 50, 49.5], { slope: -0.5, intercept: 50.5, rSquared: 1, direction: 'stable' }],
    // y = 4, 1, 4: slope 0 around mean 3, residuals 1, 2, 1 → SSres 6 of SStot 6.
    ['no fit', [4, 1, 4], { slope: 0, intercept: 3, rSquared: 0, direction: 'stable' }],
    // y = 6, 2, 1: slope −2.5, intercept 5.5, fitted 5.5, 3, 0.5 → SSres 1.5 of SStot 14.
    ['decreasing', [6, 2, 1], { slope: -2.5, intercept: 5.5, rSquared: 1 - 1.5 / 14, direction: 'decreasing' }],
  ])('regression, %s', (_, values, expected) => {
    const fit = linearRegression(values);
    if (expected === null) expect(fit).toBeNull();
    else expect(fit).toMatchObject(Object.fromEntries(Object.entries(expected).map(([k, v]) => [k, typeof v === 'number' ? expect.closeTo(v, 9) : v])));
  });

  test.each<[string, number[], number[], object | null]>([
    ['last three against first three', [8, 6, 4, 2], [1, 1, 4], { phaseALevel: 4, phaseBLevel: 2, change: -2, percentChange: -50, direction: 'decrease' }],
    ['only B\'s first three count', [3], [4, 9, 9, 100], { phaseALevel: 3, phaseBLevel: 22 / 3, direction: 'increase' }],
    ['exactly +1 is stable', [2, 2], [3], { change: 1, percentChange: 50, direction: 'stable' }],
    ['from a zero level there is no percent change', [0, 0], [5], { change: 5, percentChange: null, direction: 'increase' }],
    ['an empty phase', [], [5], null],
  ])('level change, %s', (_, a, b, expected) => {
    const change = levelChange(a, b);
    if (expected === null) expect(change).toBeNull();
    else expect(change).toMatchObject(expected);
  });

  test.each<[number[], number[], 'increase' | 'decrease' | undefined, number | null]>([
    [[5, 7, 9], [4, 6, 3], undefined, 67],
    [[5, 7, 9], [4, 6, 3], 'decrease', 67],
    [[5, 7, 9], [9, 10, 12], 'increase', 67],
    [[5, 7, 9], [5, 9], 'decrease', 0],
    [[5], [], 'decrease', null],
  ])('PND from %j to %j (%s) is %s', (a, b, direction, expected) => {
    expect(pnd(a, b, direction)).toBe(expected);
  });
});

describe('phases of sessions', () => {
  test('consecutive runs of one phase; a missing phase reads Unassigned', () => {
    const s = [interval('a', undefined, 1, 2), interval('b', '', 1, 2), interval('c', 'CICO', 1, 2), interval('d', 'Baseline', 1, 2), interval('e', 'CICO', 1, 2)];
    expect(phaseGroups(s).map((g) => [g.phase, g.sessions.map((x) => x.id), g.startIndex, g.endIndex])).toEqual([
      ['Unassigned', ['a', 'b'], 0, 1], ['CICO', ['c'], 2, 2], ['Baseline', ['d'], 3, 3], ['CICO', ['e'], 4, 4],
    ]);
  });

  test.each<[string, Row, number | null]>([
    ['percent of scored intervals', interval('a', 'A', 3, 4), 75],
    ['ABC entries naming the behaviour', abc('a', 'A', [['hitting '], ['Yelling'], ['Hitting', 'Yelling']]), 2],
    ['ABC listing the behaviour without entries', abc('a', 'A', []), 0],
    ['ABC neither listing nor naming it', { ...abc('a', 'A', []), behaviors: ['Yelling'] }, null],
    ['frequency: count per observed minute', { id: 'f', method: 'FREQUENCY', behaviors: ['Hitting'], observationDuration: 120,
      frequencyEvents: [0, 1, 2].map((k) => ({ id: `e${k}`, subject: 'target', behaviorIndex: 0, elapsed: 10 + k })) }, 1.5],
    ['duration: mean episode', { id: 'd', method: 'DURATION', behaviors: ['Crying'], observationDuration: 300,
      durationEntries: [{ behaviorName: 'Crying', startElapsed: 0, endElapsed: 10, duration: 10 }, { behaviorName: 'Crying', startElapsed: 100, endElapsed: 130, duration: 30 }] }, 20],
    ['latency: mean of responded trials', { id: 'l', method: 'LATENCY', behaviors: ['Start'], observationDuration: 300,
      latencyEntries: [{ behaviorName: 'Start', latency: 4 }, { behaviorName: 'Start', latency: 8 }, { behaviorName: 'Start', noResponse: true }] }, 6],
    ['a manual summary has none', { ...interval('a', 'A', 3, 4), sessionKind: 'manual-summary' }, null],
  ])('value: %s', (_, session, expected) => {
    expect(phaseValue(session, session.method === 'ABC' ? 'Hitting' : ((session.behaviors as string[])[0]))).toBe(expected);
  });
});

describe('phase comparisons', () => {
  const compare = (sessions: Row[], direction?: 'increase' | 'decrease') =>
    phaseComparisons(phaseGroups(sessions), { 'Off task': phaseValues(sessions, 'Off task') }, ['Off task'], { direction });

  test('per phase the stats and trend, from the second phase the level change and PND', () => {
    // Baseline 50, 70, 90 %; CICO 40, 60, 30 %.
    const sessions = [
      interval('a', 'Baseline', 5, 10, { phaseKind: 'baseline' }), interval('b', 'Baseline', 7, 10, { phaseKind: 'baseline' }),
      interval('c', 'Baseline', 9, 10, { phaseKind: 'baseline' }), interval('d', 'CICO', 4, 10), interval('e', 'CICO', 6, 10, { phaseKind: 'intervention' }),
      interval('f', 'CICO', 3, 10),
    ];
    const [base, cico] = compare(sessions);
    expect(base.phaseKind).toBe('baseline');
    expect(cico.phaseKind).toBeNull();
    expect(base.behaviors['Off task']).toMatchObject({ values: [50, 70, 90], stats: { mean: 70, n: 3, percentageSummaryComparable: true }, regression: { slope: 20, direction: 'increasing' } });
    expect(base.fromPrevious).toBeNull();
    expect(cico.fromPrevious!['Off task']).toMatchObject({ notComparable: false, pnd: 67, levelChange: { phaseALevel: 70, phaseBLevel: 130 / 3, direction: 'decrease' } });
    expect(compare(sessions, 'increase')[1].fromPrevious!['Off task'].pnd).toBe(0);
  });

  test('10 s and 15 s intervals on either side: not comparable, no level change and no PND', () => {
    const sessions = [interval('a', 'Baseline', 5, 10), interval('b', 'CICO', 2, 10, { intervalSec: 15 })];
    expect(phasesComparable([sessions[0]], [sessions[1]])).toBe(false);
    expect(compare(sessions)[1].fromPrevious!['Off task']).toEqual({ notComparable: true, levelChange: null, pnd: null });
  });

  test('two interval methods inside one phase: its percent is not combinable and no change is drawn from it', () => {
    const sessions = [interval('a', 'Baseline', 5, 10), interval('b', 'Baseline', 5, 10, { method: 'WHOLE_INTERVAL' }), interval('c', 'CICO', 2, 10)];
    const [base, cico] = compare(sessions);
    expect(base.behaviors['Off task'].stats?.percentageSummaryComparable).toBe(false);
    expect(cico.behaviors['Off task'].stats?.percentageSummaryComparable).toBe(true);
    expect(cico.fromPrevious!['Off task'].notComparable).toBe(true);
  });

  test('frequency and partial interval are not comparable; ABC phases are', () => {
    expect(phasesComparable([interval('a', 'A', 1, 2)], [{ id: 'f', method: 'FREQUENCY' }])).toBe(false);
    expect(phasesComparable([abc('a', 'A', [])], [abc('b', 'B', [])])).toBe(true);
    expect(phasesComparable([{ id: 'f', method: 'FREQUENCY' }], [{ id: 'g', method: 'FREQUENCY' }])).toBe(true);
  });
});
