// A session's results cut down to one activity of its log: the statistics,
// entries, events and intervals that lie in it. Without an activity the
// session's own results stand. Pure values for the results screen.
import { isObject } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { findMethod, isPeerInterval } from '../../data/records/methods';
import { entriesInActivity } from '../../domain/results/viewControls';
import {
  activityAt,
  activityCoverage,
  computeDurationStats,
  computeIntervalStats,
  frequencyRate,
  namedBehaviors,
  statsPeerEveryN,
  type DurationStats,
  type PeerMode,
  type Stat,
  type StatsTriple,
} from '../../domain/results/statistics';

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export interface ActivityScope {
  activity: string | null;
  /** Interval and frequency statistics within the activity. */
  triple: StatsTriple | null;
  durationStats: DurationStats | null;
  latencyEntries: unknown[];
  abcEntries: unknown[];
  /** The frequency events inside the activity; null for a session without an events list. */
  frequencyEvents: unknown[] | null;
  /** Seconds of the counting window the activity covers; null without an activity. */
  activitySec: number | null;
  /** Whether an interval lies in the activity; null without an activity. */
  inActivity: ((interval: number) => boolean) | null;
  /** How many intervals lie in the activity; null without an activity. */
  intervalsInActivity: number | null;
}

export interface ScopeInput {
  session: Row;
  results: Row;
  /** The activity of each interval of an interval session. */
  intervalActivityMap: readonly (string | null)[] | null;
  /** The counting window of a frequency session; the observed length otherwise. */
  windowSec: number;
  mode: PeerMode;
  intervalSec: number;
}

const ownTriple = (results: Row): StatsTriple | null =>
  results.allStats ? { allStats: results.allStats as (Stat | null)[], targetStats: (results.targetStats as (Stat | null)[] | null) ?? null, peerStats: (results.peerStats as (Stat | null)[] | null) ?? null } : null;

export function activityScope(input: ScopeInput, activity: string | null): ActivityScope {
  const { session, results } = input;
  const events = Array.isArray(results.frequencyEvents) ? results.frequencyEvents : null;
  if (activity === null)
    return {
      activity,
      triple: ownTriple(results),
      durationStats: (results.durationStats as DurationStats | null) ?? null,
      latencyEntries: list(results.latencyEntries),
      abcEntries: list(results.abcEntries),
      frequencyEvents: events,
      activitySec: null,
      inActivity: null,
      intervalsInActivity: null,
    };
  const log = session.activityLog;
  const method = findMethod(session.method);
  const slots = list(session.behaviors).length;
  const perBehavior = (stat: (index: number) => Stat): (Stat | null)[] => {
    const out: (Stat | null)[] = new Array(slots).fill(null);
    for (const { index } of namedBehaviors(session.behaviors)) out[index] = stat(index);
    return out;
  };
  const peerOn = input.mode !== 'disabled';
  let triple: StatsTriple | null = null;
  let inActivity: ((i: number) => boolean) | null = null;
  let intervalsInActivity: number | null = null;
  if (method?.id === 'FREQUENCY' && events) {
    const rate = (subject: string) => perBehavior((b) => frequencyRate(events, input.windowSec, b, subject, { activity, activityLog: log }));
    const all = rate('target');
    triple = { allStats: all, targetStats: peerOn ? all : null, peerStats: peerOn ? rate('peer') : null };
  } else if (method?.usesIntervalGrid) {
    const map = input.intervalActivityMap ?? [];
    const inside = (i: number) => map[i] === activity;
    inActivity = inside;
    const matrix = list(results.sessionData);
    intervalsInActivity = matrix.filter((_, i) => inside(i)).length;
    const everyN = statsPeerEveryN(session);
    const grid = (filter: (i: number) => boolean) => perBehavior((b) => computeIntervalStats(matrix, method.id, input.intervalSec, b, filter));
    triple = {
      allStats: grid(inside),
      targetStats: peerOn ? grid((i) => inside(i) && !isPeerInterval(i, everyN)) : null,
      peerStats: peerOn ? grid((i) => inside(i) && isPeerInterval(i, everyN)) : null,
    };
  }
  const spans = activityCoverage(log, input.windowSec > 0 ? input.windowSec : null).spans.get(activity) ?? [];
  return {
    activity,
    triple,
    durationStats: method?.id === 'DURATION' ? computeDurationStats(session.durationEntries, input.windowSec, session.behaviors, { activity, activityLog: log }) : null,
    // A trial belongs to the activity its prompt was given in.
    latencyEntries: list(results.latencyEntries).filter((t) => isObject(t) && typeof t.promptElapsed === 'number' && activityAt(log, t.promptElapsed) === activity),
    abcEntries: entriesInActivity(list(results.abcEntries), activity, log),
    frequencyEvents: events ? events.filter((e) => isObject(e) && typeof e.elapsed === 'number' && activityAt(log, e.elapsed) === activity) : null,
    activitySec: spans.reduce((sum, [s, e]) => sum + (e - s), 0),
    inActivity,
    intervalsInActivity,
  };
}
