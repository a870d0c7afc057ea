// The results record of a one-hour frequency session with 5,000 marks, five
// behaviours, a counted peer and twelve activities, and everything the
// results screen derives from it (summary blocks with their average gaps,
// the target-versus-peer comparison, rate by activity). The session
// statistics alone and one plain pass over the marks run beside it as
// baselines.
// Run: cd web && npx vitest bench --run src/features/results/resultsRecord.bench.ts
import { bench, describe } from 'vitest';
import { onePass, resultsScreenValues, sessionStatistics } from '../../features/results/oneHourSession.fixture';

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
