// What the cross-session drafts read of the compared sessions: the selection
// in date order, split by recording unit, the interval phases with each
// behaviour's level and trend, the behaviour names and the per-session chart
// rows. Worked out from the sessions the comparison already shows.
import type { Row } from '../../data/runtime';
import { sessionChartRow } from '../../domain/results/resultsRecord';
import { isPercentOfIntervalsMethod, resolveMethodAlias } from '../../data/records/methods';
import { tabSessions } from './activityTable';
import { byDate } from './comparisonCharts';
import { behaviorsOf } from './conventionalNarrative';
import type { CrossSessionArgs } from './crossSessionPipeline';
import { selectionDateRange, type PhaseAnalysisEntry } from './crossSessionInputs';
import { descriptiveStats, linearRegression, phaseGroups, phaseValues } from '../../domain/results/phaseStatistics';

export interface CompareStudent {
  id: string;
  name: string;
  pronouns?: string | null;
}

const intervalOrFrequency = (session: Row): boolean => {
  const method = resolveMethodAlias(session.method);
  return session.sessionKind !== 'manual-summary' && (isPercentOfIntervalsMethod(method) || method === 'FREQUENCY');
};

function phaseAnalysisOf(intervalSessions: readonly Row[], behaviors: readonly string[]): PhaseAnalysisEntry[] {
  return phaseGroups(intervalSessions).map((group) => ({
    phase: group.phase,
    sessions: group.sessions,
    behaviorStats: behaviors.map((name) => {
      const values = [...phaseValues(group.sessions, name).values()];
      const stats = descriptiveStats(values);
      const regression = linearRegression(values);
      return {
        name,
        stats: stats ? { mean: stats.mean, sd: stats.sd, min: stats.min, max: stats.max, n: stats.n } : null,
        regression: regression ? { slope: regression.slope, direction: regression.direction } : null,
      };
    }),
  }));
}

export function compareWriteUpArgs(student: CompareStudent, sessions: readonly Row[], llmSettings: CrossSessionArgs['llmSettings']): CrossSessionArgs {
  const ordered = byDate(sessions);
  const intervalSessions = ordered.filter(intervalOrFrequency);
  const allBehaviorNames = behaviorsOf(ordered);
  const intervalTrendData = intervalSessions.flatMap((session, i) => {
    const row = sessionChartRow(session, allBehaviorNames, i);
    return row ? [{ ...row, sessionId: session.id }] : [];
  });
  return {
    student,
    sessions: ordered,
    allSessionsSorted: ordered,
    intervalSessions,
    abcSessions: tabSessions('abc', ordered),
    durationSessions: tabSessions('duration', ordered),
    latencySessions: tabSessions('latency', ordered),
    phaseAnalysis: phaseAnalysisOf(intervalSessions, allBehaviorNames),
    allBehaviorNames,
    intervalTrendData,
    llmSettings,
  };
}

/** The panel's subtitle: the number of sessions, then the date range when known. */
export function compareSubtitle(sessions: readonly Row[]): string {
  const count = `${sessions.length} session${sessions.length === 1 ? '' : 's'}`;
  const range = selectionDateRange(byDate(sessions));
  return range ? `${count} · ${range}` : count;
}

