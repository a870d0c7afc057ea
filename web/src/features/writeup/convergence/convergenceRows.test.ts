// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { convergenceView, rowSentence, shortSessionDate } from './convergenceRows';
import type { EvidenceAnnotations } from './evidenceAnalysis';

const NBSP = '\u00a0';

const answer: EvidenceAnnotations = {
  contradictions: [
    {
      behavior: 'hitting',
      sessions: [
        { date: '2024-03-05', context: 'Math', function: 'escape', confidence: 'moderate' },
        { date: '2024-03-12', context: null, function: 'attention', confidence: 'strong' },
      ],
    },
    { behavior: 'Rocking', sessions: [{ date: '2024-04-01', context: 'Recess', function: 'automatic', confidence: 'strong' }, { date: '2024-04-02', context: 'Art', function: 'tangible', confidence: 'moderate' }] },
  ],
  convergentEvidence: [
    { behavior: 'hitting', function: 'escape', supportingSessions: 3, totalSessions: 4 },
    { behavior: 'Rocking', function: 'automatic', supportingSessions: 2, totalSessions: 2 },
  ],
};

describe('the Convergence card for the behaviour in view', () => {
  const cases: { name: string; annotations: EvidenceAnnotations | null; loading: boolean; behavior: string | null; expected: string[] | 'hidden' | 'loading' }[] = [
    { name: 'while the analysis runs, the analysing line whatever the answer', annotations: answer, loading: true, behavior: 'hitting', expected: 'loading' },
    { name: 'without an answer, nothing', annotations: null, loading: false, behavior: 'hitting', expected: 'hidden' },
    { name: 'an empty answer, nothing', annotations: { contradictions: [], convergentEvidence: [] }, loading: false, behavior: 'hitting', expected: 'hidden' },
    { name: 'an answer only for other behaviours, nothing', annotations: answer, loading: false, behavior: 'Out of seat', expected: 'hidden' },
    {
      name: 'the behaviour in view: convergent rows first, then contradictions',
      annotations: answer,
      loading: false,
      behavior: 'hitting',
      expected: [
        'hitting → Escape was consistent across 3/4 sessions.',
        `hitting showed different functions by context: Escape in Math (Mar${NBSP}5), Attention in Mar${NBSP}12. It may serve multiple functions across contexts.`,
      ],
    },
    {
      name: 'no behaviour evidence yet: every row, in reply order within each kind',
      annotations: answer,
      loading: false,
      behavior: null,
      expected: [
        'hitting → Escape was consistent across 3/4 sessions.',
        'Rocking → Automatic was consistent across 2/2 sessions.',
        `hitting showed different functions by context: Escape in Math (Mar${NBSP}5), Attention in Mar${NBSP}12. It may serve multiple functions across contexts.`,
        `Rocking showed different functions by context: Automatic in Recess (Apr${NBSP}1), Tangible in Art (Apr${NBSP}2). It may serve multiple functions across contexts.`,
      ],
    },
  ];
  test.each(cases)('$name', ({ annotations, loading, behavior, expected }) => {
    const view = convergenceView(annotations, loading, behavior);
    if (expected === 'hidden' || expected === 'loading') expect(view.state).toBe(expected);
    else {
      expect(view.state).toBe('rows');
      expect(view.state === 'rows' ? view.rows.map(rowSentence) : []).toEqual(expected);
    }
  });

  test('a convergent row keeps its parts apart for the card: behaviour, function, counts', () => {
    const view = convergenceView(answer, false, 'hitting');
    expect(view.state === 'rows' && view.rows[0]).toEqual({ kind: 'convergent', behavior: 'hitting', functionLabel: 'Escape', counts: '3/4' });
  });

  test.each([
    ['2024-03-05', `Mar${NBSP}5`],
    ['2025-12-31', `Dec${NBSP}31`],
    ['2025-01-01', `Jan${NBSP}1`],
    ['not a date', 'not a date'],
  ])('the session date %s reads %s', (date, expected) => {
    expect(shortSessionDate(date)).toBe(expected);
  });
});
