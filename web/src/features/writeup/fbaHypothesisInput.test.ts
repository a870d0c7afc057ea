// The hypothesis record is checked on the page before the native builder sees it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import type { ScriptedEngine } from '../llm/testing/scriptedEngine';
import type { FbaHypothesisPromptInput } from './fbaHypothesisInput';
import { installHypothesisEngine } from './testing/hypothesisPack';

let engine: ScriptedEngine;
let input: typeof import('./fbaHypothesisInput');

beforeEach(async () => {
  engine = installHypothesisEngine();
  input = await import('./fbaHypothesisInput');
});
afterEach(() => removeFakeShell());

const BASE: FbaHypothesisPromptInput = {
  firstName: 'Sam',
  behavior: 'Out of seat',
  eventCount: 20,
  sessionCount: 3,
  settings: ['Math'],
  primaryFunc: 'escape',
  hypothesisTail: 'maintained by escape from tasks',
  consistency: 'consistent',
};

const row = { before: 'Worksheet given', behavior: 'Left seat', after: 'Worksheet removed' };

describe('the hypothesis input check', () => {
  it.each<[string, Record<string, unknown>, string[]]>([
    ['a complete single record', {}, []],
    ['a negative event count, which the page leaves to the reader', { eventCount: -1 }, []],
    ['a negative event total', { eventTotal: -1 }, ['eventTotal: eventTotal must be an integer of 0 or more']],
    ['a mode with a capital', { mode: 'Competing' }, ['mode: mode must be one of "single", "context_split" or "competing"']],
    ['an empty event row', { eventRows: [{}] }, ['eventRows: eventRows must be an array of event rows with the strings before, behavior and after']],
    ['an event row with its three texts', { eventRows: [row], eventTotal: 1 }, []],
    [
      'a mixed alternative without proses',
      { mixedAlternative: { proses: [], count: 2 } },
      ['mixedAlternative: mixedAlternative must be null or {proses: non-empty string array, count}'],
    ],
    ['rival ties that are not booleans', { rivalTies: ['yes'] }, ['rivalTies: rivalTies must be an array of booleans']],
    ['a pronoun that is a number', { studentPronouns: 3 }, ['studentPronouns: studentPronouns must be a string or null']],
    [
      'single without a tail or a consistency',
      { hypothesisTail: '', consistency: null },
      [
        'hypothesisTail: mode "single" requires a non-empty hypothesisTail',
        'consistency: mode "single" requires a non-empty consistency',
      ],
    ],
    [
      'competing with a consistency, no rivals and no tail',
      { mode: 'competing', hypothesisTail: undefined, rivalPayoffs: [], rivalTies: [] },
      ['hypothesisTail: mode "competing" requires a non-empty hypothesisTail', 'rivalLabels: mode "competing" requires at least one rival'],
    ],
    [
      'competing with lists that are not parallel and an empty payoff',
      { mode: 'competing', rivalLabels: ['attention', 'tangible'], rivalPayoffs: ['', 'access to items', 'x'], rivalTies: [false] },
      [
        'rivalPayoffs: rivalPayoffs must be parallel to rivalLabels',
        'rivalTies: rivalTies must be parallel to rivalLabels',
        'rivalPayoffs: mode "competing" requires every rivalPayoffs entry to be a non-empty string',
      ],
    ],
    [
      'competing with parallel rivals',
      { mode: 'competing', rivalLabels: ['attention'], rivalPayoffs: ['adult attention'], rivalTies: [true] },
      [],
    ],
    [
      'context_split with a list one short',
      {
        mode: 'context_split',
        hypothesisTail: null,
        consistency: null,
        statements: [{ anchor: 'During math' }, { anchor: 'During recess' }],
        statementTails: ['maintained by escape from tasks', 'maintained by peer attention'],
        statementConsistencies: ['consistent', 'mixed'],
        statementAntecedentProses: [null, null],
        statementConsequences: [null, 'peers react'],
        statementEventRows: [[row], []],
        statementEventTotals: [1],
        statementMixedAlternatives: [null, null],
      },
      ['statementEventTotals: statementEventTotals must have one entry per statement'],
    ],
  ])('%s', (_name, changes, expected) => {
    const issues = input.fbaHypothesisInputIssues({ ...BASE, ...changes });
    expect(issues.map((issue) => `${issue.path}: ${issue.message}`)).toEqual(expected);
  });

  it('sends nothing when the record fails, and reports every issue in the error', async () => {
    const failure = await input
      .buildFbaHypothesisPrompt({ ...BASE, mode: 'competing', hypothesisTail: null, servingRequest: '7' })
      .catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(input.FbaHypothesisInputError);
    expect((failure as InstanceType<typeof input.FbaHypothesisInputError>).issues).toHaveLength(2);
    expect(engine.commands()).not.toContain('build_fba_hypothesis_prompt');
  });

  it('passes the serving request beside the record, never inside it, and hands the builder error on', async () => {
    const messages = await input.buildFbaHypothesisPrompt({ ...BASE, servingRequest: '7' });
    expect(messages?.map((message) => message.role)).toEqual(['system', 'user']);
    const [sent] = engine.argsOf('build_fba_hypothesis_prompt');
    expect(sent.servingRequest).toBe('7');
    expect(sent.input).toEqual(BASE);

    await input.buildFbaHypothesisPrompt(BASE);
    expect(engine.argsOf('build_fba_hypothesis_prompt')[1]).toEqual({ input: BASE });

    engine.answers.build_fba_hypothesis_prompt = () => {
      throw 'policy pack is missing required entry: hypothesis.system';
    };
    await expect(input.buildFbaHypothesisPrompt(BASE)).rejects.toThrow('policy pack is missing required entry: hypothesis.system');
  });

  it('answers null outside the desktop application', async () => {
    removeFakeShell();
    vi.resetModules();
    const outside = await import('./fbaHypothesisInput');
    await expect(outside.buildFbaHypothesisPrompt(BASE)).resolves.toBeNull();
  });
});
