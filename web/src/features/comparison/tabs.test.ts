// @vitest-environment node
import { expect, test } from 'vitest';
import { barCategoryCaption, chartDescription, chartValueText, COMPARISON_TABS } from './tabs';

test('tabs in order with their bar axis titles', () => {
  expect(COMPARISON_TABS.map((t) => [t.tab, t.peer, t.barAxisTitle])).toEqual([
    ['intervals', true, 'Percent of intervals'], ['frequency', true, 'Events per minute'], ['duration', false, 'Percent of time'],
    ['latency', false, 'Seconds'], ['abc', false, 'Incidents'],
  ]);
});

test.each<[Parameters<typeof chartDescription>, string]>([
  [['intervals'], 'Percent of intervals scored.'],
  [['frequency'], 'Events per minute.'],
  [['duration'], 'Percent of time per session.'],
  [['duration', 'total'], 'Total time per session.'],
  [['duration', 'avg'], 'Average episode length per session.'],
  [['latency'], 'Average seconds to onset per session.'],
  [['abc'], ''],
])('chart description %j', (args, text) => {
  expect(chartDescription(...args)).toBe(text);
});

test.each<[Parameters<typeof chartValueText>, string]>([
  [['intervals', 42.5], '43%'],
  [['frequency', 1.234], '1.23'],
  [['frequency', 1.234, { tooltip: true }], '1.23/min'],
  [['duration', 65, { durationMeasure: 'total' }], '1:05'],
  [['latency', 4.4], '0:04'],
  [['abc', 3], '3'],
])('chart value %j', (args, text) => {
  expect(chartValueText(...args)).toBe(text);
});

test('bar categories name minutes and observations, counts only minutes', () => {
  expect(barCategoryCaption('intervals', 12.25, 3)).toBe('12.3 min · 3 obs');
  expect(barCategoryCaption('abc', 40, 2)).toBe('40.0 min');
});
