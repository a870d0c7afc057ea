// The results record of a one-hour frequency session with 5,000 marks, five
// behaviours, a counted peer and twelve activities, and everything the
// results screen derives from it (summary blocks with their average gaps,
// the target-versus-peer comparison, rate by activity). The session
// statistics alone and one plain pass over the marks run beside it as
// baselines.
// Run: cd web && npx vitest bench --run src/features/results/resultsRecord.bench.ts
import { bench, describe } from 'vitest';
import { HOUR, activityLog, behaviors, frequencyEvents, onePass, session, sessionStatistics } from './oneHourSession.fixture';
import { buildSessionResults } from './resultsRecord';
import type { Stat } from './statistics';
import { behaviorByActivity, behaviorComparison, frequencyGaps, summaryBlocks } from './summaries';

function resultsScreenValues() {
  const results = buildSessionResults(session, { interventions: [], observer: 'Observer' });
  const stats = results.targetStats as Stat[];
  const peerStats = results.peerStats as Stat[];
  const averageGapSec = behaviors.map((_, b) => frequencyGaps(frequencyEvents, b, HOUR).averageCompletedSec);
  const summary = summaryBlocks({ method: 'FREQUENCY', behaviors, stats, peerStats, averageGapSec, observedSec: HOUR });
  const comparison = behaviorComparison({ method: 'FREQUENCY', behaviors, peerMode: 'simultaneous' }, stats, peerStats, results.allStats as Stat[], true);
  const byActivity = behaviorByActivity({ method: 'FREQUENCY', behaviors, activityLog, frequencyEvents, windowSec: HOUR, peerMode: 'simultaneous' });
  return [results, summary, comparison, byActivity];
}

describe('one-hour session, 5,000 marks', () => {
  bench('results record and results screen values', () => {
    resultsScreenValues();
  });
  bench('session statistics alone', () => {
    sessionStatistics();
  });
  bench('baseline: one pass over the marks', () => {
    onePass();
  });
});
