// The write-up panel of the comparison over the real cross-session pipeline on
// a scripted native side: an AI draft lands and is saved, a stop puts the
// earlier draft back, a panel with nowhere to keep its draft says "Save
// failed" and will not close as if saved, and drafting again reuses the
// session digests instead of asking the model for them again.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Row } from '../../data/runtime';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import type { CompareDraftHost, CompareWriteUp } from './compareDraftStore';
import { installCrossSessionEngine, type CrossSessionEngine } from './testing/crossSessionEngine';
import { abcSession, cells, intervalSession, noted } from './testing/digestSessions';

let engine: CrossSessionEngine;
let panelModule: typeof import('./CompareWriteUpPanel');
let storeModule: typeof import('./compareDraftStore');
let pipeline: typeof import('./crossSessionPipeline');
let args: typeof import('./compareWriteUpArgs');
let drafting: typeof import('./compareWriteUpDraft');
let captured: [string, Record<string, unknown>][];

beforeEach(async () => {
  engine = installCrossSessionEngine();
  engine.tokens = ['Sam worked ', 'steadily.'];
  const analytics = await import('../../shared/telemetry/analytics');
  captured = [];
  vi.spyOn(analytics, 'captureEvent').mockImplementation((event, properties) => void captured.push([event, properties as Record<string, unknown>]));
  panelModule = await import('./CompareWriteUpPanel');
  storeModule = await import('./compareDraftStore');
  pipeline = await import('./crossSessionPipeline');
  args = await import('./compareWriteUpArgs');
  drafting = await import('./compareWriteUpDraft');
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.restoreAllMocks();
});

const sessions: Row[] = [
  intervalSession('s1', [{ label: 'Math', cells: cells(3, 1) }], { ...noted('Sam asked for help twice.'), behaviors: [{ name: 'On-task' }], date: '2025-03-04', phase: 'Baseline' }),
  abcSession('s3', '2025-03-18'),
];

/** The student's record in memory; a write can be made to fail. */
function recordHost(stored: CompareWriteUp | null = null) {
  const host = {
    value: stored as CompareWriteUp | null,
    writes: [] as CompareWriteUp[],
    failWith: null as Error | null,
    async read() {
      return host.value;
    },
    async write(_id: string, value: CompareWriteUp) {
      if (host.failWith) throw host.failWith;
      host.writes.push(value);
      host.value = value;
    },
  };
  return host;
}

function Harness({ host, withStore = true, onClose = () => {} }: { host: CompareDraftHost | null; withStore?: boolean; onClose?: () => void }) {
  const store = storeModule.useCompareDraft('st1', true, host);
  const { CompareWriteUpPanel } = panelModule;
  const summary = harnessSummary.current!;
  return (
    <CompareWriteUpPanel
      {...drafting.draftsOf(summary)}
      askPronouns={async () => ({ cancelled: false, override: { studentPronouns: 'he/him/his' } })}
      hasLLM
      onSetupAI={() => {}}
      studentName="Sam Lee"
      studentId="st1"
      subtitle="2 sessions"
      draftStore={withStore ? store : undefined}
      currentBasis={drafting.draftBasis(sessions)}
      onClose={onClose}
    />
  );
}
const harnessSummary: { current: ReturnType<typeof pipeline.createCrossSessionSummary> | null } = { current: null };

function open(host: CompareDraftHost | null, options: { withStore?: boolean; onClose?: () => void } = {}) {
  harnessSummary.current = pipeline.createCrossSessionSummary(args.compareWriteUpArgs({ id: 'st1', name: 'Sam Lee' }, sessions, { enabled: true, provider: 'llamacpp', model: 'qwen3.5:4b' }), {
    storage: { updateSession: async () => {} },
    logger: { warn: () => {}, error: () => {} } as unknown as Console,
  });
  return render(<Harness host={host} {...options} />);
}

const draftArea = () => screen.getByRole('textbox', { name: 'Write-up draft' }) as HTMLTextAreaElement;
const modelDigests = () => engine.argsOf('generate').length;
/** The "Draft" button of one of the two starting options. */
const draftButton = (option: string) => {
  const heading = screen.getByText(option);
  return heading.closest('.cv-compare-writeup-choice')!.querySelector('button')!;
};
async function redraft(item: string) {
  fireEvent.pointerDown(screen.getByRole('button', { name: 'Redraft' }), { button: 0, pointerType: 'mouse', ctrlKey: false });
  fireEvent.click(await screen.findByRole('menuitem', { name: item }));
  expect(await screen.findByText("Replace this draft? The current text can't be recovered.")).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Replace' }));
}

describe('the write-up panel', () => {
  it('an AI draft lands in the text area as text, is saved on the record once, and reports its attempt', async () => {
    engine.tokens = ['Sam worked ', '<b>steadily</b>.'];
    const host = recordHost();
    open(host);
    await waitFor(() => expect(screen.getByText('Start a draft from these sessions.')).toBeTruthy());
    fireEvent.click(draftButton('AI descriptive summary'));
    await waitFor(() => expect(draftArea().value).toBe('Sam worked <b>steadily</b>.'));
    expect(document.querySelector('.cv-compare-writeup b')).toBeNull();
    expect(screen.getByRole('heading', { name: 'AI Descriptive Summary' })).toBeTruthy();
    expect(screen.getByText('AI-generated')).toBeTruthy();
    await waitFor(() => expect(host.writes).toHaveLength(1));
    expect(host.writes[0]).toMatchObject({ mode: 'descriptive', text: 'Sam worked <b>steadily</b>.', sessionIds: ['s1', 's3'] });
    expect(engine.crossInputs()[0].studentPronouns).toBe('he/him/his');
    expect(captured).toEqual([['writeup_generated', { kind: 'cross_session_summary', surface: 'compare_panel', mode: 'first', latency_ms: expect.any(Number) }]]);
    expect(JSON.stringify(captured)).not.toContain('steadily');
  });

  it('a stop puts the earlier draft back, says nothing was added and saves nothing', async () => {
    const earlier: CompareWriteUp = { mode: 'conventional', text: 'Earlier computed text.', sessionIds: ['s1', 's3'], sessionInputDigest: drafting.draftBasis(sessions).digest, draftedAt: '2025-03-20T10:00:00.000Z', updatedAt: '2025-03-20T10:00:00.000Z' };
    const host = recordHost(earlier);
    open(host);
    await waitFor(() => expect(draftArea().value).toBe('Earlier computed text.'));
    engine.outcome = 'hold';
    await redraft('Switch to AI descriptive summary');
    fireEvent.click(await screen.findByRole('button', { name: 'Stop drafting' }));
    expect(await screen.findByText('Drafting stopped. Nothing added.')).toBeTruthy();
    await waitFor(() => expect(draftArea().value).toBe('Earlier computed text.'));
    expect(screen.getByText('Computed from the session record · no AI · editable')).toBeTruthy();
    expect(host.writes).toEqual([]);
    expect(captured).toEqual([]);
  });

  it.each<[string, { host: ReturnType<typeof recordHost> | null; withStore: boolean }]>([
    ['given no draft store', { host: null, withStore: false }],
    ['whose record cannot be written', { host: Object.assign(recordHost(), { failWith: new Error('database is locked') }), withStore: true }],
  ])('a panel %s shows "Save failed", never "Saved", and will not close as if saved', async (_, { host, withStore }) => {
    const onClose = vi.fn();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    open(host, { withStore, onClose });
    fireEvent.click(await waitFor(() => draftButton('Computed summary')));
    await waitFor(() => expect(draftArea().value).not.toBe(''));
    expect(await screen.findByText('Save failed')).toBeTruthy();
    expect(screen.getByText('Draft failed to save')).toBeTruthy();
    expect(screen.queryByText('Saved')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(await screen.findByText("This draft couldn't be saved.")).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Close without saving' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('drafting again with nothing changed asks the model for no session digest', async () => {
    open(recordHost());
    fireEvent.click(await waitFor(() => draftButton('AI descriptive summary')));
    await waitFor(() => expect(draftArea().value).toBe('Sam worked steadily.'));
    const digests = modelDigests();
    expect(digests).toBe(2);
    engine.tokens = ['Sam worked ', 'well.'];
    await act(async () => redraft('Regenerate this draft'));
    await waitFor(() => expect(draftArea().value).toBe('Sam worked well.'));
    expect(modelDigests()).toBe(digests);
    expect(engine.commands().filter((c) => c === 'generate_stream')).toHaveLength(2);
    expect(captured.map(([event, p]) => [event, p.mode])).toEqual([['writeup_generated', 'first'], ['writeup_generated', 'regenerate']]);
  });
});
