// The template statement, word for word, for the cases that shape it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import type { BehaviorCard, Coverage } from './fbaHypothesisFacts';
import { installHypothesisEngine } from './testing/hypothesisPack';

let template: typeof import('./fbaHypothesisTemplate');

beforeAll(async () => {
  installHypothesisEngine();
  await (await import('../llm/policyText')).ensurePolicyText();
  template = await import('./fbaHypothesisTemplate');
});
afterAll(() => removeFakeShell());

const card = (changes: Partial<BehaviorCard>): BehaviorCard => ({
  behavior: 'Out of seat',
  eventCount: 20,
  functionEvidence: { escape: { count: 6 } },
  antDistribution: [{ tag: 'Demand placed', count: 8 }],
  conDistribution: [{ tag: 'Task ended', count: 6 }],
  ...changes,
});

const coverage: Coverage = {
  studentName: 'Rivera, Sam Lee',
  sessionCount: 3,
  occurrenceContexts: { 'Out of seat': ['Math', 'Reading', 'PE'] },
};

describe('the template hypothesis', () => {
  it.each<[string, BehaviorCard, Coverage | undefined, string | null, string | null, string]>([
    [
      'one clear escape function in three settings, its consequence worded by the pack',
      card({ conDistribution: [{ tag: 'Demand lowered', count: 6 }] }),
      coverage,
      null,
      null,
      'During math, reading, and PE, when a demand is placed, Sam engages in out of seat. Typically, the demand is lowered. ' +
        "It is hypothesized that Sam's out of seat is maintained by lowered demands (6/20 events, 30%).",
    ],
    [
      'no qualifying function in a single session',
      card({ functionEvidence: { escape: { count: 2 } } }),
      { sessionCount: 1 },
      null,
      null,
      'Across 1 session, the records do not yet point to one function of out of seat.',
    ],
    [
      'a second function below 30 % of its events (3 of 12)',
      card({ eventCount: 12, functionEvidence: { escape: { count: 8 }, attention: { count: 3 } } }),
      { studentName: '   ' },
      'none',
      null,
      'When a demand is placed, the student engages in out of seat. Typically, escape from task demands. ' +
        "It is hypothesized that the student's out of seat is maintained by escape from tasks (8/12 events, 67%).",
    ],
    [
      'escape and attention tied at 6 of 20: attention leads alphabetically, the rival sentence is the tie',
      card({
        behavior: 'Calling out',
        antDistribution: [],
        functionEvidence: { escape: { count: 6 }, attention: { count: 6, total: 20 } },
        conDistribution: [
          { tag: 'Peer attention/reaction', count: 6 },
          { tag: 'Task ended', count: 6 },
        ],
      }),
      { studentName: 'Ada' },
      'none',
      null,
      'Ada engages in calling out. Usually peers react, though at other times the task ends. ' +
        "It is hypothesized that Ada's calling out is maintained by peer attention (6/20 events, 30%). " +
        'It may equally be maintained by escape from tasks, as much as by peer attention.',
    ],
    [
      'a chosen function that ties the data: never the tie sentence',
      card({
        behavior: 'Calling out',
        antDistribution: [],
        functionEvidence: { escape: { count: 6 }, attention: { count: 6 } },
        conDistribution: [
          { tag: 'Peer attention/reaction', count: 6 },
          { tag: 'Task ended', count: 6 },
        ],
      }),
      { studentName: 'Ada' },
      'none',
      'escape',
      'Ada engages in calling out. Usually escape from task demands, though at other times peers react. ' +
        "It is hypothesized that Ada's calling out is maintained by escape from tasks (6/20 events, 30%). " +
        'A secondary function of peer attention may also play a part.',
    ],
    [
      'examples from the definition that the observed texts bear out, and a total below the event count',
      card({
        functionEvidence: { escape: { count: 6, total: 18 } },
        definition: 'Leaving the seat; includes walking around, standing on chairs, e.g. crawling under desks. Excludes sanctioned movement.',
      }),
      { studentName: 'Sam' },
      'none',
      null,
      'When a demand is placed, Sam engages in out of seat (e.g., walking around). Typically, escape from task demands. ' +
        "It is hypothesized that Sam's out of seat is maintained by escape from tasks (6/18 events with a recorded consequence, 33%).",
    ],
  ])('%s', (_name, behaviour, cover, source, chosen, expected) => {
    const statement = template.templateHypothesis(behaviour, null, cover, undefined, source, {
      chosenFunction: chosen,
      observedBehaviorTexts: ['He was walking around the room', 'Walked around again'],
    });
    expect(statement.text).toBe(expected);
    if (statement.anchorRange) {
      const [start, end] = statement.anchorRange;
      expect(statement.text.slice(end, end + 2)).toBe(' (');
      expect(statement.text.slice(start - ' is maintained by '.length, start)).toBe(' is maintained by ');
    } else {
      expect(expected.startsWith('Across')).toBe(true);
    }
  });

  it('takes the first chain antecedent when no antecedent tag reaches 15 %', () => {
    const statement = template.templateHypothesis(
      card({ antDistribution: [{ tag: 'Demand placed', count: 2 }] }),
      { antecedent: 'Told no' },
      { studentName: 'Sam' },
      undefined,
      'none',
    );
    expect(statement.text.startsWith('When told no, Sam engages in out of seat.')).toBe(true);
  });

  it.each([
    ['Surname, Given Middle', 'Given'],
    ['  Maya  Lopez ', 'Maya'],
    ['Lopez,  ', 'Lopez,'],
    ['', 'the student'],
    [null, 'the student'],
  ])('reads the first name of %j as %j', (name, first) => {
    expect(template.studentFirstNameOf(name)).toBe(first);
  });

  it('stems words so that an observed text matches a definition written in another form', () => {
    expect(['running', 'walked', 'stories', "teacher's", 'threw', 'kicks', 'hopping'].map(template.stemWord)).toEqual([
      'run',
      'walk',
      'story',
      'teacher',
      'throw',
      'kick',
      'hop',
    ]);
  });
});
