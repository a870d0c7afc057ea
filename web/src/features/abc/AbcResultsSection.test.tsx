// The ABC part of a session's results over the in-memory backend: which
// behaviour is in view, the tags the chooser offers (also when the student's
// tag sets fail to load), a tag edit with its undo written to the stored
// session, and note, behaviour and time corrections patched into the stored
// entries (and taken back on screen when the write fails).
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { settingsRecords } from '../../data/settingsRecords';
import { storage } from '../../data/storage';
import ResultsScreen from '../results/ResultsScreen';
import { SAVE_ERROR_TEXT } from '../results/ResultsView';
import { behaviorsWithEntries, effectiveAbcBehavior, entriesForBehavior } from '../../domain/results/viewControls';
import { AbcResultsSection, abcTagOptions, BehaviorDefinitionCard, DEFINITIONS_VARIED, PAIRINGS_TIP_ONE, TAG_LIBRARY_FAILED_LOG } from './AbcResultsSection';
import { builtInTagSets } from '../../domain/abc/catalogue';
import { categoryMap } from './coding';
import type { AbcTableEntry } from './entriesTable';
import type { ResolvedAbcTagSet } from '../../domain/abc/tagSets';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const named = (...behaviors: string[]): AbcTableEntry => ({ behaviors, antecedent: { tags: [] }, consequence: { tags: [] } });

describe('the behaviour in view', () => {
  const configured = ['Hitting', 'Yelling', 'Kicking'];
  test.each([
    ['all chosen, one behaviour has entries: that behaviour', null, [named('Hitting'), named('Hitting')], 'Hitting'],
    ['all chosen, two have entries: all', null, [named('Hitting'), named('Yelling')], null],
    ['a behaviour without entries, two others have: all', 'Kicking', [named('Hitting'), named('Yelling')], null],
    ['a behaviour without entries, one other has: that one', 'Kicking', [named('Hitting', 'Extra')], 'Hitting'],
    ['a behaviour with entries: it', 'Yelling', [named('Hitting'), named('Yelling')], 'Yelling'],
    ['no configured behaviour named: every entry stays in view', null, [named('Old name'), named()], null],
  ] as const)('%s', (_what, active, entries, expected) => {
    expect(effectiveAbcBehavior(active, behaviorsWithEntries(configured, entries))).toBe(expected);
  });

  test('the entries in view are those naming the behaviour, or all', () => {
    const entries = [named('Hitting'), named('Yelling'), named('Hitting', 'Yelling')];
    expect(entriesForBehavior(entries, 'Hitting')).toEqual([entries[0], entries[2]]);
    expect(entriesForBehavior(entries, null)).toEqual(entries);
  });
});

describe('tag options', () => {
  test('Standard, then the session set, the used tags and the library; each label once with its first id', () => {
    const library = [{ antecedents: [{ id: 'lib-bell', label: 'Bell rang' }], consequences: [{ id: 'lib-sticker', label: 'Sticker given', category: 'tangible' }] }] as Pick<ResolvedAbcTagSet, 'antecedents' | 'consequences'>[];
    const sessionTags = { antecedents: [{ id: 'told-no', label: 'Told no' }, { id: 'own-bell', label: 'Bell rang' }], consequences: [{ id: 'hug', label: 'Hugged by aide', category: null }] };
    const entries = [{ antecedent: { tags: ['Fire drill'], tagIds: ['fire-drill'] }, consequence: { tags: ['Hugged by aide', 'Pencil tapped'], tagIds: ['x', 'pencil'] } }];
    const options = abcTagOptions({ sessionTags, entries, library, categoryMap: categoryMap(sessionTags) });
    const labels = options.antecedent.map((o) => o.label);
    const standard = builtInTagSets().find((set) => set.name === 'Standard')!.antecedents.map((t) => t.label);
    expect(labels).toEqual([...standard, ...['Told no', 'Bell rang', 'Fire drill'].filter((l) => !standard.includes(l))]);
    expect(options.antecedent.find((o) => o.label === 'Bell rang')?.id).toBe('own-bell');
    expect(new Set(labels).size).toBe(labels.length);
    const consequences = options.consequence;
    expect(consequences[0]).toMatchObject({ label: 'Adult attention given', id: 'adult-attention-given', category: 'attention' });
    expect(consequences.find((o) => o.label === 'Hugged by aide')).toEqual({ label: 'Hugged by aide', id: 'hug', category: null });
    expect(consequences.find((o) => o.label === 'Pencil tapped')).toEqual({ label: 'Pencil tapped', id: 'pencil', category: null });
    expect(consequences.at(-1)).toMatchObject({ label: 'Sticker given', id: 'lib-sticker' });
  });
});

// The section in the results screen, over the in-memory backend

async function stored(entries: Row[], extra: Row = {}): Promise<SessionRecord> {
  const session: SessionRecord = {
    id: crypto.randomUUID(),
    studentId: `st-${crypto.randomUUID()}`,
    studentName: 'Sam Lee',
    date: new Date(2026, 2, 2, 9, 0).toISOString(),
    method: 'ABC',
    behaviors: [{ name: 'Hitting' }, { name: 'Yelling' }],
    duration: 600,
    observationDuration: 600,
    abcTags: { antecedents: [{ id: 'told-no', label: 'Told no' }], consequences: [{ id: 'help-given', label: 'Help given', category: 'attention' }] },
    abcEntries: entries,
    ...extra,
  };
  await storage.sessions.save(session);
  return (await storage.sessions.get(String(session.id)))!;
}

const abcEntry = (id: string, elapsed: number, a: string[], c: string[], extra: Row = {}): Row => ({
  id,
  elapsed,
  timestamp: 1000 + elapsed,
  behaviors: ['Hitting'],
  antecedent: { tags: a, text: '' },
  consequence: { tags: c, text: '' },
  behaviorDescription: '',
  _source: 'desktop',
  ...extra,
});

const entriesOf = async (id: unknown) => (await storage.sessions.get(String(id)))!.abcEntries as Row[];
const table = () => screen.getByRole('region', { name: 'ABC Entries' });
const rowOf = (id: string) => table().querySelector<HTMLElement>(`tr[data-row-key="${id}"]`)!;

describe('the section on a stored session', () => {
  test('entries of one behaviour show its single diagram card, whatever the choice', async () => {
    const session = await stored([abcEntry('e1', 10, ['Told no'], ['Help given']), abcEntry('e2', 20, ['Told no'], [])]);
    render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
    const card = screen.getByRole('region', { name: 'Antecedents and Consequences' });
    expect(within(card).queryByText('Diagram layout')).toBeNull();
    fireEvent.click(within(card).getByRole('button', { name: 'How to read the antecedents and consequences diagram' }));
    expect(within(card).getByText(PAIRINGS_TIP_ONE)).toBeTruthy();
    expect(within(table()).getByText('2 entries · chronological')).toBeTruthy();
    // The behaviour read is outlined in the summary.
    expect([...document.querySelectorAll('.cv-results-block.is-outlined')].map((b) => b.querySelector('.cv-results-block-name')?.textContent)).toEqual(['Hitting']);
  });

  test('adding a tag writes the stored entry; Undo after the side’s last tag puts it back and focuses the side', async () => {
    const session = await stored([abcEntry('e1', 10, ['Told no'], ['Help given']), abcEntry('e2', 20, ['Told no'], [])]);
    render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
    expect(within(table()).getByText('1 need attention')).toBeTruthy();
    fireEvent.click(within(rowOf('e2')).getByRole('button', { name: 'Add consequence tag' }));
    fireEvent.change(screen.getByRole('combobox', { name: 'Search or create a tag…' }), { target: { value: 'help given' } });
    fireEvent.keyDown(screen.getByRole('combobox'), { key: 'Enter' });
    await waitFor(async () => expect(((await entriesOf(session.id))[1].consequence as Row).tags).toEqual(['Help given']));
    await waitFor(() => expect(within(rowOf('e2')).getByRole('button', { name: 'Help given' })).toBeTruthy());
    expect(within(table()).queryByText('1 need attention')).toBeNull();
    expect(within(rowOf('e2')).getByText(/· edited/)).toBeTruthy();

    const undo = within(rowOf('e2')).getByRole('button', { name: 'Undo' });
    expect(undo.getAttribute('title')).toBe('Undo');
    await act(async () => fireEvent.click(undo));
    await waitFor(async () => expect(((await entriesOf(session.id))[1].consequence as Row).tags).toEqual([]));
    await waitFor(() => expect(document.activeElement).toBe(within(rowOf('e2')).getByRole('button', { name: 'Add consequence tag' })));
    expect(within(rowOf('e2')).queryByRole('button', { name: 'Undo' })).toBeNull();
    expect(await settingsRecords.retagLog.read(String(session.studentId))).toEqual([]);
  });

  test('a note is written trimmed and only when it changed; a text edit clears the undo of the last tag edit', async () => {
    const session = await stored([abcEntry('e1', 10, ['Told no'], ['Help given'], { antecedent: { tags: ['Told no'], text: 'asked for iPad' } })]);
    render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
    const update = vi.spyOn(storage.sessions, 'update');

    fireEvent.click(within(rowOf('e1')).getByRole('button', { name: 'Help given' }));
    fireEvent.click(screen.getByRole('option', { name: 'Remove tag' }));
    await waitFor(() => expect(within(rowOf('e1')).getByRole('button', { name: 'Undo' })).toBeTruthy());
    update.mockClear();

    fireEvent.click(within(rowOf('e1')).getByRole('button', { name: 'asked for iPad' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'What happened right before' }), { target: { value: '  asked for iPad ' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'What happened right before' }), { key: 'Enter' });
    await act(async () => {});
    expect(update).not.toHaveBeenCalled();
    expect(within(rowOf('e1')).getByRole('button', { name: 'Undo' })).toBeTruthy();

    fireEvent.click(within(rowOf('e1')).getByRole('button', { name: 'asked for iPad' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'What happened right before' }), { target: { value: '  asked for the iPad twice ' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'What happened right before' }), { key: 'Enter' });
    await waitFor(async () => expect(((await entriesOf(session.id))[0].antecedent as Row).text).toBe('asked for the iPad twice'));
    expect(update).toHaveBeenCalledTimes(1);
    expect(within(rowOf('e1')).queryByRole('button', { name: 'Undo' })).toBeNull();
    // The tag removal made before stays: the patch worked on the stored entry.
    expect(((await entriesOf(session.id))[0].consequence as Row).tags).toEqual([]);
  });

  test('the function cell recodes through the popover; a recode clears the undo of the last tag edit', async () => {
    const session = await stored([abcEntry('e1', 10, ['Told no'], ['Help given']), abcEntry('e2', 20, ['Told no'], [])]);
    render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
    fireEvent.click(within(rowOf('e2')).getByRole('button', { name: 'Add consequence tags' }));
    fireEvent.change(screen.getByRole('combobox', { name: 'Search or create a tag…' }), { target: { value: 'task ended or' } });
    fireEvent.keyDown(screen.getByRole('combobox'), { key: 'Enter' });
    await waitFor(() => expect(within(rowOf('e2')).getByRole('button', { name: 'Undo' })).toBeTruthy());

    fireEvent.click(within(rowOf('e1')).getByRole('button', { name: 'Change function, now Attention' }));
    fireEvent.click(await screen.findByRole('radio', { name: /^Tangible/ }));
    await waitFor(async () => expect((await settingsRecords.functionOverrides.read(String(session.studentId))).map((r) => [r.entryId, r.fn])).toEqual([['e1', 'tangible']]));
    await waitFor(() => expect(within(rowOf('e2')).queryByRole('button', { name: 'Undo' })).toBeNull());
  });

  test('a new time marks the entry as retimed; a behaviour toggle is stored with the names in session order', async () => {
    const session = await stored([abcEntry('e1', 10, ['Told no'], ['Help given'])]);
    render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
    fireEvent.click(within(rowOf('e1')).getByRole('button', { name: 'Time, 0:10' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Time' }), { target: { value: '1:30' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Time' }), { key: 'Enter' });
    await waitFor(async () => expect((await entriesOf(session.id))[0]).toMatchObject({ elapsed: 90, _timeEdited: true }));
    expect(within(rowOf('e1')).getByRole('button', { name: 'Time, 1:30' })).toBeTruthy();

    fireEvent.click(within(rowOf('e1')).getByRole('button', { name: 'Hitting' }));
    fireEvent.click(screen.getByRole('option', { name: /Yelling/ }));
    await waitFor(async () => expect((await entriesOf(session.id))[0].behaviors).toEqual(['Hitting', 'Yelling']));
  });

  test('a failed write takes the note back on screen and says the session failed to save', async () => {
    const session = await stored([abcEntry('e1', 10, ['Told no'], ['Help given'], { consequence: { tags: ['Help given'], text: 'aide helped' } })]);
    render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(storage.sessions, 'update').mockRejectedValue(new Error('database is locked'));
    fireEvent.click(within(rowOf('e1')).getByRole('button', { name: 'aide helped' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'What happened right after' }), { target: { value: 'aide walked away' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'What happened right after' }), { key: 'Enter' });
    await waitFor(() => expect(screen.getByText(SAVE_ERROR_TEXT)).toBeTruthy());
    await waitFor(() => expect(within(rowOf('e1')).getByRole('button', { name: 'aide helped' })).toBeTruthy());
    expect(((await entriesOf(session.id))[0].consequence as Row).text).toBe('aide helped');
  });
});

describe('the section with given entries', () => {
  const session = (entries: Row[]): SessionRecord => ({
    id: 's-given',
    studentId: 'st-given',
    studentName: 'Ada',
    method: 'ABC',
    behaviors: [{ name: 'Hitting' }],
    abcTags: { antecedents: [], consequences: [{ id: 'hug', label: 'Hugged by aide', category: null }] },
    abcEntries: entries,
  });
  const edits = { apply: vi.fn(), saveUpdateOrThrow: vi.fn(), readSavedRow: vi.fn(), reload: vi.fn(async () => {}), show: vi.fn(), isPaired: vi.fn(), patchAbcEntry: vi.fn() };

  test('with the tag sets failing to load, the chooser still offers the built-in, session and used tags', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const entries = [abcEntry('e1', 10, ['Told no'], ['Pencil tapped'], { consequence: { tags: ['Pencil tapped'], tagIds: ['pencil'] } }), abcEntry('e2', 20, ['Told no'], [])];
    render(
      <AbcResultsSection
        session={session(entries)}
        sessionId="s-given"
        behaviors={[{ name: 'Hitting', color: '#2f6db5' }]}
        edits={edits}
        deps={{ loadTagLibrary: () => Promise.reject(new Error('locked')) }}
      />,
    );
    await waitFor(() => expect(error).toHaveBeenCalledWith(TAG_LIBRARY_FAILED_LOG, expect.any(Error)));
    fireEvent.click(within(rowOf('e2')).getByRole('button', { name: 'Add consequence tag' }));
    const offered = screen.getAllByRole('option').map((o) => o.textContent);
    for (const label of ['Adult attention given', 'Hugged by aide', 'Pencil tapped']) expect(offered).toContain(label);
  });

  test('an entry without an id cannot be retagged or corrected, and still shows its reading', () => {
    const entries = [abcEntry('e1', 10, ['Told no'], ['Help given']), { ...abcEntry('', 20, ['Told no'], ['Task ended']), id: undefined }];
    render(<AbcResultsSection session={session(entries)} sessionId="s-given" behaviors={[{ name: 'Hitting', color: '#2f6db5' }]} edits={edits} deps={{ loadTagLibrary: async () => [] }} />);
    const rows = within(table()).getAllByRole('row').slice(1);
    const last = rows[rows.length - 1];
    expect(within(rows[0]).getByRole('button', { name: 'Help given' })).toBeTruthy();
    expect(within(last).queryByRole('button', { name: 'Task ended' })).toBeNull();
    expect(within(last).getByText('Task ended')).toBeTruthy();
    expect(within(last).queryByRole('button', { name: /Time/ })).toBeNull();
    expect(within(last).getByText('Escape')).toBeTruthy();
  });
});

describe('the behaviour definition beside a write-up', () => {
  const card = () => screen.getByRole('region', { name: 'Behavior Definition' });
  test.each([
    ['one definition', [{ label: 'Oct 7', behaviors: [{ name: 'Hitting', definition: 'Open hand to another person' }] }], 'Hitting Open hand to another person'],
    ['the same definition in two sessions', [
      { label: 'Oct 7', behaviors: [{ name: 'Hitting', definition: 'Open hand to another person' }] },
      { label: 'Oct 9', behaviors: [{ name: 'Hitting', definition: ' Open hand to another person' }, 'Yelling'] },
    ], 'Hitting Open hand to another person'],
    ['no definition', [{ label: 'Oct 7', behaviors: ['Hitting'] }], 'Hitting'],
  ])('%s: the name in bold and the definition', (_what, sources, text) => {
    render(<BehaviorDefinitionCard name="Hitting" sources={sources} />);
    expect(card().querySelector('p')?.textContent).toBe(text);
    expect(card().querySelector('strong')?.textContent).toBe('Hitting');
    expect(within(card()).queryByText(DEFINITIONS_VARIED)).toBeNull();
  });

  test('definitions that differ between sessions are each listed with their session', () => {
    const sources = [
      { label: 'Oct 7', behaviors: [{ name: 'Hitting', definition: 'Open hand to another person' }] },
      { label: 'Oct 9', behaviors: [{ name: 'Hitting', definition: 'Any strike with hand or foot' }] },
      { label: 'Oct 12', behaviors: ['Hitting'] },
    ];
    render(<BehaviorDefinitionCard name="Hitting" sources={sources} />);
    expect(within(card()).getByText('Definitions varied across sessions.')).toBeTruthy();
    expect(within(card()).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Oct 7: Open hand to another person', 'Oct 9: Any strike with hand or foot']);
  });
});
