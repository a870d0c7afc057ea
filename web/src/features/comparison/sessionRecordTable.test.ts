// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { Row } from '../../data/runtime';
import { sessionChartRow } from '../../domain/results/resultsRecord';
import { phaseComparisons, phaseGroups, phaseValues } from '../../domain/results/phaseStatistics';
import { PND_DISCLAIMER, sessionRecordTable } from './sessionRecordTable';

const interval = (id: string, phase: string, occurred: number, extra: Row = {}): Row => ({
  id, date: `2025-01-${id.charCodeAt(0) - 96 + 5}`, phase, method: 'PARTIAL_INTERVAL', intervalSec: 10, behaviors: ['Off task'], observationDuration: 100,
  data: Array.from({ length: 10 }, (_, i) => [i < occurred]), ...extra,
});

function table(sessions: Row[], showPeer = false) {
  const groups = phaseGroups(sessions);
  const comparisons = phaseComparisons(groups, { 'Off task': phaseValues(sessions, 'Off task') }, ['Off task']);
  const chartRows = sessions.map((s, i) => sessionChartRow(s, ['Off task'], i)!);
  return sessionRecordTable('intervals', groups, ['Off task'], chartRows, showPeer, comparisons);
}
const summary = (t: ReturnType<typeof table>, block: number) =>
  t.blocks[block].summaries.map((r) => [r.label, r.cells['Off task|Intervals scored'] ?? '', r.cells['Off task|% of intervals'] ?? '']);

describe('session record', () => {
  test('rows by phase with Total, Average and Range, the difference from the phase before and the PND line', () => {
    const t = table([interval('a', 'Baseline', 5), interval('b', 'Baseline', 7), interval('c', 'CICO', 2), interval('d', 'CICO', 3)]);
    expect(t.blocks[0].rows.map((r) => [r.cells['Off task|Intervals scored'], r.cells['Off task|% of intervals']])).toEqual([['5 of 10', '50.0%'], ['7 of 10', '70.0%']]);
    expect(summary(t, 0)).toEqual([['Total', '12 of 20', ''], ['Average', '', '60.0%'], ['Range', '', '50.0%–70.0%']]);
    expect(summary(t, 1)).toEqual([['Total', '5 of 20', ''], ['Average', '', '25.0%'], ['Range', '', '20.0%–30.0%']]);
    expect(t.blocks[1].difference).toEqual({ label: 'Difference from Baseline', cells: { 'Off task|% of intervals': '\u221235.0%' } });
    expect(t.pndLines).toEqual(['Off task: PND 100% (Baseline → CICO)', PND_DISCLAIMER]);
    expect(t.notes).toEqual([
      'Intervals scored shows intervals with the behavior out of all scored intervals.', 'Range shows the lowest to highest value across observations.',
      'Excludes pauses; session lengths elsewhere include pauses.', 'Differences in % columns are in percentage points.',
    ]);
    expect([t.meta, t.leadColumns, t.blocks[0].rows[0].lead]).toEqual([['Partial Interval', '4 observations'], ['Observation', 'Minutes observed'], { Observation: 'Jan 6, 2025', 'Minutes observed': '1.7' }]);
  });

  test('10 s and 15 s intervals: no difference row values and no PND', () => {
    const t = table([interval('a', 'Baseline', 5), interval('b', 'CICO', 2, { intervalSec: 15 })]);
    expect(t.blocks[1].difference?.cells).toEqual({});
    expect(t.pndLines).toEqual([]);
    expect(t.notes).not.toContain('Differences in % columns are in percentage points.');
    expect(t.leadColumns).toEqual(['Observation', 'Minutes observed']);
  });

  test('a group with one session and no phases shows no summary rows; repeated phases are numbered', () => {
    expect(table([interval('a', '', 5)]).blocks[0].summaries).toEqual([]);
    const t = table([interval('a', 'CICO', 5), interval('b', 'Baseline', 5), interval('c', 'CICO', 5)]);
    expect(t.blocks.map((b) => b.label)).toEqual(['CICO 1', 'Baseline', 'CICO 2']);
    expect(summary(t, 0)).toEqual([['Total', '5 of 10', ''], ['Average', '', '50.0%']]);
    expect(t.blocks[2].difference?.label).toBe('Difference from Baseline');
  });

  test('two interval methods in one group: its average and range read Methods differ and give no difference', () => {
    const t = table([interval('a', 'Baseline', 5), interval('b', 'Baseline', 7, { method: 'WHOLE_INTERVAL' }), interval('c', 'CICO', 2)]);
    expect(summary(t, 0)).toEqual([['Total', '12 of 20', ''], ['Average', '', 'Methods differ'], ['Range', '', 'Methods differ']]);
    expect(t.blocks[1].difference?.cells).toEqual({});
    expect(t.leadColumns).toEqual(['Observation', 'Method', 'Minutes observed']);
  });

  test('a peer column with values in 4 of 6 sessions notes it under its average', () => {
    const peer = { peerEnabled: true, peerEveryN: 2 };
    const sessions = ['a', 'b', 'c', 'd', 'e', 'f'].map((id, i) => interval(id, 'Baseline', 6, i < 4 ? peer : {}));
    const t = table(sessions, true);
    expect(t.groups.map((g) => g.title)).toEqual(['Off task', 'Off task (peer)']);
    const average = t.blocks[0].summaries.find((r) => r.label === 'Average')!;
    expect(average.notes).toEqual({ 'Off task|peer|% of intervals': 'Based on 4 of 6 observations' });
  });

  test('four or more behaviours show the chosen one under a banner', () => {
    const s = { ...interval('a', 'Baseline', 5), behaviors: ['A', 'B', 'C', 'D'] };
    const groups = phaseGroups([s]);
    const t = sessionRecordTable('intervals', groups, ['A', 'B', 'C', 'D'], [], false, [], { selectedBehavior: 'C' });
    expect(t.banner).toBe('Showing C · 3 more behaviors. Select one in the filter bar to switch.');
    expect(t.groups.map((g) => g.title)).toEqual(['C']);
  });
});

test('latency: trials, no response, average and the shortest–longest span, with the latency notes', () => {
  const latency = (id: string, trials: Row[], behaviors = ['Start']): Row => ({ id, date: '2025-03-03', method: 'LATENCY', behaviors, latencyEntries: trials });
  const sessions = [
    latency('a', [{ behaviorName: 'Start', latency: 4 }, { behaviorName: 'Start', latency: 8 }, { behaviorName: 'Start', noResponse: true }]),
    latency('b', [{ behaviorName: 'Start', latency: 10 }]),
  ];
  const t = sessionRecordTable('latency', phaseGroups(sessions), ['Start'], [], false, []);
  const cols = ['Trials', 'No response', 'Average latency', 'Range'].map((c) => `Start|${c}`);
  expect(t.blocks[0].rows.map((r) => cols.map((c) => r.cells[c]))).toEqual([['2', '1', '0:06', '0:04–0:08'], ['1', '0', '0:10', '0:10']]);
  expect(t.blocks[0].summaries.map((r) => cols.map((c) => r.cells[c] ?? ''))).toEqual([['3', '1', '', ''], ['', '', '0:08', ''], ['', '', '0:06–0:10', '0:04–0:10']]);
  expect(t.notes).toEqual([
    'The Range column shows the shortest to longest latency within each observation.',
    'The Range summary row shows the lowest to highest value across observations; in the Range column, it shows the shortest to longest recorded latency across observations.',
    'Excludes pauses; session lengths elsewhere include pauses.',
  ]);
  expect(t.meta).toEqual(['Latency', '2 observations']);

  // Two behaviours: a trial without a response belongs to neither, so No response shows a dash.
  const two = [latency('c', [{ behaviorName: 'Start', latency: 3 }, { noResponse: true }], ['Start', 'Stop'])];
  const t2 = sessionRecordTable('latency', phaseGroups(two), ['Start'], [], false, []);
  expect(t2.blocks[0].rows[0].cells['Start|No response']).toBe('\u2014');
  expect(t2.notes).toContain('For observations with two or more latency behaviors, trials without a response cannot be assigned to a behavior. Trials counts only trials with a response; No response shows a dash.');
});
