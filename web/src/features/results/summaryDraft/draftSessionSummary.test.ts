// Drafting a narrative session's summary end to end over the scripted native
// side: the model's answers are canned, the checks answer canned replies of
// the native checks' shapes, and every serving request must be released.
import { describe, expect, it, vi } from 'vitest';
import { freshEngineEachTest } from '../../llm/testing/freshEngine';
import type { Args, ScriptedEngine } from '../../llm/testing/scriptedEngine';
import { narrativeEntries, quietConsoleEachTest, words } from './narrativeFixture';
import type { ClaimCheck, ProseCheck } from './summaryCommands';

const fresh = freshEngineEachTest(async () => ({
  pipeline: await import('./draftSessionSummary'),
  restore: await import('./restorePoint'),
  service: await import('../../llm/llmService'),
}));

quietConsoleEachTest();

const entries = narrativeEntries;

const claim = (n: number) => ({ claim: `claim ${n}`, source: `note ${n}`, type: 'event', noteIndices: [n], quote: `quote ${n}` });
const claimsAnswer = JSON.stringify([claim(1), claim(2), claim(3)]);

function context(primaryEntries: typeof entries = entries, method = 'ANECDOTAL') {
  return {
    service: fresh.service.createLLMService({ enabled: true, provider: 'llamacpp', model: 'qwen3.5:9b' }),
    route: fresh.pipeline.summaryRouteFor(method),
    peerComparison: 'disabled',
    peerReported: false,
    config: { studentName: 'Sam', method, date: new Date(2024, 2, 5, 9, 5).toISOString(), activitySet: null },
    primaryEntries,
    noteEntries: [],
    activityLog: [],
    sessionNotes: 'Quiet morning.',
    narrativeStats: { totalEntries: 3, tagCounts: { 'on-task': 1 } },
    passThrough: { duration: 1800, frameDurationSec: 1800 },
    targetStats: null,
    allStats: null,
    peerStats: null,
    abcEntries: [],
  };
}

const episodes = [{ behaviorName: 'Crying', duration: 60, startElapsed: 120, endElapsed: 180, wallSec: 120 }];
const trials = [{ behaviorName: 'Begins task', latency: 4, noResponse: false }];
/** A session summarised in one pass from its figures. */
function single(method = 'PARTIAL_INTERVAL', peerComparison = 'disabled') {
  return {
    ...context(entries, method),
    peerComparison,
    peerReported: peerComparison === 'enabled',
    noteEntries: [{ text: 'Quiet start.' }],
    targetStats: ['target'],
    allStats: ['all'],
    peerStats: ['peer'],
    abcEntries: [{ behavior: 'hit' }],
    passThrough: { duration: 1800, frameDurationSec: 1800, data: [[true]], durationEntries: episodes, latencyEntries: trials, peerEnabled: false, peerEveryN: 2 },
  };
}

const promptFor = (kind: string) => [
  { role: 'system', content: `You write ${kind}.` },
  { role: 'user', content: `Record for ${kind}.` },
];

const accepted = (input: Args): ProseCheck => ({ prose: String((input.input as Args).prose), flags: [], rewritten: [] });
const flagged = (input: Args): ProseCheck => ({
  prose: String((input.input as Args).prose),
  flags: [
    { sentenceIndex: 0, span: '9:12', class: 'clock', severity: 'block', reason: 'not in the record' },
    { sentenceIndex: 2, span: '14', class: 'number', severity: 'block', reason: 'not in the record' },
    { sentenceIndex: 1, span: 'calm', class: 'tone', severity: 'warn', reason: 'advisory' },
  ],
  rewritten: [],
});
const keepAll = (input: Args): ClaimCheck => {
  const claims = (input.input as { claims: ReturnType<typeof claim>[] }).claims;
  return { validated: claims, dropped: [], rewritten: [], annotated: [] };
};

/** Canned native answers: the prompt builders and the two checks, the prose check answering in turn. */
function nativeSide(claims: (input: Args) => unknown, ...prose: ((input: Args) => unknown)[]) {
  fresh.engine.handlers = {
    build_claim_extraction_prompt: () => promptFor('claims'),
    build_summary_prompt: () => promptFor('a summary'),
    validate_claims: claims,
    validate_prose: (args) => (prose.shift() ?? accepted)(args),
  };
}

const streamedPrompts = () => fresh.engine.generations.filter((g) => g.command === 'generate_stream').map((g) => String(g.args.prompt));
const balancedServing = () => {
  const begun = fresh.engine.argsOf('begin_serving_request').map((args) => args.task);
  expect(fresh.engine.argsOf('end_serving_request')).toHaveLength(begun.length);
  return begun;
};

describe('the grounded summary of a narrative session', () => {
  it('accepts a first draft the prose check passes, with the plan removed and seconds cut', async () => {
    nativeSide(keepAll, accepted);
    fresh.engine.script = [
      ['```json\n', claimsAnswer, '\n```'],
      ['<groups>reading; leaving</groups>\n', 'Sam read at 9:05:30. Sam left the seat twice.'],
    ];
    const steps: string[] = [];
    const draft = await fresh.pipeline.draftSessionSummary(context(), { onStep: (step) => steps.push(step) });

    expect(draft.text).toBe('Sam read at 9:05. Sam left the seat twice.');
    expect(draft.provenance).toEqual({ adapterName: expect.any(String), artifactVersion: 3, servingContract: 9 });
    expect(steps).toEqual(['analyzing', 'validating', 'writing', 'checking', 'complete']);
    expect(balancedServing()).toEqual(['summary_narrative', 'claim_extraction']);
    const [claimsRun, summaryRun] = fresh.engine.generations;
    expect(claimsRun.command).toBe('generate');
    expect(JSON.parse(String(claimsRun.args.jsonSchema))).toMatchObject({ type: 'array', minItems: 1 });
    expect(claimsRun.args).toMatchObject({ temperature: 0.2, maxTokens: 1600 });
    // The tier comes from the local rule when the command cannot answer: three entries are "moderate".
    expect(summaryRun.args).toMatchObject({ temperature: 0.4, minP: 0.07, maxTokens: 3000 });
    const [checked] = fresh.engine.argsOf('validate_claims');
    expect(checked.input).toEqual({
      claims: [claim(1), claim(2), claim(3)],
      stats: null,
      logEntries: [],
      narrativeEntries: entries,
      sessionNotes: 'Quiet morning.',
      narrativeStats: { totalEntries: 3, tagCounts: { 'on-task': 1 } },
      resolvedElapsedSec: 1800,
      observationDate: 'March 5, 2024',
      observationTime: '9:05 to 9:35 AM',
    });
  });

  it('writes under the claims the check kept: a cut-off list is salvaged and a dropped claim reaches the prompt only as dropped', async () => {
    nativeSide((args) => {
      const [kept, unsupported] = (args.input as { claims: ReturnType<typeof claim>[] }).claims;
      return {
        validated: [kept],
        dropped: [{ claim: unsupported.claim, source: unsupported.source, type: unsupported.type, reason: 'no such note' }],
        rewritten: [],
        annotated: [],
      } satisfies ClaimCheck;
    }, accepted);
    const cutOff = `[${JSON.stringify(claim(1))},{"claim":"no source","type":"event"},${JSON.stringify(claim(2))},{"claim":"claim 3","sou`;
    fresh.engine.script = [[cutOff], ['Sam read.']];
    await fresh.pipeline.draftSessionSummary(context());

    expect((fresh.engine.argsOf('validate_claims')[0].input as Args).claims).toEqual([claim(1), claim(2)]);
    const [summaryInput] = fresh.engine.argsOf('build_summary_prompt');
    expect(summaryInput.servingRequest).toEqual(expect.any(String));
    expect((summaryInput.input as Args).constraints).toEqual({
      validated: [claim(1)],
      dropped: [{ claim: 'claim 2', source: 'note 2', type: 'event', reason: 'no such note' }],
    });
    // The catalogue's context size of the model in use, not an assumed one.
    expect(summaryInput.input).toMatchObject({ shedLevel: 3, stats: null, narrativeEntries: entries, contextSize: 32768 });
  });

  it.each([
    ['claims truncated twice', [{ fail: 'constraint_truncation: out of tokens' }, { fail: 'constraint_truncation: out of tokens' }], keepAll, 'record too large for on-device validation'],
    ['claims unreadable after the higher budget', [['not json'], ['still not json']], keepAll, 'record too large for on-device validation'],
    ['claims that are not a list', [['{"claim":"c"}']], keepAll, 'Claims response is not an array'],
    ['a claim check reply of another shape', [[claimsAnswer]], () => ({ validated: 'all' }), 'validate_claims'],
    ['a failing engine', [{ fail: 'model exploded' }], keepAll, 'Local AI couldn’t finish this request. Try again; if it keeps failing, restart it in Settings › AI Assistant.'],
  ] as [string, ScriptedEngine['script'], (input: Args) => unknown, string][])('restores the summary shown before when %s', async (_case, script, claims, cause) => {
    nativeSide(claims);
    fresh.engine.script = [...script];
    const previous = { text: 'The earlier summary.', provenance: { adapterName: 'a', artifactVersion: 1, servingContract: 9 } };
    const outcome = await fresh.restore.draftOverPrevious(previous, () => fresh.pipeline.draftSessionSummary(context()));

    expect(outcome.status).toBe('failed');
    expect(outcome.summary).toEqual(previous);
    if (outcome.status !== 'failed') return;
    expect(outcome.message).toMatch(/^Validation unavailable — no AI draft was produced \(.+\)\. The standard summary remains available\.$/);
    expect(outcome.message).toContain(cause);
    balancedServing();
  });

  it.each([
    ['running out of tokens', { fail: 'constraint_truncation: out of tokens' }],
    ['an answer no parse can read', ['The claims are: none.']],
  ] as [string, ScriptedEngine['script'][number]][])('retries claim extraction once at the higher budget after %s', async (_case, first) => {
    nativeSide(keepAll, accepted);
    fresh.engine.script = [first, [claimsAnswer], ['Sam read.']];
    const draft = await fresh.pipeline.draftSessionSummary(context());

    expect(draft.text).toBe('Sam read.');
    expect(fresh.engine.generations.filter((g) => g.command === 'generate').map((g) => g.args.maxTokens)).toEqual([1600, 2000]);
  });

  it('stops on request while the summary is being written and gives the earlier summary back', async () => {
    nativeSide(keepAll);
    fresh.engine.script = [[claimsAnswer], 'hold'];
    const stop = new AbortController();
    const streamed: string[] = [];
    const previous = { text: 'The earlier summary.', provenance: null };
    const running = fresh.restore.draftOverPrevious(previous, () =>
      fresh.pipeline.draftSessionSummary(context(), { signal: stop.signal, onText: (text) => streamed.push(text) }),
    );
    await vi.waitFor(() => expect(streamedPrompts()).toHaveLength(1));
    stop.abort();

    await expect(running).resolves.toEqual({ status: 'stopped', summary: previous });
    await vi.waitFor(() => expect(fresh.engine.commands()).toContain('cancel_generation'));
    balancedServing();
    expect(fresh.engine.commands()).not.toContain('validate_prose');
  });

});

describe('a session summarised in one pass from its figures', () => {
  const firstDraft = ['Sam was on task ', 'from 9:05:30 to 9:20:00.'];

  it.each([
    ['an interval session without peer comparison', 'PARTIAL_INTERVAL', 'disabled', { stats: ['all'], abcEntries: [] }],
    ['an interval session with peer data', 'WHOLE_INTERVAL', 'enabled', { stats: ['target'], peerStats: ['peer'], abcEntries: [] }],
    ['a frequency session', 'FREQUENCY', 'enabled', { stats: ['target'], peerStats: ['peer'], abcEntries: [] }],
    ['a duration session', 'DURATION', 'disabled', { stats: ['all'], abcEntries: [] }],
    ['an ABC session', 'ABC', 'enabled', { stats: null, abcEntries: [{ behavior: 'hit' }] }],
    ['a room session', 'CLASSROOM', 'disabled', { stats: ['all'], abcEntries: [] }],
  ])('writes %s in one pass and checks the draft against the figures its prompt was given', async (_case, method, peerComparison, sent) => {
    nativeSide(keepAll, accepted);
    fresh.engine.script = [firstDraft];
    const steps: string[] = [];
    const draft = await fresh.pipeline.draftSessionSummary(single(method, peerComparison), { onStep: (step) => steps.push(step) });

    expect(draft.text).toBe('Sam was on task from 9:05 to 9:20.');
    expect(steps).toEqual(['writing', 'checking']);
    expect(balancedServing()).toEqual(['summary_narrative']);
    const [input] = fresh.engine.argsOf('build_summary_prompt').map((args) => args.input as Args);
    expect(input).toMatchObject({ ...sent, narrativeEntries: [], logEntries: [{ text: 'Quiet start.' }], shedLevel: 3 });
    if (!('peerStats' in sent)) expect(input).not.toHaveProperty('peerStats');
    // One note and no activity periods: the local rule's "moderate" tier.
    expect(fresh.engine.generations[0].args).toMatchObject({ temperature: 0.4, minP: 0.07, maxTokens: 2000 });
    // The check is told what the prompt showed the model, and no claims are extracted.
    const checked = fresh.engine.argsOf('validate_prose').map((args) => args.input as Args);
    expect(checked).toEqual([
      {
        prose: 'Sam was on task from 9:05 to 9:20.',
        sessionNotes: 'Quiet morning.',
        resolvedElapsedSec: 1800,
        observationDate: 'March 5, 2024',
        observationTime: '9:05 to 9:35 AM',
        activityLog: [],
        config: input.config,
        stats: sent.stats,
        ...('peerStats' in sent ? { peerStats: sent.peerStats } : {}),
        logEntries: [{ text: 'Quiet start.' }],
        abcEntries: sent.abcEntries,
        durationEntries: episodes,
        latencyEntries: trials,
        data: [[true]],
        peerEnabled: false,
        peerEveryN: 2,
      },
    ]);
    expect(input.config).toMatchObject({ studentName: 'Sam', method, date: 'March 5, 2024', time: '9:05 to 9:35 AM' });
    expect(fresh.engine.commands()).not.toContain('validate_claims');
  });

  it('keeps the summary shown before when the stream dies midway, and checks nothing it did not finish', async () => {
    nativeSide(keepAll, accepted);
    fresh.engine.tokens = ['Sam was on task ', 'in 3 of '];
    fresh.engine.outcome = { fail: 'AI engine exited during generation' };
    const streamed: string[] = [];
    const previous = { text: 'The earlier summary.', provenance: null };
    const outcome = await fresh.restore.draftOverPrevious(previous, () =>
      fresh.pipeline.draftSessionSummary(single(), { onText: (text) => streamed.push(text) }),
    );

    expect(streamed.at(-1)).toBe('Sam was on task in 3 of ');
    expect(outcome).toMatchObject({ status: 'failed', summary: previous });
    expect(fresh.engine.commands()).not.toContain('validate_prose');
    balancedServing();
  });

  const belowFloor =
    'AI drafting needs at least 2 entries and 60 words of observation text. The standard summary covers this record.';
  const withWords = (...counts: number[]) => counts.map((count, i) => ({ ...entries[i], text: words(count, 'word') }));
  it.each([
    ['a Latency session', entries, 'LATENCY', "Draft from data isn't available for Latency sessions yet.", undefined],
    ['one long entry', withWords(200), 'ANECDOTAL', belowFloor, 'below-floor'],
    ['three entries of 59 words in all', withWords(20, 20, 19), 'ANECDOTAL', belowFloor, 'below-floor'],
  ])('refuses %s without opening a serving request', async (_case, primary, method, message, category) => {
    const failure = await fresh.pipeline.draftSessionSummary(context(primary, method)).catch((error: unknown) => error);
    expect(failure).toMatchObject({ message, ...(category ? { category } : {}) });
    expect(fresh.engine.commands()).not.toContain('begin_serving_request');
  });
});

describe('a draft on either route, checked against the record', () => {
  const routes = [
    { route: 'the grounded route', draft: () => context(), before: [[claimsAnswer]], steps: ['analyzing', 'validating', 'writing', 'checking', 'rewriting', 'complete'] },
    { route: 'one pass from the figures', draft: () => single(), before: [], steps: ['writing', 'checking', 'rewriting'] },
  ];

  it.each(routes)('on $route, a flagged draft is written once more, told which sentences to fix, and the mended one taken', async ({ draft, before, steps: expected }) => {
    nativeSide(keepAll, flagged, accepted);
    fresh.engine.script = [...before, ['Sam read at 9:12. Sam sat. Sam left 14 times.'], ['Sam read. Sam sat. Sam left the seat twice.']];
    const steps: string[] = [];
    const shown: string[] = [];
    const drafted = await fresh.pipeline.draftSessionSummary(draft(), { onStep: (step) => steps.push(step), onText: (text) => shown.push(text) });

    expect(drafted.text).toBe('Sam read. Sam sat. Sam left the seat twice.');
    expect(shown.at(-1)).toBe(drafted.text);
    expect(steps).toEqual(expected);
    const [first, revised] = streamedPrompts();
    expect(first).not.toContain('REVISION REQUIRED');
    expect(revised).toContain(
      'Record for a summary.\n\nREVISION REQUIRED: A previous draft violated the rules above in these places:\n' +
        '- Sentence 1 contains a clock time that does not appear in the observation record.\n' +
        '- Sentence 3 contains a number that does not appear in the observation record.\nRewrite the complete summary',
    );
    expect(fresh.engine.argsOf('validate_prose').map((args) => (args.input as Args).prose)).toEqual([
      'Sam read at 9:12. Sam sat. Sam left 14 times.',
      'Sam read. Sam sat. Sam left the seat twice.',
    ]);
    balancedServing();
  });

  it.each(routes)('on $route, a draft the rewrite does not mend is discarded, and the summary shown before stays', async ({ draft, before }) => {
    nativeSide(keepAll, flagged, flagged);
    fresh.engine.script = [...before, ['Sam was off task in 5 of 6 intervals (83%).'], ['Sam was off task in 83% of intervals.']];
    const previous = { text: 'The earlier summary.', provenance: null };
    const outcome = await fresh.restore.draftOverPrevious(previous, () => fresh.pipeline.draftSessionSummary(draft()));

    expect(outcome).toMatchObject({
      status: 'failed',
      summary: previous,
      category: 'unsupported-figure',
      message: 'The draft included a number or time not in your notes and was discarded. Try again.',
    });
    expect(streamedPrompts()).toHaveLength(2);
    balancedServing();
  });
});
