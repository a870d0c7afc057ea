// The fingerprint of a session's summary source, taken each time the results
// view shows a session: a one-hour interval session of 720 intervals × 6
// behaviours, student and peer coded, with 300 activity periods. The baseline
// writes the same grids and periods as plain JSON once, the least any
// fingerprint of them can cost.
// Run: cd web && npx vitest bench --run src/features/results/summaryDraft/summarySource.bench.ts
import { bench, describe } from 'vitest';
import { buildSessionResults } from '../../../domain/results/resultsRecord';
import { summaryFingerprint } from '../summaryDraftSource';

const INTERVALS = 720;
const BEHAVIORS = 6;
const PERIODS = 300;
const INTERVAL_SEC = 5;

const grid = (seed: number) =>
  Array.from({ length: INTERVALS }, (_, i) => Array.from({ length: BEHAVIORS }, (_, b) => (i * 7 + b * 3 + seed) % 5 === 0));
const activityLog = Array.from({ length: PERIODS }, (_, p) => ({
  activity: ['math', 'reading', 'transition', 'other'][p % 4],
  text: p % 4 === 3 ? `Station ${p}` : null,
  startElapsed: p * 12,
  endElapsed: p * 12 + 12,
}));
const session = {
  id: 'bench',
  studentName: 'Sam Lee',
  method: 'PARTIAL_INTERVAL',
  date: '2024-03-05T14:05:00.000Z',
  behaviors: Array.from({ length: BEHAVIORS }, (_, b) => ({ name: `Behavior ${b + 1}` })),
  intervalSec: INTERVAL_SEC,
  duration: INTERVALS * INTERVAL_SEC,
  observationDuration: INTERVALS * INTERVAL_SEC,
  data: grid(0),
  peerData: grid(2),
  peerEnabled: true,
  peerEveryN: 1,
  pauses: [],
  activityLog,
};
const results = buildSessionResults(session);
// Where each round's result goes, so the work is not dropped as unused.
let _sink = 0;

describe('summary source fingerprint, 720 × 6 grid and 300 activity periods', () => {
  bench('fingerprint of the summary source', () => {
    _sink += summaryFingerprint(results).length;
  });
  bench('baseline: the grids and periods written as JSON', () => {
    _sink += JSON.stringify([session.data, session.peerData, activityLog]).length;
  });
});
