// The ABC entry cards as a practitioner uses them beside a write-up: switching
// the grouping, the card rows and reading, quoting an entry, the Write action
// by write state, read-only cards, and the wide variant's groups.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, expect, test, vi } from 'vitest';
import { ABC_CATALOG } from '../../domain/abc/catalogue';
import { AbcEntryCards, type AbcEntryCardsProps } from './AbcEntryCards';
import { categoryMap } from './coding';
import type { CardEntry, EntryGrouping, WriteStatus } from './entryGroups';

afterEach(cleanup);

const idOf = (label: string) => ABC_CATALOG.find((t) => t.label === label)?.tagId ?? label.toLowerCase();
const MAR_3 = Date.UTC(2026, 2, 3, 15);
const MAR_5 = Date.UTC(2026, 2, 5, 15);
const entries: CardEntry[] = [
  {
    id: 'e1',
    timestamp: MAR_3,
    elapsed: 65,
    antecedent: { tags: ['Transition'], text: 'the bell rang' },
    behaviors: ['Calling out'],
    behaviorDescription: '',
    consequence: { tags: ['Peer attention/reaction'], tagIds: ['peer-attention-reaction'], text: 'peers laughed' },
    activity: 'transition',
  },
  {
    id: 'e2',
    timestamp: MAR_5,
    elapsed: 130,
    antecedent: { tags: ['Demand placed'], text: 'asked to start writing' },
    behaviors: ['Calling out'],
    behaviorDescription: 'shouted no',
    consequence: { tags: ['Task ended'], tagIds: [idOf('Task ended')], text: '' },
    activity: 'large-group',
  },
  {
    id: 'e3',
    timestamp: MAR_5 + 60_000,
    elapsed: 190,
    antecedent: { tags: [], text: '' },
    behaviors: ['Calling out'],
    behaviorDescription: 'left seat',
    consequence: { tags: [], tagIds: [], text: '' },
    activity: 'large-group',
  },
];
const sessionOf: Record<string, string> = { e1: 's-a', e2: 's-b', e3: 's-b' };

function Cards(props: Partial<AbcEntryCardsProps> & { start?: EntryGrouping }) {
  const [grouping, setGrouping] = useState<EntryGrouping>(props.start ?? 'session');
  return (
    <AbcEntryCards
      entries={entries}
      sessions={[
        { id: 's-a', label: 'Mar 3 session', meta: '1 entry' },
        { id: 's-b', label: 'Mar 5 session', meta: '2 entries' },
      ]}
      sessionIdOf={(e) => sessionOf[e.id!]}
      categoryMap={categoryMap(null)}
      formatTime={(e) => `${Math.floor(Number(e.elapsed) / 60)}:${String(Number(e.elapsed) % 60).padStart(2, '0')}`}
      onQuote={() => {}}
      {...props}
      grouping={grouping}
      onGroupingChange={setGrouping}
    />
  );
}

const groupHeads = () => screen.getAllByRole('heading', { level: 4 }).map((h) => h.textContent);
const cardHeaders = () => [...document.querySelectorAll('.cv-abc-card__when')].map((p) => p.textContent);

test('switching the grouping regroups the cards; dates show when not grouped by session', () => {
  render(<Cards />);
  expect(screen.getByRole('heading', { name: 'ABC Entries' })).toBeTruthy();
  const select = screen.getByRole('combobox', { name: 'Group by' });
  expect(within(select).getAllByRole('option').map((o) => o.textContent)).toEqual(['Session', 'Activity', 'Function']);
  expect(groupHeads()).toEqual(['Mar 3 session1 entry', 'Mar 5 session2 entries']);
  expect(cardHeaders()).toEqual(['1:05', '2:10', '3:10']);

  fireEvent.change(select, { target: { value: 'routine' } });
  expect(groupHeads()).toEqual(['Large group instruction2 entries', 'Transition1 entries']);
  expect(cardHeaders()).toEqual(['Mar 5 · 2:10', 'Mar 5 · 3:10', 'Mar 3 · 1:05']);

  fireEvent.change(select, { target: { value: 'function' } });
  expect(groupHeads()).toEqual(['Attention1 entries', 'Escape1 entries', 'Consequence not recorded1 entries']);
});

test('chronological presentation: "Time" shows one ungrouped timeline; activity grouping is off without activities', () => {
  const plain = entries.map((e) => ({ ...e, activity: null }));
  render(<Cards entries={plain} presentation="chronological" start="routine" />);
  const select = screen.getByRole('combobox', { name: 'Group by' }) as HTMLSelectElement;
  expect(select.value).toBe('session');
  const activity = within(select).getByRole('option', { name: 'Activity' }) as HTMLOptionElement;
  expect([activity.disabled, activity.title]).toEqual([true, 'No activities recorded in these sessions']);
  expect(within(select).getAllByRole('option')[0].textContent).toBe('Time');
  expect(screen.queryAllByRole('heading', { level: 4 })).toEqual([]);
  expect(screen.getAllByRole('listitem')).toHaveLength(3);
});

test('a card shows A, B, C and what it reads as', () => {
  render(<Cards />);
  const [first, , third] = screen.getAllByRole('listitem');
  const rows = (card: HTMLElement) => [...card.querySelectorAll('.cv-abc-card__row')].map((r) => [r.querySelector('dt')!.textContent, r.querySelector('dd')!.textContent]);
  expect(rows(first)).toEqual([
    ['AAntecedent', 'Transitionthe bell rang'],
    ['BBehavior', 'Calling out'],
    ['CConsequence', 'Peer attention/reactionpeers laughed'],
    ['=Reads as', 'Attention'],
  ]);
  // No consequence tags: the reading says so.
  expect(rows(third)[3]).toEqual(['=Reads as', 'no consequence tags']);
});

test('Quote hands the sentence to the write-up once, then reads "✓ Quoted"', () => {
  const onQuote = vi.fn();
  render(<Cards onQuote={onQuote} />);
  const quote = screen.getByRole('button', { name: 'Quote entry: When the bell rang, peers laughed.' });
  fireEvent.click(quote);
  expect(onQuote).toHaveBeenCalledWith({ text: 'When the bell rang, peers laughed.', citeKind: 'abc-entry' }, entries[0]);
  const done = screen.getByRole('button', { name: 'Quoted: When the bell rang, peers laughed.' });
  expect([done.textContent, (done as HTMLButtonElement).disabled]).toEqual(['✓ Quoted', true]);
  fireEvent.click(done);
  expect(onQuote).toHaveBeenCalledTimes(1);
  // Regrouping keeps what was quoted.
  fireEvent.change(screen.getByRole('combobox', { name: 'Group by' }), { target: { value: 'function' } });
  expect(screen.getByRole('button', { name: 'Quoted: When the bell rang, peers laughed.' })).toBeTruthy();
});

test.each<[WriteStatus, boolean, string[]]>([
  ['available', false, ['Write|Write this entry with AI|on']],
  ['disabled', false, ['Write|Write this entry with AI|off']],
  ['pending', false, ['Writing…|Writing this entry with AI|off']],
  ['inserted', false, ['Written|Written with AI|off']],
  ['inserted', true, ['Written|Written with AI|off', 'Rewrite|Rewrite this entry with AI|on']],
  ['stale', false, ['Rewrite|Rewrite this entry with AI|on']],
])('Write action when %s (rewrite allowed: %s)', (status, canRewrite, buttons) => {
  const onWrite = vi.fn();
  render(<Cards entries={[entries[0]]} onQuote={undefined} writeStatusOf={() => status} onWrite={onWrite} canRewrite={canRewrite} />);
  const shown = screen.getAllByRole('button').map((b) => `${b.textContent}|${b.getAttribute('aria-label')}|${(b as HTMLButtonElement).disabled ? 'off' : 'on'}`);
  expect(shown).toEqual(buttons);
  const pressable = screen.getAllByRole('button').filter((b) => !(b as HTMLButtonElement).disabled);
  for (const b of pressable) fireEvent.click(b);
  expect(onWrite.mock.calls.map((c) => c[1])).toEqual(pressable.map((b) => ({ rewrite: b.textContent === 'Rewrite' })));
});

test('read-only cards and entries without an id offer no write-up actions', () => {
  const { unmount } = render(<Cards readOnly writeStatusOf={() => 'available'} onWrite={() => {}} />);
  expect(screen.queryAllByRole('button')).toEqual([]);
  unmount();
  render(<Cards entries={[{ ...entries[0], id: undefined }]} onQuote={undefined} writeStatusOf={() => 'available'} onWrite={() => {}} />);
  expect(screen.queryAllByRole('button')).toEqual([]);
  // Without an id there is no reading either.
  expect(screen.queryByText('Reads as')).toBeNull();
});

test('the wide variant hands the groups, as row positions, to the table', () => {
  const renderTable = vi.fn(() => <p>table</p>);
  const onInsertTable = vi.fn();
  render(<Cards start="routine" renderTable={renderTable} onInsertTable={onInsertTable} />);
  expect(screen.queryAllByRole('listitem')).toEqual([]);
  expect(renderTable).toHaveBeenLastCalledWith([expect.objectContaining({ label: 'Large group instruction', positions: [1, 2] }), expect.objectContaining({ label: 'Transition', positions: [0] })]);
  fireEvent.click(screen.getByRole('button', { name: 'Insert table' }));
  expect(onInsertTable).toHaveBeenCalledOnce();
});
