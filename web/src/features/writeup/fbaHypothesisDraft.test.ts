// Hypothesis drafting: the checks every model answer must pass, and whole
// drafts through the local-model service against a scripted native side.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import type { ScriptedEngine } from '../llm/testing/scriptedEngine';
import type { AnswerContext, DraftRequest } from './fbaHypothesisDraft';
import type { BehaviorCard, HypothesisAbcSession } from './fbaHypothesisFacts';
import { installHypothesisEngine } from './testing/hypothesisPack';

let engine: ScriptedEngine;
let draft: typeof import('./fbaHypothesisDraft');
let policy: typeof import('../llm/policyText');
let service: typeof import('../llm/llmService');

beforeEach(async () => {
  engine = installHypothesisEngine();
  policy = await import('../llm/policyText');
  draft = await import('./fbaHypothesisDraft');
  service = await import('../llm/llmService');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

const single: AnswerContext = {
  compose: {
    hypothesisMode: { mode: 'single', functions: ['escape'] },
    hypothesisTail: 'maintained by escape from tasks',
    statementTails: [],
    conditionClause: null,
    rivalPayoffs: [],
    rivalTies: [],
    sensoryLane: false,
    topConsequence: 'the task ends',
    statementConsequences: [],
  },
  conditionSource: 'setting',
  primaryPayoff: 'escape from tasks',
};
const withCompose = (changes: Partial<AnswerContext['compose']>, conditionSource = 'setting'): AnswerContext => ({
  ...single,
  conditionSource,
  compose: { ...single.compose, ...changes },
});
const competing = withCompose({
  hypothesisMode: { mode: 'competing', functions: ['escape', 'attention', 'tangible'], primary: 'escape', rivals: ['attention', 'tangible'] },
  rivalPayoffs: ['adult attention', 'access to preferred items'],
  rivalTies: [true, false],
});
const split = withCompose({
  hypothesisMode: {
    mode: 'context_split',
    functions: ['escape', 'attention'],
    anchors: [
      { fn: 'escape', context: 'Math' },
      { fn: 'attention', context: 'Recess' },
    ],
  },
  hypothesisTail: null,
  topConsequence: null,
  statementTails: ['maintained by escape from tasks', 'maintained by peer attention'],
  statementConsequences: ['the task ends', 'peers react'],
});

const S3 = "It is hypothesized that Sam's leaving the seat is maintained by escape from tasks.";
const GOOD = `When a worksheet is handed out, Sam leaves the seat. The task then ends. ${S3}`;
const TIE = 'It may equally be maintained by adult attention, as much as by escape from tasks.';
const NONTIE = 'A secondary function of access to preferred items may also play a part.';
const SPLIT_GOOD =
  'During math, Sam leaves the seat when work is given. The task ends. It is hypothesized that during math is when ' +
  "Sam's leaving is maintained by escape from tasks. During recess, Sam calls out. Peers react. It is hypothesized " +
  "that during recess is when Sam's calling out is maintained by peer attention.";

describe('the hypothesis answer checks', () => {
  it.each<[string, string, AnswerContext, string | null]>([
    ['an answer with every fact in place', GOOD, single, null],
    ['19 characters', 'It is hypothesized.', single, 'Hypothesis output too short'],
    ['the frame only in lower case', GOOD.replace('It is', 'it is'), single, "Hypothesis compose missing the 'It is hypothesized that' frame"],
    ['no tail', GOOD.replace('escape from tasks', 'avoiding work'), single, 'Hypothesis compose missing the hypothesis tail'],
    ['the condition clause left out', GOOD, withCompose({ conditionClause: 'During math' }), 'Hypothesis compose missing the condition clause'],
    ['the leadless opener with the source none', GOOD, withCompose({}, 'none'), null],
    [
      'a setting opener with the source none',
      `During math, Sam leaves the seat. The task ends. ${S3}`,
      withCompose({}, 'none'),
      'Hypothesis compose did not use the leadless opener despite None',
    ],
    ['a fraction', `${GOOD} This happened in 6/20 events.`, single, 'Hypothesis compose produced a number'],
    ['a spaced percentage', `${GOOD} That is 30 % of them.`, single, 'Hypothesis compose produced a number'],
    ['a count of times', `${GOOD} It happened 3 times.`, single, 'Hypothesis compose produced a number'],
    ['a count of sessions', `${GOOD} Seen in 2 sessions.`, single, 'Hypothesis compose produced a number'],
    ['numbers written out', `${GOOD} Seen in two sessions.`, single, null],
    ['both rival sentences', `${GOOD} ${TIE} ${NONTIE}`, competing, null],
    [
      'the non-tie sentence where the rival ties',
      `${GOOD} A secondary function of adult attention may also play a part. ${NONTIE}`,
      competing,
      'Hypothesis compose missing the tie S4 sentence for rival payoff "adult attention"',
    ],
    [
      'a missing non-tie sentence',
      `${GOOD} ${TIE}`,
      competing,
      'Hypothesis compose missing the non-tie S4 sentence for rival payoff "access to preferred items"',
    ],
    [
      'the sensory lane without its clause',
      GOOD,
      withCompose({ sensoryLane: true }),
      'Hypothesis compose missing the automatic-lane no-social clause',
    ],
    ['the sensory lane with its clause', `${GOOD} Here no social consequence is needed.`, withCompose({ sensoryLane: true }), null],
    [
      'a peer responder where the evidence names a teacher',
      `Sam leaves the seat. Peers laugh at this. ${S3}`,
      withCompose({ topConsequence: 'a teacher responds' }),
      'Hypothesis compose S2 names a peer responder where the consequence evidence names adult',
    ],
    [
      'peers named only after "but"',
      `Sam leaves the seat. The teacher comes over, but other times peers laugh. ${S3}`,
      withCompose({ topConsequence: 'a teacher responds' }),
      null,
    ],
    ['two settings, each restating its scope', SPLIT_GOOD, split, null],
    ...(
      [
        [
          'the second setting without its scope',
          ['that during recess is when', 'that'],
          'Hypothesis compose: the Recess statement must restate its setting scope ("during recess") in its S3',
        ],
        ['a setting without its anchor clause', ['During recess, Sam', 'At recess, Sam'], 'Hypothesis compose missing the anchor clause for Recess'],
        [
          'one frame for two settings',
          ['It is hypothesized that during recess', 'We think that during recess'],
          "Hypothesis compose: each context_split statement must carry its own 'It is hypothesized that'",
        ],
        ['a statement without its tail', ['maintained by peer attention', 'kept going by peers'], 'Hypothesis compose missing the statement tail for Recess'],
      ] as const
    ).map(([name, [from, to], failure]): [string, string, AnswerContext, string] => [name, SPLIT_GOOD.replace(from, to), split, failure]),
  ])('%s', async (_name, answer, context, failure) => {
    await policy.ensurePolicyText();
    const check = () => draft.checkHypothesisAnswer(answer, context);
    if (failure === null) expect(check()).toBeGreaterThanOrEqual(-1);
    else expect(check).toThrow(failure);
  });

  it('removes think blocks and fenced blocks before checking', () => {
    expect(draft.cleanHypothesisAnswer(`<think>\nplanning\n</think>\n${GOOD}\n\`\`\`\nnotes\n\`\`\``)).toBe(GOOD);
  });
});

const card: BehaviorCard = {
  behavior: 'Out of seat',
  eventCount: 20,
  definition: 'Leaving the assigned seat',
  functionEvidence: { escape: { count: 6 }, attention: { count: 2 } },
  antDistribution: [{ tag: 'Demand placed', count: 8 }],
  conDistribution: [
    { tag: 'Task ended', count: 6 },
    { tag: 'Peer attention/reaction', count: 2 },
  ],
};
const sessions: HypothesisAbcSession[] = [
  {
    context: 'Math',
    abcEntries: [
      {
        behaviors: ['Out of seat'],
        behaviorDescription: ' Walked   to the window ',
        antecedent: { tags: ['Demand placed'], text: 'Worksheet handed out' },
        consequence: { tags: ['Task ended'], text: 'Worksheet put away' },
      },
      { behaviors: ['Calling out'], behaviorDescription: 'Shouted', antecedent: { tags: [], text: '' }, consequence: { tags: [], text: '' } },
    ],
  },
];
const VALID = "During math, when a demand is placed, Sam leaves the seat. The task ends. It is hypothesized that Sam's out of seat is maintained by escape from tasks.";

function request(changes: Partial<DraftRequest> = {}): DraftRequest {
  return {
    behaviorCard: card,
    digest: { sessionCount: 3, settings: ['Math'] },
    abcSessions: sessions,
    evidence: { coverage: { occurrenceContexts: { 'Out of seat': ['Math'] }, sessionCount: 3 } },
    llmService: service.createLLMService({ enabled: true, provider: 'llamacpp', model: 'qwen3.5:4b' }),
    studentName: 'Rivera, Sam',
    ...changes,
  };
}

const TEMPLATE =
  'During math, when a demand is placed, Sam engages in out of seat. Typically, escape from task demands. ' +
  "It is hypothesized that Sam's out of seat is maintained by escape from tasks (6/20 events, 30%).";

describe('drafting a hypothesis statement', () => {
  it('lands a valid answer with the counts note after the tail, from facts assembled under the serving request', async () => {
    engine.tokens = ['<think></think>', VALID];
    const statement = await draft.draftHypothesisStatement(request());
    expect(statement).toEqual({
      text: VALID.replace('escape from tasks.', 'escape from tasks (6/20 events, 30%).'),
      anchorRange: [VALID.indexOf('maintained by'), VALID.indexOf('maintained by') + 'maintained by escape from tasks'.length],
      fallback: false,
    });
    const [sent] = engine.argsOf('build_fba_hypothesis_prompt');
    expect(sent.servingRequest).toBe(engine.argsOf('generate')[0].servingRequest);
    expect(sent.input).toMatchObject({
      firstName: 'Sam',
      mode: 'single',
      primaryFunc: 'escape',
      conditionClause: 'During math',
      hypothesisTail: 'maintained by escape from tasks',
      topAntecedentProse: 'a demand is placed',
      topConsequence: 'the task ends',
      consistency: 'consistent',
      eventRows: [{ before: 'Worksheet handed out', behavior: 'Walked to the window', after: 'Worksheet put away' }],
      eventTotal: 1,
    });
    const generation = engine.argsOf('generate')[0];
    expect(generation).toMatchObject({ temperature: 0.3, topP: 0.85, maxTokens: 400, stopTokens: ['\nFinal note:', '\nNote:', '\n\n\n'] });
    expect(engine.commands().at(-1)).toBe('end_serving_request');
  });

  it('falls back to the template when the answer fails a check, and says which check in the log', async () => {
    engine.tokens = [VALID.replace('.', ' in 6/20 events.')];
    const statement = await draft.draftHypothesisStatement(request());
    expect(statement).toMatchObject({ text: TEMPLATE, fallback: true });
    expect(console.warn).toHaveBeenCalledWith('[fbaGenerateSection] Hypothesis compose failed:', 'Hypothesis compose produced a number');
  });

  it.each<[string, (scripted: ScriptedEngine) => void, boolean]>([
    [
      'the engine cannot start',
      (scripted) => {
        scripted.answers.sidecar_status = () => ({ running: false });
        scripted.answers.start_sidecar = () => ({ running: false });
      },
      true,
    ],
    ['local AI is off', () => {}, false],
  ])('gives the template without a model call when %s', async (_name, arrange, enabled) => {
    arrange(engine);
    const llmService = service.createLLMService({ enabled, provider: 'llamacpp', model: 'qwen3.5:4b' });
    const statement = await draft.draftHypothesisStatement(request({ llmService }));
    expect(statement).toMatchObject({ text: TEMPLATE, fallback: true });
    expect(statement.anchorRange && statement.text.slice(...statement.anchorRange)).toBe('escape from tasks');
    expect(engine.commands()).not.toContain('generate');
  });

  it('gives the template without a prompt when no function qualifies', async () => {
    const thin = { ...card, functionEvidence: { escape: { count: 2 } } };
    const statement = await draft.draftHypothesisStatement(request({ behaviorCard: thin }));
    expect(statement).toEqual({
      text: 'Across 3 sessions, the records do not yet point to one function of out of seat.',
      anchorRange: null,
      fallback: true,
      fallbackReason: 'no-prompt',
    });
    expect(engine.commands()).not.toContain('build_fba_hypothesis_prompt');
  });

  it('on a stop rejects as cancelled, releases the serving request and restores the shared texts', async () => {
    engine.outcome = 'hold';
    await policy.ensurePolicyText();
    const stop = new AbortController();
    const running = draft.draftHypothesisStatement(request({ signal: stop.signal }));
    await vi.waitFor(() => expect(engine.generations).toHaveLength(1));
    expect(policy.policyText('served')).toMatch(/^request /);
    stop.abort();
    const failure = await running.catch((error: unknown) => error);
    expect(failure).toMatchObject({ name: 'ClassifiedAiError', category: 'cancelled' });
    expect(engine.commands()).toContain('end_serving_request');
    expect(policy.policyText('served')).toBe('shared');
    expect(console.warn).not.toHaveBeenCalled();
  });

  it('hands errors of the input assembly on instead of a template', async () => {
    engine.answers.build_fba_hypothesis_prompt = () => {
      throw 'policy pack is missing required entry: hypothesis.system';
    };
    await expect(draft.draftHypothesisStatement(request())).rejects.toThrow('policy pack is missing required entry: hypothesis.system');
    expect(engine.commands()).not.toContain('generate');
    expect(engine.commands()).toContain('end_serving_request');
  });
});
