// The tag-set manager, the column editor, the picker and the Library section over the in-memory settings store.
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createLibraryStore } from '../../data/library';
import { memoryStorage, refusingRuntime } from '../../data/testing/memoryStorage';
import { ABC_RECIPES } from '../../domain/abc/catalogue';
import { createAbcTagSetStore } from '../../domain/abc/tagSetStore';
import AbcTagsSection from '../library/AbcTagsSection';
import TagColumnEditor, { type ColumnTag } from '../abc/TagColumnEditor';
import TagPicker from '../abc/TagPicker';
import { deletionMessage } from '../abc/useTagDeletion';
import { setupTagStore, useTagSetManager } from './useTagSetManager';

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const quiet = { error: vi.fn(), warn: vi.fn() };
function stores() {
  const { runtime } = memoryStorage();
  const tags = createAbcTagSetStore(runtime, quiet as unknown as Console);
  const lib = createLibraryStore(runtime);
  return { runtime, tags, lib, manager: setupTagStore(tags, lib) };
}
async function manage(studentId: string | null, store: ReturnType<typeof setupTagStore>) {
  const hook = renderHook(({ id }) => useTagSetManager(id, true, { store, log: quiet }), { initialProps: { id: studentId } });
  await waitFor(() => expect(hook.result.current.selectedTagSet).not.toBeNull());
  return hook;
}

describe('setup tag-set manager', () => {
  test('with a student, saving a shared set’s edits makes the student’s customization, named after the draft', async () => {
    const { tags, manager } = stores();
    const { result } = await manage('s1', manager);
    expect(result.current.selectedTagSet?.id).toBe('standard-abc');
    act(() => result.current.setDraftTagSet((d) => ({ ...d!, name: ' Ana’s set ', antecedents: d!.antecedents.slice(1) })));
    expect(result.current.isDraftDirty).toBe(true);
    let id: string | null = null;
    await act(async () => {
      id = await result.current.handleSaveAsNewTagSet();
    });
    expect(result.current.tagSaveStatus).toBe('saved');
    const own = (await tags.studentTagSets('s1')).find((s) => s.id === id)!;
    expect(own).toMatchObject({ name: 'Ana’s set', customizedFrom: 'standard-abc', source: 'student' });
    expect(own.antecedents).toHaveLength(7);
    await waitFor(() => expect(result.current.selectedTagSet?.id).toBe(id));
    expect(result.current.isDraftDirty).toBe(false);
  });

  test('edits of the student’s own set are written into it', async () => {
    const { tags, manager } = stores();
    const own = await tags.createStudentTagSet('s1', { name: 'Mine', antecedents: ['Hallway noise'], consequences: [] });
    const { result } = await manage('s1', manager);
    expect(result.current.selectedTagSet?.id).toBe(own);
    act(() => result.current.setDraftTagSet((d) => ({ ...d!, antecedents: [...d!.antecedents, { id: 'bell', label: 'Bell' }] })));
    await act(() => result.current.handleSaveTagSetChanges());
    expect((await tags.studentTagSets('s1')).find((s) => s.id === own)!.antecedents.map((t) => t.label)).toEqual(['Hallway noise', 'Bell']);
  });

  test('without a student a new set is shared, named after the selected set when the draft has no name', async () => {
    const { tags, manager } = stores();
    const { result } = await manage(null, manager);
    act(() => result.current.setDraftTagSet((d) => ({ ...d!, name: '  ' })));
    await act(async () => void (await result.current.handleSaveAsNewTagSet()));
    expect((await tags.sharedTagSets()).some((s) => s.name === 'Standard (copy)' && s.source === 'global')).toBe(true);
  });

  test('a student whose selected set is a customized shared set gets the customization', async () => {
    const { tags, lib, manager } = stores();
    const custom = await tags.customizeTagSetForStudent('s1', 'escape-task');
    await lib.saveSelectedTagSetId('s1', 'escape-task');
    const { result } = await manage('s1', manager);
    expect(result.current.selectedTagSet?.id).toBe(custom);
  });

  test('picking the Standard recipe as default stores the built-in id even when the customization is selected', async () => {
    const { tags, lib, manager } = stores();
    const custom = await tags.customizeTagSetForStudent('s1', 'standard-abc');
    await lib.saveSelectedTagSetId('s1', 'escape-task');
    const { result } = await manage('s1', manager);
    await act(() => result.current.applyRecipe('standard', true));
    await waitFor(() => expect(result.current.selectedTagSet?.id).toBe(custom));
    expect(await lib.loadDefaultTagSetId()).toBe('standard-abc');
    await expect(result.current.applyRecipe('nope')).rejects.toThrow('No built-in ABC set for recipe "nope"');
  });

  test('a failed save reports error and leaves the draft for another try', async () => {
    const { runtime } = memoryStorage();
    const failing = refusingRuntime(runtime, (command) => command === 'set_setting');
    const manager = setupTagStore(createAbcTagSetStore(failing, quiet as unknown as Console), createLibraryStore(runtime));
    const { result } = await manage('s1', manager);
    act(() => result.current.setDraftTagSet((d) => ({ ...d!, name: 'X' })));
    await act(async () => {
      await result.current.handleSaveAsNewTagSet().catch(() => null);
    });
    expect(result.current.tagSaveStatus).toBe('error');
    expect(result.current.draftTagSet?.name).toBe('X');
  });
});

const labels = (n: number): ColumnTag[] => Array.from({ length: n }, (_, i) => ({ id: `t${i}`, label: `Tag ${i + 1}` }));

describe('column editor and picker', () => {
  test('ten tags show keys 1 to 8 and count the other two', () => {
    render(<TagColumnEditor column="antecedent" form="setup" tags={labels(10)} onChange={() => {}} />);
    expect(screen.getByText('Tag 8')).toBeTruthy();
    expect(screen.queryByText('Tag 9')).toBeNull();
    expect(screen.getByText("8 / 8 keys shown · 2 more tags in this set aren't on keys.")).toBeTruthy();
    expect(screen.queryByText(/\+ Add antecedent/)).toBeNull();
  });

  test('with eight tags the add row is gone and the keypad is full; with seven it assigns key 8', () => {
    const { rerender } = render(<TagColumnEditor column="antecedent" form="setup" tags={labels(8)} onChange={() => {}} />);
    expect(screen.getByText('8 / 8 · Keypad full. Remove one to add another.')).toBeTruthy();
    rerender(<TagColumnEditor column="antecedent" form="setup" tags={labels(7)} onChange={() => {}} />);
    expect(screen.getByText('+ Add antecedent · assigns key 8')).toBeTruthy();
  });

  test('keyboard: digits focus a row, Alt+Down moves it, Delete removes it with undo', () => {
    const seen: ColumnTag[][] = [];
    function Harness() {
      const [tags, setTags] = useState(labels(3));
      return <TagColumnEditor column="antecedent" form="setup" tags={tags} onChange={(next) => (seen.push(next), setTags(next))} />;
    }
    render(<Harness />);
    const rows = () => screen.getAllByRole('listitem');
    fireEvent.keyDown(rows()[0], { key: '2' });
    expect(document.activeElement).toBe(rows()[1]);
    fireEvent.keyDown(rows()[1], { key: 'ArrowDown', altKey: true });
    expect(seen.at(-1)!.map((t) => t.id)).toEqual(['t0', 't2', 't1']);
    fireEvent.keyDown(rows()[2], { key: 'Delete' });
    expect(seen.at(-1)!.map((t) => t.id)).toEqual(['t0', 't2']);
    expect(screen.getByText('Removed “Tag 2”')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    expect(seen.at(-1)!.map((t) => t.id)).toEqual(['t0', 't2', 't1']);
  });

  test('a custom tag is renamed in place and keeps its id; a catalogue tag opens the picker', () => {
    const onChange = vi.fn();
    const standard = ABC_RECIPES[0].antecedents[0];
    render(<TagColumnEditor column="antecedent" form="setup" tags={[{ id: 'hall', label: 'Hallway' }, { id: standard, label: 'Task' }]} onChange={onChange} />);
    fireEvent.click(screen.getByRole('button', { name: 'Hallway' }));
    const field = screen.getByLabelText('Rename tag');
    fireEvent.change(field, { target: { value: 'Hallway noise' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onChange).toHaveBeenLastCalledWith([{ id: 'hall', label: 'Hallway noise' }, { id: standard, label: 'Task' }]);
    fireEvent.click(screen.getByRole('button', { name: 'Change the tag on key 2' }));
    expect(screen.getByRole('dialog', { name: 'Choose a antecedent for key 2' })).toBeTruthy();
  });

  test('typing Hallway when a custom tag is labelled hallway offers no new tag', () => {
    render(
      <TagPicker column="antecedent" keyNumber={3} mode="add" keyed={new Map()} customTags={[{ id: 'hallway', label: 'hallway', column: 'antecedent', category: null }]} studentFirstName="Ana" onPick={() => {}} onCreate={() => {}} onClose={() => {}} />,
    );
    fireEvent.change(screen.getByLabelText('Search or add a new antecedent…'), { target: { value: 'Hallway' } });
    expect(screen.getByText('“Hallway” is already a tag. Select it above.')).toBeTruthy();
    expect(screen.queryByText(/^New tag/)).toBeNull();
    fireEvent.change(screen.getByLabelText('Search or add a new antecedent…'), { target: { value: 'Fire drill' } });
    expect(screen.getByText('New tag for Ana: “Fire drill”')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Search or add a new antecedent…'), { target: { value: 'zzzz' } });
    expect(screen.getByText('No matches.')).toBeTruthy();
  });

  test.each([
    [undefined, true, 'This deletes the tag. Past observations keep their recorded tags.'],
    [{ sets: 3, studentIds: ['a', 'b'] }, true, 'This deletes the tag and removes it from 3 sets across 2 students. Past observations keep their recorded tags.'],
    [{ sets: 1, studentIds: ['a'] }, false, 'This deletes the tag and removes it from 1 set. Past observations keep their recorded tags.'],
  ])('deletion question for usage %j', (usage, allStudents, expected) => {
    expect(deletionMessage(usage, allStudents)).toBe(expected);
  });
});

describe('Library ABC Tags', () => {
  test('a card edit is written 350 ms later; a failed write shows Not saved and is retried', async () => {
    const { runtime } = memoryStorage();
    let refuse = true;
    const store = createAbcTagSetStore(refusingRuntime(runtime, (command, key) => refuse && command === 'set_setting' && key === 'abcTagSets:overrides'), quiet as unknown as Console);
    render(<AbcTagsSection studentId={null} store={store} />);
    const card = await screen.findByRole('article', { name: 'Standard' });
    fireEvent.click(card.querySelectorAll<HTMLButtonElement>('button[aria-label^="Remove “"]')[0]);
    await screen.findByText('Not saved');
    expect(screen.getByText("Couldn't save tag set changes. Try again.")).toBeTruthy();
    refuse = false;
    fireEvent.click(screen.getByRole('button', { name: 'New set' }));
    fireEvent.change(screen.getByLabelText('New tag set name'), { target: { value: ' ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    expect(screen.getByText('Tag set name is required')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('New tag set name'), { target: { value: 'Recess' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await screen.findByRole('article', { name: 'Recess' });
    const standard = (await store.sharedTagSets()).find((s) => s.id === 'standard-abc')!;
    expect(standard.antecedents).toHaveLength(7);
    expect(standard.isOverridden).toBe(true);
    expect(screen.getByText('Built-in, edited')).toBeTruthy();
  }, 30_000);

  test('a rename that cannot be written says "Couldn\'t rename tag set. Try again." and shows the stored name again; one that can is stored', async () => {
    const { runtime } = memoryStorage();
    let refuse = false;
    const store = createAbcTagSetStore(refusingRuntime(runtime, (command, key) => refuse && command === 'set_setting' && key === 'abcTagSets:all'), quiet as unknown as Console);
    await store.createSharedTagSet({ name: 'Recess', antecedents: [], consequences: [] });
    refuse = true;
    render(<AbcTagsSection studentId={null} store={store} />);
    const rename = async (from: string, to: string) => {
      const card = await screen.findByRole('article', { name: from });
      fireEvent.click(within(card).getByRole('button', { name: 'Set actions ▾' }));
      fireEvent.click(within(card).getByRole('menuitem', { name: 'Rename' }));
      const field = within(card).getByLabelText('Tag set name');
      fireEvent.change(field, { target: { value: to } });
      fireEvent.keyDown(field, { key: 'Enter' });
    };
    await rename('Recess', 'Lunch recess');
    await screen.findByText("Couldn't rename tag set. Try again.");
    await screen.findByRole('article', { name: 'Recess' });
    expect((await store.sharedTagSets()).map((s) => s.name)).toContain('Recess');
    refuse = false;
    await rename('Recess', 'Lunch recess');
    await screen.findByRole('article', { name: 'Lunch recess' });
    await waitFor(async () => expect((await store.sharedTagSets()).map((s) => s.name)).toContain('Lunch recess'));
    expect(screen.queryByText("Couldn't rename tag set. Try again.")).toBeNull();
  }, 30_000);

  test('"Saved" goes away as soon as a later edit is waiting, and comes back only once that edit is written', async () => {
    const { runtime } = memoryStorage();
    const store = createAbcTagSetStore(runtime, quiet as unknown as Console);
    render(<AbcTagsSection studentId={null} store={store} />);
    const card = await screen.findByRole('article', { name: 'Standard' });
    const remove = () => fireEvent.click(card.querySelectorAll<HTMLButtonElement>('button[aria-label^="Remove “"]')[0]);
    remove();
    await screen.findByText('Saved');
    remove();
    expect(screen.queryByText('Saved')).toBeNull();
    await screen.findByText('Saved');
    expect((await store.sharedTagSets()).find((s) => s.id === 'standard-abc')!.antecedents).toHaveLength(6);
  }, 30_000);

  test('moving a student’s Morning set when a shared morning exists says it moved as Morning (Copy)', async () => {
    const { runtime } = memoryStorage();
    const store = createAbcTagSetStore(runtime, quiet as unknown as Console);
    await store.createSharedTagSet({ name: 'morning', antecedents: [], consequences: [] });
    await store.createStudentTagSet('s1', { name: 'Morning', antecedents: ['Circle'], consequences: [] });
    render(<AbcTagsSection studentId="s1" store={store} loadStudentName={async () => 'Ana Ruiz'} readSelectedId={async () => null} />);
    const card = await screen.findByRole('article', { name: 'Morning' });
    expect(card.textContent).toContain('Ana only');
    fireEvent.click(card.querySelector('button[aria-haspopup="menu"]')!);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Move to All students…' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Move' }));
    await screen.findByText('Moved to All students as “Morning (Copy)”.');
    expect((await store.sharedTagSets()).map((s) => s.name)).toContain('Morning (Copy)');
  }, 30_000);
});
