// The ABC entries table as a practitioner uses it with mouse and keyboard:
// the tag chooser's search, groups and create option, a swap that changes
// nothing, the behaviour toggle, the time editor, notes, and the gap walk.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { minutesSeconds } from '../../domain/results/statistics';
import { parseMinutesSeconds } from '../../domain/results/entryEdits';
import { AbcEntriesTable, RETAG_FAILED_LOG, type AbcEntriesTableProps, type TagMenu } from './AbcEntriesTable';
import { ABC_CATALOG } from '../../domain/abc/catalogue';
import { categoryMap } from './coding';
import { abcTableRows, type AbcTableEntry } from './entriesTable';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const options = {
  antecedent: ABC_CATALOG.filter((t) => t.column === 'antecedent').map((t) => ({ label: t.label, id: t.tagId, definition: t.definition })),
  consequence: ABC_CATALOG.filter((t) => t.column === 'consequence').map((t) => ({ label: t.label, id: t.tagId, category: t.category ?? null, definition: t.definition })),
};

const entry = (id: string, elapsed: number, a: string[], c: string[], extra: Partial<AbcTableEntry> = {}): AbcTableEntry => ({
  id,
  elapsed,
  behaviors: ['Out of seat'],
  behaviorDefinitionIds: [null],
  behaviorDescription: '',
  antecedent: { tags: a, text: '' },
  consequence: { tags: c, text: '' },
  ...extra,
});

function tagMenu(overrides: Partial<TagMenu> = {}): TagMenu {
  return {
    options,
    canEdit: () => true,
    commit: vi.fn(async () => null),
    add: vi.fn(async () => null),
    remove: vi.fn(async () => null),
    ...overrides,
  };
}

function table(entries: AbcTableEntry[], props: Partial<AbcEntriesTableProps> = {}) {
  const rows = abcTableRows(entries, { formatTime: minutesSeconds, categoryMap: categoryMap(null) });
  return render(<AbcEntriesTable rows={rows} showFunction gapWalk {...props} />);
}

const chooser = () => screen.getByRole('dialog');
const search = () => within(chooser()).getByRole('combobox');
const groupTitles = () => within(chooser()).queryAllByRole('group').map((g) => g.getAttribute('aria-label'));
const optionTexts = () => within(chooser()).queryAllByRole('option').map((o) => o.textContent);

test('the consequence chooser groups by function, finds by the normalised words of label and definition, emphasises what was typed, and offers to create an unknown tag', async () => {
  const menu = tagMenu();
  table([entry('e1', 10, ['Told no'], [])], { tagMenu: menu });
  fireEvent.click(screen.getByRole('button', { name: 'Add consequence tag' }));
  expect(groupTitles()).toEqual(['Escape', 'Attention', 'Tangible', 'Automatic', 'Uncategorized']);

  fireEvent.change(search(), { target: { value: 'attention' } });
  const attention = within(chooser()).getByRole('group', { name: 'Attention' });
  expect(within(attention).getAllByRole('option').map((o) => o.textContent)).toEqual(['Adult attention given', 'Corrective attention', 'Peer attention/reaction']);
  expect(within(attention).getAllByText('attention', { selector: 'mark' })).toHaveLength(3);

  // Case, a dash and a ligature do not keep a label from being found.
  fireEvent.change(search(), { target: { value: 'PEER–ATTENTION' } });
  expect(optionTexts()).toEqual(['Peer attention/reaction']);
  fireEvent.change(search(), { target: { value: 'backed oﬀ' } });
  expect(optionTexts()).toEqual(['Adult interaction ended']);

  fireEvent.change(search(), { target: { value: 'Hid under desk' } });
  expect(optionTexts()).toEqual(['+ Create \u201cHid under desk\u201d']);
  fireEvent.keyDown(search(), { key: 'Enter' });
  await act(async () => {});
  expect(menu.add).toHaveBeenCalledWith(expect.objectContaining({ key: 'e1' }), 'consequence', { label: 'Hid under desk' });
  expect(screen.queryByRole('dialog')).toBeNull();
});

test('an existing label typed in another case is not offered for creation', () => {
  table([entry('e1', 10, ['Told no'], [])], { tagMenu: tagMenu() });
  fireEvent.click(screen.getByRole('button', { name: 'Add consequence tag' }));
  fireEvent.change(search(), { target: { value: 'help GIVEN' } });
  expect(optionTexts()).toEqual(['Help given']);
});

test('swapping a tag for itself closes the chooser without writing; another choice commits at that position', async () => {
  const menu = tagMenu();
  table([entry('e1', 10, ['Told no'], ['Break provided', 'Help given'])], { tagMenu: menu });
  fireEvent.click(screen.getByRole('button', { name: 'Help given' }));
  // The current tag starts highlighted; the list ends with the two actions.
  const highlighted = within(chooser()).getAllByRole('option').find((o) => o.getAttribute('aria-selected') === 'true');
  expect(highlighted?.textContent).toContain('Help given');
  expect(optionTexts().slice(-2)).toEqual(['Add another tag', 'Remove tag']);
  fireEvent.keyDown(search(), { key: 'Enter' });
  await act(async () => {});
  expect(screen.queryByRole('dialog')).toBeNull();
  expect(menu.commit).not.toHaveBeenCalled();

  fireEvent.click(screen.getByRole('button', { name: 'Help given' }));
  fireEvent.keyDown(search(), { key: 'ArrowDown' });
  fireEvent.keyDown(search(), { key: 'Enter' });
  await act(async () => {});
  expect(menu.commit).toHaveBeenCalledWith(expect.objectContaining({ key: 'e1' }), 'consequence', 1, expect.objectContaining({ label: 'Peer attention/reaction', id: 'peer-attention-reaction' }));
});

test('a tag with a recode warns before it is replaced; Remove tag removes it', async () => {
  const menu = tagMenu({ collision: (_row, part, index) => part === 'consequence' && index === 0 });
  table([entry('e1', 10, ['Told no'], ['Help given'])], { tagMenu: menu });
  fireEvent.click(screen.getByRole('button', { name: 'Help given' }));
  expect(within(chooser()).getByText('Replacing this tag removes its recode.')).toBeTruthy();
  fireEvent.click(within(chooser()).getByRole('option', { name: 'Remove tag' }));
  await act(async () => {});
  expect(menu.remove).toHaveBeenCalledWith(expect.objectContaining({ key: 'e1' }), 'consequence', 0);
});

test('a failed tag write is logged and the chooser stays open; a second choice waits for the first', async () => {
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  let fail!: (e: Error) => void;
  const add = vi.fn(() => new Promise((_, reject) => (fail = reject)));
  table([entry('e1', 10, ['Told no'], [])], { tagMenu: tagMenu({ add }) });
  fireEvent.click(screen.getByRole('button', { name: 'Add consequence tag' }));
  fireEvent.keyDown(search(), { key: 'Enter' });
  fireEvent.keyDown(search(), { key: 'Enter' });
  expect(add).toHaveBeenCalledTimes(1);
  await act(async () => fail(new Error('locked')));
  expect(error).toHaveBeenCalledWith(RETAG_FAILED_LOG, expect.any(Error));
  expect(chooser()).toBeTruthy();
});

test('toggling a behaviour that differs from the row’s name only in case removes that name', () => {
  const update = vi.fn();
  const rows = [entry('e1', 10, [], [], { behaviors: ['Out of Seat', 'Yelling'], behaviorDefinitionIds: ['def-1', null] })];
  table(rows, { update, behaviorMenu: { session: ['Yelling', 'Out of seat'], targets: [{ name: 'Hitting', definitionId: 'def-9' }], targetsLabel: 'Targets', canEdit: () => true } });
  fireEvent.click(screen.getByRole('button', { name: 'Out of Seat' }));
  expect(within(chooser()).getAllByRole('group').map((g) => g.getAttribute('aria-label'))).toEqual(['This session', 'Targets']);
  fireEvent.click(within(chooser()).getByRole('option', { name: /Out of seat/ }));
  expect(update).toHaveBeenLastCalledWith(expect.objectContaining({ key: 'e1' }), { fact: 'behavior', behaviors: ['Yelling'], behaviorDefinitionIds: [null] });
  // A target is added with its definition id, and the names follow the session's order.
  fireEvent.click(within(chooser()).getByRole('option', { name: /Hitting/ }));
  expect(update).toHaveBeenLastCalledWith(expect.objectContaining({ key: 'e1' }), { fact: 'behavior', behaviors: ['Yelling', 'Out of Seat', 'Hitting'], behaviorDefinitionIds: [null, 'def-1', 'def-9'] });
});

test('an unreadable time keeps the editor open with the expected form; a readable one is written only when it changed', () => {
  const update = vi.fn();
  table([entry('e1', 10, ['Told no'], ['Help given'])], { update, timeMenu: { parse: parseMinutesSeconds, form: 'm:ss', canEdit: () => true } });
  fireEvent.click(screen.getByRole('button', { name: 'Time, 0:10' }));
  const field = screen.getByRole('textbox', { name: 'Time' });
  expect(screen.getByText('As m:ss')).toBeTruthy();
  fireEvent.change(field, { target: { value: 'ten past' } });
  fireEvent.keyDown(field, { key: 'Enter' });
  expect(screen.getByRole('alert').textContent).toBe('Enter the time as m:ss.');
  expect(screen.getByRole('textbox', { name: 'Time' })).toBe(field);
  expect(update).not.toHaveBeenCalled();

  fireEvent.change(field, { target: { value: '0:10' } });
  fireEvent.keyDown(field, { key: 'Enter' });
  expect(update).not.toHaveBeenCalled();
  fireEvent.click(screen.getByRole('button', { name: 'Time, 0:10' }));
  fireEvent.change(screen.getByRole('textbox', { name: 'Time' }), { target: { value: '1:05' } });
  fireEvent.keyDown(screen.getByRole('textbox', { name: 'Time' }), { key: 'Enter' });
  expect(update).toHaveBeenCalledWith(expect.objectContaining({ key: 'e1' }), { fact: 'time', elapsed: 65 });
});

test('a note: Escape discards, Enter commits, Tab commits and moves to the next cell', () => {
  const update = vi.fn();
  table([entry('e1', 10, ['Told no'], ['Help given'], { antecedent: { tags: ['Told no'], text: 'asked for iPad' } })], { update, tagMenu: tagMenu() });
  fireEvent.click(screen.getByRole('button', { name: 'asked for iPad' }));
  const note = screen.getByRole('textbox', { name: 'What happened right before' });
  fireEvent.change(note, { target: { value: 'never mind' } });
  fireEvent.keyDown(note, { key: 'Escape' });
  expect(update).not.toHaveBeenCalled();
  expect(screen.queryByRole('textbox')).toBeNull();

  fireEvent.click(screen.getByRole('button', { name: 'asked for iPad' }));
  fireEvent.change(screen.getByRole('textbox', { name: 'What happened right before' }), { target: { value: 'asked for the iPad  ' } });
  fireEvent.keyDown(screen.getByRole('textbox', { name: 'What happened right before' }), { key: 'Tab' });
  expect(update).toHaveBeenCalledWith(expect.objectContaining({ key: 'e1' }), { fact: 'aText', text: 'asked for the iPad  ' });
  // Behaviour has no menu here, so the next cell is the behaviour description.
  expect(screen.getByRole('textbox', { name: 'What it looked like' })).toBe(document.activeElement);
});

test('the gap walk visits the gaps in row order, antecedent first, and wraps', () => {
  const rows = [entry('r1', 10, ['Told no'], []), entry('r2', 20, [], []), entry('r3', 30, ['Told no'], ['Help given']), entry('r4', 40, [], [], { _isDraft: true })];
  table(rows, { tagMenu: tagMenu() });
  expect(screen.getByText('4 entries · chronological')).toBeTruthy();
  expect(screen.getByText('3 need attention')).toBeTruthy();
  const visits: string[] = [];
  for (let i = 0; i < 4; i++) {
    fireEvent.keyDown(document.body, { key: 'n' });
    const open = chooser();
    visits.push(`${open.closest('tr')!.getAttribute('data-row-key')} ${open.getAttribute('aria-label')}`);
    expect(open.closest('tr')!.className).toContain('is-gap-mark');
    // N typed into the chooser's search is text, not the walk.
    fireEvent.keyDown(search(), { key: 'n' });
    fireEvent.keyDown(search(), { key: 'Escape' });
  }
  expect(visits).toEqual(['r1 Add consequence tag', 'r2 Add antecedent tag', 'r2 Add consequence tag', 'r1 Add consequence tag']);
});

test('a read-only table shows chips, dashes and the reading of every row', () => {
  table([entry('e1', 10, [], ['Help given']), { ...entry('e2', 20, ['Told no'], []), _isDraft: true }, entry('', 30, [], ['Task ended'])], { gapWalk: false });
  const [, first, second, third] = screen.getAllByRole('row');
  expect(within(first).getByText('—')).toBeTruthy();
  expect(within(first).getByText('Attention')).toBeTruthy();
  expect(within(second).getByText('(draft, not captured)')).toBeTruthy();
  expect(second.getAttribute('title')).toBe('Draft entry, consequence not captured');
  expect(within(second).getByText('no consequence tags')).toBeTruthy();
  expect(within(third).getByText('Escape')).toBeTruthy();
  expect(screen.getAllByRole('button').map((b) => b.getAttribute('aria-label'))).toEqual(['About function coding']);
});
