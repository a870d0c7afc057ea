// Statistics of a one-hour frequency session with 5,000 marks, five
// behaviours, a counted peer and twelve activities: everything the results
// screen computes for it (per-behaviour rates for student and peer, the peer
// note, and each behaviour's rate per activity). The baseline is one plain
// pass over the marks, the least any statistic of them can cost.
// Run: cd web && npx vitest bench --run src/features/results/statistics.bench.ts
import { bench, describe } from 'vitest';
import { onePass, sessionStatistics } from '../../features/results/oneHourSession.fixture';

describe('one-hour session, 5,000 marks', () => {
  bench('session statistics', () => {
    sessionStatistics();
  });
  bench('baseline: one pass over the marks', () => {
    onePass();
  });
});
