// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { draftFigure, type GraphData } from './drafting';
import { addBehavior, changeMeasure, splitRowBySetting } from './editing';
import type { FigureDefinition } from './figure';
import { entry, graphData, intervention } from './graphFixtures';
import { addableBehaviors, behaviorPlaces, firstFreeMarker, lineTargets, measureText, offeredMeasures } from './places';
import { splitListingText, splitOfferText } from './GraphEditor';
import { rowSettingSplits } from './editing';

function draft(data: GraphData, behavior?: string): FigureDefinition {
  const result = draftFigure(data, { figureId: 'f', studentId: 's1', now: '2025-04-01T00:00:00Z', behavior });
  if (!result.ok) throw new Error(result.reason);
  return result.figure;
}

// Hitting in math (4) and reading (2), Yelling in math (3), Kicking in reading (2), Spitting by frequency (5);
// CICO starts in math only, so math and reading rows have different phases.
const data = graphData(
  [
    ...['2025-03-01', '2025-03-03', '2025-03-05', '2025-03-07'].map((d, i) => entry(`hm${i}`, d, { behavior: 'Hitting', context: 'Math' })),
    ...['2025-03-02', '2025-03-04'].map((d, i) => entry(`hr${i}`, d, { behavior: 'Hitting', context: 'Reading' })),
    ...['2025-03-01', '2025-03-03', '2025-03-06'].map((d, i) => entry(`ym${i}`, d, { behavior: 'Yelling', context: 'Math' })),
    ...['2025-03-02', '2025-03-08'].map((d, i) => entry(`kr${i}`, d, { behavior: 'Kicking', context: 'Reading' })),
    ...['2025-03-01', '2025-03-02', '2025-03-03', '2025-03-04', '2025-03-05'].map((d, i) => entry(`sf${i}`, d, { behavior: 'Spitting', method: 'FREQUENCY', hits: 2 })),
  ],
  [intervention('CICO', '2025-03-05', null, 'Math')],
);
const hitting = draft(data, 'Hitting');

describe('the add list', () => {
  test('behaviours the figure’s method can plot come first, each group ranked; the figure’s own are not offered', () => {
    expect(hitting.tiers[0].context).toBe('Math');
    expect(addableBehaviors(hitting, data).map((b) => [b.name, b.compatible, b.sessionCount, b.firstDate, b.lastDate])).toEqual([
      ['Yelling', true, 3, '2025-03-01', '2025-03-06'],
      ['Kicking', true, 2, '2025-03-02', '2025-03-08'],
      // More sessions than either, but recorded with another method.
      ['Spitting', false, 5, '2025-03-01', '2025-03-05'],
    ]);
  });

  test('ties in session count go to the later last session', () => {
    const tied = graphData([
      entry('a1', '2025-03-01', { behavior: 'Hitting' }),
      entry('b1', '2025-03-01', { behavior: 'Biting' }),
      entry('c1', '2025-03-02', { behavior: 'Crying' }),
    ]);
    expect(addableBehaviors(draft(tied, 'Hitting'), tied).map((b) => b.name)).toEqual(['Crying', 'Biting']);
  });
});

describe('the place list', () => {
  test.each<[string, FigureDefinition, string, [string, string, string | null][]]>([
    ['a one-row figure in math: Yelling fits', hitting, 'Yelling', [['f-t1', 'On the same graph', null], ['newRow', 'On its own graph below', null]]],
    ['a one-row figure in math: Kicking was only seen in reading', hitting, 'Kicking', [['f-t1', 'On the same graph', 'No sessions in Math'], ['newRow', 'On its own graph below', null]]],
  ])('%s', (_what, figure, behavior, expected) => {
    expect(behaviorPlaces(figure, data, behavior).map((p) => [p.place, p.text, p.refusal])).toEqual(expected);
  });

  test('rows of a figure with several rows are named by their behaviours; a full row is not offered', () => {
    const rows = addBehavior(hitting, data, 'Yelling', 'newRow');
    expect(behaviorPlaces(rows, data, 'Kicking').map((p) => [p.text, p.refusal])).toEqual([
      ['With Hitting', 'No sessions in Math'],
      ['With Yelling', 'No sessions in Math'],
      ['On its own graph below', null],
    ]);
    const split = splitRowBySetting(hitting, data, 'f-t1');
    expect(behaviorPlaces(split, data, 'Kicking').map((p) => [p.text, p.refusal])).toEqual([
      ['With Hitting', 'No sessions in Math'],
      ['With Hitting', null],
      ['On its own graph below', null],
    ]);
    let full = hitting;
    for (let k = 2; k <= 8; k++) full = { ...full, tiers: [{ ...full.tiers[0], lines: [...full.tiers[0].lines, { ...full.tiers[0].lines[0], id: `f-x${k}`, behaviorName: `B${k}` }] }] };
    expect(behaviorPlaces(full, data, 'Yelling').map((p) => p.place)).toEqual(['newRow']);
  });

  test('markers used in a row are marked with their behaviour, and the first free one is proposed', () => {
    const both = addBehavior(hitting, data, 'Yelling', { rowId: 'f-t1' });
    const [row, own] = behaviorPlaces(both, data, 'Kicking');
    expect(row.usedMarkers).toEqual({ circle: 'Hitting', square: 'Yelling' });
    expect(firstFreeMarker(both, row)).toBe('triangle');
    expect(own.usedMarkers).toEqual({});
    expect(firstFreeMarker(both, own)).toBe('circle');
  });
});

describe('moving lines and switching measure', () => {
  test('a line moves only to a row of the same student without its behaviour where its sessions fit', () => {
    const rows = addBehavior(addBehavior(hitting, data, 'Yelling', 'newRow'), data, 'Kicking', 'newRow');
    expect(rows.tiers.map((r) => r.context)).toEqual(['Math', undefined, undefined]);
    expect(lineTargets(rows, data, 'f-l2').map((t) => t.rowId)).toEqual(['f-t1']);
    // Kicking's sessions are all in reading, whose Case File has no CICO: no row of math phases takes them.
    expect(lineTargets(rows, data, 'f-l3')).toEqual([]);
  });

  test('another method is offered only where some row keeps a session with a value', () => {
    expect(offeredMeasures(hitting, data).map(measureText)).toEqual(['Partial Interval · Percent of intervals']);
    const withFrequency = graphData([...data.sessions, entry('hf1', '2025-03-09', { behavior: 'Hitting', method: 'FREQUENCY', context: 'Math' })], [...(data.interventions.s1 ?? [])]);
    expect(offeredMeasures(hitting, withFrequency).map(measureText)).toEqual(['Partial Interval · Percent of intervals', 'Frequency Recording · Rate per minute']);
    expect(changeMeasure(hitting, withFrequency, { method: 'FREQUENCY', measure: 'ratePerMinute' }).figure.tiers[0].lines[0].sessionIds).toEqual(['hf1']);
  });

  test('the split offer names the row and lists its settings', () => {
    const splits = rowSettingSplits(hitting, data, 'f-t1');
    expect(splitOfferText(hitting.tiers[0].displayLabel)).toBe('Split Math by setting');
    expect(splitListingText(splits)).toBe('Math, 4 sessions · Reading, 2 sessions');
    expect(splitListingText([{ setting: 'Gym', sessionCount: 1 }])).toBe('Gym, 1 session');
  });
});
