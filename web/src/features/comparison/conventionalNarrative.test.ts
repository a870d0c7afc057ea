// @vitest-environment node
import { expect, test } from 'vitest';
import type { Row } from '../../data/runtime';
import { conventionalCrossSessionNarrative, NOT_ENOUGH_OBSERVATIONS, NO_SUMMARY_DATA } from './conventionalNarrative';

const interval = (id: string, date: string, phase: string, occurred: number, extra: Row = {}): Row => ({
  id, date, phase, method: 'PARTIAL_INTERVAL', intervalSec: 10, behaviors: ['Off task'], observationDuration: 100,
  data: Array.from({ length: 10 }, (_, i) => [i < occurred]), ...extra,
});
const abc: Row = {
  id: 'c', date: '2025-02-15', phase: 'CICO', method: 'ABC', behaviors: ['Hitting'],
  abcEntries: [{ behaviors: ['Hitting'], antecedent: { tags: ['Demand'] }, consequence: { tags: ['Escape'] } }],
};
const anecdotal: Row = { id: 'd', date: '2025-02-16', method: 'ANECDOTAL', behaviors: [] };
const ABC_TEXT =
  'Across sessions, 1 event involving Hitting was recorded for Ada. The most frequently recorded antecedent was Demand (1 event, 100%). ' +
  'The most frequently recorded consequence was Escape (1 event, 100%). The most common recorded antecedent-consequence pattern was Demand → Escape (1 event, 100%). ' +
  'These descriptive patterns can inform a working hypothesis, but they do not establish behavioral function.';

test('lanes in order, paragraphs apart, and the note on narrative sessions left out', () => {
  const sessions = [interval('a', '2025-01-06', 'Baseline', 5), interval('b', '2025-02-14', 'CICO', 2), abc, anecdotal];
  expect(conventionalCrossSessionNarrative({ studentName: 'Ada', sessions })).toBe(
    'The comparison included 2 sessions from Jan 6, 2025–Feb 14, 2025. ' +
    'On average, off-task behavior was recorded in 50% of scored intervals per session during Baseline (1 session) and 20% during CICO (1 session). ' +
    'The session-level mean was 30 percentage points lower in CICO than in Baseline.\n\n' + ABC_TEXT +
    '  This synthesis covers quantitative sessions only. 1 narrative session in the selected range is not included.',
  );
});

test('a behaviour recorded as percent in some sessions and as rate in others gets the mixed-measure sentence', () => {
  const freq: Row = { id: 'f', date: '2025-01-08', method: 'FREQUENCY', behaviors: ['off task'], observationDuration: 60, frequencyEvents: [] };
  expect(conventionalCrossSessionNarrative({ studentName: 'Ada', sessions: [interval('a', '2025-01-06', 'Baseline', 5), freq] })).toBe(
    'A conventional phase summary for off-task behavior cannot combine percentage-of-interval and events-per-minute sessions. Review each measure separately in the comparison.',
  );
});

test('activity differences follow the behaviour\u2019s phase paragraph', () => {
  const log = [{ activity: 'math', startElapsed: 0, endElapsed: 50 }, { activity: 'reading', startElapsed: 50, endElapsed: 100 }];
  // Math 5 of 5 and 4 of 5 → 90 %; reading 1 of 5 and 0 of 5 → 10 %.
  const cells = (m: number, r: number) => Array.from({ length: 10 }, (_, i) => [i < 5 ? i < m : i - 5 < r]);
  const sessions = [interval('a', '2025-01-06', 'Baseline', 0, { data: cells(5, 1), activityLog: log }), interval('b', '2025-01-07', 'Baseline', 0, { data: cells(4, 0), activityLog: log })];
  expect(conventionalCrossSessionNarrative({ studentName: 'Ada', sessions })).toBe(
    'On average, off-task behavior was recorded in 50% of scored intervals per session during Baseline (2 sessions from Jan 6, 2025–Jan 7, 2025; range 40%–60%).\n\n' +
    'On average, off-task behavior was recorded in 90% of scored intervals per session during math (2 sessions), compared with 10% during reading (2 sessions), ' +
    'across 2 sessions recorded with partial interval recording using 10-second intervals. The mean interval percentage was 80 percentage points higher during math than during reading.',
  );
});

test.each<[string, Row[], string]>([
  ['one eligible session', [interval('a', '2025-01-06', 'Baseline', 5), anecdotal], `Error: ${NOT_ENOUGH_OBSERVATIONS}`],
  ['nothing to say', [{ ...abc, abcEntries: [] }, { ...abc, id: 'e', abcEntries: [] }], NO_SUMMARY_DATA],
])('%s', (_, sessions, expected) => {
  let text: string;
  try {
    text = conventionalCrossSessionNarrative({ studentName: 'Ada', sessions });
  } catch (error) {
    text = String(error);
  }
  expect(text).toBe(expected);
});
