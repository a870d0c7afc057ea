// The Library over the in-memory backend: the frame, and each section's main
// paths and failure texts, with writes that fail where a test asks them to.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { StorageRuntime } from '../../data/runtime';
import { memoryStorage, refusingRuntime } from '../../data/testing/memoryStorage';
import { createActivitySetStore } from '../abc/activitySetStore';
import { ACTIVITY_TEXT } from './ActivitiesSection';
import { DEFINITIONS_TEXT } from './DefinitionsSection';
import { HASHTAG_LOAD_FAILED, HASHTAG_SAVE_FAILED } from './HashtagsSection';
import LibraryOverlay from './LibraryOverlay';
import { clearDraftsForTests } from './libraryContext';
import { PHRASES_SAVE_FAILED } from './QuickPhrasesSection';
import type { LibrarySectionId } from './sections';

beforeEach(() => {
  localStorage.clear();
  clearDraftsForTests();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const maya = { id: 's1', name: 'Maya Lopez' };

function open(section: LibrarySectionId, { student = null as typeof maya | null, runtime = memoryStorage().runtime as StorageRuntime } = {}) {
  const onClose = vi.fn();
  render(<LibraryOverlay student={student} initialSection={section} onClose={onClose} runtime={runtime} />);
  return { onClose, runtime };
}
const get = (runtime: StorageRuntime, key: string) => runtime.callInvoke('get_setting', { key, isDemo: false });
const type = (label: string | RegExp, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));

describe('the frame', () => {
  test('lists the groups and sections with their descriptions, and the scope it was opened with', async () => {
    open('quickPhrases', { student: maya });
    const nav = screen.getByRole('navigation', { name: 'Library sections' });
    expect(within(nav).getByText('Manage templates, behavior vocabulary, activity labels, and recording shortcuts.')).toBeTruthy();
    expect(within(nav).getAllByRole('heading').map((h) => h.textContent)).toEqual(['Library', 'Session Setup', 'Behavior Vocabulary', 'Recording Aids']);
    const items = within(nav).getAllByRole('button').map((b) => b.textContent);
    expect(items).toEqual([
      'TemplatesSaved session configurations.',
      'DefinitionsOperational definitions for consistent coding.',
      'ABC TagsAntecedent and consequence labels.',
      'ActivitiesReusable context labels for observations.',
      'Quick PhrasesNote shortcuts for faster recording.',
      'HashtagsTimestamped event markers for ratio analysis.',
    ]);
    expect(screen.getByText('For Maya')).toBeTruthy();
    expect(await screen.findByRole('heading', { name: 'For Maya only' })).toBeTruthy();
  });

  test('arrow keys walk the sections; Escape in an add field keeps the Library open and what was typed', async () => {
    const { onClose } = open('quickPhrases');
    const phrases = screen.getByRole('button', { name: /^Quick Phrases/ });
    phrases.focus();
    fireEvent.keyDown(phrases, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: /^Hashtags/ }));
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Hashtags');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    const field = await screen.findByLabelText('New phrase, All students');
    fireEvent.change(field, { target: { value: 'on task' } });
    field.focus();
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    cleanup();
    open('quickPhrases');
    expect(((await screen.findByLabelText('New phrase, All students')) as HTMLInputElement).value).toBe('on task');
  });
});

describe('quick phrases', () => {
  test("shared and the student's own phrases are stored; a student's phrase can be shared", async () => {
    const { runtime } = open('quickPhrases', { student: maya });
    await screen.findByRole('heading', { name: 'For Maya only' });
    type('New phrase, For Maya only', ' first  then ');
    fireEvent.submit(screen.getByLabelText('New phrase, For Maya only').closest('form')!);
    await waitFor(async () => expect(await get(runtime, 'library:quickPhrases:s1')).toEqual(['first then']));
    type('New phrase, All students', 'on task');
    fireEvent.submit(screen.getByLabelText('New phrase, All students').closest('form')!);
    await waitFor(async () => expect(((await get(runtime, 'corvane:settings')) as { quickPhrases: string[] }).quickPhrases.at(-1)).toBe('on task'));
    click('Share first then with all students');
    await screen.findByText('"first then" is now a quick phrase for all students.');
    expect(await get(runtime, 'library:quickPhrases:s1')).toEqual([]);
    const shared = async () => ((await get(runtime, 'corvane:settings')) as { quickPhrases: string[] }).quickPhrases;
    click('Remove approximately');
    await waitFor(async () => expect(await shared()).not.toContain('approximately'));
    click('Undo');
    await waitFor(async () => expect((await shared())[0]).toBe('approximately'));
  });

  test.each([
    ['a phrase already in the list', () => memoryStorage().runtime, 'Eye Contact', '"Eye Contact" is already in this list.'],
    ['a write that fails', () => refusingRuntime(memoryStorage().runtime, (c) => c === 'set_setting'), 'on task', PHRASES_SAVE_FAILED],
  ])('%s is refused with its text and the list stays as stored', async (_case, runtime, typed, message) => {
    open('quickPhrases', { runtime: runtime() });
    await screen.findByRole('heading', { name: 'All students' });
    type('New phrase, All students', typed);
    fireEvent.submit(screen.getByLabelText('New phrase, All students').closest('form')!);
    expect((await screen.findByRole('alert')).textContent).toContain(message);
    expect(screen.queryByRole('button', { name: `Remove ${typed}` })).toBeNull();
  });
});

describe('hashtags', () => {
  test('pins, turns off, adds and deletes own types, each written at once', async () => {
    const { runtime } = open('hashtags');
    const stored = async () => (await get(runtime, 'corvane:settings')) as Record<string, string[]>;
    click(await screen.findByRole('button', { name: 'Pin Redirection' }).then((b) => b.getAttribute('aria-label')!));
    await waitFor(async () => expect((await stored()).pinnedHashtagTypes).toEqual(['Redirection']));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Use Redirection while recording' }));
    await waitFor(async () => expect(await stored()).toMatchObject({ hiddenHashtagTypes: ['Redirection'], pinnedHashtagTypes: [] }));
    expect((screen.getByRole('button', { name: 'Pin Redirection' }) as HTMLButtonElement).disabled).toBe(true);
    type('New tag name', 'Wait time');
    click('Add tag');
    click(await screen.findByRole('button', { name: 'Pin Wait time' }).then((b) => b.getAttribute('aria-label')!));
    await waitFor(async () => expect(await stored()).toMatchObject({ customHashtagTypes: ['Wait time'], pinnedHashtagTypes: ['Wait time'] }));
    click('Delete Wait time');
    await waitFor(async () => expect(await stored()).toMatchObject({ customHashtagTypes: [], pinnedHashtagTypes: [] }));
  });

  test('a seventh pin and a duplicate tag are refused with their texts', async () => {
    open('hashtags');
    for (const t of ['Behavior-specific praise', 'General praise', 'Behavior correction', 'Redirection', 'OTR (group)', 'OTR (individual)']) {
      click(await screen.findByRole('button', { name: `Pin ${t}` }).then((b) => b.getAttribute('aria-label')!));
      await screen.findByRole('button', { name: `Unpin ${t}` });
    }
    type('New tag name', 'Wait time');
    click('Add tag');
    click(await screen.findByRole('button', { name: 'Pin Wait time' }).then((b) => b.getAttribute('aria-label')!));
    expect((await screen.findByRole('alert')).textContent).toContain('You can pin up to 6 quick chips. Unpin one first.');
    type('New tag name', 'redirection');
    click('Add tag');
    await waitFor(() => expect(screen.getByRole('alert').textContent).toContain('"redirection" is already a tag.'));
  });

  test.each([
    ['the settings cannot be read', (c: string) => c === 'get_setting', HASHTAG_LOAD_FAILED],
    ['a change cannot be written', (c: string) => c === 'set_setting', HASHTAG_SAVE_FAILED],
  ])('when %s it says so', async (_case, refuses, message) => {
    open('hashtags', { runtime: refusingRuntime(memoryStorage().runtime, refuses) });
    if (message === HASHTAG_SAVE_FAILED) {
      click(await screen.findByRole('button', { name: 'Pin Redirection' }).then((b) => b.getAttribute('aria-label')!));
      // The previous settings come back.
      await screen.findByRole('button', { name: 'Pin Redirection' });
    }
    expect((await screen.findByRole('alert')).textContent).toContain(message);
  });
});

describe('definitions', () => {
  test('a definition for all students; in a student library, a reworded shared one and an own one moved to all', async () => {
    const { runtime } = open('definitions');
    click(await screen.findByRole('button', { name: 'New definition' }).then((b) => b.textContent!));
    type('Behavior', 'Elopement');
    type('Definition', 'Leaves the assigned area without permission.');
    click('Add definition');
    await screen.findByRole('article', { name: 'Elopement' });
    const all = (await get(runtime, 'definitions:all')) as { id: string; name: string }[];
    expect(all.map((d) => d.name)).toEqual(['Elopement']);
    cleanup();

    open('definitions', { student: maya, runtime });
    const card = await screen.findByRole('article', { name: 'Elopement' });
    expect(within(card).getByText('All students')).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: 'Edit for Maya' }));
    type('Definition', 'Leaves the classroom.');
    click('Save for Maya');
    await screen.findByText('Customized for Maya');
    expect(await get(runtime, 'library:overrides:s1')).toEqual({ [all[0].id]: { name: 'Elopement', definition: 'Leaves the classroom.' } });

    click('New definition');
    type('Behavior', 'Yelling');
    type('Definition', 'Voice above conversational level.');
    click('Add definition');
    const own = await screen.findByRole('article', { name: 'Yelling' });
    expect(within(own).getByText('Maya only')).toBeTruthy();
    fireEvent.click(within(own).getByRole('button', { name: 'Move to All students' }));
    await screen.findByText('Moved "Yelling" to All students.');
    expect(((await get(runtime, 'definitions:all')) as { name: string }[]).map((d) => d.name)).toEqual(['Elopement', 'Yelling']);
    expect(await get(runtime, 'library:custom:s1')).toEqual([]);
  });

  test.each([
    ['no name', '', 'text', memoryStorage, DEFINITIONS_TEXT.nameRequired],
    ['no definition', 'Yelling', ' ', memoryStorage, DEFINITIONS_TEXT.definitionRequired],
    ['a failed write', 'Yelling', 'loud', () => ({ runtime: refusingRuntime(memoryStorage().runtime, (c) => c === 'set_setting') }), DEFINITIONS_TEXT.saveFailed],
  ])('%s is refused with its text', async (_case, name, text, storage, message) => {
    open('definitions', { runtime: storage().runtime });
    click(await screen.findByRole('button', { name: 'New definition' }).then((b) => b.textContent!));
    type('Behavior', name);
    type('Definition', text);
    click('Add definition');
    expect((await screen.findByRole('alert')).textContent).toBe(message);
  });

  test('a name already in the library needs a label', async () => {
    const { runtime } = memoryStorage();
    await runtime.callInvoke('set_setting', { key: 'definitions:all', value: [{ id: 'd1', name: 'Elopement', definition: 'x' }], isDemo: false });
    open('definitions', { runtime });
    click(await screen.findByRole('button', { name: 'New definition' }).then((b) => b.textContent!));
    type('Behavior', ' elopement ');
    type('Definition', 'y');
    click('Add definition');
    expect((await screen.findByRole('alert')).textContent).toBe('A definition named "elopement" already exists. Add a label to tell them apart.');
    type(/^Label/, 'Preschool');
    click('Add definition');
    await screen.findByText('Preschool');
  });
});

describe('activities', () => {
  test('renaming a set, adding, moving and removing buttons are written; the default can change', async () => {
    const { runtime } = open('activities');
    const card = await screen.findByRole('article', { name: 'General' });
    expect(within(card).getByText('Default')).toBeTruthy();
    expect(within(card).getByText('Built-in')).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: 'General' }));
    type('Set name', 'Elementary');
    const overrides = async () => ((await get(runtime, 'activitySets:overrides')) as Record<string, { name: string; activities: { id: string }[] }>)['set-general'];
    await waitFor(async () => expect((await overrides())?.name).toBe('Elementary'));
    fireEvent.blur(screen.getByLabelText('Set name'));
    const renamed = screen.getByRole('article', { name: 'Elementary' });
    await within(renamed).findByText('Built-in, edited');

    fireEvent.click(within(renamed).getByRole('button', { name: /^Key 6: Transition/ }));
    click('Remove');
    await waitFor(async () => expect((await overrides()).activities.map((a) => a.id)).not.toContain('transition'));
    fireEvent.click(within(renamed).getByRole('button', { name: '+ Add' }));
    type('Short name', 'Recess');
    click('Add');
    await waitFor(async () => expect((await overrides()).activities.map((a) => a.id).slice(-2)).toEqual(['recess', 'other']));

    const first = within(renamed).getByRole('button', { name: /^Key 1:/ });
    first.focus();
    fireEvent.keyDown(first, { key: 'ArrowRight', altKey: true });
    await waitFor(async () => expect((await overrides()).activities.map((a) => a.id).slice(0, 2)).toEqual(['small-group', 'large-group']));
    expect(screen.getByText('Lg Group moved to key 2.')).toBeTruthy();

    const early = screen.getByRole('article', { name: 'Early Childhood' });
    fireEvent.click(within(early).getByRole('button', { name: 'Make default' }));
    await waitFor(async () => expect(await get(runtime, 'activitySets:defaultId')).toBe('set-early-childhood'));
  });

  test('an eighth button cannot be added, and an unwanted short name is refused with its rule', async () => {
    open('activities');
    const card = await screen.findByRole('article', { name: 'General' });
    expect(within(card).queryByRole('button', { name: '+ Add' })).toBeNull();
    fireEvent.click(within(card).getByRole('button', { name: /^Key 1:/ }));
    type('Short name', 'Sm Group');
    expect(screen.getByRole('alert').textContent).toBe(ACTIVITY_TEXT.shortNameUsed);
    type('Short name', 'x'.repeat(41));
    expect(screen.getByRole('alert').textContent).toBe('Short name must be 40 characters or fewer.');
  });

  test("in a student's library the shared sets are read-only until customized; a new set is the student's", async () => {
    const { runtime } = open('activities', { student: maya });
    const card = await screen.findByRole('article', { name: 'General' });
    expect(within(card).getByText('All students')).toBeTruthy();
    expect(within(card).getByText('Default for Maya')).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: 'Edit for Maya' }));
    await screen.findByText('General is now customized for Maya.');
    expect(await within(screen.getByRole('article', { name: 'General' })).findByText('Customized for Maya')).toBeTruthy();

    click('New set');
    type('New activity set name', 'Morning');
    click('Create');
    const morning = await screen.findByRole('article', { name: 'Morning' });
    expect(within(morning).getByText('Maya only')).toBeTruthy();
    const own = await createActivitySetStore(runtime).activitySetsFor('s1');
    expect(own.filter((s) => s._source !== 'builtin').map((s) => [s.name, s._source])).toEqual([
      ['General', 'student-customized'],
      ['Morning', 'student-only'],
    ]);
  });

  test.each([
    ['the sets cannot be read', (c: string, k: string) => c === 'get_setting' && k.startsWith('activitySets'), ACTIVITY_TEXT.loadFailed],
    ['a change cannot be written', (c: string) => c === 'set_setting', ACTIVITY_TEXT.saveFailed],
  ])('when %s it says so', async (_case, refuses, message) => {
    open('activities', { runtime: refusingRuntime(memoryStorage().runtime, refuses) });
    const card = await screen.findByRole('article', { name: 'General' });
    if (message === ACTIVITY_TEXT.saveFailed) {
      fireEvent.click(within(card).getByRole('button', { name: /^Key 6:/ }));
      click('Remove');
      await within(card).findByText('Not saved');
    }
    expect((await screen.findByRole('alert')).textContent).toContain(message);
  });

  test('Escape in the name field brings the old name back; an untouched set is not written', async () => {
    const { runtime } = open('activities');
    fireEvent.click(within(await screen.findByRole('article', { name: 'General' })).getByRole('button', { name: 'General' }));
    fireEvent.keyDown(screen.getByLabelText('Set name'), { key: 'Escape' });
    fireEvent.click(within(screen.getByRole('article', { name: 'General' })).getByRole('button', { name: 'General' }));
    type('Set name', 'Morning');
    fireEvent.keyDown(screen.getByLabelText('Set name'), { key: 'Escape' });
    const card = screen.getByRole('article', { name: 'General' });
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(within(card).queryByText('Built-in, edited')).toBeNull();
    const stored = (await get(runtime, 'activitySets:overrides')) as Record<string, { name: string }> | null;
    expect(stored?.['set-general']?.name ?? 'General').toBe('General');
  });

  test('closing the Library writes a name still waiting for the typing pause', async () => {
    const { runtime, onClose } = open('activities');
    fireEvent.click(within(await screen.findByRole('article', { name: 'General' })).getByRole('button', { name: 'General' }));
    type('Set name', 'Elementary');
    await act(async () => click('Close'));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(((await get(runtime, 'activitySets:overrides')) as Record<string, { name: string }>)['set-general'].name).toBe('Elementary');
  });
});
