// The diagram as a practitioner meets it: rows and their percentages, the
// caption and highlighting for what is hovered or focused, part folding shared
// through local storage, the pathways table, and typed tag text kept as text.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { AbcDiagram, AbcDiagramPanel } from './AbcDiagram';
import { AbcDiagramContent, TOO_MANY_TO_COMBINE } from './AbcDiagramContent';
import { behaviorContingency, combinedContingency, type DiagramEntry, type DiagramLayoutChoice } from './diagram';
import { FOLDED_FAMILIES_KEY } from './foldedFamilies';

afterEach(cleanup);
beforeEach(() => localStorage.clear());

const entry = (ants: string[], cons: string[], behaviors = ['Out of seat'], refinedCon?: string[]): DiagramEntry => ({
  antecedent: { tags: ants },
  consequence: { tags: cons, ...(refinedCon ? { refinedTags: refinedCon } : {}) },
  behaviors,
});

const HOSTILE = '<img src=x onerror=alert(1)>';

test('a tag typed as markup is shown as text in the rows, caption and pathways, and never becomes an element', () => {
  const model = behaviorContingency([entry([HOSTILE], ['Peer laughed']), entry([HOSTILE], ['Peer laughed'])], 'Out of seat')!;
  const { container } = render(<AbcDiagramPanel model={model} />);
  expect(container.querySelector('img')).toBeNull();
  const row = screen.getByRole('note', { name: `${HOSTILE}, 100% of events` });
  fireEvent.focus(row);
  expect(container.querySelector('figcaption')!.textContent).toBe(`Outcomes that followed \u201c${HOSTILE}\u201d, with event counts.`);
  expect(within(screen.getByRole('table')).getAllByText(HOSTILE, { exact: false }).length).toBeGreaterThan(0);
  expect(container.querySelector('img')).toBeNull();
});

test('focusing a trigger lights the outcomes it was paired with and dims the rest; leaving clears it', () => {
  const model = behaviorContingency([entry(['Task given'], ['Task ended']), entry(['Peer conflict'], ['Peer laughed'])], 'Out of seat')!;
  render(<AbcDiagram model={model} />);
  const task = screen.getByRole('note', { name: 'Task given, 50% of events' });
  fireEvent.focus(task);
  expect(task.className).toContain('is-on');
  expect(screen.getByRole('note', { name: 'Task ended, 50% of events' }).className).toContain('is-on');
  expect(screen.getByRole('note', { name: 'Peer laughed, 50% of events' }).className).toContain('is-dim');
  fireEvent.blur(task);
  expect(screen.getByRole('note', { name: 'Peer laughed, 50% of events' }).className).not.toContain('is-dim');
  expect(document.querySelector('figcaption')!.textContent).toBe('');
});

test('a refined row folds its parts in every diagram on the page and remembers it', () => {
  const entries = [
    entry(['Task given'], ['Break provided'], undefined, ['Break provided']),
    entry(['Task given'], ['Demand lowered'], undefined, ['Demand lowered']),
    entry(['Task given'], ['Task ended or reduced']),
  ];
  const model = behaviorContingency(entries, 'Out of seat')!;
  render(
    <>
      <AbcDiagram model={model} />
      <AbcDiagram model={model} />
    </>,
  );
  const [first, second] = screen.getAllByRole('button', { name: 'Task ended or reduced, 100% of events' });
  expect(screen.getAllByRole('button', { name: /^Not specified, 1 of 3, after Task given 1$/ })).toHaveLength(2);
  act(() => first.click());
  expect(second.getAttribute('aria-expanded')).toBe('false');
  expect(screen.queryAllByRole('button', { name: /^Not specified/ })).toHaveLength(0);
  expect(JSON.parse(localStorage.getItem(FOLDED_FAMILIES_KEY)!)).toEqual({ 'task-outcome': true });
});

test('the combined diagram names each behaviour node with its count and share, and the table lists all behaviours', () => {
  const combined = combinedContingency([entry(['A'], ['X'], ['Hit']), entry(['A'], ['X'], ['Hit', 'Yell']), entry(['B'], [], ['Yell'])], ['Hit', 'Yell'])!;
  render(<AbcDiagramPanel model={combined} multiBehaviorEntries={1} />);
  const hit = screen.getByRole('note', { name: 'Hit, 2 events, 67% of all events' });
  fireEvent.mouseEnter(hit);
  expect(document.querySelector('figcaption')!.textContent).toBe('Hit · 2 events. Percentages of these events.');
  expect(screen.getByText('1 of 3 events included more than one behavior')).toBeTruthy();
  expect(screen.getByRole('table', { name: 'Pathways, all behaviors' })).toBeTruthy();
  expect(screen.getByText('1 of 3 events lacks a complete trigger and outcome pairing and is not included in Pathways.')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Show 1 more' }));
  expect(screen.getByRole('button', { name: 'Show less' })).toBeTruthy();
});

test('a model with nothing tagged says so instead of drawing', () => {
  const model = behaviorContingency([entry([], [])], 'Out of seat')!;
  render(<AbcDiagramPanel model={model} />);
  expect(screen.getByText('No antecedents or consequences recorded for these events.')).toBeTruthy();
  expect(screen.queryByRole('figure')).toBeNull();
});

describe('the diagram card body', () => {
  const many = (names: string[]) => names.map((n) => entry(['A'], ['X'], [n]));

  test('separate layout heads each behaviour with its count and alone/with line; the switch combines them', () => {
    const entries = [entry(['A'], ['X'], ['Hit']), entry(['A'], ['Y'], ['Hit', 'Yell']), entry(['B'], ['Y'], ['Yell'])];
    let chosen: DiagramLayoutChoice | null = null;
    const { rerender } = render(<AbcDiagramContent entries={entries} behaviors={['Hit', 'Yell']} active={null} layout={chosen} onLayoutChange={(l) => (chosen = l)} />);
    const hit = screen.getByRole('region', { name: 'Hit' });
    expect(within(hit).getAllByRole('heading')[0].textContent).toBe('Hit · 2 events');
    expect(within(hit).getByText('1 alone · 1 with Yell')).toBeTruthy();
    expect(screen.getAllByRole('figure')).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Combined' }));
    expect(chosen).toBe('combined');
    rerender(<AbcDiagramContent entries={entries} behaviors={['Hit', 'Yell']} active={null} layout={chosen} onLayoutChange={() => {}} />);
    expect(screen.getAllByRole('figure')).toHaveLength(1);
    expect(screen.getByText('1 of 3 events included more than one behavior')).toBeTruthy();
  });

  test.each([
    ['six behaviours cannot combine', many(['a', 'b', 'c', 'd', 'e', 'f']), null, true],
    ['one behaviour with entries shows its single diagram without a switch', many(['Hit', 'Hit']), null, false],
    ['a chosen behaviour shows only its diagram', many(['Hit', 'Yell']), 'Yell', false],
  ])('%s', (_name, entries, active, tooMany) => {
    render(<AbcDiagramContent entries={entries} behaviors={[]} active={active} layout="combined" onLayoutChange={() => {}} />);
    expect(screen.queryByText(TOO_MANY_TO_COMBINE) !== null).toBe(tooMany);
    if (tooMany) expect((screen.getByRole('button', { name: 'Combined' }) as HTMLButtonElement).disabled).toBe(true);
    else expect(screen.getAllByRole('figure')).toHaveLength(1);
  });

  test('ten triggers show eight rows and send the rest to the pathways', () => {
    const entries = Array.from({ length: 10 }, (_, i) => entry([`Trigger ${i + 1}`], ['X']));
    render(<AbcDiagramContent entries={entries} behaviors={['Out of seat']} active={null} layout={null} onLayoutChange={() => {}} />);
    expect(within(screen.getByRole('list', { name: 'Antecedents' })).getAllByRole('note')).toHaveLength(8);
    expect(screen.getByText('+ 2 more (see Pathways)')).toBeTruthy();
  });
});
