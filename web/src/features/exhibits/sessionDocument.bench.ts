// What a document asks of one session (findings text, export descriptor and
// every exhibit) for the one-hour frequency session with 5,000 marks, warm,
// beside one bare pass over the marks. The first call in a fresh process is
// measured by bench/session_exhibits.mjs.
// Run: cd web && npx vitest bench --run src/features/exhibits/sessionDocument.bench.ts
import { bench, describe } from 'vitest';
import { barePass, sessionDocumentWork } from './sessionDocument.fixture';

describe('one-hour session, 5,000 marks: findings, exports and exhibits', () => {
  bench('findings text, export descriptor and exhibits', () => {
    sessionDocumentWork();
  });
  bench('baseline: one pass over the marks', () => {
    barePass();
  });
});
