// What the comparison shows of one tab: its sessions by phase, the phase
// comparisons, the session record, the values by activity and the trend
// series, worked out once per list of sessions and choices.
import type { Row } from '../../data/runtime';
import { sessionChartRow } from '../../domain/results/resultsRecord';
import { minutesSeconds } from '../../domain/results/statistics';
import { activityTable, tabSessions, type ActivityTable, type ComparisonTab } from './activityTable';
import { byDate, trendValue, type TrendSeries } from './comparisonCharts';
import { behaviorsOf } from './conventionalNarrative';
import { phaseComparisons, phaseGroups, phaseValues, type Improvement, type PhaseComparison, type PhaseGroup } from '../../domain/results/phaseStatistics';
import { sessionRecordTable, type SessionRecordTable } from './sessionRecordTable';
import { COMPARISON_TABS, type DurationChartMeasure } from './tabs';

export const TAB_LABELS: Readonly<Record<ComparisonTab, string>> = {
  intervals: 'Intervals',
  frequency: 'Frequency',
  duration: 'Duration',
  latency: 'Latency',
  abc: 'ABC',
};
export interface ViewChoices {
  tab: ComparisonTab | null;
  behavior: Partial<Record<ComparisonTab, string>>;
  peers: boolean;
  durationMeasure: DurationChartMeasure;
  direction: Improvement;
}

/** Phase kind of a session from its stored phase name: a baseline, an intervention, or not known. */
function withPhaseKind(session: Row): Row {
  const phase = typeof session.phase === 'string' ? session.phase.trim() : '';
  if (phase === '') return session;
  return { ...session, phaseKind: phase.toLowerCase() === 'baseline' ? 'baseline' : 'intervention' };
}

export const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** A phase-level number in the tab's own format: percents, rates, times or counts. */
export function levelText(tab: ComparisonTab, value: number): string {
  if (tab === 'intervals') return `${value.toFixed(1)}%`;
  if (tab === 'frequency') return `${value.toFixed(2)}/min`;
  if (tab === 'duration' || tab === 'latency') return minutesSeconds(value);
  return value.toFixed(1);
}
/** A change of level; between percents it is in percentage points and says so. */
export function signedLevel(tab: ComparisonTab, value: number): string {
  const write = (v: number) => (tab === 'intervals' ? `${v.toFixed(1)} points` : levelText(tab, v));
  const text = write(Math.abs(value));
  if (text === write(0)) return text;
  return `${value > 0 ? '+' : '\u2212'}${text}`;
}

export interface TabData {
  tab: ComparisonTab;
  sessions: Row[];
  groups: PhaseGroup[];
  behaviors: string[];
  shown: string[];
  comparisons: PhaseComparison[];
  record: SessionRecordTable;
  activity: ActivityTable;
  series: TrendSeries[];
  hasPeer: boolean;
}

function tabData(tab: ComparisonTab, all: readonly Row[], choices: ViewChoices): TabData {
  const sessions = tabSessions(tab, all);
  const groups = phaseGroups(sessions);
  const behaviors = behaviorsOf(sessions);
  const chosen = behaviors.find((b) => b === choices.behavior[tab]) ?? behaviors[0];
  const shown = behaviors.length >= 4 ? [chosen] : behaviors;
  const values = Object.fromEntries(behaviors.map((b) => [b, phaseValues(sessions, b)]));
  const comparisons = phaseComparisons(groups, values, behaviors, { direction: choices.direction });
  const chartRows = sessions.map((s, i) => sessionChartRow(s, behaviors, i));
  const peerTab = COMPARISON_TABS.find((t) => t.tab === tab)?.peer === true;
  const hasPeer = peerTab && chartRows.some((r) => r && behaviors.some((b) => isNum(r[`${b}__peer`])));
  const showPeer = hasPeer && choices.peers;
  const record = sessionRecordTable(tab, groups, behaviors, chartRows.filter((r) => r !== null), showPeer, comparisons, { selectedBehavior: chosen });
  const activity = activityTable(tab, sessions, shown, showPeer);
  const series: TrendSeries[] = [];
  for (const behavior of shown) {
    series.push({ behavior, peer: false, values: sessions.map((s, i) => trendValue(tab, s, chartRows[i], behavior, false, choices.durationMeasure)) });
    if (showPeer) {
      const peer = sessions.map((s, i) => trendValue(tab, s, chartRows[i], behavior, true, choices.durationMeasure));
      if (peer.some(isNum)) series.push({ behavior, peer: true, values: peer });
    }
  }
  return { tab, sessions, groups, behaviors, shown, comparisons, record, activity, series, hasPeer };
}

interface Prepared {
  ordered: Row[];
  tabs: ComparisonTab[];
  /** Tab data by tab and choices, so going back and opening the comparison again does not work it all out afresh. */
  tabData: Map<string, TabData>;
  findings: Map<string, string>;
}

// Kept per list of sessions: the hub hands over a new list whenever a session changes.
const preparedFor = new WeakMap<readonly Row[], Prepared>();

export function prepare(sessions: readonly Row[]): Prepared {
  const known = preparedFor.get(sessions);
  if (known) return known;
  const ordered = byDate(sessions).map(withPhaseKind);
  const tabs = COMPARISON_TABS.map((t) => t.tab).filter((t) => tabSessions(t, ordered).length > 0);
  const prepared = { ordered, tabs, tabData: new Map<string, TabData>(), findings: new Map<string, string>() };
  preparedFor.set(sessions, prepared);
  return prepared;
}

export function cachedTabData(prepared: Prepared, tab: ComparisonTab, choices: ViewChoices): TabData {
  const key = JSON.stringify([tab, choices.behavior[tab] ?? null, choices.peers, choices.durationMeasure, choices.direction]);
  let data = prepared.tabData.get(key);
  if (!data) {
    data = tabData(tab, prepared.ordered, choices);
    prepared.tabData.set(key, data);
  }
  return data;
}
