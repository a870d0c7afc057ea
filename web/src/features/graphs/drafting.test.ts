// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { availableBehaviors, caseFilePhases, draftFigure, rowPhasesFromCaseFile, switchBehavior, type DraftResult } from './drafting';
import { parseFigureDefinition, type FigureDefinition } from './figure';
import { entry, graphData, intervention } from './graphFixtures';

const drafted = (result: DraftResult): { figure: FigureDefinition; splitAvailable: boolean } => {
  if (!result.ok) throw new Error(`draft refused: ${result.reason}`);
  // Every draft is a figure that could be stored as it is.
  expect(parseFigureDefinition(result.figure)).toEqual(result.figure);
  return result;
};
const phasesOf = (figure: FigureDefinition) => figure.tiers[0].phases.map((p) => [p.id, p.role, p.conditionKey, p.sourceLabel, p.startDate]);

describe('Case File phases', () => {
  test.each([
    ['no interventions', [], [['baseline', null]]],
    ['an intervention that ends on 10 March starts a baseline on 11 March',
      [intervention('CICO', '2025-03-05', '2025-03-10')], [['baseline', null], ['label:cico', '2025-03-05'], ['baseline', '2025-03-11']]],
    ['an explicit return to baseline keeps its own name and merges nothing else',
      [intervention('CICO', '2025-03-05'), intervention(' baseline ', '2025-03-12')], [['baseline', null], ['label:cico', '2025-03-05'], ['baseline', '2025-03-12']]],
    ['the same condition twice in a row is one phase',
      [intervention('CICO', '2025-03-05', '2025-03-09'), intervention('cico ', '2025-03-10')], [['baseline', null], ['label:cico', '2025-03-05']]],
    ['another setting is not read', [intervention('Token board', '2025-03-05', null, 'Reading')], [['baseline', null]]],
    ['the own setting wins over one for every setting',
      [intervention('CICO', '2025-03-01'), intervention('Token board', '2025-03-05', null, ' math ')],
      [['baseline', null], ['label:cico', '2025-03-01'], ['label:token board', '2025-03-05']]],
  ])('%s', (_name, interventions, expected) => {
    expect(caseFilePhases(interventions, 'Math').map((p) => [p.conditionKey, p.startDate])).toEqual(expected);
  });

  test('the baseline an intervention names is labelled with that name', () => {
    const phases = caseFilePhases([intervention('CICO', '2025-03-05'), intervention('Return to Baseline', '2025-03-12')], '');
    // Only the name "baseline" itself marks a return to baseline; "Return to Baseline" is a condition of its own.
    expect(phases[2]).toEqual({ role: 'intervention', conditionKey: 'label:return to baseline', label: 'Return to Baseline', startDate: '2025-03-12' });
    expect(caseFilePhases([intervention('CICO', '2025-03-05'), intervention('BASELINE', '2025-03-12')], '')[2])
      .toEqual({ role: 'baseline', conditionKey: 'baseline', label: 'BASELINE', startDate: '2025-03-12' });
  });
});

describe('drafting', () => {
  test.each([
    ['a student without sessions', [], 'no-sessions'],
    ['a student with only ABC, anecdotal and summary records', [
      entry('a', '2025-03-01', { method: 'ABC' }), entry('b', '2025-03-02', { method: 'ANECDOTAL' }), entry('c', '2025-03-03', { kind: 'manual-summary' }),
    ], 'only-ungraphable'],
    ['sessions of another student only', [entry('a', '2025-03-01', { studentId: 's2' })], 'no-sessions'],
    ['interval sessions where nothing was scored', [entry('a', '2025-03-01', { hits: null })], 'only-ungraphable'],
  ])('%s is refused', (_name, sessions, reason) => {
    expect(draftFigure(graphData(sessions), { figureId: 'f', studentId: 's1' })).toEqual({ ok: false, reason });
  });

  test('one row and one line: sessions in date order, phases from the Case File, ids from the figure id', () => {
    const sessions = [entry('d', '2025-03-12'), entry('a', '2025-03-01'), entry('c', '2025-03-06'), entry('b', '2025-03-03')];
    const { figure, splitAvailable } = drafted(
      draftFigure(graphData(sessions, [intervention('CICO', '2025-03-05', '2025-03-10')]), { figureId: 'f', studentId: 's1', now: '2025-04-01T00:00:00Z' }),
    );
    expect(splitAvailable).toBe(false);
    expect(figure).toMatchObject({
      v: 2, id: 'f', filingStudentId: 's1', participantStudentIds: ['s1'], measure: { method: 'PARTIAL_INTERVAL', measure: 'percentIntervals' },
      style: 'report', axis: {}, lineLabels: 'arrows', nameIsAuto: true, captionIsAuto: true, annotations: [], lastExport: null,
      dismissedNewSessionIds: [], draft: true, createdAt: '2025-04-01T00:00:00Z', modifiedAt: '2025-04-01T00:00:00Z', name: 'Hitting A-B-A',
    });
    const [row] = figure.tiers;
    expect(row).toMatchObject({ id: 'f-t1', studentId: 's1', displayLabel: 'Hitting', linesOwned: false });
    expect(row.context).toBeUndefined();
    expect(row.lines).toEqual([{ id: 'f-l1', behaviorName: 'Hitting', sessionIds: ['a', 'b', 'c', 'd'], excludedSessionIds: [], goal: null, direction: 'decrease' }]);
    expect(phasesOf(figure)).toEqual([
      ['f-t1-p1', 'baseline', 'baseline', 'Baseline', null],
      ['f-t1-p2', 'intervention', 'label:cico', 'CICO', '2025-03-05'],
      ['f-t1-p3', 'baseline', 'baseline', 'Baseline', '2025-03-11'],
    ]);
  });

  test('phases in force on no plotted date are left out and their neighbours merge', () => {
    // The Token board phase lies between sessions; the two CICO stretches around it become one phase.
    const ivs = [intervention('CICO', '2025-03-01', '2025-03-04'), intervention('Token board', '2025-03-05', '2025-03-06'), intervention('CICO', '2025-03-07')];
    const { figure } = drafted(draftFigure(graphData([entry('a', '2025-03-02'), entry('b', '2025-03-08')], ivs), { figureId: 'f', studentId: 's1' }));
    expect(phasesOf(figure)).toEqual([['f-t1-p1', 'intervention', 'label:cico', 'CICO', null]]);
  });

  test('two settings whose interventions differ: limited to the setting with more sessions, split available', () => {
    const sessions = [
      entry('m1', '2025-03-01', { context: 'Math' }), entry('r1', '2025-03-02', { context: ' reading' }),
      entry('r2', '2025-03-03', { context: 'Reading' }), entry('m2', '2025-03-08', { context: 'Math' }), entry('r3', '2025-03-09', { context: 'Reading' }),
    ];
    const data = graphData(sessions, [intervention('CICO', '2025-03-05', null, 'Math')]);
    const { figure, splitAvailable } = drafted(draftFigure(data, { figureId: 'f', studentId: 's1' }));
    expect(splitAvailable).toBe(true);
    // The setting text is that of the earliest session of the setting.
    expect(figure.tiers[0]).toMatchObject({ context: ' reading', displayLabel: 'reading' });
    expect(figure.tiers[0].lines[0].sessionIds).toEqual(['r1', 'r2', 'r3']);
    expect(phasesOf(figure)).toEqual([['f-t1-p1', 'baseline', 'baseline', 'Baseline', null]]);

    const math = drafted(draftFigure(data, { figureId: 'f', studentId: 's1', setting: 'math' })).figure;
    expect(math.tiers[0].lines[0].sessionIds).toEqual(['m1', 'm2']);
    expect(phasesOf(math).map((p) => p[4])).toEqual([null, '2025-03-05']);
    expect(() => draftFigure(data, { figureId: 'f', studentId: 's1', setting: 'Art' })).toThrow('no plotted values for PARTIAL_INTERVAL "Hitting" in "Art" to draft from');
  });

  test('settings that share their phases are not limited', () => {
    const sessions = [entry('m1', '2025-03-01', { context: 'Math' }), entry('r1', '2025-03-02', { context: 'Reading' })];
    const { figure, splitAvailable } = drafted(draftFigure(graphData(sessions, [intervention('CICO', '2025-03-05')]), { figureId: 'f', studentId: 's1' }));
    expect(splitAvailable).toBe(false);
    expect(figure.tiers[0].context).toBeUndefined();
    expect(figure.tiers[0].lines[0].sessionIds).toEqual(['m1', 'r1']);
  });

  test('the best-ranked behaviour and method are drafted; its first spelling names it', () => {
    const sessions = [
      entry('a', '2025-03-01', { behavior: ['yelling ', 'Hitting'] }), entry('b', '2025-03-02', { behavior: 'Yelling' }),
      entry('c', '2025-03-03', { behavior: 'Yelling', method: 'FREQUENCY', hits: 2 }), entry('d', '2025-03-04', { behavior: 'Yelling', method: 'FREQUENCY', hits: 2 }),
      entry('e', '2025-03-05', { behavior: 'Yelling', method: 'FREQUENCY', hits: 2 }),
      // A session without a value for the behaviour still counts as the row's, but not towards the ranking.
      entry('f', '2025-03-06', { behavior: 'Yelling', hits: null }),
    ];
    const { figure } = drafted(draftFigure(graphData(sessions), { figureId: 'g', studentId: 's1' }));
    expect(figure.measure).toEqual({ method: 'FREQUENCY', measure: 'ratePerMinute' });
    expect(figure.tiers[0].lines[0]).toMatchObject({ behaviorName: 'yelling', sessionIds: ['c', 'd', 'e'] });
    const partial = drafted(draftFigure(graphData(sessions), { figureId: 'g', studentId: 's1', measure: { method: 'PARTIAL_INTERVAL', measure: 'percentIntervals' } })).figure;
    expect(partial.tiers[0].lines[0].sessionIds).toEqual(['a', 'b', 'f']);
    expect(availableBehaviors(sessions, 's1')).toEqual([
      { name: 'yelling', sessionCount: 5, firstDate: '2025-03-01', lastDate: '2025-03-05' },
      { name: 'Hitting', sessionCount: 1, firstDate: '2025-03-01', lastDate: '2025-03-01' },
    ]);
  });

  test.each([
    ['a behaviour without values', { behavior: 'Biting' }, 'no plotted values for "Biting" to draft from'],
    ['a method the behaviour was not recorded with', { behavior: 'hitting', measure: { method: 'DURATION', measure: 'pct' } as const },
      'no plotted values for DURATION "Hitting" to draft from'],
  ])('drafting %s fails', (_name, request, message) => {
    expect(() => draftFigure(graphData([entry('a', '2025-03-01')]), { figureId: 'f', studentId: 's1', ...request })).toThrow(message);
  });

  test('switching behaviour redrafts and keeps the look', () => {
    const data = graphData([entry('a', '2025-03-01', { behavior: ['Hitting', 'Yelling'] })]);
    const first = drafted(draftFigure(data, { figureId: 'f', studentId: 's1', behavior: 'Hitting' })).figure;
    const switched = switchBehavior({ ...first, style: 'journal', lineLabels: 'legend' }, data, 'yelling');
    expect(switched).toMatchObject({ id: 'f', style: 'journal', lineLabels: 'legend', name: 'Yelling Baseline only' });
    expect(() => switchBehavior(first, graphData([]), 'Yelling')).toThrow('cannot switch to "Yelling": no-sessions');
  });

  test('a row without plotted dates keeps its phases', () => {
    const { figure } = drafted(draftFigure(graphData([entry('a', '2025-03-01')], [intervention('CICO', '2025-02-01')]), { figureId: 'f', studentId: 's1' }));
    const row = { ...figure.tiers[0], lines: [{ ...figure.tiers[0].lines[0], sessionIds: [] }] };
    expect(rowPhasesFromCaseFile(row, graphData([]))).toBe(row.phases);
  });
});
