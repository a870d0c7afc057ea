import { describe, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell } from '../../../ipc/testing/fakeShell';
import { evidenceConfidence, evidenceDate, evidenceInput, readEvidenceReply, sessionFunctionAnalysis } from './evidenceAnalysis';

const entry = (behaviors: string[], consequence: string[], antecedent: string[] = ['Task demand']) => ({
  behaviors,
  antecedent: { tags: antecedent, text: '' },
  consequence: { tags: consequence, text: '' },
});

describe('the confidence of a function in one session', () => {
  test.each([
    [10, 14, 'strong'],
    [10, 15, 'moderate'],
    [9, 10, 'moderate'],
    [5, 10, 'moderate'],
    [4, 10, 'insufficient'],
    [3, 6, 'preliminary'],
    [3, 7, 'insufficient'],
    [2, 3, 'preliminary'],
    [2, 4, 'insufficient'],
    [1, 1, 'insufficient'],
    [0, 0, 'insufficient'],
  ])('%i of %i voting entries: %s', (count, total, expected) => {
    expect(evidenceConfidence(count, total)).toBe(expected);
  });
});

describe("a session's analysis of its ABC entries", () => {
  test('each entry votes for the functions its consequences serve; entries without one do not vote', () => {
    const analysis = sessionFunctionAnalysis(
      [
        entry(['Hitting'], ['Task ended']),
        entry(['Hitting'], ['Task ended', 'Corrective attention']),
        entry(['Hitting'], ['Break provided']),
        entry(['Hitting', 'Yelling'], ['Teacher frowned']),
        entry(['Hitting'], []),
        { behaviors: ['Yelling'], antecedent: null, consequence: { tags: ['Peer attention/reaction'] } },
        'not an entry',
      ],
      { 'Teacher frowned': null },
    );
    expect(Object.keys(analysis)).toEqual(['Hitting', 'Yelling']);
    const hitting = analysis.Hitting;
    expect([hitting.totalEvents, hitting.votingEntries, hitting.noObservableConsequenceEvents, hitting.uncategorizedConsequenceEvents]).toEqual([5, 3, 1, 1]);
    expect(hitting.functionEvidence.escape).toEqual({ count: 3, total: 3, probability: 1, confidence: 'preliminary' });
    expect(hitting.functionEvidence.attention).toEqual({ count: 1, total: 3, probability: 1 / 3, confidence: 'insufficient' });
    expect(hitting.functionEvidence.tangible).toEqual({ count: 0, total: 3, probability: 0, confidence: 'insufficient' });
    expect(hitting.topChains[0]).toMatchObject({ antecedent: 'Task demand', consequence: 'Task ended', count: 2 });
    expect(analysis.Yelling.functionEvidence.attention.count).toBe(1);
  });

  test("the session's own tag set names the function of its own consequence labels", () => {
    const [evidence] = evidenceInput([
      {
        id: 's1',
        startTime: '2025-03-04T09:00:00',
        context: ' Math ',
        method: 'ABC',
        config: { abcTags: { consequences: [{ label: 'Sent to hallway', category: 'escape' }] } },
        abcEntries: [entry(['Hitting'], ['Sent to hallway']), entry(['Hitting'], ['Sent to hallway'])],
      },
    ]).sessions;
    expect(evidence).toMatchObject({ date: '2025-03-04', context: 'Math', observer: null });
    expect(evidence.fbaAnalysis.Hitting.functionEvidence.escape).toMatchObject({ count: 2, confidence: 'preliminary' });
  });
});

describe("a session's date for the analysis", () => {
  test.each([
    ['its start time, as a local date', { startTime: new Date(2025, 2, 4, 23, 30).toISOString(), date: '2020-01-01' }, '2025-03-04'],
    ['its date when it has no start', { date: new Date(2025, 0, 9, 8, 0).getTime() }, '2025-01-09'],
    ['its session date when it has neither', { sessionDate: '2024-11-30' }, '2024-11-30'],
    ['a date already written as YYYY-MM-DD kept as it is', { startTime: '2025-03-04' }, '2025-03-04'],
    ['none for an unreadable time', { startTime: 'soon' }, null],
  ])('%s', (_name, session, expected) => {
    expect(evidenceDate(session)).toBe(expected);
  });

  test('a session that cannot be dated is left out of the input', () => {
    expect(evidenceInput([{ abcEntries: [] }, { date: '2025-03-01', abcEntries: [] }]).sessions.map((s) => s.date)).toEqual(['2025-03-01']);
  });
});

describe("the analysis' answer", () => {
  // The shell is looked up once per page load: each case loads the modules afresh.
  const fresh = async () => {
    vi.resetModules();
    return (await import('./evidenceAnalysis')).analyzeSessionEvidence;
  };

  test('outside the desktop application it is empty', async () => {
    const analyzeSessionEvidence = await fresh();
    await expect(analyzeSessionEvidence({ sessions: [] })).resolves.toEqual({ contradictions: [], convergentEvidence: [] });
  });

  test('in the desktop application the input goes under the one key `input`, and a failed call is the caller\'s to handle', async () => {
    const input = evidenceInput([{ date: '2025-03-01', abcEntries: [entry(['Hitting'], ['Task ended'])] }, { date: '2025-03-02', abcEntries: [] }]);
    const shell = installFakeShell(() => ({ contradictions: [], convergentEvidence: [{ behavior: 'Hitting', function: 'escape', supportingSessions: 2, totalSessions: 2 }] }));
    try {
      const analyzeSessionEvidence = await fresh();
      await expect(analyzeSessionEvidence(input)).resolves.toMatchObject({ convergentEvidence: [{ behavior: 'Hitting', supportingSessions: 2 }] });
      expect(shell.calls.map((c) => [c.command, c.args])).toEqual([['analyze_cross_session_evidence', { input }]]);
    } finally {
      removeFakeShell();
    }
  });

  test('is read as the card needs it; items of another shape are left out', () => {
    expect(
      readEvidenceReply({
        contradictions: [{ behavior: 'hit', sessions: [{ date: '2025-03-01', context: null, function: 'escape', confidence: 'strong' }, { date: 4 }] }, { sessions: [] }],
        convergentEvidence: [{ behavior: 'hit', function: 'escape', supportingSessions: 2, totalSessions: 3 }, { behavior: 'x' }],
      }),
    ).toEqual({
      contradictions: [{ behavior: 'hit', sessions: [{ date: '2025-03-01', context: null, function: 'escape', confidence: 'strong' }] }],
      convergentEvidence: [{ behavior: 'hit', function: 'escape', supportingSessions: 2, totalSessions: 3 }],
    });
    expect(readEvidenceReply(null)).toEqual({ contradictions: [], convergentEvidence: [] });
  });
});
