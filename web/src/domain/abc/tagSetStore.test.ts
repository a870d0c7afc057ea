// Tag sets and custom tags over the in-memory backend.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { handleInMemoryCommand } from '../../data/inMemoryBackend';
import type { StorageRuntime } from '../../data/runtime';
import { subscribeStudentRecords } from '../../data/studentRecordListeners';
import { memoryStorage, refusingRuntime } from '../../data/testing/memoryStorage';
import { CatalogClashError, createAbcTagSetStore } from './tagSetStore';
import { scopeLabel } from './tagSets';

const put = (key: string, value: unknown) => handleInMemoryCommand('set_setting', { key, value });
const read = (key: string) => handleInMemoryCommand('get_setting', { key });

let clock = 1_000;
const silent = { warn: vi.fn(), error: vi.fn() };
const storeOver = (runtime: StorageRuntime) => createAbcTagSetStore(runtime, silent, () => clock++);
const fresh = () => storeOver(memoryStorage().runtime);

beforeEach(() => {
  localStorage.clear();
  silent.warn.mockReset();
  silent.error.mockReset();
});

describe('custom tags', () => {
  test.each([
    ['Denied access', 'antecedent', 'Label matches the built-in "Denied access"'],
    ['denied  ACCESS!', 'antecedent', 'Label matches the built-in "Denied access"'],
    ['   ', 'antecedent', 'Label cannot be empty.'],
  ] as const)('minting %j as %s fails with %j', async (label, column, message) => {
    const store = fresh();
    await expect(store.mintCustomTag({ label, column, scope: { studentId: null } })).rejects.toThrow(message);
  });

  test('the clash carries the catalogue tag; a consequence of that label is minted', async () => {
    const store = fresh();
    const failure = await store.mintCustomTag({ label: 'Denied access', column: 'antecedent', scope: { studentId: null } }).catch((e) => e);
    expect(failure).toBeInstanceOf(CatalogClashError);
    expect((failure as CatalogClashError).catalogTag.tagId).toBe('denied-access');
    const tag = await store.mintCustomTag({ label: 'Denied access', column: 'consequence', scope: { studentId: null }, category: 'tangible' });
    expect(tag).toEqual({ id: 'denied-access~2', label: 'Denied access', column: 'consequence', category: 'tangible' });
  });

  test('ids are unique across the shared list and every student list', async () => {
    const store = fresh();
    expect((await store.mintCustomTag({ label: 'Hallway', column: 'antecedent', scope: { studentId: null } })).id).toBe('hallway');
    expect((await store.mintCustomTag({ label: 'Hallway', column: 'antecedent', scope: { studentId: null } })).id).toBe('hallway~2');
    expect((await store.mintCustomTag({ label: 'hallway', column: 'antecedent', scope: { studentId: 's1' } })).id).toBe('hallway~3');
    expect((await store.mintCustomTag({ label: 'Hallway ', column: 'antecedent', scope: { studentId: 's2' } })).id).toBe('hallway~4');
  });

  test('a student tag replaces a shared one of the same id in that student vocabulary only', async () => {
    const store = fresh();
    await put('abcTagVocab:global', [{ id: 'recess', label: 'Recess', column: 'antecedent', category: null }]);
    await put('abcTagVocab:student:s1', [{ id: 'recess', label: 'Outdoor recess', column: 'antecedent', category: null }, { nope: true }]);
    const forStudent = await store.vocabularyFor('s1');
    const forAll = await store.vocabularyFor(null);
    expect(forStudent.byId.get('recess')).toMatchObject({ label: 'Outdoor recess', source: 'student' });
    expect(forAll.byId.get('recess')).toMatchObject({ label: 'Recess', source: 'global' });
    expect(forAll.byId.get('told-no')).toMatchObject({ source: 'catalog' });
    expect(forStudent.customs.map((t) => t.label)).toEqual(['Recess', 'Outdoor recess']);
  });

  test('customTagByLabel prefers the student tag, then the shared one, by label key', async () => {
    const store = fresh();
    await put('abcTagVocab:global', [{ id: 'g', label: 'Hall pass', column: 'consequence', category: null }]);
    await put('abcTagVocab:student:s1', [{ id: 's', label: 'hall-pass', column: 'consequence', category: null }]);
    expect((await store.customTagByLabel('HALL PASS!', 'consequence', 's1'))?.id).toBe('s');
    expect((await store.customTagByLabel('hall pass', 'consequence', null))?.id).toBe('g');
    expect(await store.customTagByLabel('hall pass', 'antecedent', 's1')).toBeNull();
    expect(await store.customTagByLabel('!!', 'consequence', 's1')).toBeNull();
  });

  test('resolveTagIds keeps known ids, updates only tags of its own scope, mints the rest in order', async () => {
    const store = fresh();
    await put('abcTagVocab:global', [{ id: 'recess', label: 'Recess', column: 'antecedent', category: null }]);
    await put('abcTagVocab:student:s1', [{ id: 'sticker', label: 'Sticker', column: 'consequence', category: null }]);
    const ids = await store.resolveTagIds(
      {
        antecedents: [{ id: 'recess', label: 'Recess time' }, 'Told no', 'Bus line'],
        consequences: [{ id: 'sticker', label: 'Gold sticker', category: 'tangible' }, { label: 'Hall pass', category: 'escape' }],
      },
      { studentId: 's1' },
    );
    expect(ids).toEqual({ antecedentTagIds: ['recess', 'told-no', 'bus-line'], consequenceTagIds: ['sticker', 'hall-pass'] });
    expect(await read('abcTagVocab:global')).toEqual([{ id: 'recess', label: 'Recess', column: 'antecedent', category: null }]);
    expect(await read('abcTagVocab:student:s1')).toEqual([
      { id: 'sticker', label: 'Gold sticker', column: 'consequence', category: 'tangible' },
      { id: 'bus-line', label: 'Bus line', column: 'antecedent', category: null },
      { id: 'hall-pass', label: 'Hall pass', column: 'consequence', category: 'escape' },
    ]);
  });

  test('writeDeclaredCategory writes the list holding the tag and answers which', async () => {
    const store = fresh();
    await put('abcTagVocab:global', [{ id: 'g', label: 'G', column: 'consequence', category: null }]);
    await put('abcTagVocab:student:s1', [{ id: 's', label: 'S', column: 'consequence', category: null }]);
    expect(await store.writeDeclaredCategory('s', 'escape', 's1')).toBe('student');
    expect(await store.writeDeclaredCategory('g', 'attention', 's1')).toBe('global');
    expect(await store.writeDeclaredCategory('x', 'attention', 's1')).toBeNull();
    expect(((await read('abcTagVocab:global')) as { category: string }[])[0].category).toBe('attention');
    expect(((await read('abcTagVocab:student:s1')) as { category: string }[])[0].category).toBe('escape');
  });

  test('declared categories are written where their tags live; failures are reported together', async () => {
    const { runtime } = memoryStorage();
    await put('abcTagVocab:global', [{ id: 'g', label: 'G', column: 'consequence', category: null }]);
    await put('abcTagVocab:student:s1', [{ id: 's', label: 'S', column: 'consequence', category: null }]);
    const ok = storeOver(runtime);
    expect(await ok.writeDeclaredCategories([{ id: 's', category: 'escape' }, { id: 'lost', category: 'attention' }], 's1')).toBeNull();
    expect(silent.warn).toHaveBeenCalledWith('[abc] declared category for custom tag lost not in any Library scope; kept on the session only');
    const refusing = refusingRuntime(runtime, (command) => command === 'set_setting');
    const failing = storeOver(refusing);
    const report = await failing.writeDeclaredCategories([{ id: 's', category: 'tangible' }, { id: 'g', category: 'escape' }, { id: 'lost', category: null }], 's1');
    expect(report).toBe('2 of 3 Library category writes failed (s, g)');
    expect(silent.error).toHaveBeenCalledWith('[abc] Library category write failed for custom tag s:', expect.any(Error));
  });

  test('renaming refuses empty and built-in labels and leaves unknown ids alone', async () => {
    const store = fresh();
    const tag = await store.mintCustomTag({ label: 'Bus', column: 'antecedent', scope: { studentId: null } });
    await expect(store.renameCustomTag(tag.id, ' ', { studentId: null })).rejects.toThrow('Label cannot be empty.');
    await expect(store.renameCustomTag(tag.id, 'Told no', { studentId: null })).rejects.toThrow('Label matches the built-in "Told no"');
    await store.renameCustomTag('missing', 'Van', { studentId: null });
    await store.renameCustomTag(tag.id, ' Bus line ', { studentId: null });
    expect(await read('abcTagVocab:global')).toEqual([{ id: 'bus', label: 'Bus line', column: 'antecedent', category: null }]);
  });

  test('a student write tells that student views to reload', async () => {
    const store = fresh();
    const heard = vi.fn();
    const stop = subscribeStudentRecords('abcTags', 's1', heard);
    await store.mintCustomTag({ label: 'Bus', column: 'antecedent', scope: { studentId: 's1' } });
    await store.createStudentTagSet('s1', { name: 'Mine', antecedentTagIds: [], consequenceTagIds: [] });
    stop();
    expect(heard).toHaveBeenCalledTimes(2);
  });
});

describe('reading sets', () => {
  test('built-in sets carry their changes; a student customization stands in its shared set place', async () => {
    const store = fresh();
    await put('abcTagSets:overrides', { 'escape-task': { name: 'Escape (mine)', antecedentTagIds: ['told-no'] } });
    await put('abcTagSets:all', [{ id: 'abc-1', name: 'Morning', antecedents: ['told-no', { id: 'hallway' }], consequences: [] }]);
    await put('abcTagVocab:global', [{ id: 'hallway', label: 'Hallway', column: 'antecedent', category: null }]);
    await put('abcTagSets:student:s1', [
      { id: 'abc-s-1', name: 'Morning for Sam', antecedentTagIds: ['lost-access'], consequenceTagIds: [], customizedFrom: 'abc-1' },
      { id: 'abc-s-2', name: 'Own', antecedentTagIds: ['ghost', 'asked-to-wait'], consequenceTagIds: ['asked-to-wait', 'help-given'] },
    ]);
    const shared = await store.sharedTagSets();
    expect(shared.map((s) => [s.id, s.source, s.isOverridden])).toEqual([
      ['standard-abc', 'built-in', false],
      ['escape-task', 'built-in', true],
      ['attention-social', 'built-in', false],
      ['sensory-profile', 'built-in', false],
      ['early-childhood', 'built-in', false],
      ['teacher-form', 'built-in', false],
      ['abc-1', 'global', false],
    ]);
    expect(shared[1]).toMatchObject({ name: 'Escape (mine)', antecedents: [{ id: 'told-no', label: 'Told no' }], startedFrom: 'escape-task' });
    expect(shared[1].consequences).toHaveLength(8);
    expect(shared[6].antecedents.map((t) => t.label)).toEqual(['Told no', 'Hallway']);

    const forStudent = await store.studentTagSets('s1');
    expect(forStudent.map((s) => s.id)).toEqual([...shared.slice(0, 6).map((s) => s.id), 'abc-s-1', 'abc-s-2']);
    expect(forStudent[6]).toMatchObject({ source: 'student', isCustomized: true });
    // Unknown ids and ids of the other column are left out.
    expect(forStudent[7]).toMatchObject({ isCustomized: false, antecedents: [{ id: 'asked-to-wait', label: 'Asked to wait' }], consequences: [{ id: 'help-given', label: 'Help given', category: 'attention' }] });
    expect(await store.studentTagSets(null)).toEqual(shared);
  });

  type Setup = { selected?: string; lastUsed?: string; defaultId?: string; own?: boolean };
  test.each([
    ['the student selection, through its customization', { selected: 'escape-task', lastUsed: 'sensory-profile', own: true }, 'abc-s-1'],
    ['the last used set', { lastUsed: 'sensory-profile', defaultId: 'early-childhood', own: true }, 'sensory-profile'],
    ['the default set', { selected: 'gone', defaultId: 'early-childhood', own: true }, 'early-childhood'],
    ['the first set the student owns', { defaultId: 'teacher-form', own: true }, 'abc-s-1'],
    ['the first candidate', {}, 'standard-abc'],
  ] as [string, Setup, string][])('setup picks %s', async (_label, setup, expected) => {
    const store = fresh();
    if (setup.own) await put('abcTagSets:student:s1', [{ id: 'abc-s-1', name: 'Mine', antecedentTagIds: [], consequenceTagIds: [], customizedFrom: 'escape-task' }]);
    if (setup.selected) await put('abcTagSets:selected:s1', setup.selected);
    if (setup.defaultId) await put('abcTagSets:defaultId', setup.defaultId);
    const { candidates, selectedId } = await store.resolveSetupTagSets({ studentId: 's1', lastUsedSetId: setup.lastUsed ?? null });
    expect(selectedId).toBe(expected);
    expect(candidates.some((c) => c.purpose === 'teacher-form')).toBe(false);
  });

  test('setup leaves out what it cannot read, and falls back to the recipes when nothing can be read', async () => {
    const { runtime } = memoryStorage();
    const failing = (keys: (key: string) => boolean) => refusingRuntime(runtime, (command, key) => command === 'get_setting' && keys(key));
    await put('abcTagSets:selected:s1', 'sensory-profile');
    await put('abcTagSets:defaultId', 'early-childhood');
    const partial = storeOver(failing((key) => key === 'abcTagSets:selected:s1' || key.startsWith('abcTagSets:student:')));
    expect((await partial.resolveSetupTagSets({ studentId: 's1' })).selectedId).toBe('early-childhood');
    expect(silent.warn.mock.calls.map((c) => c[0])).toEqual([
      'abcTags: getStudentTagSets failed, omitting student sets',
      'abcTags: getStudentSelectedTagSetId failed, ignoring student selection',
    ]);
    const broken = storeOver(failing(() => true));
    const fallback = await broken.resolveSetupTagSets({ studentId: 's1' });
    expect(fallback.candidates.map((c) => c.id)).toEqual(['standard-abc', 'escape-task', 'attention-social', 'sensory-profile', 'early-childhood']);
    expect(fallback.selectedId).toBe('standard-abc');
    expect(silent.error).toHaveBeenCalledWith('abcTags: resolveSetupTagSets failed entirely, falling back to the built-in sets', expect.any(Error));
  });

  test.each([
    [{ source: 'built-in', isOverridden: false, isCustomized: false }, null, null, 'Built-in'],
    [{ source: 'built-in', isOverridden: true, isCustomized: false }, null, null, 'Built-in, edited'],
    [{ source: 'global', isOverridden: false, isCustomized: false }, null, null, null],
    [{ source: 'built-in', isOverridden: false, isCustomized: false }, 's1', 'Sam', 'All students'],
    [{ source: 'student', isOverridden: false, isCustomized: true }, 's1', 'Sam', 'Customized for Sam'],
    [{ source: 'student', isOverridden: false, isCustomized: true }, 's1', null, 'Customized for this student'],
    [{ source: 'student', isOverridden: false, isCustomized: false }, 's1', 'Sam', 'Sam only'],
    [{ source: 'student', isOverridden: false, isCustomized: false }, 's1', '', 'This student only'],
  ] as const)('scope label of %j in the library of %s (%s) is %j', (set, studentId, firstName, label) => {
    expect(scopeLabel(set, { studentId, firstName })).toBe(label);
  });
});

describe('writing sets', () => {
  test('a new student set resolves its tags for the student and becomes the selection; a teacher form does not', async () => {
    const store = fresh();
    const id = await store.createStudentTagSet('s1', { name: 'Mine', antecedents: ['Told no', 'Bus line'], consequences: [], startedFrom: 'standard' });
    expect(id).toMatch(/^abc-s-\d+$/);
    expect(await read('abcTagSets:selected:s1')).toBe(id);
    expect(((await read('abcTagSets:student:s1')) as unknown[])[0]).toEqual({ id, name: 'Mine', antecedentTagIds: ['told-no', 'bus-line'], consequenceTagIds: [], studentId: 's1', startedFrom: 'standard' });
    const form = await store.createStudentTagSet('s1', { name: 'Form', antecedentTagIds: [], consequenceTagIds: [], startedFrom: 'teacher-form', paperWording: { a: 1 } });
    expect(await read('abcTagSets:selected:s1')).toBe(id);
    expect(((await read('abcTagSets:student:s1')) as { id: string }[]).find((s) => s.id === form)).toMatchObject({ purpose: 'teacher-form', paperWording: { a: 1 } });
  });

  test('changing a built-in set merges into its stored changes; reset removes them', async () => {
    const store = fresh();
    await store.updateTagSet('standard-abc', { name: 'Std' });
    await store.updateTagSet('standard-abc', { consequences: ['No consequence observed'], paperWording: 'x' });
    expect(await read('abcTagSets:overrides')).toEqual({ 'standard-abc': { name: 'Std', consequenceTagIds: ['no-consequence-observed'] } });
    await store.resetBuiltInTagSet('standard-abc');
    expect(await read('abcTagSets:overrides')).toEqual({});
  });

  test('customizing a shared set twice gives the same student set; an unknown set fails', async () => {
    const store = fresh();
    await put('abcTagSets:selected:s1', 'standard-abc');
    const id = await store.customizeTagSetForStudent('s1', 'attention-social');
    expect(await read('abcTagSets:selected:s1')).toBe('standard-abc');
    expect(await store.customizeTagSetForStudent('s1', 'attention-social', { name: 'Renamed' })).toBe(id);
    const sets = (await read('abcTagSets:student:s1')) as Record<string, unknown>[];
    expect(sets).toHaveLength(1);
    expect(sets[0]).toMatchObject({ name: 'Renamed', customizedFrom: 'attention-social', startedFrom: 'attention-social' });
    expect((sets[0].antecedentTagIds as string[])[0]).toBe('adult-attention-diverted');
    await expect(store.customizeTagSetForStudent('s1', 'nope')).rejects.toThrow('No all-students tag set nope to customize.');
  });

  test.each([
    [[], 'Morning'],
    [['morning'], 'Morning (Copy)'],
    [['morning', 'MORNING (copy)'], 'Morning (Copy 2)'],
  ])('moving Morning to all students beside %j names it %j', async (taken, name) => {
    const store = fresh();
    await put('abcTagSets:all', taken.map((n, i) => ({ id: `abc-${i}`, name: n, antecedentTagIds: [], consequenceTagIds: [] })));
    await put('abcTagSets:student:s1', [{ id: 'abc-s-1', name: 'Morning', antecedentTagIds: [], consequenceTagIds: [] }]);
    expect((await store.moveTagSetToAllStudents('s1', 'abc-s-1')).name).toBe(name);
    expect(await read('abcTagSets:student:s1')).toEqual([]);
  });

  test('moving promotes the student tags the set uses, reusing a shared tag of the same label', async () => {
    const store = fresh();
    await put('abcTagVocab:global', [{ id: 'bus', label: 'Bus', column: 'antecedent', category: null }]);
    await put('abcTagVocab:student:s1', [
      { id: 'bus~2', label: 'BUS', column: 'antecedent', category: null },
      { id: 'van', label: 'Van', column: 'antecedent', category: null },
      { id: 'unused', label: 'Unused', column: 'antecedent', category: null },
    ]);
    await put('abcTagSets:student:s1', [{ id: 'abc-s-1', name: 'Rides', antecedentTagIds: ['bus~2', 'bus', 'van', 'told-no'], consequenceTagIds: [], startedFrom: 'standard' }]);
    await expect(store.moveTagSetToAllStudents('s1', 'abc-s-9')).rejects.toThrow('No student tag set abc-s-9 to move.');
    const { id } = await store.moveTagSetToAllStudents('s1', 'abc-s-1');
    expect(((await read('abcTagSets:all')) as unknown[])[0]).toEqual({ id, name: 'Rides', antecedentTagIds: ['bus', 'van', 'told-no'], consequenceTagIds: [], startedFrom: 'standard' });
    expect(((await read('abcTagVocab:global')) as { id: string }[]).map((t) => t.id)).toEqual(['bus', 'van']);
    expect(((await read('abcTagVocab:student:s1')) as { id: string }[]).map((t) => t.id)).toEqual(['bus~2', 'unused']);
  });

  test('usage counts every set that holds a tag, and the students owning them', async () => {
    const store = fresh();
    await put('abcTagSets:all', [{ id: 'abc-1', name: 'A', antecedentTagIds: ['hallway', 'hallway'], consequenceTagIds: [] }]);
    await put('abcTagSets:student:s1', [{ id: 'abc-s-1', name: 'B', antecedentTagIds: ['hallway'], consequenceTagIds: [] }]);
    await put('abcTagSets:student:s2', [{ id: 'abc-s-2', name: 'C', antecedentTagIds: ['hallway'], consequenceTagIds: [] }]);
    const usage = await store.tagUsage();
    expect(usage.get('hallway')).toEqual({ sets: 3, studentIds: ['s1', 's2'] });
    expect(usage.get('no-clear-trigger')!.sets).toBe(6);
  });

  test('deleting a custom tag takes it out of every set; restoring puts it back where there is room', async () => {
    const store = fresh();
    await put('abcTagVocab:global', [{ id: 'hallway', label: 'Hallway', column: 'antecedent', category: null }]);
    await put('abcTagSets:all', [{ id: 'abc-1', name: 'A', antecedentTagIds: ['told-no', 'hallway'], consequenceTagIds: [] }]);
    await put('abcTagSets:overrides', { 'standard-abc': { antecedentTagIds: ['hallway'] } });
    await put('abcTagSets:student:s1', [{ id: 'abc-s-1', name: 'B', antecedentTagIds: ['a', 'hallway', 'b'], consequenceTagIds: [] }]);
    await expect(store.deleteCustomTag('nope', { studentId: null })).rejects.toThrow('Unknown custom tag: nope');
    const deletion = await store.deleteCustomTag('hallway', { studentId: null });
    expect(deletion.references.map((r) => [r.scope, r.setId, r.index])).toEqual([
      ['global', 'abc-1', 1],
      ['override', 'standard-abc', 0],
      ['student', 'abc-s-1', 1],
    ]);
    expect(await read('abcTagVocab:global')).toEqual([]);
    // The student's set fills up to 8 in the meantime.
    await put('abcTagSets:student:s1', [{ id: 'abc-s-1', name: 'B', antecedentTagIds: ['1', '2', '3', '4', '5', '6', '7', '8'], consequenceTagIds: [] }]);
    await store.restoreCustomTag(deletion);
    expect(((await read('abcTagSets:all')) as { antecedentTagIds: string[] }[])[0].antecedentTagIds).toEqual(['told-no', 'hallway']);
    expect(await read('abcTagSets:overrides')).toEqual({ 'standard-abc': { antecedentTagIds: ['hallway'] } });
    expect(((await read('abcTagSets:student:s1')) as { antecedentTagIds: string[] }[])[0].antecedentTagIds).toHaveLength(8);
    expect(await read('abcTagVocab:global')).toEqual([{ id: 'hallway', label: 'Hallway', column: 'antecedent', category: null }]);
  });

  test('reset all and forgetting a student leave the rest', async () => {
    const store = fresh();
    await store.createSharedTagSet({ name: 'Shared', antecedents: [], consequences: [] });
    await store.updateTagSet('escape-task', { name: 'E' });
    await store.createStudentTagSet('s1', { name: 'Mine' });
    await store.setDefaultTagSet('escape-task');
    await store.resetAllTagSets();
    expect([await read('abcTagSets:all'), await read('abcTagSets:overrides'), await read('abcTagSets:defaultId')]).toEqual([[], {}, 'escape-task']);
    await store.setDefaultTagSet(null);
    await store.forgetStudentTagSets('s1');
    expect([await read('abcTagSets:defaultId'), await read('abcTagSets:student:s1'), await read('abcTagSets:selected:s1')]).toEqual([null, null, null]);
  });
});
