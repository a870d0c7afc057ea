// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { abcAnalysis } from './abcAnalysis';

const e = (ants: string[], cons: string[], behaviors: string[]) => ({ antecedent: { tags: ants }, consequence: { tags: cons }, behaviors });

describe('abcAnalysis', () => {
  const sessions = [
    {
      abcEntries: [
        e(['Task/direction given', 'Correction given'], ['Task ended'], ['Yelling']),
        e(['Task/direction given'], ['Task ended'], ['Yelling']),
        e([], ['Peer laughed'], ['Yelling', 'Hitting']),
        e(['Told no'], ['Task ended'], ['Yelling']),
      ],
    },
    { abcEntries: [e(['Peer conflict'], [], ['Hitting'])] },
    {
      abcEntries: [
        e(['Task/direction given'], ['Break provided'], ['Yelling']),
        e(['Task/direction given'], ['Task ended'], ['Yelling']),
      ],
    },
  ];
  const { abcBehaviorSummaries, topChains } = abcAnalysis(sessions, ['Yelling', 'Hitting', 'Spitting']);

  it('counts events and the sessions they came from, per behaviour in the order given', () => {
    expect(abcBehaviorSummaries.map((s) => [s.behavior, s.eventCount, s.sessionCount])).toEqual([
      ['Yelling', 6, 2],
      ['Hitting', 2, 2],
      ['Spitting', 0, 0],
    ]);
  });

  it('spreads tags over the entries that have a tag on that side only', () => {
    const yelling = abcBehaviorSummaries[0];
    expect(yelling.antDistribution.map((d) => [d.tag, d.count, d.total, d.pct])).toEqual([
      ['Task/direction given', 4, 5, 80],
      ['Correction given', 1, 5, 20],
      ['Told no', 1, 5, 20],
    ]);
    expect(yelling.conDistribution.map((d) => [d.tag, d.count, d.total, d.pct])).toEqual([
      ['Task ended', 4, 6, 67],
      ['Peer laughed', 1, 6, 17],
      ['Break provided', 1, 6, 17],
    ]);
    expect(abcBehaviorSummaries[2]).toEqual({ behavior: 'Spitting', eventCount: 0, sessionCount: 0, antDistribution: [], conDistribution: [] });
  });

  it('keeps the five most frequent chains, with "(none)" for a missing side and each antecedent pairing once', () => {
    expect(topChains.get('Yelling')!.map((c) => [c.antecedent, c.consequence, c.count, c.pct])).toEqual([
      ['Task/direction given', 'Task ended', 3, 50],
      ['Correction given', 'Task ended', 1, 17],
      ['(none)', 'Peer laughed', 1, 17],
      ['Told no', 'Task ended', 1, 17],
      ['Task/direction given', 'Break provided', 1, 17],
    ]);
    expect(topChains.get('Hitting')!.map((c) => `${c.antecedent}>${c.consequence}`)).toEqual(['(none)>Peer laughed', 'Peer conflict>(none)']);
    expect(topChains.get('Spitting')).toEqual([]);
  });

  it('counts a refined label under its own name and reads only well-formed entry lists', () => {
    const result = abcAnalysis(
      [
        { abcEntries: [{ antecedent: { tags: ['A'] }, consequence: { tags: ['Break provided'], refinedTags: ['Break provided'] }, behaviors: ['Hit'] }, null, 'x'] },
        { abcEntries: 'not a list' },
        {},
      ],
      ['Hit'],
    );
    expect(result.abcBehaviorSummaries[0].conDistribution.map((d) => d.tag)).toEqual(['Break provided']);
    expect(result.abcBehaviorSummaries[0].sessionCount).toBe(1);
  });
});
