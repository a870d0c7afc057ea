// The comparison screen's tabs, one per measure unit, in their order: what
// each tab's charts say about their values and how they write them.
import { minutesSeconds } from '../../domain/results/statistics';
import type { ComparisonTab } from './activityTable';

export interface ComparisonTabInfo {
  tab: ComparisonTab;
  /** Whether the tab has peer columns and peer lines. */
  peer: boolean;
  /** The axis title of the grouped bar chart by setting and activity. */
  barAxisTitle: string;
}

export const COMPARISON_TABS: readonly ComparisonTabInfo[] = [
  { tab: 'intervals', peer: true, barAxisTitle: 'Percent of intervals' },
  { tab: 'frequency', peer: true, barAxisTitle: 'Events per minute' },
  { tab: 'duration', peer: false, barAxisTitle: 'Percent of time' },
  { tab: 'latency', peer: false, barAxisTitle: 'Seconds' },
  { tab: 'abc', peer: false, barAxisTitle: 'Incidents' },
];

export type DurationChartMeasure = 'pct' | 'total' | 'avg';

/** The description under a tab's trend chart; the duration tab's follows the chosen measure. ABC has none. */
export function chartDescription(tab: ComparisonTab, durationMeasure: DurationChartMeasure = 'pct'): string {
  switch (tab) {
    case 'intervals':
      return 'Percent of intervals scored.';
    case 'frequency':
      return 'Events per minute.';
    case 'duration':
      return durationMeasure === 'total' ? 'Total time per session.' : durationMeasure === 'avg' ? 'Average episode length per session.' : 'Percent of time per session.';
    case 'latency':
      return 'Average seconds to onset per session.';
    case 'abc':
      return '';
  }
}

/** A chart value as written on the chart; `tooltip` adds "/min" to rates. */
export function chartValueText(tab: ComparisonTab, value: number, options: { tooltip?: boolean; durationMeasure?: DurationChartMeasure } = {}): string {
  if (tab === 'intervals' || (tab === 'duration' && (options.durationMeasure ?? 'pct') === 'pct')) return `${Math.round(value)}%`;
  if (tab === 'frequency') return `${value.toFixed(2)}${options.tooltip ? '/min' : ''}`;
  if (tab === 'abc') return String(Math.round(value));
  return minutesSeconds(value);
}

/** The caption of a bar-chart category: minutes observed and, for averaged values, the number of observations. */
export function barCategoryCaption(tab: ComparisonTab, minutes: number, observations: number): string {
  return tab === 'abc' ? `${minutes.toFixed(1)} min` : `${minutes.toFixed(1)} min · ${observations} obs`;
}
