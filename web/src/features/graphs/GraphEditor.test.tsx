// The graph editor's controls over the in-memory backend: the Customize
// panel, titles and labels edited on the drawing, the add list, and the
// hand-over of Case File proposals.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { draftFigure, graphSessionEntry, type GraphData } from './drafting';
import { addLine, moveLine, setOverlays } from './editing';
import type { FigureDefinition } from './figure';
import { GraphEditor, readableRefusal } from './GraphEditor';
import { CaseFileHandoffContext } from './CaseFileProposalsFlow';
import { intervention, storedSession } from './graphFixtures';
import { handleInMemoryCommand } from '../../data/inMemoryBackend';

// Each test draws the whole editor several times; on a busy machine that takes longer than the default allows.
vi.setConfig({ testTimeout: 20_000 });

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const DAYS = ['2025-03-01', '2025-03-03', '2025-03-05', '2025-03-07', '2025-03-09', '2025-03-11'];
const records = [
  ...DAYS.map((d, i) => storedSession(`m${i}`, d, { behavior: ['Hitting', 'Yelling'], context: 'Math', hits: (i % 3) + 1 })),
  ...DAYS.slice(0, 3).map((d, i) => storedSession(`r${i}`, d, { behavior: 'Kicking', context: 'Reading' })),
];
const data: GraphData = { sessions: records.map(graphSessionEntry), interventions: { s1: [intervention('CICO', '2025-03-05', null, 'Math')] } };
const drafted = draftFigure(data, { figureId: 'f', studentId: 's1', behavior: 'Hitting', now: '2025-04-01T00:00:00Z' });
if (!drafted.ok) throw new Error(drafted.reason);
const figure = drafted.figure;

const stored = async () =>
  (await handleInMemoryCommand('list_figures_by_case_file', { studentId: 's1', isDemo: false })) as FigureDefinition[];
function mount(initial: FigureDefinition, handoff?: (p: unknown[]) => void) {
  const editor = <GraphEditor initial={initial} fresh={false} data={data} onClose={() => {}} />;
  return render(handoff ? <CaseFileHandoffContext.Provider value={handoff}>{editor}</CaseFileHandoffContext.Provider> : editor);
}
const group = (name: string) => screen.getByText(name, { selector: '.cv-customize-name' }).closest('details') as HTMLDetailsElement;
const summaryOf = (name: string) => within(group(name)).getByText((_, el) => el?.classList.contains('cv-customize-summary') ?? false).textContent;

describe('Customize panel', () => {
  test('the five groups show their summaries and change with the figure', () => {
    mount(figure);
    expect(['Titles and caption', 'Axes', 'Markers', 'Analysis', 'Phase lines'].map((g) => [g, summaryOf(g)])).toEqual([
      ['Titles and caption', 'Automatic'],
      ['Axes', '0–100, dates'],
      ['Markers', 'Filled circle'],
      ['Analysis', 'None'],
      ['Phase lines', 'Breaks'],
    ]);
    fireEvent.click(screen.getByLabelText('Session numbers'));
    fireEvent.change(screen.getByLabelText('X-axis title'), { target: { value: 'School days ' } });
    expect((screen.getByLabelText('X-axis title') as HTMLInputElement).value).toBe('School days ');
    expect(summaryOf('Titles and caption')).toBe('Custom');
    expect(summaryOf('Axes')).toBe('0–100, session numbers');
    expect(screen.getByRole('img').textContent).toContain('School days');
  });

  test.each<[string, string, string | null]>([
    ['Y-axis maximum', 'sixty', 'Enter the maximum as a number above 0, or clear the field for the automatic maximum.'],
    ['Y-axis maximum', '0', 'Enter the maximum as a number above 0, or clear the field for the automatic maximum.'],
    ['Tick interval', '-2', 'Enter the tick interval as a number above 0, or clear the field for the automatic interval.'],
    ['Goal line', '2O', 'Enter the goal as a number, or clear the field for no goal line.'],
    ['Y-axis maximum', '60', null],
    ['Goal line', '15', null],
  ])('%s typed as "%s"', (label, typed, refusal) => {
    mount(figure);
    const input = screen.getByLabelText(label) as HTMLInputElement;
    fireEvent.change(input, { target: { value: typed } });
    // Nothing is checked while typing.
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.keyDown(input, { key: 'Enter' });
    if (refusal) {
      expect(screen.getByRole('alert').textContent).toBe(refusal);
      expect(input.value).toBe(typed);
      expect(input.getAttribute('aria-invalid')).toBe('true');
    } else {
      expect(screen.queryByRole('alert')).toBeNull();
      expect(summaryOf(label === 'Goal line' ? 'Analysis' : 'Axes')).toBe(label === 'Goal line' ? 'Goal 15%' : '0–60, dates');
    }
  });

  test('clearing a number takes the setting away and shows the automatic value again', () => {
    mount({ ...figure, axis: { yMax: 60 } });
    const input = screen.getByLabelText('Y-axis maximum') as HTMLInputElement;
    expect(input.value).toBe('60');
    fireEvent.change(input, { target: { value: '' } });
    fireEvent.blur(input);
    expect(summaryOf('Axes')).toBe('0–100, dates');
    expect(input.placeholder).toBe('100');
  });

  test('an overlay switch is mixed while some phases have it and a click puts it on every phase', async () => {
    const mixed = setOverlays(addLine(figure, data, 'f-t1', '2025-03-09'), 'f-t1', 2, { trend: true });
    mount(mixed);
    const trend = screen.getByLabelText('Trend line') as HTMLInputElement;
    await waitFor(() => expect(trend.indeterminate).toBe(true));
    expect(trend.getAttribute('aria-checked')).toBe('mixed');
    fireEvent.click(trend);
    await waitFor(() => expect(trend.indeterminate).toBe(false));
    expect(trend.checked).toBe(true);
    expect(summaryOf('Analysis')).toBe('Trend');
    await waitFor(async () => expect((await stored())[0]?.tiers[0].phases.map((p) => p.overlays.trend)).toEqual([true, true, true]));
    // The direction of improvement is asked only while PND/PEM shading is on.
    expect(screen.queryByText('Direction of improvement')).toBeNull();
    fireEvent.click(screen.getByLabelText('PND/PEM shading'));
    fireEvent.click(screen.getByLabelText('Increase'));
    expect(summaryOf('Analysis')).toBe('Trend, PND');
  });
});

describe('on the drawing', () => {
  test('the title is edited where it is drawn; an emptied title goes back to the automatic name', () => {
    mount(figure);
    fireEvent.click(screen.getByRole('button', { name: 'Edit the graph name' }));
    const field = screen.getByLabelText('Graph name') as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: 'Hitting in math' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByRole('heading', { name: 'Hitting in math' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Edit the graph name' }));
    fireEvent.change(screen.getByLabelText('Graph name'), { target: { value: '' } });
    fireEvent.blur(screen.getByLabelText('Graph name'));
    expect(screen.getByRole('heading', { name: 'Hitting A-B' })).toBeTruthy();
  });

  test('a label is added at a point, edited, given an arrow, moved and removed', () => {
    mount(figure);
    fireEvent.click(screen.getByRole('button', { name: 'Add a label at Hitting, 2025-03-05' }));
    const text = screen.getByLabelText('New label at 2025-03-05');
    fireEvent.change(text, { target: { value: 'CICO begins' } });
    fireEvent.keyDown(text, { key: 'Enter' });
    expect(screen.getByRole('img').textContent).toContain('CICO begins');

    fireEvent.click(screen.getByRole('button', { name: 'Edit label CICO begins' }));
    const popover = screen.getAllByRole('group', { name: 'Label CICO begins' })[0];
    fireEvent.change(within(popover).getByLabelText('Label text'), { target: { value: 'Card starts' } });
    fireEvent.keyDown(within(popover).getByLabelText('Label text'), { key: 'Enter' });
    fireEvent.click(within(screen.getAllByRole('group', { name: 'Label Card starts' })[0]).getByLabelText('Show arrow'));
    const svg = screen.getByRole('img').innerHTML;
    expect(svg).toContain('Card starts');
    fireEvent.click(within(screen.getAllByRole('group', { name: 'Label Card starts' })[0]).getByText('Move up'));
    expect(screen.getByRole('img').innerHTML).not.toBe(svg);
    fireEvent.click(within(screen.getAllByRole('group', { name: 'Label Card starts' })[0]).getByText('Remove label'));
    expect(screen.getByRole('img').textContent).not.toContain('Card starts');
  });
});

describe('behaviours and the Case File', () => {
  test('the add list offers the places with their refusals and adds a line with a free marker', () => {
    mount(figure);
    fireEvent.change(screen.getByLabelText('Behavior to add'), { target: { value: 'Kicking' } });
    const same = screen.getByRole('radio', { name: /On the same graph/ }) as HTMLInputElement;
    expect(same.disabled).toBe(true);
    expect(same.closest('label')?.textContent).toBe('On the same graph · No sessions in Math');
    expect((screen.getByRole('radio', { name: /On its own graph below/ }) as HTMLInputElement).checked).toBe(true);
    expect(screen.getByText('Shares the sessions axis and phase lines')).toBeTruthy();

    fireEvent.change(screen.getByLabelText('Behavior to add'), { target: { value: 'Yelling' } });
    fireEvent.click(screen.getByRole('radio', { name: /On the same graph/ }));
    const marker = screen.getByLabelText('Marker of the new line') as HTMLSelectElement;
    const used = [...marker.options].find((o) => o.value === 'circle')!;
    expect(used.textContent).toBe('Filled circle · Used by Hitting');
    expect(used.disabled).toBe(true);
    expect(marker.value).toBe('square');
    fireEvent.click(screen.getByRole('button', { name: 'Add behavior' }));
    expect(screen.getByRole('heading', { name: 'Hitting and Yelling A-B' })).toBeTruthy();
    expect(summaryOf('Markers')).toBe('Filled circle, Filled square, Arrows');
  });

  test('a row moved on the graph hands its proposals to the Case File', () => {
    const handoff = vi.fn();
    mount(moveLine(figure, data, 'f-t1', 1, '2025-03-07'), handoff);
    expect(screen.getByText('Moved on this graph')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Update Case File to match…' }));
    expect(handoff).toHaveBeenCalledWith([
      { kind: 'move', interventionId: 'cico@2025-03-05', phase: 'CICO', fromDate: '2025-03-05', toDate: '2025-03-07', context: 'Math' },
    ]);
  });

  test('a row that follows the Case File offers nothing to hand over', () => {
    const handoff = vi.fn();
    mount(figure, handoff);
    expect(screen.getByText('Same as the Case File')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Update Case File to match…' })).toBeNull();
  });
});

test('the editor reports a refused edit without losing the figure', async () => {
  mount(figure);
  const start = screen.getByLabelText('Start of phase 2') as HTMLInputElement;
  fireEvent.change(start, { target: { value: '2025-03-01' } });
  await act(async () => fireEvent.blur(start));
  expect(screen.getByRole('alert').textContent).toContain('would leave a phase');
  expect(screen.getByText('Same as the Case File')).toBeTruthy();
});

test.each([
  ['a line on 2025-03-01 would leave a phase of row f-t1 with no plotted session', 'a line on 2025-03-01 would leave a phase of row Hitting with no plotted session'],
  ['line f-l2 cannot join row f-t1-2', 'line Yelling cannot join row Reading'],
  ['row f-t1-2 has sessions in only one setting', 'row Reading has sessions in only one setting'],
])('a refusal names rows and lines as the graph does: %s', (message, readable) => {
  const split = {
    ...figure,
    tiers: [
      { ...figure.tiers[0], id: 'f-t1-2', displayLabel: 'Reading', lines: [{ ...figure.tiers[0].lines[0], id: 'f-l2', behaviorName: 'Yelling' }] },
      figure.tiers[0],
    ],
  };
  expect(readableRefusal(message, split)).toBe(readable);
});

test('an intervention changed while the graph is open moves the line of a row that follows the Case File', () => {
  const view = mount(figure);
  expect((screen.getByLabelText('Start of phase 2') as HTMLInputElement).value).toBe('03/05/2025');
  const moved: GraphData = { ...data, interventions: { s1: [intervention('CICO', '2025-03-07', null, 'Math')] } };
  view.rerender(<GraphEditor initial={figure} fresh={false} data={moved} onClose={() => {}} />);
  expect((screen.getByLabelText('Start of phase 2') as HTMLInputElement).value).toBe('03/07/2025');
  expect(screen.getByRole('img').textContent).toContain('CICO started Mar 7');
});
