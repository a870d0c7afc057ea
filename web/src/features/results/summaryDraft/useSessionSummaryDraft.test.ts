// The summary draft of a results screen over the scripted native side: the
// real pipeline runs, the model's answers and the checks' replies are canned.
import { describe, expect, it, vi } from 'vitest';
import { freshEngineEachTest } from '../../llm/testing/freshEngine';
import type { Args, ScriptedEngine } from '../../llm/testing/scriptedEngine';
import { narrativeEntries, quietConsoleEachTest } from './narrativeFixture';
import type { SessionSummaryDraftOptions } from './useSessionSummaryDraft';

const fresh = freshEngineEachTest(async () => ({
  rtl: await import('@testing-library/react'),
  holder: await import('./useSessionSummaryDraft'),
  pipeline: await import('./draftSessionSummary'),
}));

quietConsoleEachTest();

const entries = narrativeEntries;
const claimsAnswer = JSON.stringify([1, 2].map((n) => ({ claim: `claim ${n}`, source: `note ${n}`, type: 'event', noteIndices: [n], quote: `q ${n}` })));
const EARLIER = 'The earlier summary.';
const EARLIER_MODEL = { adapterName: 'a', artifactVersion: 1, servingContract: 9 };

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
  const view = fresh.rtl.renderHook(() => fresh.holder.useSessionSummaryDraft(options));
  return { ...view, save };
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
    expect(view.save).toHaveBeenCalledWith({ aiSummary: 'Sam read at the table.', aiSummaryModel: view.result.current.provenance });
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

      let drafting!: Promise<string | undefined>;
      fresh.rtl.act(() => {
        drafting = view.result.current.generate();
      });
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
    ['the engine fails', [{ fail: 'model exploded' }], [], /^Validation unavailable — no AI draft was produced \(.*model exploded.*\)\./],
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
    const view = mount({}, { aiSummary: EARLIER, aiSummaryModel: EARLIER_MODEL });
    await ready(view, EARLIER);
    fresh.rtl.act(() => view.result.current.edit('Typed by hand.'));
    fresh.rtl.act(() => view.result.current.edit(''));
    expect(view.save.mock.calls).toEqual([[{ aiSummary: 'Typed by hand.', aiSummaryModel: EARLIER_MODEL }], [{ aiSummary: '', aiSummaryModel: null }]]);
  });
});
