// Grouping entry cards by session, activity and function, the quote of an
// entry, the Write labels, and the function count line as it shows.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import { ABC_CATALOG } from '../../domain/abc/catalogue';
import { categoryMap, functionCounts, overridesMap } from './coding';
import { entryQuoteText, functionGroupLabel, groupByOptions, groupEntries, routineKey, WRITE_STATES, type CardEntry } from './entryGroups';
import { FunctionColumnHeading, FunctionCountLine } from './FunctionCountLine';

afterEach(cleanup);

const idOf = (label: string) => ABC_CATALOG.find((t) => t.label === label)?.tagId ?? label.toLowerCase().replace(/\W+/g, '-');
let n = 0;
const entry = (members: Partial<CardEntry> & { cons?: string[] } = {}): CardEntry => {
  const { cons, ...rest } = members;
  n++;
  return { id: `e${n}`, timestamp: n * 1000, consequence: { tags: cons ?? [], tagIds: (cons ?? []).map(idOf) }, ...rest };
};
const builtIn = categoryMap(null);
const summary = (groups: ReturnType<typeof groupEntries>) => groups?.map((g) => [g.label, g.meta, g.positions]);

describe('grouping by activity', () => {
  test('largest first, entries without an activity last as "No routine recorded"', () => {
    const list = [
      entry({ activity: null }),
      entry({ activity: 'transition' }),
      entry({ activity: 'large-group' }),
      entry({ activity: 'large-group' }),
      entry({}),
      entry({ activity: 'transition' }),
      entry({ activity: 'large-group' }),
    ];
    expect(summary(groupEntries(list, 'routine'))).toEqual([
      ['Large group instruction', '3 entries', [2, 3, 6]],
      ['Transition', '2 entries', [1, 5]],
      ['No routine recorded', '2 entries', [0, 4]],
    ]);
  });

  test.each([
    ['no activity', { activity: null }, '__no-routine'],
    ['empty activity', { activity: '' }, '__no-routine'],
    ['a set activity', { activity: 'centers' }, 'centers'],
    ['other without text', { activity: 'other', activityText: ' \u200B ' }, 'other'],
    ['other with text, normalised', { activity: 'other', activityText: ' Re\u200Bcess Line ' }, 'other:recess line'],
  ])('routine key: %s', (_name, members, key) => {
    expect(routineKey(entry(members as Partial<CardEntry>))).toBe(key);
  });

  test('typed activities that differ in case and hidden characters share a group named by the latest entry', () => {
    const list = [
      entry({ activity: 'other', activityText: 'recess line', timestamp: 5 }),
      entry({ activity: 'other', activityText: 'Recess\u200B Line', timestamp: 9 }),
      entry({ activity: 'other', activityText: 'RECESS LINE', timestamp: 9 }),
      entry({ activity: 'other', activityText: 'Recess line', timestamp: 2 }),
    ];
    // Equal latest times: the later one in the list names the group.
    expect(summary(groupEntries(list, 'routine'))).toEqual([['RECESS LINE', '4 entries', [0, 1, 2, 3]]]);
    const labelled = groupEntries(list, 'routine', { activityLabel: (e) => `«${e.activityText}»` });
    expect(labelled?.[0].label).toBe('«RECESS LINE»');
  });

  test('an activity set names its own activities', () => {
    const set = { activities: [{ id: 'lab', label: 'Lab', abbr: 'L', full: 'Science lab' }] };
    expect(groupEntries([entry({ activity: 'lab' })], 'routine', { activitySet: set })?.[0].label).toBe('Science lab');
  });

  test('the option is disabled, with its reason, when no entry has an activity', () => {
    expect(groupByOptions([entry(), entry({ activity: null })])[1]).toEqual({ value: 'routine', label: 'Activity', disabled: true, title: 'No activities recorded in these sessions' });
    expect(groupByOptions([entry(), entry({ activity: 'centers' })], 'chronological').map((o) => [o.label, o.disabled])).toEqual([
      ['Time', false],
      ['Activity', false],
      ['Function', false],
    ]);
    expect(groupByOptions([])[0].label).toBe('Session');
  });
});

describe('grouping by function', () => {
  test('sorted function names joined, largest first, unrecorded consequences last', () => {
    const list = [
      entry({ cons: [] }),
      entry({ cons: ['Help given', 'Task ended'] }),
      entry({ cons: ['Pencil tapped'] }),
      entry({ cons: ['Task ended', 'Adult attention given'] }),
      entry({ cons: ['Help given'] }),
      entry({ cons: ['No consequence observed'] }),
      entry({ consequence: null }),
    ];
    expect(summary(groupEntries(list, 'function', { categoryMap: builtIn }))).toEqual([
      ['Attention + escape', '2 entries', [1, 3]],
      ['No category', '2 entries', [2, 5]],
      ['Attention', '1 entries', [4]],
      ['Consequence not recorded', '2 entries', [0, 6]],
    ]);
  });

  test('an override moves an entry to its recoded group', () => {
    const help = entry({ cons: ['Help given'] });
    const overrides = overridesMap([{ entryId: help.id!, tagId: 'help-given', fn: 'tangible', tagLabel: 'Help given', suggestedFn: 'attention', entryTimestamp: 1, createdAt: 1 }]);
    expect(functionGroupLabel(help, builtIn, overrides)).toBe('Tangible');
    expect(functionGroupLabel(help, builtIn, null)).toBe('Attention');
  });
});

describe('grouping by session', () => {
  const a = { id: 's-a', label: 'Mar 3 · ABC', meta: '12 min' };
  const b = { id: 's-b', label: 'Mar 5 · ABC', meta: '20 min' };

  test('chronological presentation makes no groups; otherwise one per session in the sessions order', () => {
    const list = [entry({ sessionId: 's-b' }), entry({ sessionId: 's-a' }), entry({ sessionId: 's-b' })];
    const sessionIdOf = (e: CardEntry) => e.sessionId as string;
    expect(groupEntries(list, 'session', { presentation: 'chronological', sessions: [a, b], sessionIdOf })).toBeNull();
    expect(summary(groupEntries(list, 'session', { sessions: [a, b], sessionIdOf }))).toEqual([
      ['Mar 3 · ABC', '12 min', [1]],
      ['Mar 5 · ABC', '20 min', [0, 2]],
    ]);
  });

  test('with one session given, every entry belongs to it; with none, no groups', () => {
    expect(summary(groupEntries([entry(), entry()], 'session', { sessions: [a] }))).toEqual([['Mar 3 · ABC', '12 min', [0, 1]]]);
    expect(groupEntries([entry(), entry()], 'session')).toBeNull();
  });
});

describe('the quote of an entry', () => {
  test.each([
    ['the spec example: no description', { antecedent: { text: 'the bell rang' }, consequence: { text: 'peers laughed' } }, 'When the bell rang, peers laughed.'],
    ['all three parts', { antecedent: { text: 'asked to read' }, behaviorDescription: 'pushed the book away', consequence: { text: 'teacher walked over' } }, 'When asked to read, pushed the book away, and teacher walked over.'],
    ['antecedent only', { antecedent: { text: 'transition to math' } }, 'Transition to math.'],
    ['no antecedent', { behaviorDescription: 'threw pencil', consequence: { text: 'peer laughed' } }, 'Threw pencil, and peer laughed.'],
    ['description only', { behaviorDescription: 'left seat' }, 'Left seat.'],
    ['trailing stops and spaces are not doubled', { antecedent: { text: ' bell rang. ' }, consequence: { text: 'peers laughed.' } }, 'When bell rang, peers laughed.'],
    ['nothing written', { antecedent: { text: '  ' }, consequence: null }, ''],
  ])('%s', (_name, members, quote) => {
    expect(entryQuoteText(members as CardEntry)).toBe(quote);
  });
});

test('write states', () => {
  expect(Object.entries(WRITE_STATES).map(([state, t]) => [state, t.label, t.accessibleName, t.pressable])).toEqual([
    ['available', 'Write', 'Write this entry with AI', true],
    ['disabled', 'Write', 'Write this entry with AI', false],
    ['pending', 'Writing…', 'Writing this entry with AI', false],
    ['inserted', 'Written', 'Written with AI', false],
    ['stale', 'Rewrite', 'Rewrite this entry with AI', true],
  ]);
});

describe('the function count line', () => {
  const list = [entry({ cons: ['Help given', 'Task ended'] }), entry({ cons: ['Help given'] }), entry({ cons: ['Pencil tapped'] }), entry({ cons: [] })];

  test('tallies per function with warning chips and explains that an entry counts more than once', () => {
    render(<FunctionCountLine entryCount={list.length} counts={functionCounts(list, builtIn, null)} />);
    expect(screen.getByText('Across 4 entries')).toBeTruthy();
    const tally = screen.getByRole('group', { name: 'Function coding tally' });
    expect(tally.textContent).toBe('Escape 1Attention 2Uncategorized tags 1No consequence tags 1');
    const about = screen.getByRole('button', { name: 'About function counts' });
    expect(screen.queryByRole('note')).toBeNull();
    fireEvent.click(about);
    expect(screen.getByRole('note').textContent).toBe('An event can count toward more than one category.');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('note')).toBeNull();
    expect(document.activeElement).toBe(about);
  });

  test.each([
    ['nothing counted: no line', [entry({ cons: ['No consequence observed'] })], null],
    ['only uncategorized: chip but no info button', [entry({ cons: ['Pencil tapped'] })], 'Uncategorized tags 1'],
  ])('%s', (_name, entries, tally) => {
    const { container } = render(<FunctionCountLine entryCount={entries.length} counts={functionCounts(entries, builtIn, null)} />);
    if (tally === null) expect(container.textContent).toBe('');
    else {
      expect(within(screen.getByRole('group')).getByText(/Uncategorized tags/).textContent).toBe(tally);
      expect(screen.queryByRole('button', { name: 'About function counts' })).toBeNull();
    }
  });

  test('the Function column heading explains the coding', () => {
    render(<FunctionColumnHeading />);
    fireEvent.click(screen.getByRole('button', { name: 'About function coding' }));
    expect(screen.getByRole('note').textContent).toBe('Categories derived from the consequence tags recorded for each event.');
  });
});
