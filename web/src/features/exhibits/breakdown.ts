// Each behaviour's values per activity, as the exhibits of a session show
// them (the behaviour-by-activity chart and the activity rows of the session
// measures table), and the label an activity is printed with.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { activityDisplay, type ActivitySet, GENERAL_SET, OTHER_ID } from '../../domain/abc/activitySets';
import { intervalActivities } from '../../domain/recording/intervalActivity';
import { activityLabels, type BreakdownRow, computeActivityBreakdownNumeric, namedBehaviors } from '../../domain/results/statistics';
import { findMethod, resolveMethodAlias } from '../../data/records/methods';

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export const configOf = (results: Row): Row => (isObject(results.config) ? results.config : {});
export const observedOf = (results: Row): number => {
  const observed = configOf(results).duration;
  return isNum(observed) && observed > 0 ? observed : 0;
};
export const behaviorsOf = (results: Row): { name: string; index: number }[] => namedBehaviors(configOf(results).behaviors);

/** The activity set's full wording of an activity (not for "other"), else its display text, else the recorded value itself. */
export function activityChartLabel(activity: string, set: unknown): string {
  const activities = isObject(set) && Array.isArray(set.activities) ? (set as unknown as ActivitySet) : null;
  if (activity !== OTHER_ID) {
    const entry = activities?.activities.find((a) => isObject(a) && a.id === activity) ?? GENERAL_SET.activities.find((a) => a.id === activity);
    if (entry && isText(entry.full) && entry.full.trim() !== '') return entry.full.trim();
  }
  return activityDisplay(activities, activity, 'label');
}

/** Whether the session tracked activities enough for a per-activity view: two log entries, two activities, countable data. */
export function hasActivityView(results: Row): boolean {
  const log = list(results.activityLog).filter(isObject);
  if (log.length < 2 || activityLabels(log).length < 2) return false;
  return !(resolveMethodAlias(results.method) === 'FREQUENCY' && !Array.isArray(results.frequencyEvents));
}

export interface BehaviorBreakdown {
  name: string;
  index: number;
  rows: BreakdownRow[];
}

/**
 * Per named behaviour, its rows of the activity breakdown over the observed
 * time; behaviours with fewer than two rows are left out. Interval sessions
 * use the activity of each interval only when the interval length is known.
 */
export function sessionActivityBreakdown(results: Row): BehaviorBreakdown[] {
  if (!hasActivityView(results)) return [];
  const config = configOf(results);
  const method = findMethod(results.method);
  const intervalSec = isNum(config.intervalSec) && config.intervalSec > 0 ? config.intervalSec : undefined;
  const data = list(results.sessionData);
  const map = intervalSec !== undefined && method?.scoresPercentOfIntervals ? intervalActivities(results.activityLog, results.method, data.length, intervalSec) : null;
  const peerEnabled = config.peerEnabled === true;
  const everyN = isNum(config.peerEveryN) ? config.peerEveryN : method?.id === 'FREQUENCY' ? null : 1;
  const uniqueActivities = activityLabels(results.activityLog);
  const out: BehaviorBreakdown[] = [];
  for (const { name, index } of behaviorsOf(results)) {
    const rows = computeActivityBreakdownNumeric({
      data,
      method: results.method,
      intervalSec,
      bIdx: index,
      behaviorName: name,
      intervalActivityMap: map,
      uniqueActivities,
      peerEnabled,
      peerEveryN: everyN,
      durationEntries: results.durationEntries,
      latencyEntries: results.latencyEntries,
      activityLog: results.activityLog,
      frequencyEvents: results.frequencyEvents,
      windowSec: observedOf(results),
    });
    if (rows.length >= 2) out.push({ name, index, rows });
  }
  return out;
}

/** A percent row's share, recomputed from its counts when it has them rather than from the rounded value. */
export function breakdownPercent(row: BreakdownRow): number {
  if (row.kind === 'percent' && row.scored > 0) return (row.occurred / row.scored) * 100;
  return row.numeric ?? 0;
}
