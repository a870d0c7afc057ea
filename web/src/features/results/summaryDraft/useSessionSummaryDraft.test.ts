// The summary draft of a results screen over the scripted native side: the
// real pipeline runs, the model's answers and the checks' replies are canned.
import { describe, expect, it, vi } from 'vitest';
import { IDENTITY } from '../../llm/testing/scriptedEngine';
import { freshEngineEachTest } from '../../llm/testing/freshEngine';
import type { Args, ScriptedEngine } from '../../llm/testing/scriptedEngine';
import { narrativeEntries, quietConsoleEachTest } from './narrativeFixture';
import type { SessionSummaryDraftOptions } from './useSessionSummaryDraft';

// Usage analytics as the holder sends them; the capture is the one place they leave through.
const captured = vi.hoisted(() => [] as [string, Record<string, unknown> | undefined][]);
vi.mock('../../../shared/telemetry/analytics', async (original) => ({
  ...(await original<typeof import('../../../shared/telemetry/analytics')>()),
  captureEvent: (event: string, properties?: Record<string, unknown>) => captured.push([event, properties]),
}));

const fresh = freshEngineEachTest(async () => ({
  rtl: await import('@testing-library/react'),
  llm: await import('../../llm'),
  holder: await import('./useSessionSummaryDraft'),
  pipeline: await import('./draftSessionSummary'),
}));

quietConsoleEachTest();

const entries = narrativeEntries;
const claimsAnswer = JSON.stringify([1, 2].map((n) => ({ claim: `claim ${n}`, source: `note ${n}`, type: 'event', noteIndices: [n], quote: `q ${n}` })));
const EARLIER = 'The earlier summary.';
const EARLIER_MODEL = { adapterName: 'a', artifactVersion: 1, servingContract: 9 };
/** The fingerprint of the session's data now, and of the data before a correction. */
const NOW = 'src1:v1:now';
const BEFORE = 'src1:v1:before';

const prose = (input: Args) => String((input.input as Args).prose);
const flagOne = (input: Args) => ({
  prose: prose(input),
  flags: [{ sentenceIndex: 0, span: '9:12', class: 'clock', severity: 'block', reason: 'not in the record' }],
  rewritten: [],
});

function nativeSide(...proseChecks: ((input: Args) => unknown)[]) {
  fresh.engine.handlers = {
    build_claim_extraction_prompt: () => [{ role: 'user', content: 'claims' }],
    build_summary_prompt: () => [{ role: 'user', content: 'summary' }],
    validate_claims: (input) => ({ validated: (input.input as Args).claims, dropped: [], rewritten: [], annotated: [] }),
    validate_prose: (input) => (proseChecks.shift() ?? ((i: Args) => ({ prose: prose(i), flags: [], rewritten: [] })))(input),
  };
}

function mount(overrides: Partial<SessionSummaryDraftOptions> = {}, saved: Record<string, unknown> | null = null) {
  const save = vi.fn(async () => {});
  const options: SessionSummaryDraftOptions = {
    sessionId: 's1',
    studentId: 'st1',
    studentName: ' Sam Lee ',
    offered: true,
    context: () => ({
      route: fresh.pipeline.summaryRouteFor('ANECDOTAL'),
      peerComparison: 'disabled',
      peerReported: false,
      config: { studentName: 'Sam', method: 'ANECDOTAL', date: new Date(2024, 2, 5, 9, 5).toISOString() },
      primaryEntries: entries,
      noteEntries: [],
      activityLog: [],
      sessionNotes: '',
      narrativeStats: { totalEntries: 3, tagCounts: {} },
      passThrough: { duration: 1800, frameDurationSec: 1800 },
      targetStats: null,
      allStats: null,
      peerStats: null,
      abcEntries: [],
    }),
    save,
    loadSaved: async () => saved,
    loadSettings: async () => ({ enabled: true, provider: 'llamacpp', model: 'qwen3.5:9b' }),
    ...overrides,
  };
  const view = fresh.rtl.renderHook((props: { fingerprint: string }) => fresh.holder.useSessionSummaryDraft({ ...options, ...props }), {
    initialProps: { fingerprint: NOW },
  });
  return { ...view, save };
}

/** Starts a draft without waiting for it to end. */
function startDraft(view: ReturnType<typeof mount>): Promise<string | undefined> {
  let drafting!: Promise<string | undefined>;
  fresh.rtl.act(() => {
    drafting = view.result.current.generate();
  });
  return drafting;
}

async function ready(view: ReturnType<typeof mount>, shown = '') {
  await vi.waitFor(() => expect(view.result.current).toMatchObject({ hydrated: true, aiEnabled: true, aiSummary: shown }));
}

describe('the session summary draft', () => {
  it('streams the draft in, then shows and saves the checked text with its provenance', async () => {
    nativeSide();
    fresh.engine.script = [[claimsAnswer], ['Sam read ', 'at the table.']];
    const view = mount();
    await ready(view);

    let drafted: string | undefined;
    await fresh.rtl.act(async () => {
      drafted = await view.result.current.generate();
    });

    expect(drafted).toBe('Sam read at the table.');
    expect(view.result.current).toMatchObject({ aiSummary: 'Sam read at the table.', aiSummaryLoading: false, aiSummaryError: null, streamed: '' });
    expect(view.result.current.provenance).toMatchObject({ servingContract: 9 });
    expect(view.save).toHaveBeenCalledWith({ aiSummary: 'Sam read at the table.', aiSummaryModel: view.result.current.provenance, aiSummarySourceHash: NOW });
  });

  it.each([
    ['while the summary is written', [[claimsAnswer]], [], { aiSummaryLoading: true, aiSummary: '', step: 'writing' }, []],
    [
      'while a flagged draft is revised',
      [[claimsAnswer], ['At 9:12 Sam read at the table.']],
      [flagOne],
      { aiSummaryLoading: true, aiSummary: '', step: 'rewriting' },
      ['At 9:12 Sam read at the table.'],
    ],
  ] as [string, ScriptedEngine['script'], ((input: Args) => unknown)[], object, string[]][])(
    'shows the tokens as they arrive %s, and gives the earlier summary back on Stop',
    async (_case, script, checks, running, checked) => {
      nativeSide(...checks);
      fresh.engine.script = [...script];
      fresh.engine.tokens = ['Sam read ', 'at the reading table.'];
      fresh.engine.outcome = 'hold';
      const view = mount({}, { aiSummary: EARLIER, aiSummaryModel: EARLIER_MODEL });
      await ready(view, EARLIER);

      const drafting = startDraft(view);
      await vi.waitFor(() => expect(view.result.current).toMatchObject({ ...running, streamed: 'Sam read at the reading table.' }));
      expect(fresh.engine.argsOf('validate_prose').map(prose)).toEqual(checked);
      fresh.rtl.act(() => view.result.current.stop());
      await fresh.rtl.act(async () => {
        await expect(drafting).resolves.toBeUndefined();
      });

      expect(view.result.current).toMatchObject({ aiSummary: EARLIER, provenance: EARLIER_MODEL, stopped: true, step: null, aiSummaryError: null, aiSummaryLoading: false });
      expect(view.save).not.toHaveBeenCalled();
      await vi.waitFor(() => expect(fresh.engine.commands()).toContain('cancel_generation'));
    },
  );

  it.each([
    ['the engine fails', [{ fail: 'model exploded' }], [], /^Validation unavailable — no AI draft was produced \(Local AI couldn’t finish this request\. Try again; .*\)\./],
    ['the revised draft is flagged again', [[claimsAnswer], ['At 9:12 Sam read.'], ['At 9:12 Sam sat.']], [flagOne, flagOne], /^The draft included a number or time not in your notes and was discarded\. Try again\.$/],
  ] as [string, ScriptedEngine['script'], ((input: Args) => unknown)[], RegExp][])('puts the earlier summary back and says why when %s', async (_case, script, checks, message) => {
    nativeSide(...checks);
    fresh.engine.script = [...script];
    const view = mount({}, { aiSummary: EARLIER, aiSummaryModel: EARLIER_MODEL });
    await ready(view, EARLIER);

    await fresh.rtl.act(async () => {
      await view.result.current.generate();
    });

    expect(view.result.current).toMatchObject({ aiSummary: EARLIER, provenance: EARLIER_MODEL, stopped: false, aiSummaryLoading: false });
    expect(view.result.current.aiSummaryError).toMatch(message);
    expect(view.save).not.toHaveBeenCalled();
  });

  it('refuses a session that was never saved without asking the model', async () => {
    const view = mount({ sessionId: null });
    await ready(view);
    await fresh.rtl.act(async () => {
      await view.result.current.generate();
    });
    expect(view.result.current.aiSummaryError).toBe(fresh.holder.NOT_SAVED);
    expect(fresh.engine.generations).toHaveLength(0);
  });

  it('saves an edit, and a cleared summary without its provenance', async () => {
    const view = mount({}, { aiSummary: EARLIER, aiSummaryModel: EARLIER_MODEL, aiSummarySourceHash: NOW });
    await ready(view, EARLIER);
    fresh.rtl.act(() => view.result.current.edit('Typed by hand.'));
    fresh.rtl.act(() => view.result.current.edit(''));
    expect(view.save.mock.calls).toEqual([
      [{ aiSummary: 'Typed by hand.', aiSummaryModel: EARLIER_MODEL, aiSummarySourceHash: NOW }],
      [{ aiSummary: '', aiSummaryModel: null, aiSummarySourceHash: null }],
    ]);
  });

  it.each([
    ['no fingerprint was stored with it', { aiSummary: EARLIER }, NOW, false],
    ['the data is as it was drafted from', { aiSummary: EARLIER, aiSummarySourceHash: NOW }, NOW, false],
    ['the data was corrected since', { aiSummary: EARLIER, aiSummarySourceHash: BEFORE }, NOW, true],
    ['the summary is empty', { aiSummary: '', aiSummarySourceHash: BEFORE }, NOW, false],
  ])('calls a saved summary stale only when %s', async (_case, saved, fingerprint, stale) => {
    const view = mount({}, saved);
    await ready(view, saved.aiSummary);
    view.rerender({ fingerprint });
    expect(view.result.current.aiStale).toBe(stale);
  });

  it('flags a fresh draft as stale once the coded data it was drafted from is corrected', async () => {
    nativeSide();
    fresh.engine.script = [[claimsAnswer], ['Sam read at the table.']];
    const view = mount();
    await ready(view);
    await fresh.rtl.act(async () => {
      await view.result.current.generate();
    });
    expect(view.result.current).toMatchObject({ sourceHash: NOW, aiStale: false });
    view.rerender({ fingerprint: BEFORE });
    expect(view.result.current.aiStale).toBe(true);
  });

  it('runs the draft on the run manager, goes on when the view is left, and a view opened later shows its result', async () => {
    nativeSide();
    fresh.engine.script = [[claimsAnswer]];
    fresh.engine.outcome = 'hold';
    const first = mount({}, { aiSummary: EARLIER, aiSummarySourceHash: BEFORE });
    await ready(first, EARLIER);
    const drafting = startDraft(first);
    await vi.waitFor(() => expect(fresh.engine.generations).toHaveLength(2));
    const run = fresh.llm.aiRunManager.runOf('summary:s1');
    expect(run).toMatchObject({
      kind: 'summary',
      status: 'running',
      sessionId: 's1',
      studentId: 'st1',
      studentFirstName: 'Sam',
      model: 'qwen3.5:9b',
      plan: ['summary_extract', 'summary_write'],
      continuesWhenAway: true,
      redraft: false,
    });
    first.unmount();

    const later = mount({}, { aiSummary: EARLIER, aiSummarySourceHash: BEFORE });
    await vi.waitFor(() => expect(later.result.current).toMatchObject({ hydrated: true, aiSummaryLoading: true, aiSummary: '' }));
    const [, summary] = fresh.engine.generations;
    summary.answer.resolve({ request_id: summary.args.requestId, text: 'Sam read at the table.', provenance: IDENTITY });
    await fresh.rtl.act(async () => {
      await drafting;
    });

    await vi.waitFor(() => expect(later.result.current).toMatchObject({ aiSummary: 'Sam read at the table.', sourceHash: NOW, aiStale: false, aiSummaryLoading: false }));
    expect(first.save).toHaveBeenCalledWith({ aiSummary: 'Sam read at the table.', aiSummaryModel: expect.objectContaining({ servingContract: 9 }), aiSummarySourceHash: NOW });
    expect(later.save).not.toHaveBeenCalled();
    expect(fresh.llm.aiRunManager.history('summary:s1')).toMatchObject([{ status: 'ready' }]);
  });

  it('drops the draft of a session deleted while it was written: nothing is saved and the run leaves no status', async () => {
    nativeSide();
    fresh.engine.script = [[claimsAnswer], ['Sam read at the table.']];
    const stored = [true, false];
    const view = mount({ sessionExists: async () => stored.shift() ?? false }, { aiSummary: EARLIER });
    await ready(view, EARLIER);
    await fresh.rtl.act(async () => {
      await expect(view.result.current.generate()).resolves.toBeUndefined();
    });
    expect(view.save).not.toHaveBeenCalled();
    expect(fresh.llm.aiRunManager.runOf('summary:s1')).toBeNull();
    expect(view.result.current).toMatchObject({ aiSummary: EARLIER, aiSummaryError: null });
  });

  it('keeps the summary shown and says so when another AI request is running', async () => {
    const other = fresh.llm.aiRunManager.start({ kind: 'editor', origin: 'editor:x', plan: [], run: ({ signal }) => new Promise((_, reject) => signal.addEventListener('abort', () => reject(new DOMException('stop', 'AbortError')))) });
    const view = mount({}, { aiSummary: EARLIER, aiSummaryModel: EARLIER_MODEL });
    await ready(view, EARLIER);
    await fresh.rtl.act(async () => {
      await view.result.current.generate();
    });
    expect(view.result.current).toMatchObject({ aiSummary: EARLIER, provenance: EARLIER_MODEL, aiSummaryError: fresh.llm.BUSY_MESSAGE });
    expect(fresh.engine.generations).toHaveLength(0);
    fresh.llm.aiRunManager.stop();
    await other.catch(() => {});
  });

  it.each([
    ['a first draft that succeeds', null, [[claimsAnswer], ['Sam read at the table.']], 'results', [['writeup_generated', { mode: 'first' }]]],
    ['a regeneration the engine fails', EARLIER, [{ fail: 'model exploded' }], 'writeup-observation', [['writeup_failed', { mode: 'regenerate', error_kind: expect.any(String) }]]],
  ] as [string, string | null, ScriptedEngine['script'], string, [string, object][]][])('reports %s to usage analytics without any text', async (_case, earlier, script, surface, events) => {
    nativeSide();
    fresh.engine.script = [...script];
    captured.length = 0;
    const view = mount({}, earlier ? { aiSummary: earlier } : null);
    await ready(view, earlier ?? '');
    await fresh.rtl.act(async () => {
      await view.result.current.generate({ surface });
    });
    expect(captured).toEqual(events.map(([event, members]) => [event, { kind: 'session_summary', surface, latency_ms: expect.any(Number), ...members }]));
  });

  it.each([
    ['a stop', () => fresh.rtl.act(() => fresh.llm.aiRunManager.stop())],
    ['a draft with the local AI off', null],
  ] as [string, (() => void) | null][])('reports nothing for %s', async (_case, interrupt) => {
    nativeSide();
    fresh.engine.script = [[claimsAnswer]];
    fresh.engine.outcome = interrupt ? 'hold' : 'reply';
    fresh.engine.tokens = ['Sam read at the table.'];
    captured.length = 0;
    const off = async () => ({ enabled: false, provider: 'llamacpp', model: 'qwen3.5:9b' });
    const view = mount(interrupt ? {} : { loadSettings: off } as Partial<SessionSummaryDraftOptions>);
    await vi.waitFor(() => expect(view.result.current.hydrated).toBe(true));
    const drafting = startDraft(view);
    if (interrupt) {
      await vi.waitFor(() => expect(fresh.engine.generations).toHaveLength(2));
      interrupt();
    }
    await fresh.rtl.act(async () => {
      await drafting;
    });
    expect(captured).toEqual([]);
  });
});
