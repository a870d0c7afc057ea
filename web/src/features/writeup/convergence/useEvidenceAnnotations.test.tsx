import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { deferred } from '../../llm/testing/scriptedEngine';
import { ConvergenceCard } from './ConvergenceCard';
import type { EvidenceAnnotations, SessionEvidence } from './evidenceAnalysis';
import { useEvidenceAnnotations } from './useEvidenceAnnotations';

type Row = Record<string, unknown>;
const abc = (id: string, date: string, consequence: string, behavior = 'hitting'): Row => ({
  id,
  date,
  context: `Room ${id}`,
  method: 'ABC',
  abcEntries: [{ behaviors: [behavior], antecedent: { tags: ['Task demand'] }, consequence: { tags: [consequence] } }],
});

const escapeAnswer: EvidenceAnnotations = { contradictions: [], convergentEvidence: [{ behavior: 'hitting', function: 'escape', supportingSessions: 2, totalSessions: 2 }] };
const attentionAnswer: EvidenceAnnotations = { contradictions: [], convergentEvidence: [{ behavior: 'hitting', function: 'attention', supportingSessions: 3, totalSessions: 3 }] };

function Workspace({ initial, analyze, behavior = 'hitting' }: { initial: Row[]; analyze: (input: { sessions: SessionEvidence[] }) => Promise<EvidenceAnnotations>; behavior?: string }) {
  const [sessions, setSessions] = useState(initial);
  const { evidenceAnnotations, loading } = useEvidenceAnnotations(sessions, undefined, analyze);
  return (
    <>
      <button type="button" onClick={() => setSessions((s) => [...s, abc('c', '2025-03-09', 'Corrective attention')])}>
        add
      </button>
      <button type="button" onClick={() => setSessions((s) => s.map((x) => ({ ...x })))}>
        same
      </button>
      <ConvergenceCard evidenceAnnotations={evidenceAnnotations} loading={loading} behavior={behavior} />
    </>
  );
}

afterEach(cleanup);

describe("the workspace's evidence analysis", () => {
  test('one session asks nothing and shows no card', async () => {
    const analyze = vi.fn();
    render(<Workspace initial={[abc('a', '2025-03-02', 'Task ended')]} analyze={analyze} />);
    await waitFor(() => expect(screen.queryByRole('heading', { name: 'Convergence' })).toBeNull());
    expect(analyze).not.toHaveBeenCalled();
  });

  test('two sessions are asked about, with the analysing line until the answer, then its rows', async () => {
    const reply = deferred<EvidenceAnnotations>();
    const analyze = vi.fn(() => reply.promise);
    render(<Workspace initial={[abc('a', '2025-03-02', 'Task ended'), abc('b', '2025-03-04', 'Break provided')]} analyze={analyze} />);
    await screen.findByText('Analyzing cross-session patterns…');
    expect(analyze).toHaveBeenCalledTimes(1);
    const [input] = analyze.mock.calls[0] as unknown as [{ sessions: SessionEvidence[] }];
    expect(input.sessions.map((s) => [s.date, s.context, s.fbaAnalysis.hitting.functionEvidence.escape.count])).toEqual([
      ['2025-03-02', 'Room a', 1],
      ['2025-03-04', 'Room b', 1],
    ]);
    await act(async () => reply.resolve(escapeAnswer));
    await screen.findByRole('listitem', { name: 'hitting → Escape was consistent across 2/2 sessions.' });
    expect(screen.getByText('2/2').className).toContain('cv-convergence-count');
  });

  test('an answer that arrives after the sessions changed is dropped; the newer one is shown', async () => {
    const first = deferred<EvidenceAnnotations>();
    const second = deferred<EvidenceAnnotations>();
    const analyze = vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    render(<Workspace initial={[abc('a', '2025-03-02', 'Task ended'), abc('b', '2025-03-04', 'Break provided')]} analyze={analyze} />);
    await waitFor(() => expect(analyze).toHaveBeenCalledTimes(1));
    act(() => screen.getByRole('button', { name: 'add' }).click());
    await waitFor(() => expect(analyze).toHaveBeenCalledTimes(2));
    await act(async () => second.resolve(attentionAnswer));
    await screen.findByRole('listitem', { name: 'hitting → Attention was consistent across 3/3 sessions.' });
    await act(async () => first.resolve(escapeAnswer));
    expect(screen.queryByRole('listitem', { name: /Escape/ })).toBeNull();
    // The same sessions as new objects ask nothing again.
    act(() => screen.getByRole('button', { name: 'same' }).click());
    expect(analyze).toHaveBeenCalledTimes(2);
  });

  test('a failed call leaves the empty answer: no card', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const analyze = vi.fn(() => Promise.reject(new Error('no engine')));
    render(<Workspace initial={[abc('a', '2025-03-02', 'Task ended'), abc('b', '2025-03-04', 'Break provided')]} analyze={analyze} />);
    await waitFor(() => expect(warn).toHaveBeenCalled());
    await waitFor(() => expect(screen.queryByRole('heading', { name: 'Convergence' })).toBeNull());
    warn.mockRestore();
  });

  test('without behaviour evidence the card shows every row above the note that says so', async () => {
    render(<ConvergenceCard evidenceAnnotations={escapeAnswer} loading={false} behavior="Out of seat" noBehaviorEvidence />);
    expect(screen.getByRole('listitem', { name: 'hitting → Escape was consistent across 2/2 sessions.' })).toBeTruthy();
    expect(screen.getByText('No behavior evidence to analyze yet.')).toBeTruthy();
  });
});
