// The ABC analysis of a student's 100 sessions of 50 entries each (warm), with
// one bare pass over the same entries as the baseline. The first call in a
// fresh process is measured by bench/abc_analysis.mjs.
// Run: cd web && npx vitest bench --run src/features/abc/abcAnalysis.bench.ts
import { bench, describe } from 'vitest';
import { abcSessions, analyse, barePass } from './abcSessions.fixture';

const sessions = abcSessions();

describe('ABC analysis, 100 sessions × 50 entries', () => {
  bench('abcAnalysis', () => {
    analyse(sessions);
  });
  bench('baseline: one bare pass over the entries', () => {
    barePass(sessions);
  });
});
