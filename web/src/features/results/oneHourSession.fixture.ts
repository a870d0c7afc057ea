// The session the results benchmarks measure: one hour of frequency
// recording with 5,000 marks, five behaviours, a counted peer and twelve
// activities, the last ones switched a little late so that they overlap.
// Also the session statistics the results screen computes for it and one
// plain pass over the marks, the least any statistic of them can cost.
import { buildSessionResults } from '../../domain/results/resultsRecord';
import { activityLabels, computeActivityBreakdownNumeric, computeAllStats, frequencyWindow, peerMode, peerReport, type Stat } from '../../domain/results/statistics';
import { behaviorByActivity, behaviorComparison, frequencyGaps, summaryBlocks } from '../../domain/results/summaries';

export const HOUR = 3600;
export const behaviors = ['Off task', 'Calling out', 'Out of seat', 'Touching others', 'Talking back'].map((name) => ({ name }));

// A fixed pseudo-random sequence, so every run measures the same session.
let seed = 12345;
const random = () => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
};

export const frequencyEvents = Array.from({ length: 5000 }, (_, k) => ({
  id: `e${k}`,
  subject: random() < 0.2 ? 'peer' : 'target',
  behaviorIndex: Math.floor(random() * behaviors.length),
  behaviorName: '',
  elapsed: Math.floor(random() * HOUR),
  timestamp: '',
  source: 'keyboard',
})).sort((a, b) => a.elapsed - b.elapsed);

export const activityLog = Array.from({ length: 12 }, (_, k) => ({
  text: ['Reading', 'Math', 'Transition', 'Science'][k % 4],
  startElapsed: k * 300,
  endElapsed: k === 11 ? null : (k + 1) * 300 + 5, // slight overlaps, as when an activity is switched late
}));

export const session = {
  id: 'one-hour',
  method: 'FREQUENCY',
  date: '2026-03-05T09:00:00',
  behaviors,
  frequencyEvents,
  activityLog,
  intervalSec: 15,
  peerEnabled: true,
  peerEveryN: null,
  observationDuration: HOUR,
  duration: HOUR,
};

/** Per-behaviour rates for student and peer, the peer note, and each behaviour's rate per activity. */
export function sessionStatistics() {
  const windowSec = frequencyWindow(session);
  const stats = computeAllStats([], session.method, 15, behaviors, true, null, { windowSec, frequencyEvents });
  const note = peerReport(stats, behaviors, peerMode(session));
  const uniqueActivities = activityLabels(activityLog);
  const breakdown = behaviors.map(({ name }, bIdx) =>
    computeActivityBreakdownNumeric({ method: session.method, bIdx, behaviorName: name, uniqueActivities, activityLog, frequencyEvents, windowSec }),
  );
  return [stats, note, breakdown];
}

export function onePass() {
  let counted = 0;
  for (const event of frequencyEvents) if (event.subject === 'target' && event.elapsed < HOUR) counted++;
  return counted;
}

/** The results record and everything the results screen derives from it. */
export function resultsScreenValues() {
  const results = buildSessionResults(session, { interventions: [], observer: 'Observer' });
  const stats = results.targetStats as Stat[];
  const peerStats = results.peerStats as Stat[];
  const averageGapSec = behaviors.map((_, b) => frequencyGaps(frequencyEvents, b, HOUR).averageCompletedSec);
  const summary = summaryBlocks({ method: 'FREQUENCY', behaviors, stats, peerStats, averageGapSec, observedSec: HOUR });
  const comparison = behaviorComparison({ method: 'FREQUENCY', behaviors, peerMode: 'simultaneous' }, stats, peerStats, results.allStats as Stat[], true);
  const byActivity = behaviorByActivity({ method: 'FREQUENCY', behaviors, activityLog, frequencyEvents, windowSec: HOUR, peerMode: 'simultaneous' });
  return [results, summary, comparison, byActivity];
}
