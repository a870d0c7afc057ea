// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { draftFigure, type GraphData } from './drafting';
import { addBehavior, addLine, setOverlays } from './editing';
import { parseFigureDefinition, type FigureDefinition } from './figure';
import { figureData } from './figureData';
import { entry, graphData, intervention } from './graphFixtures';
import {
  analysisSummary, automaticMaximum, automaticTickInterval, axesSummary, markersSummary, overlayState, phaseLinesSummary, readNumber, setAxisNumber,
  setAxisTitle, setCaptionText, setDirection, setGoal, setLineLabels, setLineMarker, setOverlayEverywhere, setXLabels, titlesSummary,
} from './customize';

const DAYS = ['2025-03-01', '2025-03-03', '2025-03-05', '2025-03-07', '2025-03-09', '2025-03-11'];
// Hitting and Yelling in every session; CICO from 5 March.
const data: GraphData = graphData(
  DAYS.map((day, i) => entry(`h${i + 1}`, day, { behavior: ['Hitting', 'Yelling'], hits: (i % 4) + 1 })),
  [intervention('CICO', '2025-03-05')],
);
const drafted = draftFigure(data, { figureId: 'f', studentId: 's1', now: '2025-04-01T00:00:00Z' });
if (!drafted.ok) throw new Error(drafted.reason);
const one: FigureDefinition = drafted.figure;
const two = addBehavior(one, data, 'Yelling', { rowId: 'f-t1' });
const stacked = addBehavior(one, data, 'Yelling', 'newRow');
const values = (f: FigureDefinition) => figureData(f, data.sessions.map((s) => s.record));
const valid = (f: FigureDefinition) => expect(parseFigureDefinition(f)).toEqual(f);

describe('group summaries', () => {
  test.each<[string, FigureDefinition, string]>([
    ['a fresh draft', one, 'Automatic'],
    ['an x-axis title', setAxisTitle(one, 'xLabel', 'School days'), 'Custom'],
    ['a y-axis title', setAxisTitle(one, 'yLabel', 'Percent'), 'Custom'],
    ['a caption of its own', setCaptionText(one, 'Hitting fell.'), 'Custom'],
    ['a title typed then cleared', setAxisTitle(setAxisTitle(one, 'xLabel', 'Days'), 'xLabel', '  '), 'Automatic'],
  ])('titles and caption: %s', (_what, figure, summary) => {
    expect(titlesSummary(figure)).toBe(summary);
  });

  test.each<[string, FigureDefinition, string]>([
    ['percent of intervals in the report look', one, '0–100, dates'],
    ['session numbers', setXLabels(one, 'sessions'), '0–100, session numbers'],
    ['a maximum of its own', setAxisNumber(one, 'yMax', 60), '0–60, dates'],
    ['the journal look shows session numbers by default', { ...one, style: 'journal' }, '0–100, session numbers'],
  ])('axes: %s', (_what, figure, summary) => {
    expect(axesSummary(figure, values(figure))).toBe(summary);
  });

  test.each<[string, FigureDefinition, string]>([
    ['one line', one, 'Filled circle'],
    ['two lines of one row name the label mode', two, 'Filled circle, Filled square, Arrows'],
    ['a legend', setLineLabels(two, 'legend'), 'Filled circle, Filled square, Legend'],
    ['a chosen marker', setLineMarker(one, 'f-l1', 'diamondOpen'), 'Open diamond'],
    ['rows of one line each have no label mode', stacked, 'Filled circle, Filled square'],
  ])('markers: %s', (_what, figure, summary) => {
    expect(markersSummary(figure)).toBe(summary);
  });

  test.each<[string, FigureDefinition, string]>([
    ['nothing on', one, 'None'],
    ['a goal on a one-line figure', setGoal(one, 'f-l1', 20), 'Goal 20%'],
    ['goals on two lines', setGoal(setGoal(two, 'f-l1', 20), 'f-l2', 30), '2 goals'],
    ['one goal among two lines', setGoal(two, 'f-l2', 30), '1 goal'],
    ['trend and means', setOverlayEverywhere(setOverlayEverywhere(one, 'trend', true), 'mean', true), 'Trend, means'],
    ['PND on one phase only', setOverlays(one, 'f-t1', 1, { pndPem: true }), 'PND'],
    ['everything', setOverlayEverywhere(setOverlayEverywhere(setGoal(one, 'f-l1', 10), 'trend', true), 'pndPem', true), 'Goal 10%, trend, PND'],
  ])('analysis: %s', (_what, figure, summary) => {
    expect(analysisSummary(figure)).toBe(summary);
  });

  test.each<[string, FigureDefinition, string]>([
    ['breaks by default', one, 'Breaks'],
    ['no breaks', setOverlayEverywhere(one, 'pathBreak', false), 'None'],
  ])('phase lines: %s', (_what, figure, summary) => {
    expect(phaseLinesSummary(figure)).toBe(summary);
  });
});

describe('typed numbers', () => {
  test.each<[string, 'goal' | 'yMax' | 'tickInterval', { value: number | null } | 'error']>([
    ['', 'goal', { value: null }],
    ['  ', 'yMax', { value: null }],
    ['40', 'goal', { value: 40 }],
    ['0', 'goal', { value: 0 }],
    ['-5', 'goal', { value: -5 }],
    [' 2.5 ', 'tickInterval', { value: 2.5 }],
    ['abc', 'goal', 'error'],
    ['12%', 'yMax', 'error'],
    ['0', 'yMax', 'error'],
    ['-1', 'tickInterval', 'error'],
    ['0', 'tickInterval', 'error'],
    ['Infinity', 'yMax', 'error'],
  ])('"%s" as %s', (text, field, expected) => {
    const read = readNumber(text, field);
    if (expected === 'error') expect(read).toHaveProperty('error');
    else expect(read).toEqual(expected);
  });

  test('clearing a number removes the setting and the automatic value comes back', () => {
    const set = setAxisNumber(setAxisNumber(one, 'yMax', 7), 'tickInterval', 2);
    expect(set.axis).toEqual({ yMax: 7, tickInterval: 2 });
    // The placeholders show what the axis takes without the setting.
    expect(automaticTickInterval(set, values(set))).toBe(1);
    expect(automaticMaximum(set, values(set))).toBe(100);
    const cleared = setAxisNumber(setAxisNumber(set, 'yMax', null), 'tickInterval', null);
    expect(cleared.axis).toEqual({});
    valid(cleared);
  });

  test('a goal cleared leaves the line without a goal', () => {
    expect(setGoal(setGoal(one, 'f-l1', 25), 'f-l1', null).tiers[0].lines[0].goal).toBeNull();
  });
});

describe('settings that follow the look', () => {
  test.each<[FigureDefinition['style'], 'dates' | 'sessions', 'dates' | 'sessions' | undefined]>([
    ['report', 'dates', undefined],
    ['report', 'sessions', 'sessions'],
    ['journal', 'sessions', undefined],
    ['journal', 'dates', 'dates'],
  ])('%s look, choosing %s stores %s', (style, mode, stored) => {
    expect(setXLabels({ ...one, style }, mode).axis.xLabels).toBe(stored);
  });
});

describe('overlay switches over every phase', () => {
  const abc = addLine(stacked, data, 'f-t2', '2025-03-09');
  test.each<[string, FigureDefinition, 'on' | 'off' | 'mixed']>([
    ['none on', abc, 'off'],
    ['one phase of one row', setOverlays(abc, 'f-t2', 2, { trend: true }), 'mixed'],
    ['every phase of one row only', setOverlays(setOverlays(abc, 'f-t1', 0, { trend: true }), 'f-t1', 1, { trend: true }), 'mixed'],
    ['switched on everywhere', setOverlayEverywhere(abc, 'trend', true), 'on'],
    ['a mixed switch turned off', setOverlayEverywhere(setOverlays(abc, 'f-t2', 2, { trend: true }), 'trend', false), 'off'],
  ])('%s', (_what, figure, state) => {
    expect(overlayState(figure, 'trend')).toBe(state);
  });

  test('switching one overlay leaves the others as they were', () => {
    const on = setOverlayEverywhere(setOverlays(stacked, 'f-t1', 1, { mean: true }), 'trend', true);
    expect(on.tiers.flatMap((r) => r.phases.map((p) => [p.overlays.trend, p.overlays.mean, p.overlays.pathBreak]))).toEqual([
      [true, false, true],
      [true, true, true],
      [true, false, true],
      [true, false, true],
    ]);
  });
});

describe('markers and directions belong to a behaviour', () => {
  test('a marker chosen in one row is the behaviour’s marker in every row', () => {
    const hittingBelow = addBehavior(two, data, 'Hitting', 'newRow');
    const chosen = setLineMarker(hittingBelow, 'f-l1', 'triangle');
    valid(chosen);
    expect(chosen.tiers.flatMap((r) => r.lines.map((l) => [l.behaviorName, l.marker]))).toEqual([
      ['Hitting', 'triangle'],
      ['Yelling', undefined],
      ['Hitting', 'triangle'],
    ]);
  });

  test('another behaviour that had chosen the same marker in a shared row gives it up', () => {
    const yellingSquare = setLineMarker(two, 'f-l2', 'square');
    const taken = setLineMarker(yellingSquare, 'f-l1', 'square');
    valid(taken);
    expect(taken.tiers[0].lines.map((l) => l.marker)).toEqual(['square', undefined]);
  });

  test('the direction of improvement changes on every line of the behaviour', () => {
    const twice = addBehavior(two, data, 'Hitting', 'newRow');
    const up = setDirection(twice, 'f-l1', 'increase');
    expect(up.tiers.flatMap((r) => r.lines.map((l) => `${l.behaviorName} ${l.direction}`))).toEqual(['Hitting increase', 'Yelling decrease', 'Hitting increase']);
  });
});
