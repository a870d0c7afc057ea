// @vitest-environment node
import { expect, test } from 'vitest';
import type { Row } from '../../data/runtime';
import { byDate, countTicks, trendLayout, trendSegments } from './comparisonCharts';
import { phaseGroups } from '../../domain/results/phaseStatistics';

const s = (id: string, date: string, phase: string): Row => ({ id, date, phase });

test('sessions oldest first; an undated one goes last, ties keep their order', () => {
  const list = [s('c', '2025-03-03', 'A'), s('x', '', 'A'), s('a', '2025-03-01', 'A'), s('b', '2025-03-01T10:00:00', 'A'), s('b2', '2025-03-01T10:00:00', 'A')];
  expect(byDate(list).map((r) => r.id)).toEqual(['a', 'b', 'b2', 'c', 'x']);
});

test.each<[string, (number | null)[], number[][]]>([
  ['one line per phase', [1, 2, 3, 4, 5], [[0, 1], [2, 3, 4]]],
  ['a missing value is passed over within a phase', [1, null, 3, null, 5], [[2, 4]]],
  ['a phase with one value draws no line', [null, 2, 3, 4, null], [[2, 3]]],
])('trend lines: %s', (_, values, runs) => {
  const groups = phaseGroups([s('1', '2025-01-01', 'A'), s('2', '2025-01-02', 'A'), s('3', '2025-01-03', 'B'), s('4', '2025-01-04', 'B'), s('5', '2025-01-05', 'B')]);
  expect(trendSegments(groups, values)).toEqual(runs);
});

test('the phase marker stands between the phases, and dates too close together are not all labelled', () => {
  const sessions = Array.from({ length: 40 }, (_, i) => s(`s${i}`, `2025-01-${String((i % 28) + 1).padStart(2, '0')}`, i < 20 ? 'Baseline' : 'CICO'));
  const layout = trendLayout(phaseGroups(sessions), [{ behavior: 'x', peer: false, values: sessions.map(() => 50) }], 100);
  expect(layout.boundaries).toHaveLength(1);
  expect(layout.xs[19]).toBeLessThan(layout.boundaries[0]);
  expect(layout.xs[20]).toBeGreaterThan(layout.boundaries[0]);
  expect(layout.phaseLabels.map((p) => p.label)).toEqual(['Baseline', 'CICO']);
  expect(layout.dateLabels.length).toBeLessThan(15);
  expect(layout.y(100)).toBeLessThan(layout.y(0));
});

test.each<[number, number[]]>([
  [0, [0, 1]],
  [2, [0, 1, 2]],
  [3, [0, 1, 2, 3]],
  [9, [0, 3, 6, 9]],
  [10, [0, 3, 6, 9, 12]],
])('count axis up to %d steps by whole numbers', (highest, values) => {
  expect(countTicks(highest).ticks.map((t) => t.value)).toEqual(values);
});
