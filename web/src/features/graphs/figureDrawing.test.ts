import { describe, expect, test } from 'vitest';
import { baselinePhase, fixtureFigure, fixtureLine, fixtureRow, interventionPhase } from '../../data/records/figure.fixture';
import type { FigureDefinition, FigurePhase } from './figure';
import { analysisOverlays, figureData, figureSlots, pem, splitMiddleTrend, yAxis, type FigureMeasureKey } from './figureData';
import { draftedFigure, rateSession } from './figureDrawing.fixture';
import { figureTextWidth, goalValueText, layoutFigure, renderFigureSvg } from './figureSvg';

const RATE = { method: 'FREQUENCY', measure: 'ratePerMinute' } as const;
const with_ = (phase: FigurePhase, overlays: Partial<FigurePhase['overlays']>): FigurePhase => ({ ...phase, overlays: { ...phase.overlays, ...overlays } });

/** One rate row: values by session, phases baseline then intervention from 2025-02-01. */
function rateFigure(values: (number | null)[], extra: { dates?: string[]; phases?: FigurePhase[]; goal?: number | null; direction?: 'increase' | 'decrease' } = {}) {
  const dates = extra.dates ?? values.map((_, i) => `2025-01-${String(10 + i).padStart(2, '0')}`);
  const sessions = values.map((v, i) =>
    v === null ? { ...rateSession(`s${i}`, dates[i], 0), method: 'DURATION' } : rateSession(`s${i}`, dates[i], v),
  );
  const line = fixtureLine('f-l1', 'Hitting', { sessionIds: sessions.map((s) => s.id as string), goal: extra.goal ?? null, direction: extra.direction ?? 'decrease' });
  const figure = fixtureFigure([fixtureRow('f-t1', [line], extra.phases ? { phases: extra.phases } : {})], { measure: RATE });
  return { figure, sessions };
}

describe('figure data', () => {
  test('points run by date, then time, then id; each takes the last phase started by its date; missing sessions are listed, not plotted', () => {
    const sessions = [
      rateSession('b', '2025-02-01', 4, ['Hitting'], '10:00:00'),
      rateSession('a', '2025-02-01', 5, ['Hitting'], '10:00:00'),
      rateSession('c', '2025-02-01', 6, ['Hitting'], '08:00:00'),
      rateSession('d', '2025-01-20', 7),
    ];
    const line = fixtureLine('f-l1', 'Hitting', { sessionIds: ['b', 'gone', 'a', 'c', 'd'], excludedSessionIds: ['x'] });
    const data = figureData(fixtureFigure([fixtureRow('f-t1', [line])], { measure: RATE }), sessions);
    const points = data.rows[0].lines[0].points;
    expect(points.map((p) => [p.sessionId, p.value, p.phaseIndex])).toEqual([['d', 7, 0], ['c', 6, 1], ['a', 5, 1], ['b', 4, 1]]);
    expect(data.missingSessionIds).toEqual(['gone']);
    expect([data.yMax, data.rows[0].yMax, data.measureKey]).toEqual([7, 7, 'ratePerMinute']);
  });

  test('slots: a date takes as many slots as the busiest row has sessions that day', () => {
    const sessions = [rateSession('a1', '2025-01-10', 1), rateSession('a2', '2025-01-10', 2, ['Hitting'], '11:00:00'), rateSession('b1', '2025-01-10', 3), rateSession('a3', '2025-01-12', 4), rateSession('b2', '2025-01-11', 5)];
    const figure = fixtureFigure([
      fixtureRow('f-t1', [fixtureLine('f-l1', 'Hitting', { sessionIds: ['a1', 'a2', 'a3'] })]),
      fixtureRow('f-t2', [fixtureLine('f-l2', 'Yelling', { sessionIds: ['b1', 'b2'] })]),
    ], { measure: RATE });
    const slots = figureSlots(figureData(figure, sessions));
    expect(slots.dates).toEqual(['2025-01-10', '2025-01-10', '2025-01-11', '2025-01-12']);
    expect([slots.slotOf(0, 'a1'), slots.slotOf(0, 'a2'), slots.slotOf(0, 'a3'), slots.slotOf(1, 'b1'), slots.slotOf(1, 'b2')]).toEqual([0, 1, 3, 0, 2]);
    expect(slots.boundaries).toEqual([2, 3]);
    expect(() => slots.slotOf(1, 'a1')).toThrow('session a1 is not on row f-t2');
  });
});

describe('y axis', () => {
  test.each<[string, FigureMeasureKey, number, { yMax?: number; tickInterval?: number }, number, number]>([
    ['percent without settings', 'percentIntervals', 37, {}, 20, 100],
    ['rate up to 3.4', 'ratePerMinute', 3.4, {}, 1, 4],
    ['duration up to 260 s', 'durationTotal', 260, {}, 60, 300],
    ['explicit maximum 7', 'ratePerMinute', 3, { yMax: 7 }, 1, 7],
    ['explicit tick interval', 'ratePerMinute', 3.4, { tickInterval: 0.5 }, 0.5, 3.5],
    ['nothing to plot', 'ratePerMinute', 0, {}, 1, 1],
  ])('%s', (_, measureKey, top, axis, step, max) => {
    const y = yAxis({ axis, tiers: [] }, { yMax: top, measureKey });
    expect([y.step, y.max]).toEqual([step, max]);
    expect(y.ticks[y.ticks.length - 1]).toBe(max);
  });

  test('percent ticks read 0 to 100 by 20', () => {
    expect(yAxis({ axis: {}, tiers: [] }, { yMax: 50, measureKey: 'percentIntervals' }).ticks).toEqual([0, 20, 40, 60, 80, 100]);
  });
});

describe('analysis lines', () => {
  test('split-middle trend: medians of the outer halves, then raised or lowered so half the points lie on or above it', () => {
    // Slots 0–4, values 1 3 2 5 4: halves (0,1 | 3,4) give medians (0.5, 2) and (3.5, 4.5), slope 5/6; residual shift −7/12 gives intercept 1.
    const trend = splitMiddleTrend([1, 3, 2, 5, 4].map((value, slot) => ({ slot, value })))!;
    expect(trend.slope).toBeCloseTo(5 / 6, 10);
    expect(trend.intercept).toBeCloseTo(1, 10);
    expect(splitMiddleTrend([{ slot: 0, value: 1 }, { slot: 1, value: 2 }])).toBeNull();
  });

  test('PND 33 and PEM 66.67 for baseline 4, 6, 8 against 3, 5, 7 when lower is better', () => {
    const phases = [baselinePhase('f-t1-p1'), with_(interventionPhase('f-t1-p2', '2025-02-01'), { pndPem: true, mean: true, trend: true })];
    const dates = ['2025-01-10', '2025-01-11', '2025-01-12', '2025-02-01', '2025-02-02', '2025-02-03'];
    const { figure, sessions } = rateFigure([4, 6, 8, 3, 5, 7], { dates, phases });
    const data = figureData(figure, sessions);
    const slots = figureSlots(data);
    const out = analysisOverlays(figure, data, slots, yAxis(figure, data));
    expect(out.shades).toHaveLength(1);
    expect(out.shades[0].pnd).toBe(33);
    expect(out.shades[0].pem).toBeCloseTo(66.67, 2);
    expect(out.shades[0].baselineMedian).toBe(6);
    expect(out.phases).toEqual([expect.objectContaining({ phaseIndex: 1, from: 2.5, to: 5.5, mean: 5, trend: expect.objectContaining({ slope: 2 }) })]);
    expect(pem([4, 6, 8], [9, 6, 2], 'increase')).toBeCloseTo(50, 10);
  });

  test('a goal above the axis draws no line; one inside does, labelled in the measure', () => {
    const over = rateFigure([10, 20], { goal: 120 });
    const percent = { ...over.figure, measure: { method: 'PARTIAL_INTERVAL', measure: 'percentIntervals' } } as FigureDefinition;
    expect(renderFigureSvg(percent, { ...figureData(percent, over.sessions), yMax: 20 }, { look: 'report' }).svg).not.toContain('Goal');
    const inside = rateFigure([3, 4], { goal: 2.5 });
    expect(renderFigureSvg(inside.figure, figureData(inside.figure, inside.sessions), { look: 'report' }).svg).toContain('>Goal 2.50/min<');
    expect([goalValueText(95, { measureKey: 'durationTotal' }), goalValueText(79.6, { measureKey: 'percentIntervals' })]).toEqual(['1:35', '80%']);
  });

  test.each<[string, (number | null)[], boolean, number]>([
    ['a missing value inside a phase breaks the path', [3, null, 4, 5], true, 2],
    ['a phase change breaks the path when path breaks are on', [3, 4, 5, 6], true, 2],
    ['with path breaks off a phase change alone does not', [3, 4, 5, 6], false, 1],
  ])('%s', (_, values, pathBreak, runs) => {
    const dates = ['2025-01-10', '2025-01-20', '2025-02-01', '2025-02-02'];
    const phases = [baselinePhase('f-t1-p1'), with_(interventionPhase('f-t1-p2', '2025-02-01'), { pathBreak })];
    const { figure, sessions } = rateFigure(values, { dates, phases });
    const svg = renderFigureSvg(figure, figureData(figure, sessions), { look: 'journal' }).svg;
    const d = /<path d="([^"]+)"[^>]*data-line="f-l1"/.exec(svg)![1];
    expect(d.match(/M/g)!.length).toBe(runs);
    expect(svg.match(/<circle /g)!.length).toBe(values.filter((v) => v !== null).length);
  });
});

describe('looks', () => {
  const { figure, sessions } = draftedFigure();
  const data = figureData(figure, sessions);
  const report = renderFigureSvg(figure, data, { look: 'report' });
  const journal = renderFigureSvg(figure, data, { look: 'journal' });

  test('both are 497 pt wide and declare their size in points on the root', () => {
    for (const drawn of [report, journal]) {
      expect(drawn.widthPt).toBe(497);
      expect(drawn.svg).toMatch(new RegExp(`^<svg [^>]*width="497pt" height="${drawn.heightPt}pt" viewBox="0 0 497 ${drawn.heightPt}"`));
    }
  });

  test.each<[string, (svg: string) => unknown, unknown, unknown]>([
    ['the bold title band', (s) => s.includes('font-weight="bold"'), true, false],
    ['dashed phase lines', (s) => /stroke-width="0.6" stroke-dasharray="4 3"/.test(s), false, true],
    ['coloured lines', (s) => s.includes('stroke="#a86c53"'), true, false],
    ['dated phase labels', (s) => s.includes('Check-in/check-out started Feb 6') || s.includes('started Feb 6'), true, false],
    ['x-axis title', (s) => /Date<\/text>/.test(s) ? 'Date' : /Sessions<\/text>/.test(s) ? 'Sessions' : null, 'Date', 'Sessions'],
    ['shading opacity', (s) => /fill-opacity="([\d.]+)"/.exec(s)?.[1], '0.1', '0.08'],
    ['the custom caption', (s) => s.includes('Rates of three behaviors'), true, true],
  ])('%s', (_, read, inReport, inJournal) => {
    expect(read(report.svg)).toEqual(inReport);
    expect(read(journal.svg)).toEqual(inJournal);
  });

  test('an automatic caption is printed in the journal look only', () => {
    const auto = { ...figure, caption: 'Automatic words here.', captionIsAuto: true };
    expect(renderFigureSvg(auto, data, { look: 'report' }).svg).not.toContain('Automatic words here.');
    expect(renderFigureSvg(auto, data, { look: 'journal' }).svg).toContain('Automatic words here.');
  });

  test('the object map holds each tier, point and line label with a box inside the figure', () => {
    const kinds = new Set(report.objectMap.map((o) => o.kind));
    expect([...kinds].sort()).toEqual(['caption', 'goal', 'phaseLabel', 'point', 'tier', 'title', 'xTitle', 'yTitle'].sort());
    expect(report.objectMap.filter((o) => o.kind === 'point')).toHaveLength(42);
    for (const o of report.objectMap) {
      expect(o.box.x).toBeGreaterThanOrEqual(0);
      expect(o.box.x + o.box.width).toBeLessThanOrEqual(497.01);
      expect(o.box.y + o.box.height).toBeLessThanOrEqual(report.heightPt);
    }
  });

  test('text widths come from the Helvetica table', () => {
    expect(figureTextWidth('Wil', 10)).toBeCloseTo((944 + 222 + 222) / 100, 10);
    expect(figureTextWidth('é', 10)).toBeCloseTo(5.56, 10);
  });

  test('reviewed drawings', () => {
    expect(report.svg).toMatchSnapshot('report');
    expect(journal.svg).toMatchSnapshot('journal');
  });
});

describe('hostile names', () => {
  const hostile = '</text><script>alert(1)</script><foreignObject>&x" onload="y';
  const { figure, sessions } = draftedFigure({ lines: 2, names: [hostile, 'Calling <b>out</b>', 'Leaving & "seat"'] });
  const named: FigureDefinition = {
    ...figure,
    name: hostile,
    caption: `${hostile} caption`,
    participantStudentIds: ['s1', 's2'],
    annotations: [{ id: 'n1', text: hostile, anchor: { lineId: 'f-l1', sessionId: 'r0-s2' }, arrow: true }],
    tiers: figure.tiers.map((row) => ({ ...row, context: hostile, phases: row.phases.map((p, i) => (i ? { ...p, labelOverride: hostile } : p)) })),
  };
  const data = figureData(named, sessions);
  test.each(['report', 'journal'] as const)('%s look: only SVG elements, and the names read back literally', (look) => {
    for (const lineLabels of ['arrows', 'legend'] as const) {
      const { svg } = renderFigureSvg({ ...named, lineLabels }, data, { look });
      const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
      expect(doc.getElementsByTagName('parsererror')).toHaveLength(0);
      const elements = [...doc.getElementsByTagName('*')];
      expect(new Set(elements.map((e) => e.namespaceURI))).toEqual(new Set(['http://www.w3.org/2000/svg']));
      expect(new Set(elements.map((e) => e.localName))).toEqual(expect.any(Set));
      for (const e of elements) expect(['svg', 'title', 'rect', 'text', 'g', 'path', 'line', 'circle', 'polygon']).toContain(e.localName);
      for (const e of elements) for (const a of [...e.attributes]) expect(a.name.startsWith('on')).toBe(false);
      expect(doc.querySelector('title')!.textContent).toBe(hostile);
      const texts = [...doc.getElementsByTagName('text')].map((t) => t.textContent ?? '');
      expect(texts.some((t) => t.includes('</text><script>'))).toBe(true);
    }
  });
});

describe('layout', () => {
  test('session numbers are thinned to keep 8 pt apart, and the last session is always numbered', () => {
    const { figure, sessions } = draftedFigure({ look: 'journal', sessions: 100 });
    const data = figureData(figure, sessions);
    const layout = layoutFigure(figure, data, figureSlots(data), { look: 'journal' });
    const labels = layout.xTickLabels;
    expect(labels[0].text).toBe('1');
    expect(labels[labels.length - 1].text).toBe('100');
    for (let i = 1; i < labels.length; i++) {
      const gap = labels[i].x - figureTextWidth(labels[i].text, 9) / 2 - (labels[i - 1].x + figureTextWidth(labels[i - 1].text, 9) / 2);
      expect(gap).toBeGreaterThanOrEqual(8);
    }
    const step = Number(labels[1].text) - Number(labels[0].text);
    expect(step).toBeGreaterThan(1);
  });

  test.each<[string, 'report' | 'journal', number]>([['report', 'report', 0], ['journal', 'journal', 4]])('%s: the zero line sits its lift above the plot bottom, the top tick on the plot top', (_, look, lift) => {
    const { figure, sessions } = draftedFigure({ look });
    const data = figureData(figure, sessions);
    const panel = layoutFigure(figure, data, figureSlots(data), { look }).panels[0];
    expect(panel.plot.y + panel.plot.height - panel.valueY(0)).toBe(lift);
    expect(panel.valueY(panel.yTicks[panel.yTicks.length - 1].value)).toBe(panel.plot.y);
  });

  test('a phase line sits on the boundary before the first slot on or after its start date', () => {
    const phases = [baselinePhase('f-t1-p1'), interventionPhase('f-t1-p2', '2025-01-15')];
    const { figure, sessions } = rateFigure([1, 2, 3, 4], { dates: ['2025-01-10', '2025-01-12', '2025-01-16', '2025-01-18'], phases });
    const data = figureData(figure, sessions);
    const panel = layoutFigure(figure, data, figureSlots(data), { look: 'report' }).panels[0];
    expect(panel.phaseBoundaries).toEqual([0, 2]);
    expect(panel.boundaryX(2)).toBeCloseTo((panel.slotX(1) + panel.slotX(2)) / 2, 6);
  });

  test('a figure whose sessions are all gone still draws its frame', () => {
    const line = fixtureLine('f-l1', 'Hitting', { sessionIds: ['gone'] });
    const figure = fixtureFigure([fixtureRow('f-t1', [line])], { measure: RATE });
    const data = figureData(figure, []);
    const drawn = renderFigureSvg(figure, data, { look: 'report' });
    expect(data.missingSessionIds).toEqual(['gone']);
    expect(new DOMParser().parseFromString(drawn.svg, 'image/svg+xml').getElementsByTagName('parsererror')).toHaveLength(0);
    expect(drawn.objectMap.filter((o) => o.kind === 'point')).toHaveLength(0);
  });
});
