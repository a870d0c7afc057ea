// The pure rules of the Library: tag types, activity cards, and the library
// store's own-phrase and shared-definition edits over the in-memory backend.
import { beforeEach, describe, expect, test } from 'vitest';
import { createLibraryStore } from '../../data/library';
import { createPreferences } from '../../data/preferences';
import { memoryStorage } from '../../data/testing/memoryStorage';
import { BUILT_IN_ACTIVITY_SETS, type ActivitySet } from '../../domain/abc/activitySets';
import { activityScopeLabel, copyCandidates, effectiveDefaultId, moveActivity, placeActivity } from './activityCards';
import { addCustomType, chipLabel, deleteCustomType, PIN_LIMIT_MESSAGE, readHashtagSettings, recordingTypes, setTypePinned, setTypeShown, type HashtagSettings } from './hashtagTypes';

beforeEach(() => localStorage.clear());

const none: HashtagSettings = { customHashtagTypes: [], hiddenHashtagTypes: [], pinnedHashtagTypes: [] };

describe('tag types', () => {
  test.each([
    ['a built-in name in other case', 'general PRAISE', '"general PRAISE" is already a tag.'],
    ['an own type with blanks around it', '  Wait time ', '"Wait time" is already a tag.'],
    ['a blank name', '   ', 'Type a name for the tag.'],
  ])('adding %s is refused', (_case, typed, message) => {
    const outcome = addCustomType({ ...none, customHashtagTypes: ['Wait time'] }, typed);
    expect(outcome).toEqual({ ok: false, message });
  });

  test('a seventh pin is refused, and unpinning makes room', () => {
    let s: HashtagSettings = { ...none, customHashtagTypes: ['A'] };
    for (const t of ['Behavior-specific praise', 'General praise', 'Behavior correction', 'Redirection', 'OTR (group)', 'OTR (individual)']) {
      const o = setTypePinned(s, t, true);
      if (!o.ok) throw new Error(o.message);
      s = o.settings;
    }
    expect(setTypePinned(s, 'A', true)).toEqual({ ok: false, message: PIN_LIMIT_MESSAGE });
    expect(PIN_LIMIT_MESSAGE).toBe('You can pin up to 6 quick chips. Unpin one first.');
    const freed = setTypePinned(s, 'Redirection', false);
    expect(freed.ok && setTypePinned(freed.settings, 'A', true).ok).toBe(true);
  });

  test('turning a type off and deleting an own type both unpin it', () => {
    const s: HashtagSettings = { customHashtagTypes: ['Wait time'], hiddenHashtagTypes: [], pinnedHashtagTypes: ['Redirection', 'Wait time'] };
    const off = setTypeShown(s, 'Redirection', false);
    expect(off).toEqual({ customHashtagTypes: ['Wait time'], hiddenHashtagTypes: ['Redirection'], pinnedHashtagTypes: ['Wait time'] });
    expect(recordingTypes(off)).not.toContain('Redirection');
    expect(deleteCustomType(off, 'Wait time')).toEqual({ customHashtagTypes: [], hiddenHashtagTypes: ['Redirection'], pinnedHashtagTypes: [] });
    expect(setTypeShown(off, 'Redirection', true).hiddenHashtagTypes).toEqual([]);
  });

  test('stored lists of an older layout give their names; chips use short names', () => {
    expect(readHashtagSettings({ customHashtagTypes: [{ name: 'Wait time' }, 'Wait time', 3, { label: 'Prompt' }], pinnedHashtagTypes: 'x' })).toEqual({
      customHashtagTypes: ['Wait time', 'Prompt'],
      hiddenHashtagTypes: [],
      pinnedHashtagTypes: [],
    });
    expect(chipLabel('OTR (individual)')).toBe('OTR individual');
    expect(chipLabel('Redirection')).toBe('Redirection');
  });
});

const general = { ...BUILT_IN_ACTIVITY_SETS[0], builtin: true, _source: 'builtin' as const };
const early = { ...BUILT_IN_ACTIVITY_SETS[1], builtin: true, _source: 'builtin' as const };
const customizedGeneral: ActivitySet = { ...general, id: 'set-general-2', builtin: false, customizedFrom: 'set-general', _source: 'student-customized' };

describe('activity cards', () => {
  test.each([
    ['a student without a selection gets General even with a stored default', [general, early], 's1', 'set-early-childhood', null, 'set-general'],
    ['a student whose selection is customized gets the customization', [customizedGeneral, early], 's1', null, 'set-general', 'set-general-2'],
    ['all students use the stored default', [general, early], null, 'set-early-childhood', null, 'set-early-childhood'],
    ['a stored default that is gone falls back to General', [general, early], null, 'set-gone', null, 'set-general'],
  ])('%s', (_case, sets, studentId, defaultId, selectedId, expected) => {
    expect(effectiveDefaultId(sets as ActivitySet[], studentId as string | null, defaultId as string | null, selectedId as string | null)).toBe(expected);
  });

  test.each([
    [general, null, null, 'Built-in'],
    [{ ...general, isOverridden: true }, null, null, 'Built-in, edited'],
    [{ ...general, builtin: false, _source: 'custom' as const }, null, null, null],
    [general, 's1', 'Maya', 'All students'],
    [customizedGeneral, 's1', 'Maya', 'Customized for Maya'],
    [{ ...general, _source: 'student-only' as const }, 's1', null, 'This student only'],
  ])('scope label %#', (set, studentId, first, expected) => {
    expect(activityScopeLabel(set as ActivitySet, studentId, first)).toBe(expected);
  });

  test('copy candidates leave out Other and what the set has, once each, alphabetically', () => {
    expect(copyCandidates(early, [general, early]).map((a) => a.label)).toEqual(['Free choice', 'Independent', 'Lg Group', 'Unstructured']);
  });

  test.each([
    ['first to third', 0, 2, ['small-group', 'independent', 'large-group']],
    ['onto Other stops before it', 1, 6, ['large-group', 'independent', 'free-choice', 'unstructured', 'transition', 'small-group', 'other']],
  ])('a dropped button takes the place of the one it lands on: %s', (_case, from, to, start) => {
    expect(placeActivity(general.activities, from, to)?.map((x) => x.id).slice(0, start.length)).toEqual(start);
  });
  test('Other cannot be dragged, and a drop on itself changes nothing', () => {
    expect(placeActivity(general.activities, 6, 0)).toBeNull();
    expect(placeActivity(general.activities, 2, 2)).toBeNull();
  });

  test('moves keep Other last', () => {
    const a = general.activities;
    expect(moveActivity(a, 0, -1)).toBeNull();
    expect(moveActivity(a, 5, 1)).toBeNull();
    expect(moveActivity(a, 6, -1)).toBeNull();
    expect(moveActivity(a, 0, 1)?.map((x) => x.id).slice(0, 2)).toEqual(['small-group', 'large-group']);
  });
});

describe('library store round trips', () => {
  test("a student's own phrases and the shared definitions are written and read back", async () => {
    const { runtime } = memoryStorage();
    const library = createLibraryStore(runtime);
    await library.changeStudentPhrases('s1', (p) => [...p, 'wait time']);
    await library.changeStudentPhrases('s1', (p) => [...p, 'first-then']);
    expect(await library.loadStudentPhrases('s1')).toEqual(['wait time', 'first-then']);
    expect(await library.loadStudentPhrases('s2')).toEqual([]);
    await library.sharePhrase('s1', 'wait time');
    expect(await library.loadStudentPhrases('s1')).toEqual(['first-then']);
    expect((await createPreferences(runtime).loadSettings()).quickPhrases.at(-1)).toBe('wait time');

    await library.changeAllDefinitions((all) => [...all, { id: 'd1', name: 'Elopement', definition: 'leaves the room' }]);
    await library.changeAllDefinitions((all) => all.map((d) => ({ ...d, definition: 'leaves the area' })));
    expect(await library.loadAllDefinitions()).toEqual([{ id: 'd1', name: 'Elopement', definition: 'leaves the area' }]);
  });
});
