// The AI cross-session draft end to end against a scripted native side: the
// digests, the cross-session prompt and its streamed draft, the digest cache,
// a digest that fails, AI turned off, and a stop.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Row } from '../../data/runtime';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import type { CrossSessionArgs, CrossSessionDeps } from './crossSessionPipeline';
import { installCrossSessionEngine, type CrossSessionEngine } from './testing/crossSessionEngine';
import { abcSession, cells, frequencySession, intervalSession, noted } from './testing/digestSessions';

let engine: CrossSessionEngine;
let pipeline: typeof import('./crossSessionPipeline');
let stored: Map<string, Row>;
let notices: [string, number][];
let logger: { warn: ReturnType<typeof vi.fn>; error: ReturnType<typeof vi.fn> };

beforeEach(async () => {
  engine = installCrossSessionEngine();
  engine.tokens = ['Sam worked ', 'steadily.'];
  pipeline = await import('./crossSessionPipeline');
  stored = new Map();
  notices = [];
  logger = { warn: vi.fn(), error: vi.fn() };
});
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

const interval = intervalSession('s1', [{ label: 'Math', cells: cells(3, 1) }], {
  ...noted('Sam asked for help twice.'),
  behaviors: [{ name: 'On-task' }, { name: 'Calling out' }],
  date: '2025-03-04',
  phase: 'Baseline',
});
const frequency = frequencySession('s2', [{ label: 'Math', seconds: 600, events: [6] }], ['Calling out'], { date: '2025-03-11' });
const abc = abcSession('s3', '2025-03-18');
const anecdote: Row = { id: 's4', method: 'ANECDOTAL', date: '2025-03-25', narrativeEntries: [{ text: 'Played outside.' }] };

function argsFor(sessions: Row[], enabled = true): CrossSessionArgs {
  const byMethod = (...methods: string[]) => sessions.filter((s) => methods.includes(s.method as string));
  return {
    student: { id: 'st1', name: 'Sam Lee', pronouns: 'he/him/his' },
    sessions,
    allSessionsSorted: sessions,
    intervalSessions: byMethod('PARTIAL_INTERVAL', 'FREQUENCY'),
    abcSessions: byMethod('ABC'),
    durationSessions: byMethod('DURATION'),
    latencySessions: byMethod('LATENCY'),
    phaseAnalysis: ['Baseline', 'Intervention', 'Baseline'].map((phase, k) => ({
      phase,
      sessions: k === 0 ? [interval] : [],
      behaviorStats: [
        { name: 'On-task', stats: { mean: 75, sd: 5, n: 1 }, regression: k === 0 ? { slope: 1.5, direction: 'increasing' } : null },
        { name: 'Calling out', stats: { mean: 10, sd: 1, min: 9, max: 11, n: 1 } },
      ],
    })),
    allBehaviorNames: ['On-task', 'Calling out', 'Elopement'],
    intervalTrendData: [{ sessionId: 's1', 'On-task': 75, 'Calling out': 25 }, { sessionId: 's2', 'Calling out': 0.6 }],
    llmSettings: { enabled, provider: 'llamacpp', model: 'qwen3.5:4b' },
  };
}

function create(sessions: Row[], deps: Partial<CrossSessionDeps> = {}, enabled = true) {
  return pipeline.createCrossSessionSummary(argsFor(sessions, enabled), {
    storage: {
      updateSession: async (id, changes) => {
        stored.set(id, { ...stored.get(id), ...changes });
      },
    },
    logger: logger as unknown as Console,
    notify: (message, ms) => notices.push([message, ms]),
    ...deps,
  });
}

/** The sessions as a new view reads them back, with the digests written so far. */
const reread = (sessions: Row[]) => sessions.map((s) => ({ ...s, ...stored.get(s.id as string) }));
const modelDigests = () => engine.argsOf('generate').length;

describe('the AI cross-session draft', () => {
  it('digests each session, then streams the cross-session draft from the digests, the phases and the chains', async () => {
    const drafts: string[] = [];
    const text = await create([interval, frequency, abc, anecdote]).generateAISummary(undefined, (full) => drafts.push(full));

    expect(text).toBe('Sam worked steadily.\n\nThis synthesis covers quantitative sessions only. 1 narrative session in the selected range is not included.');
    expect(drafts.at(-1)).toBe('Sam worked steadily.');
    // The frequency session without notes is digested on the page; the other two by the model, one after another.
    expect(modelDigests()).toBe(2);
    expect(engine.argsOf('begin_serving_request').map((a) => a.task)).toEqual(['digest', 'cross_session_summary']);
    expect(engine.commands().filter((c) => c.endsWith('serving_request') || c.startsWith('generate'))).toEqual([
      'begin_serving_request', 'generate', 'generate', 'end_serving_request', 'begin_serving_request', 'generate_stream', 'end_serving_request',
    ]);
    const digestArgs = engine.argsOf('generate')[0];
    expect(digestArgs).toMatchObject({ temperature: 0.4, minP: 0.07, topP: 0.95, repeatPenalty: 1.08, repeatLastN: 256, maxTokens: 400, contextSize: 2048 });
    expect(engine.argsOf('build_session_digest_prompt').every((a) => typeof a.servingRequest === 'string')).toBe(true);
    expect(engine.digestInputs().map((input) => [input.id, input.studentPronouns])).toEqual([['s1', 'he/him/his'], ['s3', 'he/him/his']]);

    const [cross] = engine.crossInputs();
    expect(cross).toMatchObject({
      ...{ studentName: 'Sam Lee', studentPronouns: 'he/him/his', dateRange: '2025-03-04 to 2025-03-25' },
      ...{ sessionCount: 3, mode: 'descriptive', providerTier: 'local' },
      sessionDigests: [
        { date: 'March 4', context: '', digest: 'Sam worked steadily.' },
        { date: 'March 11', context: '', digest: 'No observer notes were recorded for this session. frequency observation, 10 minutes: Calling out: 6 occurrences (0.6/min).' },
        { date: 'March 18', context: '', digest: 'Sam worked steadily.' },
      ],
      abcChainData: [
        {
          behavior: 'Elopement',
          total: 2,
          topChain: { pair: 'Demand placed → Task ended', count: 1 },
          antecedents: [{ tag: 'Demand placed', count: 1 }, { tag: 'Transition', count: 1 }],
        },
      ],
    });
    // Calling out is recorded both as intervals and as a frequency, so only On-task is a phase statistic.
    expect(cross.phaseStats).toEqual([
      { phase: 'Baseline (phase 1)', startDate: '2025-03-04', endDate: '2025-03-04', sessionCount: 1, behaviors: [{ name: 'On-task', mean: 75, sd: 5, min: 70, max: 80, n: 1 }], regression: [{ name: 'On-task', slope: 1.5, direction: 'increasing' }] },
      { phase: 'Intervention', startDate: null, endDate: null, sessionCount: 0, behaviors: [{ name: 'On-task', mean: 75, sd: 5, min: 70, max: 80, n: 1 }], regression: [{ name: 'On-task', slope: 0, direction: 'stable' }] },
      { phase: 'Baseline (phase 3)', startDate: null, endDate: null, sessionCount: 0, behaviors: [{ name: 'On-task', mean: 75, sd: 5, min: 70, max: 80, n: 1 }], regression: [{ name: 'On-task', slope: 0, direction: 'stable' }] },
    ]);
    expect(engine.argsOf('build_cross_session_summary_prompt')[0].servingRequest).toEqual(expect.any(String));
  });

  it('uses the pronouns chosen before drafting over the roster’s', async () => {
    await create([interval, abc]).generateAISummary({ studentPronouns: 'they/them/their' });
    expect(engine.crossInputs()[0].studentPronouns).toBe('they/them/their');
    expect(engine.digestInputs().map((input) => input.studentPronouns)).toEqual(['they/them/their', 'they/them/their']);
  });

  it('refuses both drafts with fewer than two eligible sessions', async () => {
    const summary = create([interval, anecdote, { ...frequency, sessionKind: 'manual-summary' }]);
    await expect(summary.generateAISummary()).rejects.toThrow('Cross-session summaries require at least two eligible observations.');
    expect(() => summary.generateConventionalNarrative()).toThrow('Cross-session summaries require at least two eligible observations.');
    expect(engine.commands()).not.toContain('begin_serving_request');
  });
});

describe('the digest cache', () => {
  it('sends a session to the model again only when something that shaped its digest changed', async () => {
    const sessions = [interval, frequency, abc];
    const view = create(sessions);
    await view.generateAISummary();
    expect(modelDigests()).toBe(2);
    expect([...stored.keys()]).toEqual(['s1', 's3']);
    expect(stored.get('s1')).toEqual({ sessionDigest: 'Sam worked steadily.', sessionDigestKey: expect.stringMatching(/^[0-9a-f]{64}$/) });

    // The same view again: its own memory serves.
    await view.generateAISummary();
    expect(modelDigests()).toBe(2);

    // A new view over the stored sessions: the records serve.
    await create(reread(sessions)).generateAISummary();
    expect(modelDigests()).toBe(2);

    // One session's notes changed: that one alone is written anew.
    const key = stored.get('s1')!.sessionDigestKey;
    const edited = reread(sessions).map((s) => (s.id === 's1' ? { ...s, ...noted('Sam asked for help three times.') } : s));
    await create(edited).generateAISummary();
    expect(modelDigests()).toBe(3);
    expect(stored.get('s1')!.sessionDigestKey).not.toBe(key);

    // Other digest options make other keys for every session.
    await create(reread(sessions), { digestOptions: { ...pipeline.digestPreset, temperature: 0.5 } }).generateAISummary();
    expect(modelDigests()).toBe(5);
  });

  it('logs a cache write that fails and still drafts', async () => {
    const text = await create([interval, abc], { storage: { updateSession: () => Promise.reject(new Error('database is locked')) } }).generateAISummary();
    expect(text).toBe('Sam worked steadily.');
    await vi.waitFor(() => expect(logger.warn).toHaveBeenCalledWith('[digest] cache write failed:', expect.any(Error)));
  });
});

describe('failures and stops', () => {
  const fiveNoted = ['2025-03-04', '2025-03-11', '2025-03-18', '2025-03-25', '2025-04-01'].map((date, k) =>
    intervalSession(`n${k}`, [{ label: 'Math', cells: cells(2, 2) }], { ...noted(`Note ${k}.`), date }),
  );

  it('leaves out the sessions whose digest failed, names them in a notice, and drafts from the rest', async () => {
    engine.refuseDigestOf = new Set(['n0', 'n1']);
    const text = await create(fiveNoted).generateAISummary();
    expect(text).toBe('Sam worked steadily.');
    expect(notices).toEqual([['Narrative draft excludes 2 observations: March 4, March 11. Their summaries could not be generated.', 5000]]);
    expect(engine.crossInputs()[0].sessionDigests!.map((d) => d.date)).toEqual(['March 18', 'March 25', 'April 1']);
    expect(logger.error).toHaveBeenCalledTimes(2);
  });

  it('with AI off, drops every digest that needs the model and fails the draft with the same sentence', async () => {
    const summary = create([interval, frequency, abc], {}, false);
    await expect(summary.generateAISummary()).rejects.toThrow('Local AI is off. Turn it on in Settings › AI Assistant.');
    expect(notices).toEqual([['Narrative draft excludes 2 observations: March 4, March 18. Their summaries could not be generated.', 5000]]);
    expect(engine.commands()).not.toContain('begin_serving_request');
    expect(summary.hasLLM).toBe(false);
  });

  it('a stop during the digests answers nothing, writes no notice and releases its serving request', async () => {
    engine.outcome = 'hold';
    const summary = create([interval, frequency, abc]);
    const running = summary.generateAISummary();
    await vi.waitFor(() => expect(engine.generations).toHaveLength(1));
    summary.dispose();
    await expect(running).resolves.toBeUndefined();
    expect(notices).toEqual([]);
    expect(engine.commands()).toContain('cancel_generation');
    expect(engine.commands()).not.toContain('generate_stream');
    expect(engine.commands().at(-1)).toBe('end_serving_request');
    expect(stored.size).toBe(0);
  });

  it('a second draft supersedes the first, which answers nothing', async () => {
    engine.outcome = 'hold';
    const summary = create([interval, abc]);
    const first = summary.generateAISummary();
    await vi.waitFor(() => expect(engine.generations).toHaveLength(1));
    engine.outcome = 'reply';
    const second = summary.generateAISummary();
    await expect(first).resolves.toBeUndefined();
    await expect(second).resolves.toBe('Sam worked steadily.');
  });
});
