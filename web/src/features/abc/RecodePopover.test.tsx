// The recode popover over the real override store and the in-memory settings
// backend (with slowed calls, so writes can overlap as on a real page): the
// button's name and when it shows, the choices and their marks, Undo, Apply
// to the other entries in view, quick choices, a failed write, and keys.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useCallback, useEffect, useState } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createSettingsRecordStores, type FunctionOverride } from '../../data/settingsRecords';
import { memoryStorage, refusingRuntime } from '../../data/testing/memoryStorage';
import type { StorageRuntime } from '../../data/runtime';
import { ABC_CATALOG } from '../../domain/abc/catalogue';
import { categoryMap, functionCounts, functionOverrideStore, overridesMap, type CodedEntry, type OverridesMap } from './coding';
import { canRecode, RECODE_FAILED_TEXT, RecodePopover, type RecodeConditions } from './RecodePopover';

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const idOf = (label: string) => ABC_CATALOG.find((t) => t.label === label)?.tagId ?? label.toLowerCase().replace(/\W+/g, '-');
const entry = (id: string, labels: string[]): CodedEntry => ({ id, timestamp: 100, consequence: { tags: labels, tagIds: labels.map(idOf) } });
const builtIn = categoryMap(null);
const saved: RecodeConditions = { studentId: 's1', sessionSaved: true, inComposeRail: false };

/** The section's part: it loads the student's overrides and reloads after each write from the popover. */
function Harness({ runtime, entries, target, onChanged }: { runtime: StorageRuntime; entries: CodedEntry[]; target: CodedEntry; onChanged?: () => void }) {
  const [store] = useState(() => functionOverrideStore({ stores: createSettingsRecordStores(runtime), runtime }, 's1'));
  const [overrides, setOverrides] = useState<OverridesMap>(new Map());
  const reload = useCallback(() => void store.read().then((list) => setOverrides(overridesMap(list))), [store]);
  useEffect(reload, [reload]);
  return (
    <>
      <RecodePopover
        {...saved}
        entry={target}
        categoryMap={builtIn}
        overrides={overrides}
        entriesInView={entries}
        studentName="Maya Lopez"
        store={store}
        onChanged={() => {
          onChanged?.();
          reload();
        }}
      />
      <output data-testid="tally">{functionCounts(entries, builtIn, overrides).functions.map((f) => `${f.word} ${f.count}`).join(', ')}</output>
    </>
  );
}

const slow = () => memoryStorage(false, ['get_setting', 'set_setting']).runtime;
const stored = async (runtime: StorageRuntime) => createSettingsRecordStores(runtime).functionOverrides.read('s1');
const radio = (name: RegExp | string, group?: HTMLElement) => (group ? within(group) : screen).getByRole('radio', { name });

describe('when the function cell is a button', () => {
  const help = entry('e1', ['Help given']);
  test.each([
    ['a saved session of a student', help, saved, true],
    ['no student', help, { ...saved, studentId: null }, false],
    ['an unsaved session', help, { ...saved, sessionSaved: false }, false],
    ['the write-up rail', help, { ...saved, inComposeRail: true }, false],
    ['an entry without id', { ...help, id: undefined }, saved, false],
    ['a consequence without tag ids', { id: 'e', consequence: { tags: ['Help given'] } }, saved, false],
    ['only uncategorized tags', entry('e', ['Pencil tapped']), saved, true],
    ['nothing observed', entry('e', ['No consequence observed']), saved, false],
    ['no consequence tags', entry('e', []), saved, false],
  ])('%s', (_name, e, conditions, expected) => {
    expect(canRecode(e as CodedEntry, builtIn, null, conditions)).toBe(expected);
  });

  test('without a button the cell shows the reading as text', () => {
    const { runtime } = memoryStorage();
    const store = functionOverrideStore({ stores: createSettingsRecordStores(runtime), runtime }, null);
    render(<RecodePopover {...saved} studentId={null} entry={help} categoryMap={builtIn} overrides={new Map()} entriesInView={[help]} store={store} onChanged={() => {}} />);
    expect(screen.queryByRole('button')).toBeNull();
    expect(screen.getByText('Attention')).toBeTruthy();
  });
});

/** The popover of the first of two entries that read Help given as attention. */
async function openOnTwoEntries() {
  const runtime = slow();
  const view = ['e1', 'e2'].map((id) => entry(id, ['Help given']));
  render(<Harness runtime={runtime} entries={view} target={view[0]} />);
  fireEvent.click(screen.getByRole('button', { name: 'Change function, now Attention' }));
  await screen.findByRole('dialog');
  return runtime;
}

describe('recoding one tag', () => {
  test('Help given from attention to escape with three others in view: Apply to 3, then Undo restores all four', async () => {
    const runtime = slow();
    const view = ['e1', 'e2', 'e3', 'e4'].map((id) => entry(id, ['Help given']));
    view.push(entry('e5', ['Task ended'])); // reads escape and does not carry the tag
    const changed = vi.fn();
    render(<Harness runtime={runtime} entries={view} target={view[0]} onChanged={changed} />);

    fireEvent.click(screen.getByRole('button', { name: 'Change function, now Attention' }));
    const dialog = await screen.findByRole('dialog', { name: 'Function' });
    // Focus opens on the checked choice, which is marked as current.
    await waitFor(() => expect(document.activeElement).toBe(radio(/^Attention/)));
    expect(radio(/^Attention/).closest('label')!.textContent).toBe('Attention current');
    expect(within(dialog).getByText('Applies to this tag for Maya only. Counts recompute.')).toBeTruthy();

    fireEvent.click(radio(/^Escape/));
    expect(radio(/^Escape/)).toHaveProperty('checked', true);
    await within(dialog).findByText(/was Attention/);
    expect(within(dialog).getByText(/3 more still Attention/).textContent).toBe('3 more still Attention · Apply');
    // The popover's reload shows the recode as a suggestion for what the tag would be without it.
    await waitFor(() => expect(radio(/^Attention/).closest('label')!.textContent).toBe('Attentionsuggested'));
    expect(screen.getByTestId('tally').textContent).toBe('Escape 2, Attention 3');

    fireEvent.click(within(dialog).getByRole('button', { name: 'Apply' }));
    await within(dialog).findByText('Applied to 3');
    await waitFor(() => expect(screen.getByTestId('tally').textContent).toBe('Escape 5'));
    expect((await stored(runtime)).map((r) => [r.entryId, r.fn])).toEqual([
      ['e1', 'escape'],
      ['e2', 'escape'],
      ['e3', 'escape'],
      ['e4', 'escape'],
    ]);

    fireEvent.click(within(dialog).getByRole('button', { name: 'Undo' }));
    await waitFor(() => expect(within(dialog).queryByText(/was Attention/)).toBeNull());
    expect(await stored(runtime)).toEqual([]);
    await waitFor(() => expect(screen.getByTestId('tally').textContent).toBe('Escape 1, Attention 4'));
    expect(radio(/^Attention/)).toHaveProperty('checked', true);
    // Recode, Apply and Undo each told the section (which clears its tag-edit undo).
    expect(changed).toHaveBeenCalledTimes(3);
  });

  test('Undo of a change to a tag that had an override puts that override back', async () => {
    const runtime = slow();
    const e1 = entry('e1', ['Help given']);
    const earlier: FunctionOverride = { entryId: 'e1', tagId: 'help-given', fn: 'tangible', tagLabel: 'Help given', suggestedFn: 'attention', entryTimestamp: 100, createdAt: 1 };
    await createSettingsRecordStores(runtime).functionOverrides.write('s1', [earlier]);
    render(<Harness runtime={runtime} entries={[e1]} target={e1} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Change function, now Tangible' }));
    await screen.findByRole('dialog');
    expect(radio(/^Attention/).closest('label')!.textContent).toBe('Attentionsuggested');
    fireEvent.click(radio(/^Automatic/));
    await screen.findByText(/was Tangible/);
    expect(screen.queryByText(/more still/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    await waitFor(() => expect(screen.queryByText(/was Tangible/)).toBeNull());
    expect((await stored(runtime)).map((r) => r.fn)).toEqual(['tangible']);
  });

  test('choosing back the function it had when opened leaves nothing to undo; closing forgets the offers', async () => {
    const runtime = await openOnTwoEntries();
    fireEvent.click(radio(/^Tangible/));
    await screen.findByText(/was Attention/);
    fireEvent.click(radio(/^Attention/));
    await waitFor(() => expect(screen.queryByText(/was Attention/)).toBeNull());
    expect(await stored(runtime)).toEqual([]);

    fireEvent.click(radio(/^Escape/));
    await screen.findByText(/1 more still Attention/);
    // Escape closes and gives focus back to the button; reopening shows no offers.
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const button = screen.getByRole('button', { name: /^Change function, now/ });
    expect(document.activeElement).toBe(button);
    await waitFor(() => expect(button.getAttribute('aria-label')).toBe('Change function, now Escape'));
    fireEvent.click(button);
    await screen.findByRole('dialog');
    expect(screen.queryByText(/was /)).toBeNull();
    expect(radio(/^Escape/)).toHaveProperty('checked', true);
    expect(radio(/^Attention/).closest('label')!.textContent).toBe('Attentionsuggested');
  });
});

test('a write still running when the popover closes does not bring its offers into the next opening', async () => {
  const runtime = await openOnTwoEntries();
  fireEvent.click(radio(/^Tangible/));
  fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  const button = await screen.findByRole('button', { name: 'Change function, now Tangible' });
  fireEvent.click(button);
  await screen.findByRole('dialog');
  expect(radio(/^Tangible/)).toHaveProperty('checked', true);
  expect(screen.queryByText(/was |more still/)).toBeNull();
  expect((await stored(runtime)).map((r) => r.fn)).toEqual(['tangible']);
});

describe('an entry with several tags', () => {
  test('one group per tag id headed by its label; two quick choices are both kept', async () => {
    const runtime = slow();
    const e1 = entry('e1', ['Help given', 'Pencil tapped', 'Help given']);
    e1.consequence!.tagIds = ['help-given', 'pencil-tapped', 'help-given'];
    render(<Harness runtime={runtime} entries={[e1]} target={e1} />);
    fireEvent.click(screen.getByRole('button', { name: 'Change function, now Attention' }));
    const dialog = await screen.findByRole('dialog', { name: 'Function' });
    const groups = within(dialog).getAllByRole('radiogroup');
    expect(groups.map((g) => g.getAttribute('aria-labelledby') && document.getElementById(g.getAttribute('aria-labelledby')!)!.textContent)).toEqual(['Help given', 'Pencil tapped']);
    // The uncategorized tag has nothing checked.
    expect(within(groups[1]).getAllByRole('radio').some((r) => (r as HTMLInputElement).checked)).toBe(false);
    expect(within(dialog).getByText('Applies to these tags for Maya only. Counts recompute.')).toBeTruthy();

    fireEvent.click(radio(/^Escape/, groups[0]));
    fireEvent.click(radio(/^Automatic/, groups[1]));
    await within(groups[1]).findByText(/was Uncategorized/);
    await within(groups[0]).findByText(/was Attention/);
    await waitFor(async () =>
      expect((await stored(runtime)).map((r) => [r.tagId, r.fn])).toEqual([
        ['help-given', 'escape'],
        ['pencil-tapped', 'automatic'],
      ]),
    );
  });
});

describe('a failed write', () => {
  test('puts back what the popover showed and says so', async () => {
    const base = slow();
    const e1 = entry('e1', ['Help given']);
    let refuse = true;
    const runtime = refusingRuntime(base, (command) => refuse && command === 'set_setting');
    render(<Harness runtime={runtime} entries={[e1, entry('e2', ['Help given'])]} target={e1} />);
    fireEvent.click(screen.getByRole('button', { name: 'Change function, now Attention' }));
    await screen.findByRole('dialog');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fireEvent.click(radio(/^Escape/));
    expect(radio(/^Escape/)).toHaveProperty('checked', true);
    expect((await screen.findByRole('alert')).textContent).toBe(RECODE_FAILED_TEXT);
    expect(radio(/^Attention/)).toHaveProperty('checked', true);
    expect(screen.queryByText(/was Attention/)).toBeNull();
    expect(await stored(base)).toEqual([]);

    // The next try works and clears the message.
    refuse = false;
    await act(async () => fireEvent.click(radio(/^Escape/)));
    await screen.findByText(/was Attention/);
    expect(screen.queryByRole('alert')).toBeNull();
    expect((await stored(base)).map((r) => r.fn)).toEqual(['escape']);
  });
});
