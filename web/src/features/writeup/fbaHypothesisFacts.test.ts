// How the case's evidence becomes the mode and the facts of a hypothesis statement.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import type { ScriptedEngine } from '../llm/testing/scriptedEngine';
import type { BehaviorCard, Coverage, SettingCounts } from './fbaHypothesisFacts';
import { installHypothesisEngine } from './testing/hypothesisPack';

let engine: ScriptedEngine;
let facts: typeof import('./fbaHypothesisFacts');
let policy: typeof import('../llm/policyText');

beforeAll(async () => {
  engine = installHypothesisEngine();
  policy = await import('../llm/policyText');
  await policy.ensurePolicyText();
  facts = await import('./fbaHypothesisFacts');
});
afterAll(() => removeFakeShell());

const counts = (math: Record<string, number>, recess: Record<string, number>): SettingCounts => ({
  totalEvents: 20,
  contexts: { Math: { total: 10, functions: math }, Recess: { total: 10, functions: recess } },
});

describe('the hypothesis mode', () => {
  it.each<[string, Record<string, number>, SettingCounts | undefined, unknown]>([
    ['escape 6 and attention 2 of 20', { escape: 6, attention: 2 }, undefined, { mode: 'single', functions: ['escape'] }],
    [
      'escape 8 and attention 7 of 20 without anchors',
      { escape: 8, attention: 7 },
      undefined,
      { mode: 'competing', functions: ['escape', 'attention'], primary: 'escape', rivals: ['attention'] },
    ],
    [
      'the same counts, each function only in its own setting',
      { escape: 8, attention: 7 },
      counts({ escape: 8, attention: 1 }, { escape: 0, attention: 6 }),
      {
        mode: 'context_split',
        functions: ['escape', 'attention'],
        anchors: [
          { fn: 'escape', context: 'Math' },
          { fn: 'attention', context: 'Recess' },
        ],
      },
    ],
    [
      'both functions qualifying in one anchor setting',
      { escape: 8, attention: 7 },
      counts({ escape: 8, attention: 3 }, { escape: 0, attention: 4 }),
      { mode: 'competing', functions: ['escape', 'attention'], primary: 'escape', rivals: ['attention'] },
    ],
    ['a rival more than 15 points behind', { escape: 10, tangible: 4 }, undefined, { mode: 'single', functions: ['escape', 'tangible'] }],
    ['nothing at 15 %', { escape: 2 }, undefined, { mode: null }],
  ])('%s', (_name, evidence, perSetting, expected) => {
    const functionEvidence = Object.fromEntries(Object.entries(evidence).map(([fn, count]) => [fn, { count }]));
    const mode = facts.decideHypothesisMode(
      { 'Out of seat': { functionEvidence, totalEvents: 20 } },
      perSetting ? { 'Out of seat': perSetting } : {},
      'Out of seat',
    );
    expect(mode).toEqual(expected);
  });
});

describe('the wording of the facts', () => {
  it.each<[string, string[], string]>([
    ['three settings', ['Math', 'Reading', 'Art'], 'During math, reading, and art'],
    ['two settings', ['Math', 'Reading'], 'During math and reading'],
    ['an acronym setting', ['PE'], 'During PE'],
  ])('the setting clause over %s', (_name, contexts, clause) => {
    expect(facts.conditionClauseFor('Out of seat', { occurrenceContexts: { 'Out of seat': contexts } })).toBe(clause);
  });

  it('uses activities only when enough events carry one, and says why not otherwise', () => {
    const coverage = (stamped: number, activityCounts: Record<string, number>): Coverage => ({
      occurrenceActivities: { 'Out of seat': { counts: activityCounts, stamped, total: 10 } },
      activityLabels: { independent: 'Seat work' },
    });
    expect(facts.conditionClauseFor('Out of seat', coverage(7, { transition: 7 }), 'activity')).toBeNull();
    expect(facts.activityConditionCoverage('Out of seat', coverage(7, { transition: 7 })).reason).toBe(
      'Activity recorded for 7 of 10 events. At least 75% of events need an activity to use this option.',
    );
    expect(facts.conditionClauseFor('Out of seat', coverage(9, { transition: 5, independent: 4 }), 'activity')).toBe(
      'During transitions and seat work',
    );
    expect(facts.conditionClauseFor('Out of seat', coverage(9, { transition: 5, independent: 4 }), 'none')).toBeNull();
  });

  it('joins equally frequent escape payoffs and tells adult from peer attention', () => {
    const tied = [
      { tag: 'Task ended', count: 4 },
      { tag: 'Demand lowered', count: 4 },
      { tag: 'Break provided', count: 1 },
    ];
    expect(facts.payoffPhrase('escape', tied, undefined)).toBe('escape from tasks or lowered demands');
    expect(facts.payoffPhrase('attention', [{ tag: 'Peer attention/reaction', count: 3 }], undefined)).toBe('peer attention');
    expect(
      facts.payoffPhrase('attention', [{ tag: 'Peer attention/reaction', count: 3 }, { tag: 'Help given', count: 1 }], undefined),
    ).toBe('adult and peer attention');
    expect(facts.payoffPhrase('attention', [{ tag: 'Task ended', count: 3 }], { 'Task ended': 'attention' })).toBe('attention');
  });

  it('keeps acronyms and lowers the rest in tag phrases not in the pack', () => {
    expect([policy.tagPhrase('Task ended', 'consequence'), policy.tagPhrase('PE warm-up', 'antecedent'), policy.tagPhrase('Lunch line', 'antecedent')]).toEqual([
      'the task ends',
      'PE warm-up',
      'lunch line',
    ]);
  });
});

describe('assembling the prompt input', () => {
  const card: BehaviorCard = {
    behavior: 'Calling out',
    eventCount: 20,
    functionEvidence: { escape: { count: 6 }, attention: { count: 6 } },
    antDistribution: [],
    conDistribution: [
      { tag: 'Task ended', count: 6 },
      { tag: 'Peer attention/reaction', count: 6 },
    ],
  };

  it('makes a chosen function the primary with the data strongest as an untied rival', async () => {
    const result = await facts.buildHypothesisComposeMessages({
      behaviorCard: card,
      digest: {},
      evidence: {},
      mode: { mode: 'single', functions: ['attention'] },
      chosenFunction: 'escape',
      abcSessions: [
        {
          abcEntries: [
            { behaviors: ['Calling out', 'Out of seat'], behaviorDescription: '', antecedent: { tags: [], text: '' }, consequence: { tags: ['Task ended', 'Peer attention/reaction'], text: 'laughter' } },
            { behaviors: ['Calling out'], behaviorDescription: ' ', antecedent: { tags: [], text: ' ' }, consequence: { tags: [], text: '' } },
          ],
        },
      ],
    });
    expect(result?.hypothesisMode).toEqual({ mode: 'competing', functions: ['escape', 'attention'], primary: 'escape', rivals: ['attention'] });
    expect(result?.rivalTies).toEqual([false]);
    const [sent] = engine.argsOf('build_fba_hypothesis_prompt');
    expect(sent.input).toMatchObject({
      firstName: 'the student',
      sessionCount: 1,
      mode: 'competing',
      primaryFunc: 'escape',
      rivalLabels: ['attention'],
      rivalPayoffs: ['peer attention'],
      hypothesisTail: 'maintained by escape from tasks',
      consistency: 'consistent',
      eventRows: [{ before: '', behavior: 'Calling out and Out of seat', after: 'laughter' }],
      eventTotal: 2,
    });
  });
});
