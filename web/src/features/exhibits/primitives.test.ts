// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { abcChartTitle, behaviorsPhrase, behaviorsTitle, behaviorsTitleWith, latencyTimingNote, manualBarsNote, titleCase } from './captions';
import { abcSession, manualSummarySession, resultsOf } from './exhibitSessions.fixture';
import { chartSize, chartSvg, clockLabel, escapeSvgText, estimateTextWidth, fitText, fitTextMiddle, labelColumnWidth, markerSvg, niceTicks } from './primitives';

describe('niceTicks', () => {
  it.each([
    ['a fixed 100', [0, 5, 100], 100, [0, 25, 50, 75, 100]],
    ['a value of 7', [7], 8, [0, 2, 4, 6, 8]],
    ['a latency scale of 1 (longest 0.4 s)', [Math.max(1.05 * 0.4, 1)], 1, [0, 0.25, 0.5, 0.75, 1]],
    ['a value of 12.3 × 1.05', [12.915], 15, [0, 5, 10, 15]],
    ['nothing above 0', [0], 1, [0, 0.25, 0.5, 0.75, 1]],
    ['a value that is not a number', [Number.NaN], 1, [0, 0.25, 0.5, 0.75, 1]],
    ['an exact multiple of the step', [40], 40, [0, 10, 20, 30, 40]],
    ['a small rate', [0.07], 0.08, [0, 0.02, 0.04, 0.06, 0.08]],
  ] as const)('%s', (_, args, max, values) => {
    const result = niceTicks(...(args as unknown as [number, number?, number?]));
    expect(result.max).toBe(max);
    expect(result.ticks.map((t) => t.value)).toEqual(values);
    expect(result.ticks.map((t) => t.label)).toEqual(values.map(String));
  });
});

describe('text fitting at 0.52 of the size per character', () => {
  it('estimates widths from the number of characters, not their bytes', () => {
    expect(estimateTextWidth('abcd', 10)).toBeCloseTo(20.8);
    expect(estimateTextWidth('\u{1F600}x', 10)).toBeCloseTo(10.4);
  });

  it.each([
    ['a text that fits is kept', 'Off task', 100, 10, 'Off task'],
    ['a long text is cut from its end with an ellipsis', 'Physical aggression toward peers', 60, 10, 'Physical a\u2026'],
    ['blanks before the ellipsis are dropped', 'Out of seat', 26, 10, 'Out\u2026'],
    ['at least one character stays', 'Elopement', 1, 10, 'E\u2026'],
  ])('%s', (_, text, width, size, expected) => {
    const fitted = fitText(text, width, size);
    expect(fitted).toBe(expected);
    if (fitted !== text && fitted.length > 2) expect(estimateTextWidth(fitted, size)).toBeLessThanOrEqual(width);
  });

  it.each([
    ['a fitting label is kept', 'Task refusal [1]', 200, 8.5, 'Task refusal [1]'],
    // r = max(2, floor(40 / 4.42) - 1) = 8: five characters, the ellipsis, the last three.
    ['a long label keeps its start and end', 'Task refusal [12]', 40, 8.5, 'Task\u202612]'],
    ['blanks around the ellipsis are dropped', 'Off task during reading', 40, 8.5, 'Off t\u2026ing'],
  ])('middle fitting: %s', (_, text, width, size, expected) => {
    expect(fitTextMiddle(text, width, size)).toBe(expected);
  });

  it('sizes a label column within its bounds, rounded up', () => {
    expect(labelColumnWidth(['Off task', 'Calling out'], 10, 12, 24, 200)).toBe(Math.ceil(11 * 5.2 + 12));
    expect(labelColumnWidth([], 8.5, 8, 8, 200)).toBe(8);
    expect(labelColumnWidth(['x'.repeat(80)], 10, 12, 24, 200)).toBe(200);
  });
});

describe('chart documents', () => {
  it('escapes every character that could end an attribute or open markup', () => {
    expect(escapeSvgText(`<img src=x onerror=alert(1)>&"'`)).toBe('&lt;img src=x onerror=alert(1)&gt;&amp;&quot;&#39;');
  });

  it('wraps content in a 520-wide view box and reads the size back', () => {
    const svg = chartSvg('<g/>', 208);
    expect(svg).toMatch(/^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" viewBox="0 0 520 208" preserveAspectRatio="xMidYMid meet" role="img"/);
    expect(chartSize(svg)).toEqual({ width: 520, height: 208 });
    expect(chartSize(chartSvg(''))).toEqual({ width: 520, height: 200 });
  });

  it.each([
    [0, false, '<circle cx="10" cy="20" r="2.8" fill="#1c1a17"/>'],
    [1, false, '<rect x="7.4" y="17.4" width="5.2" height="5.2" fill="#1c1a17"/>'],
    [2, true, '<polygon points="10,16.8 6.8,22.6 13.2,22.6" fill="none" stroke="#1c1a17" stroke-width="1.1"/>'],
    [3, true, '<circle cx="10" cy="20" r="2.8" fill="none" stroke="#1c1a17" stroke-width="1.1"/>'],
  ])('marker %i (hollow %s)', (index, hollow, expected) => {
    expect(markerSvg(index, 10, 20, hollow)).toBe(expected);
  });

  it('writes m:ss of the rounded seconds', () => {
    expect(clockLabel(1199.6)).toBe('20:00');
    expect(clockLabel(59.5)).toBe('1:00');
    expect(clockLabel(65)).toBe('1:05');
  });
});

describe('captions', () => {
  it.each([
    ['off task behavior', {}, 'Off Task Behavior'],
    ['out of seat', {}, 'Out of Seat'],
    ['of the record', {}, 'Of the Record'],
    ['of the record', { opensTitle: false }, 'of the Record'],
    ['on-task and off-task', {}, 'On-Task and Off-Task'],
    ['by activity', { opensTitle: false }, 'by Activity'],
  ])('titleCase(%s, %o)', (text, options, expected) => {
    expect(titleCase(text, options)).toBe(expected);
  });

  it('writes behaviour lists as titles and as phrases', () => {
    expect(behaviorsTitle([])).toBe('Target Behavior');
    expect(behaviorsTitle(['calling out', 'out of seat', 'ELA refusal'])).toBe('Calling Out, Out of Seat, and ELA Refusal');
    expect(behaviorsTitleWith(['Task refusal'], 'episodes across the session')).toBe('Task Refusal Episodes Across the Session');
    expect(behaviorsPhrase(['Calling out', 'ELA refusal'])).toBe('calling out and ELA refusal');
    expect(behaviorsPhrase([])).toBe('target behavior');
  });

  it('notes the latency stimulus without a doubled full stop', () => {
    expect(latencyTimingNote({ config: { latencyStimulus: 'Teacher gives a direction.' } })).toBe('Timed from: Teacher gives a direction.');
    expect(latencyTimingNote({ config: { latencyStimulus: '  ' } })).toBe('');
  });

  it('explains the bars of a manual summary by type', () => {
    expect(manualBarsNote(resultsOf(manualSummarySession()))).toBe(
      'Percent bars show the percentage of intervals in which the behavior was recorded. Count bars show how many times the behavior was recorded. Minutes bars show how many minutes the behavior was recorded.',
    );
    const single = { method: 'FREQUENCY', summaryData: { behaviors: [{ name: 'A', type: 'rate', value: 1 }] } };
    expect(manualBarsNote(single)).toBe('Each bar shows how many times per minute the behavior was recorded.');
  });

  it('titles the ABC chart by its one behaviour or by behaviour', () => {
    expect(abcChartTitle(resultsOf(abcSession()))).toBe('Antecedents and Consequences by Behavior');
    const one = { method: 'ABC', abcEntries: [{ behaviors: ['calling out'], antecedent: { tags: [] }, consequence: { tags: [] } }] };
    expect(abcChartTitle(one)).toBe('Antecedents and Consequences of Calling Out');
  });
});
