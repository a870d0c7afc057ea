// The comparison screen as the practitioner reads it: which tabs it offers,
// the session record's cells and phase rows as written, the changes between
// phases, the findings text, and the keyboard.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import type { Row } from '../../data/runtime';
import ComparisonScreen, { NO_TABS_TEXT } from './ComparisonScreen';

afterEach(cleanup);

let seq = 0;
const interval = (day: number, phase: string, occurred: number, extra: Row = {}): Row => ({
  id: `i${++seq}`, date: `2025-01-${String(day).padStart(2, '0')}T09:00:00`, phase, method: 'PARTIAL_INTERVAL', intervalSec: 10, behaviors: ['Off task'],
  observationDuration: 100, data: Array.from({ length: 10 }, (_, i) => [i < occurred]), ...extra,
});
const abc = (day: number, behaviors: string[][]): Row => ({
  id: `a${++seq}`, date: `2025-02-${String(day).padStart(2, '0')}`, method: 'ABC', behaviors: ['Hitting'], observationDuration: 600,
  abcEntries: behaviors.map((b, i) => ({ id: `e${i}`, behaviors: b, antecedent: { tags: ['Demand'] }, consequence: { tags: ['Escape'] }, elapsed: i * 30 })),
});
const latency = (day: number, trials: Row[]): Row => ({
  id: `l${++seq}`, date: `2025-03-${String(day).padStart(2, '0')}`, method: 'LATENCY', behaviors: ['Start'], observationDuration: 300, latencyEntries: trials,
});
const summary: Row = { id: 'm1', date: '2025-01-02', method: 'FREQUENCY', sessionKind: 'manual-summary', summaryData: { sessionDurationMin: 10, behaviors: [] } };

const open = (sessions: Row[], onBack = () => {}) =>
  render(<ComparisonScreen studentId={`st${++seq}`} studentName="Robin" sessions={sessions} onBack={onBack} backLabel="Back to Sessions" />);
const tabNames = () => screen.queryAllByRole('tab').map((t) => t.textContent);
/** The text of each row of a table, cell by cell, blank cells kept. */
const rowTexts = (table: HTMLElement) => within(table).getAllByRole('row').map((r) => [...r.querySelectorAll('th, td')].map((c) => c.textContent ?? ''));

test.each<[string, () => Row[], string[]]>([
  ['interval and ABC sessions', () => [abc(3, [['Hitting']]), interval(6, 'Baseline', 5)], ['Intervals', 'ABC']],
  ['ABC only', () => [abc(3, [['Hitting']])], ['ABC']],
  ['latency and interval, in unit order whatever the session order', () => [latency(1, [{ behaviorName: 'Start', latency: 4 }]), interval(6, '', 5)], ['Intervals', 'Latency']],
  ['a manual summary only', () => [summary], []],
])('tabs follow the sessions: %s', (_, sessions, expected) => {
  open(sessions());
  expect(tabNames()).toEqual(expected);
  if (expected.length === 0) expect(screen.getByText(NO_TABS_TEXT)).toBeTruthy();
});

test('the session record: cells, phase rows, Total, Average, Range, the difference and the PND line', () => {
  open([interval(6, 'Baseline', 5), interval(7, 'Baseline', 7), interval(8, 'CICO', 2), interval(9, 'CICO', 3), summary]);
  expect(rowTexts(screen.getByRole('table', { name: 'Sessions' }))).toEqual([
    ['Observation', 'Minutes observed', 'Off task'],
    ['Intervals scored', '% of intervals'],
    ['Baseline'],
    ['Jan 6, 2025 9:00 AM', '1.7', '5 of 10', '50.0%'],
    ['Jan 7, 2025 9:00 AM', '1.7', '7 of 10', '70.0%'],
    ['Total', '12 of 20', ''],
    ['Average', '', '60.0%'],
    ['Range', '', '50.0%–70.0%'],
    ['CICO'],
    ['Jan 8, 2025 9:00 AM', '1.7', '2 of 10', '20.0%'],
    ['Jan 9, 2025 9:00 AM', '1.7', '3 of 10', '30.0%'],
    ['Total', '5 of 20', ''],
    ['Average', '', '25.0%'],
    ['Range', '', '20.0%–30.0%'],
    ['Difference from Baseline', '', '\u221235.0%'],
  ]);
  expect(screen.getByRole('region', { name: 'Scrollable sessions table' })).toBeTruthy();
  expect(screen.getByText('Off task: PND 100% (Baseline → CICO)')).toBeTruthy();
  expect(screen.getByText('PND describes non-overlap between phases; it is not a verdict on whether the change is desirable.')).toBeTruthy();
  expect(screen.getByText('Differences in % columns are in percentage points.')).toBeTruthy();
  expect(screen.getByText('Percent of intervals scored.')).toBeTruthy();
  expect(screen.getByText('Partial Interval · 4 observations')).toBeTruthy();
  // Screen readers get the headers of each cell from the scopes.
  const headers = screen.getByRole('table', { name: 'Sessions' }).querySelectorAll('th');
  expect([...headers].every((th) => th.getAttribute('scope'))).toBe(true);

  // Between the phases: level of the last three against the first three, the trends and the PND.
  expect(rowTexts(screen.getByRole('table', { name: 'Changes between phases' }))).toEqual([
    ['Phases', 'Level change', 'Trend', 'PND'],
    ['Baseline → CICO', '60.0% to 25.0%: \u221235.0 points (\u221258%), decrease', 'Baseline: increasing; CICO: increasing', '100%'],
  ]);
  // Taking an increase as improvement, none of CICO's values lies above Baseline's.
  fireEvent.change(screen.getByLabelText('Improvement is'), { target: { value: 'increase' } });
  expect(screen.getByText('Off task: PND 0% (Baseline → CICO)')).toBeTruthy();
});

test('other formats: latency times and spans, ABC counts with one-decimal averages', () => {
  open([
    latency(3, [{ behaviorName: 'Start', latency: 4 }, { behaviorName: 'Start', latency: 8 }, { behaviorName: 'Start', noResponse: true }]),
    latency(4, [{ behaviorName: 'Start', latency: 70 }]),
    abc(5, [['Hitting'], ['Hitting']]),
    abc(6, [['Hitting']]),
  ]);
  expect(tabNames()).toEqual(['Latency', 'ABC']);
  expect(rowTexts(screen.getByRole('table', { name: 'Sessions' })).slice(2)).toEqual([
    ['Mar 3, 2025', '5.0', '2', '1', '0:06', '0:04–0:08'],
    ['Mar 4, 2025', '5.0', '1', '0', '1:10', '1:10'],
    ['Total', '3', '1', '', ''],
    ['Average', '', '', '0:38', ''],
    ['Range', '', '', '0:06–1:10', '0:04–1:10'],
  ]);
  fireEvent.click(screen.getByRole('tab', { name: 'ABC' }));
  expect(rowTexts(screen.getByRole('table', { name: 'Sessions' })).slice(2)).toEqual([
    ['Feb 5, 2025', '10.0', '2'],
    ['Feb 6, 2025', '10.0', '1'],
    ['Total', '3'],
    ['Average', '1.5'],
    ['Range', '1–2'],
  ]);
  expect(screen.getByText('ABC events counts recorded entries. Zero means no entries were recorded, not necessarily that the behavior did not occur.')).toBeTruthy();
  const byActivity = screen.getByRole('table', { name: 'By activity' });
  expect(rowTexts(byActivity)).toEqual([
    ['Activity', 'Observations', 'Total minutes observed', 'Hitting'],
    ['Whole observation', '2', '20.0', '3'],
  ]);
});

test('the findings text is shown, and a single session gets the eligibility message', async () => {
  open([interval(6, 'Baseline', 5), interval(7, 'Baseline', 7), interval(8, 'CICO', 2), interval(9, 'CICO', 3)]);
  const findings = screen.getByRole('heading', { name: 'Findings' }).parentElement!;
  await screen.findByText(/^The comparison included 4 sessions/);
  expect(findings.textContent).toContain('The comparison included 4 sessions from Jan 6, 2025–Jan 9, 2025.');
  expect(findings.textContent).toContain('The session-level mean was 35 percentage points lower in CICO than in Baseline.');
  cleanup();
  open([interval(6, 'Baseline', 5)]);
  expect(await screen.findByText('Cross-session summaries require at least two eligible observations.')).toBeTruthy();
});

test('keyboard: arrows, Home and End move between tabs; Escape goes back', () => {
  const onBack = vi.fn();
  open([abc(3, [['Hitting']]), interval(6, 'Baseline', 5), latency(1, [{ behaviorName: 'Start', latency: 4 }])], onBack);
  const tab = (name: string) => screen.getByRole('tab', { name });
  tab('Intervals').focus();
  fireEvent.keyDown(tab('Intervals'), { key: 'ArrowRight' });
  expect(document.activeElement).toBe(tab('Latency'));
  expect(tab('Latency').getAttribute('aria-selected')).toBe('true');
  expect(tab('Intervals').tabIndex).toBe(-1);
  expect(screen.getByRole('tabpanel').getAttribute('aria-labelledby')).toBe(tab('Latency').id);
  fireEvent.keyDown(tab('Latency'), { key: 'End' });
  expect(document.activeElement).toBe(tab('ABC'));
  fireEvent.keyDown(tab('ABC'), { key: 'ArrowRight' });
  expect(document.activeElement).toBe(tab('Intervals'));
  fireEvent.keyDown(tab('Intervals'), { key: 'ArrowLeft' });
  expect(document.activeElement).toBe(tab('ABC'));
  expect(onBack).not.toHaveBeenCalled();
  fireEvent.keyDown(tab('ABC'), { key: 'Escape' });
  expect(onBack).toHaveBeenCalledTimes(1);
});

test('four behaviours: one is shown under the banner and the filter bar switches it; Peers takes the peer columns away', () => {
  const four = ['Off task', 'Calling out', 'Out of seat', 'Hitting'];
  const peer = { peerEnabled: true, peerEveryN: 2 };
  open([1, 2].map((d) => interval(d, 'Baseline', 6, { behaviors: four, data: Array.from({ length: 10 }, (_, i) => [i < 6, i < 2, i < 4, false]), ...peer })));
  const groupTitles = () => [...screen.getByRole('table', { name: 'Sessions' }).querySelectorAll('th[scope="colgroup"]')].map((th) => th.textContent);
  expect(screen.getByText('Showing Off task · 3 more behaviors. Select one in the filter bar to switch.')).toBeTruthy();
  expect(groupTitles()).toEqual(['Off task', 'Off task (peer)']);
  fireEvent.change(screen.getByLabelText('Behavior'), { target: { value: 'Out of seat' } });
  expect(screen.getByText('Showing Out of seat · 3 more behaviors. Select one in the filter bar to switch.')).toBeTruthy();
  expect(groupTitles()).toEqual(['Out of seat', 'Out of seat (peer)']);
  fireEvent.click(screen.getByLabelText('Peers'));
  expect(groupTitles()).toEqual(['Out of seat']);
});
