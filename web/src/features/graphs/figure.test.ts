// @vitest-environment node
import { describe, expect, test } from 'vitest';
import {
  FigureValidationError, automaticCaption, automaticName, figureDesign, designText, lineMarkers, lineNames, nextLineId, nextPhaseId, nextRowId,
  normalizeFigure, parseFigureDefinition, rowSequence, type FigureDefinition, type FigurePhase, type FigureRow, type Marker,
} from './figure';
import { baselinePhase, fixtureFigure, fixtureLine, fixtureRow, interventionPhase } from '../../data/records/figure.fixture';

const base = (id = 'p1') => baselinePhase(id);
const treat = interventionPhase;
const line = fixtureLine;
const row = fixtureRow;
const figure = fixtureFigure;

const issuesOf = (value: unknown): string[] => {
  try {
    parseFigureDefinition(value);
    return [];
  } catch (error) {
    if (error instanceof FigureValidationError) return error.issues.map((i) => `${i.path}: ${i.message}`);
    throw error;
  }
};

describe('validation', () => {
  test('a well-formed figure parses unchanged and unknown members are dropped', () => {
    const f = figure([row('f-t1', [line('f-l1', 'Hitting', { marker: 'square' })])]);
    expect(parseFigureDefinition({ ...f, extra: 1 })).toEqual(f);
  });

  test('an unknown version is refused before anything else', () => {
    expect(() => parseFigureDefinition({ ...figure([]), v: 3 })).toThrow('unknown FigureDefinition version: 3');
    expect(() => parseFigureDefinition(null)).toThrow('unknown FigureDefinition version: undefined');
  });

  const nineLines = Array.from({ length: 9 }, (_, i) => line(`l${i}`, `B${i}`));
  test.each<[string, FigureDefinition, string[]]>([
    ['first phase with a start date', figure([row('t1', [line('l1', 'Hitting')], { phases: [{ ...base(), startDate: '2025-01-01' }] })]),
      ['tiers.0.phases.0.startDate: the first phase has no start date']],
    ['two phases on the same day', figure([row('t1', [line('l1', 'Hitting')], { phases: [base(), treat('p2', '2025-02-01'), treat('p3', '2025-02-01', 'label:x')] })]),
      ['tiers.0.phases.2.startDate: phase start dates must be strictly increasing']],
    ['a later phase without a start', figure([row('t1', [line('l1', 'Hitting')], { phases: [base(), { ...treat('p2', '2025-02-01'), startDate: null }] })]),
      ['tiers.0.phases.1.startDate: phase start dates must be strictly increasing']],
    ['a repeated phase id', figure([row('t1', [line('l1', 'Hitting')], { phases: [base('p'), treat('p', '2025-02-01')] })]),
      ['tiers.0.phases.1.id: phase id p is used twice']],
    ['a date in another form', figure([row('t1', [line('l1', 'Hitting')], { phases: [base(), treat('p2', '2025-2-1')] })]),
      ['tiers.0.phases.1.startDate: expected a local YYYY-MM-DD date']],
    ['a session both in and out', figure([row('t1', [line('l1', 'Hitting', { sessionIds: ['a', 'b'], excludedSessionIds: ['b'] })])]),
      ['tiers.0.lines.0.sessionIds: session b is both included and excluded']],
    ['nine lines in a row', figure([row('t1', nineLines)]), ['tiers.0.lines: Too big: expected array to have <=8 items']],
    ['a repeated row id', figure([row('t', [line('l1', 'A')]), row('t', [line('l2', 'B')])]), ['tiers.1.id: row id t is used twice']],
    ['a repeated line id', figure([row('t1', [line('l', 'A')]), row('t2', [line('l', 'B')])]), ['tiers.1.lines.0.id: line id l is used twice']],
    ['one marker on two lines of a row', figure([row('t1', [line('l1', 'A', { marker: 'circle' }), line('l2', 'B', { marker: 'circle' })])]),
      ['tiers.0.lines.1.marker: marker circle is used twice on row t1']],
    ['a behaviour with two markers', figure([row('t1', [line('l1', 'Hitting ', { marker: 'square' })]), row('t2', [line('l2', 'hitting', { marker: 'circle' })])]),
      ['tiers.1.lines.0.marker: Hitting has two markers']],
    ['no rows', figure([]), ['tiers: Too small: expected array to have >=1 items']],
  ])('%s', (_, value, expected) => {
    expect(issuesOf(value)).toEqual(expected);
  });

  test('eight lines are accepted; the same behaviour of two students may carry two markers', () => {
    expect(issuesOf(figure([row('t1', nineLines.slice(0, 8))]))).toEqual([]);
    const other = row('t2', [line('l2', 'Hitting', { marker: 'circle' })], { studentId: 's2' });
    expect(issuesOf(figure([row('t1', [line('l1', 'Hitting', { marker: 'square' })]), other]))).toEqual([]);
  });
});

describe('design, name and caption', () => {
  const ab = (id: string, behavior: string, start: string, context?: string) =>
    row(id, [line(`${id}-l`, behavior)], { phases: [base(`${id}-p1`), treat(`${id}-p2`, start)], context });

  test.each<[string, FigureRow[], string, string, string]>([
    ['staggered A-B rows', [ab('t1', 'Hitting', '2025-02-01'), ab('t2', 'Yelling', '2025-02-08')],
      'multipleBaseline', 'Hitting, Yelling, multiple baseline across behaviors',
      "This figure uses a multiple baseline design across behaviors, staggering the intervention's introduction across tiers to examine the behavior's relationship to the intervention."],
    ['staggered settings of one behaviour', [ab('t1', 'Hitting', '2025-02-01', 'Math'), ab('t2', 'Hitting', '2025-02-08', 'Reading')],
      'multipleBaseline', 'Hitting, multiple baseline across settings',
      "This figure uses a multiple baseline design across settings, staggering the intervention's introduction across tiers to examine the behavior's relationship to the intervention."],
    ['interventions on the same day', [ab('t1', 'Hitting', '2025-02-01'), ab('t2', 'Yelling', '2025-02-01')], 'rows', 'Hitting, Yelling, A-B, 2 behaviors', ''],
    ['a later row starting earlier', [ab('t1', 'Hitting', '2025-02-08', 'Math'), ab('t2', 'Hitting', '2025-02-01', 'Reading'), ab('t3', 'Hitting', '2025-02-09', 'Art')],
      'rows', 'Hitting, A-B, 3 settings', ''],
  ])('%s', (_, tiers, kind, name, caption) => {
    const f = figure(tiers);
    expect(figureDesign(f).kind).toBe(kind);
    expect(automaticName(f)).toBe(name);
    expect(automaticCaption(f)).toBe(caption);
  });

  test.each<[string, FigurePhase[], string, string]>([
    ['withdrawal', [base('a'), treat('b', '2025-02-01'), { ...base('c'), startDate: '2025-03-01' }, treat('d', '2025-04-01')], 'A-B-A-B',
      "This figure uses an A-B-A-B (withdrawal) design, alternating baseline and intervention conditions to examine the behavior's relationship to the intervention."],
    ['a new second intervention', [base('a'), treat('b', '2025-02-01'), { ...base('c'), startDate: '2025-03-01' }, treat('d', '2025-04-01', 'graph:d')], 'A-B-A-C', ''],
    ['A-B', [base('a'), treat('b', '2025-02-01')], 'A-B',
      'This figure is a descriptive comparison of baseline and intervention data. It does not, on its own, demonstrate experimental control over the behavior.'],
    ['baseline only', [base('a')], 'A', ''],
  ])('single row, %s', (_, phases, sequence, caption) => {
    const f = figure([row('t1', [line('l1', 'Hitting')], { phases })]);
    expect(rowSequence(f.tiers[0])).toBe(sequence);
    expect(automaticCaption(f)).toBe(caption);
    expect(automaticName(f)).toBe(`Hitting ${sequence === 'A' ? 'Baseline only' : sequence}`);
  });

  test('a repeated behaviour is named once; several lines of a row are joined with a serial comma', () => {
    const f = figure([
      row('t1', [line('l1', ' Hitting ')], { phases: [base('a')] }),
      row('t2', [line('l2', 'Yelling')], { phases: [base('b')] }),
      row('t3', [line('l3', 'hitting')], { phases: [base('c')] }),
    ]);
    expect(automaticName(f)).toBe('Hitting, Yelling, A, 3 behaviors');
    const several = figure([row('t1', [line('l1', 'Hitting'), line('l2', 'Yelling'), line('l3', 'Spitting')], { phases: [base('a')] })]);
    expect(automaticName(several)).toBe('Hitting, Yelling, and Spitting Baseline only');
  });

  test('behaviour count counts student–behaviour pairs once a row has several lines', () => {
    const f = figure([row('t1', [line('l1', 'Hitting'), line('l2', 'Yelling')]), row('t2', [line('l3', 'Hitting')], { studentId: 's2' })]);
    const design = figureDesign(f);
    expect(design).toEqual({ kind: 'rows', sequence: 'A-B', across: 'behaviors', tierCount: 2, behaviorCount: 3 });
    expect(designText(design)).toBe('A-B, 3 behaviors');
  });
});

describe('labels and ids', () => {
  test('row labels by setting, with the behaviour when another one-line row shares the setting', () => {
    const f = figure([
      row('t1', [line('l1', 'Hitting')], { context: ' Math ' }),
      row('t2', [line('l2', 'Yelling')], { context: 'math' }),
      row('t3', [line('l3', 'Hitting'), line('l4', 'Yelling')], { context: 'Math' }),
      row('t4', [line('l5', 'Spitting')], { context: 'Art' }),
      row('t5', [line('l6', 'Biting')], { displayLabel: 'My label' }),
    ], { nameIsAuto: false, name: 'Kept', captionIsAuto: false, caption: 'Mine' });
    const normal = normalizeFigure(f);
    expect(normal.tiers.map((t) => t.displayLabel)).toEqual(['Hitting (Math)', 'Yelling (math)', 'Math', 'Art', 'My label']);
    expect([normal.name, normal.caption]).toEqual(['Kept', 'Mine']);
    expect(lineNames(normal)).toEqual({ l1: 'Hitting (Math)', l2: 'Yelling (math)', l3: 'Hitting', l4: 'Yelling', l5: 'Art', l6: 'My label' });
  });

  test('new ids skip those in use and those named by the last export', () => {
    const f = figure([row('f-t2', [line('f-l2', 'A')]), row('f-t9', [line('f-l1', 'B')])], {
      lastExport: { at: 'x', points: [{ lineId: 'f-l3', sessionId: 's', value: 1, phase: { role: 'baseline', index: 0, fromEnd: 0, startDate: null } }] },
    });
    expect(nextRowId(f)).toBe('f-t3');
    expect(nextLineId(f)).toBe('f-l4');
    expect(nextPhaseId({ id: 'f-t2', phases: [base('f-t2-p1'), treat('f-t2-p7', '2025-02-01'), treat('other', '2025-03-01')] })).toBe('f-t2-p8');
  });
});

describe('markers', () => {
  const markersOf = (f: FigureDefinition, look: 'journal' | 'report') => {
    const m = lineMarkers(f, look);
    return f.tiers.map((t) => t.lines.map((l) => m[l.id]));
  };

  test('report look: two lines of a row never share a marker, each pair starting at its own position', () => {
    const f = figure([row('t1', [line('l1', 'A'), line('l2', 'B')]), row('t2', [line('l3', 'B'), line('l4', 'C')])]);
    expect(markersOf(f, 'report')).toEqual([['circle', 'square'], ['square', 'triangle']]);
    expect(markersOf(f, 'journal')).toEqual([['circle', 'circleOpen'], ['circleOpen', 'circle']]);
  });

  test('explicit markers win, are reused for the same pair in other rows and are never doubled in a row', () => {
    const f = figure([
      row('t1', [line('l1', 'A'), line('l2', 'B', { marker: 'circle' })]),
      row('t2', [line('l3', 'B'), line('l4', 'A'), line('l5', 'C', { marker: 'diamond' })]),
    ]);
    expect(markersOf(f, 'journal')).toEqual([['circleOpen', 'circle'], ['circle', 'circleOpen', 'diamond']]);
  });

  test('legend look keeps a marker bound to the legend behaviour that took it first', () => {
    const tiers = [row('t1', [line('l1', 'A'), line('l2', 'B')]), row('t2', [line('l3', 'C')]), row('t3', [line('l4', 'A'), line('l5', 'C')])];
    const expected: Marker[][] = [['circle', 'circleOpen'], ['square'], ['circle', 'square']];
    expect(markersOf(figure(tiers, { lineLabels: 'legend' }), 'journal')).toEqual(expected);
    expect(markersOf(figure(tiers), 'journal')).toEqual([['circle', 'circleOpen'], ['circle'], ['circle', 'circleOpen']]);
  });
});
