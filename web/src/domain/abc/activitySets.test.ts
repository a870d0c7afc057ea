import { beforeEach, describe, expect, test, vi } from 'vitest';
import { handleInMemoryCommand } from '../../data/inMemoryBackend';
import type { StorageRuntime } from '../../data/runtime';
import { memoryStorage, refusingRuntime } from '../../data/testing/memoryStorage';
import { activitiesProblem, activityDisplay, addActivity, GENERAL_SET, renameActivity, setNameProblem, shownName, type ActivitySet, type ActivitySetEntry } from './activitySets';
import { createActivitySetStore } from '../../features/abc/activitySetStore';

const put = (key: string, value: unknown) => handleInMemoryCommand('set_setting', { key, value });
const read = (key: string) => handleInMemoryCommand('get_setting', { key });
const silent = { warn: vi.fn(), error: vi.fn() };
const a = (id: string, label = id, abbr = id.slice(0, 3), full = label): ActivitySetEntry => ({ id, label, abbr, full });
const other = a('other', 'Other', 'Oth');
const setOf = (...activities: ActivitySetEntry[]): ActivitySet => ({ id: 'set-x', name: 'X', activities });

beforeEach(() => {
  localStorage.clear();
  silent.warn.mockReset();
  silent.error.mockReset();
});

describe('rules', () => {
  test.each([
    [[a('one'), other], null],
    [[...'abcdefg'.split('').map((x) => a(x)), other], 'Activity set exceeds the cap of 7 entries.'],
    [[a('one')], 'Activity set must end with the "other" entry.'],
    [[], 'Activity set must end with the "other" entry.'],
    [[a(' '), other], 'Activity id is required.'],
    [[a('x', ' '), other], 'Short name is required.'],
    [[a('x', 'y'.repeat(41)), other], 'Short name must be 40 characters or fewer.'],
    [[a('x', 'X', ''), other], 'Abbreviation is required.'],
    [[a('x', 'X', '123456789'), other], 'Abbreviation must be 8 characters or fewer.'],
    [[a('x', 'X', 'X', 'f'.repeat(41)), other], 'Full wording must be 40 characters or fewer.'],
    [[a('x', 'X', 'X', ''), other], null],
  ])('%j breaks %j', (activities, problem) => expect(activitiesProblem(activities)).toBe(problem));

  test.each([
    [' ', [], 'Set name is required.'],
    ['n'.repeat(101), [], 'Set name must be 100 characters or fewer.'],
    [' Centers ', ['centers'], 'A set with this name already exists.'],
    ['Centers', ['General'], null],
  ])('the set name %j among %j breaks %j', (name, others, problem) => expect(setNameProblem(name, others)).toBe(problem));

  test('a blank name shows as Untitled set', () => expect([shownName(' '), shownName('Mine')]).toEqual(['Untitled set', 'Mine']));
});

describe('editing one set', () => {
  test('Lg group is adopted from General where the set lacks it, else made new', () => {
    const without = addActivity(setOf(a('centers', 'Centers'), other), { label: 'Lg group' }, []);
    expect(without.activities.map((x) => x.id)).toEqual(['centers', 'large-group', 'other']);
    expect(without.activities[1]).toEqual({ id: 'large-group', label: 'Lg Group', abbr: 'LG', full: 'Large group instruction' });
    const withIt = addActivity(setOf(GENERAL_SET.activities[0], other), { label: 'Lg group' }, []);
    expect(withIt.activities[1]).toEqual({ id: 'lg-group', label: 'Lg group', abbr: 'Lg', full: 'Lg group' });
  });

  test('a name of another set is adopted with its wording; a new one gets its abbreviation from the first word', () => {
    const mine = a('reading-block', 'Reading block', 'Read', 'Guided reading block');
    expect(addActivity(setOf(other), { label: 'reading BLOCK' }, [mine]).activities[0]).toEqual(mine);
    expect(addActivity(setOf(other), { label: 'Speech therapy', full: '' }, []).activities[0]).toEqual({ id: 'speech-therapy', label: 'Speech therapy', abbr: 'Speech', full: '' });
    expect(addActivity(setOf(other), { label: 'Transition' }, []).activities[0].id).toBe('transition');
    // An id the General set holds is never reused for a different name.
    expect(addActivity(setOf(a('transition', 'Transition'), other), { label: 'Transition' }, []).activities[1].id).toBe('transition-2');
  });

  test('an eighth activity cannot be added', () => {
    const full = setOf(...'abcdef'.split('').map((x) => a(x)), other);
    expect(() => addActivity(full, { label: 'More' }, [])).toThrow('Activity set is at the cap of 7 entries.');
  });

  test.each([
    ['General Transition renamed in lower case keeps its General wording', a('transition', 'Transition', 'Tr', 'Transition'), 'transition', 'Transition'],
    ['General activity with the observer wording keeps it', a('independent', 'Indep', 'Ind', 'Seat work'), 'Solo', 'Seat work'],
    ['General activity without own wording follows the name', a('independent', 'Independent', 'Ind', 'Independent work'), 'Solo', 'Solo'],
    ['custom activity whose wording was its name follows it', a('reading', 'Reading'), 'Read aloud', 'Read aloud'],
    ['custom activity with its own wording keeps it', a('reading', 'Reading', 'Rd', 'Guided reading'), 'Read aloud', 'Guided reading'],
  ])('%s', (_label, activity, name, full) => {
    const renamed = renameActivity(setOf(activity, other), 0, name).activities[0];
    expect([renamed.id, renamed.label, renamed.full]).toEqual([activity.id, name, full]);
  });

  test.each([
    ['small-group', 'abbr', null, 'SM'],
    ['free-choice', 'full', null, 'Free choice'],
    ['mystery-activity', 'abbr', null, 'mys'],
    ['art', 'label', null, 'art'],
    ['other', 'label', '  recess outside', 'Recess outside'],
    ['other', 'label', 'iPad time', 'iPad time'],
    ['other', 'label', null, 'Other'],
  ] as const)('%s shows as %s: %j', (id, form, typed, shown) => {
    expect(activityDisplay(setOf(a('centers', 'Centers'), other), id, form, typed)).toBe(shown);
  });
});

describe('stored activity sets', () => {
  const fresh = (runtime: StorageRuntime = memoryStorage().runtime) => createActivitySetStore(runtime, silent);

  test('built-in sets by kind with their changes, then shared sets; a built-in set cannot be deleted', async () => {
    const store = fresh();
    await store.updateActivitySet('set-general', { name: 'General (ours)' });
    const id = await store.createSharedActivitySet({ name: 'Centers', activities: [a('centers', 'Centers'), other] });
    expect(id).toBe('set-centers');
    await expect(store.createSharedActivitySet({ name: 'centers', activities: [other] })).rejects.toThrow('A set with this name already exists.');
    await expect(store.createSharedActivitySet({ name: 'Bad', activities: [a('x')] })).rejects.toThrow('Activity set must end with the "other" entry.');
    const sets = await store.activitySetsFor(null);
    expect(sets.map((s) => [s.id, s.name, s._source, s.isOverridden ?? false])).toEqual([
      ['set-general', 'General (ours)', 'builtin', true],
      ['set-early-childhood', 'Early Childhood', 'builtin', false],
      ['set-centers', 'Centers', 'custom', false],
    ]);
    expect(sets[0].activities).toHaveLength(7);
    expect((await store.activitySetsFor(null, 'format')).map((s) => s.id)).toEqual(['set-classroom-formats']);
    await expect(store.deleteSharedActivitySet('set-general')).rejects.toThrow('Built-in activity sets cannot be deleted.');
    await store.resetBuiltInActivitySet('set-general');
    expect((await store.activitySetsFor(null))[0]).toMatchObject({ name: 'General', isOverridden: false });
  });

  test('customizing stands in the shared set place once; sharing back names a copy when taken', async () => {
    const store = fresh();
    await expect(store.customizeActivitySetForStudent('s1', 'set-nope')).rejects.toThrow('No global activity set set-nope to customize.');
    const custom = await store.customizeActivitySetForStudent('s1', 'set-general');
    expect(await store.customizeActivitySetForStudent('s1', 'set-general')).toBe(custom);
    expect(custom).toBe('set-general-2');
    await store.createSharedActivitySet({ name: 'centers', activities: [other] });
    await put('activitySets:student:s1', [...((await read('activitySets:student:s1')) as unknown[]), { id: 'set-centers-2', name: 'Centers', activities: [other] }]);
    const forStudent = await store.activitySetsFor('s1');
    expect(forStudent.map((s) => [s.id, s._source])).toEqual([
      ['set-general-2', 'student-customized'],
      ['set-early-childhood', 'builtin'],
      ['set-centers', 'custom'],
      ['set-centers-2', 'student-only'],
    ]);
    await expect(store.shareActivitySet('s1', 'nope')).rejects.toThrow('No student activity set nope to share.');
    expect(await store.shareActivitySet('s1', 'set-centers-2')).toEqual({ id: 'set-centers-copy', name: 'Centers (Copy)' });
    expect(((await read('activitySets:student:s1')) as { id: string }[]).map((s) => s.id)).toEqual(['set-general-2']);
  });

  test.each([
    ['the student default, through its customization', { selected: 'set-general', custom: true, defaultId: 'set-early-childhood' }, 'set-general-2'],
    ['the last used set', { lastUsed: 'set-early-childhood', defaultId: 'set-general' }, 'set-early-childhood'],
    ['the default for all students', { defaultId: 'set-early-childhood', selected: 'gone' }, 'set-early-childhood'],
    ['General', {}, 'set-general'],
  ] as [string, { selected?: string; custom?: boolean; lastUsed?: string; defaultId?: string }, string][])('setup picks %s', async (_label, setup, expected) => {
    const store = fresh();
    if (setup.custom) await store.customizeActivitySetForStudent('s1', 'set-general');
    if (setup.selected) await put('activitySets:selected:s1', setup.selected);
    if (setup.defaultId) await put('activitySets:defaultId', setup.defaultId);
    const result = await store.resolveSetupActivitySets({ studentId: 's1', lastUsedSetId: setup.lastUsed ?? null });
    expect(result.selectedId).toBe(expected);
    expect(result.studentSetIds).toEqual(setup.custom ? ['set-general-2'] : []);
  });

  test('setup leaves out unreadable parts and falls back to General when nothing can be read', async () => {
    const { runtime } = memoryStorage();
    await put('activitySets:defaultId', 'set-early-childhood');
    const failing = (match: (key: string) => boolean) => refusingRuntime(runtime, (command, key) => command === 'get_setting' && match(key));
    expect((await fresh(failing((k) => k.startsWith('activitySets:s'))).resolveSetupActivitySets({ studentId: 's1' })).selectedId).toBe('set-early-childhood');
    expect(silent.warn.mock.calls.map((c) => c[0])).toEqual([
      'activitySets: getStudentSets failed, omitting student sets',
      'activitySets: getStudentSelectedSetId failed, ignoring student selection',
    ]);
    const broken = await fresh(failing(() => true)).resolveSetupActivitySets({ studentId: 's1' });
    expect([broken.selectedId, broken.candidates.map((c) => c.id)]).toEqual(['set-general', ['set-general', 'set-early-childhood']]);
    expect(silent.error).toHaveBeenCalledWith('activitySets: resolveSetupActivitySets failed entirely, falling back to built-in General', expect.any(Error));
  });
});
