// The start-up conversions of stored ABC tag sets over the in-memory backend.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { convertStoredLibrary } from '../../app/startup';
import { handleInMemoryCommand } from '../../data/inMemoryBackend';
import type { StorageRuntime } from '../../data/runtime';
import { memoryStorage, refusingRuntime } from '../../data/testing/memoryStorage';
import { runAbcTagConversions } from './conversions';
import { OLD_FUNCTION_FOCUSED } from '../../domain/abc/catalogue';

const put = (key: string, value: unknown) => handleInMemoryCommand('set_setting', { key, value });
const read = (key: string) => handleInMemoryCommand('get_setting', { key });
const dump = async () => Object.fromEntries(((await handleInMemoryCommand('list_settings', { prefix: '' })) as { key: string; value: unknown }[]).map((r) => [r.key, r.value]));
const now = () => 1700;
const silent = { error: vi.fn() };

beforeEach(() => {
  localStorage.clear();
  silent.error.mockReset();
});

const standardPreset = (changes: Record<string, unknown> = {}) => ({
  name: 'Standard',
  builtIn: true,
  antecedents: ['Task/direction given', 'Transition/change in activity', 'Denied access', 'Peer interaction', 'Sensory/environment change', 'Adult attention diverted', 'No activity/waiting', 'No clear trigger'],
  consequences: [
    'Adult attention given',
    'Peer attention/reaction',
    'Task ended or reduced',
    'Item/activity obtained',
    'Sensory input gained',
    'Sensory input reduced/removed',
    'Task/demand continued',
    'No consequence observed',
  ].map((label) => ({ label, category: null })),
  ...changes,
});
const functionFocusedPreset = (changes: Record<string, unknown> = {}) => ({ builtIn: true, ...OLD_FUNCTION_FOCUSED, ...changes });

describe('the tag preset conversion', () => {
  type Case = [string, unknown[], Record<string, unknown> | null, { id: string; name: string; antecedentTagIds: string[]; consequenceTagIds: string[] }[]];
  test.each<Case>([
    ['an unchanged Standard and the old Function-Focused leave nothing behind', [standardPreset(), functionFocusedPreset()], null, []],
    [
      'a changed Standard becomes the changes of the built-in set',
      [standardPreset({ name: 'Standard', antecedents: ['Told no', 'Hallway'] })],
      { 'standard-abc': { name: 'Standard', antecedentTagIds: ['told-no', 'hallway'], consequenceTagIds: ['adult-attention-given', 'peer-attention-reaction', 'task-ended-or-reduced', 'item-activity-obtained', 'sensory-input-gained', 'sensory-input-reduced-removed', 'task-demand-continued', 'no-consequence-observed'] } },
      [],
    ],
    [
      'own presets, and a changed Function-Focused, become shared sets numbered in order',
      [
        { name: 'Recess', antecedents: [{ label: 'Told no' }, 'Hallway'], consequences: [{ label: 'Sticker', category: 'tangible' }] },
        functionFocusedPreset({ antecedents: ['Alone/no interaction'] }),
      ],
      null,
      [
        { id: 'abc-migrated-1700-0', name: 'Recess', antecedentTagIds: ['told-no', 'hallway'], consequenceTagIds: ['sticker'] },
        {
          id: 'abc-migrated-1700-1',
          name: 'Function-Focused',
          antecedentTagIds: ['alone-no-interaction'],
          consequenceTagIds: ['attention-delivered-adult-peer', 'task-removed-delayed', 'tangible-activity-gained', 'sensory-stimulation-maintained', 'no-social-response', 'verbal-reprimand-redirection', 'physical-prompt-escort'],
        },
      ],
    ],
  ])('%s', async (_label, presets, overrides, sets) => {
    const { runtime } = memoryStorage();
    await put('corvane:settings', { theme: 'dark', abcTagPresets: presets, activeAbcTagSet: 'x' });
    await runAbcTagConversions(runtime, { now, log: silent });
    expect(await read('corvane:settings')).toEqual({ theme: 'dark' });
    expect(await read('abcTagSets:overrides')).toEqual(overrides);
    expect((await read('abcTagSets:all')) ?? []).toEqual(sets);
    expect(await read('abcTagSets:migrated')).toBe(true);
    expect(silent.error).not.toHaveBeenCalled();
  });

  test('labels new to the vocabulary become shared custom tags with their categories', async () => {
    const { runtime } = memoryStorage();
    await put('corvane:settings', { abcTagPresets: [{ name: 'Mine', antecedents: ['Hallway'], consequences: [{ label: 'Sticker', category: 'tangible' }] }] });
    await runAbcTagConversions(runtime, { now, log: silent });
    expect(await read('abcTagVocab:global')).toEqual([
      { id: 'hallway', label: 'Hallway', column: 'antecedent', category: null },
      { id: 'sticker', label: 'Sticker', column: 'consequence', category: 'tangible' },
    ]);
  });

  test('runs once: a second start changes nothing, even with presets written back', async () => {
    const { runtime } = memoryStorage();
    await put('corvane:settings', { abcTagPresets: [{ name: 'Mine', antecedents: ['Told no'], consequences: [] }] });
    await runAbcTagConversions(runtime, { now, log: silent });
    const after = await dump();
    await runAbcTagConversions(runtime, { now, log: silent });
    expect(await dump()).toEqual(after);
    await put('corvane:settings', { abcTagPresets: [{ name: 'Later', antecedents: [], consequences: [] }] });
    await runAbcTagConversions(runtime, { now, log: silent });
    expect(((await read('abcTagSets:all')) as unknown[]).length).toBe(1);
  });

  test('a run that stopped before the record was rewritten does not add its sets twice', async () => {
    const { runtime } = memoryStorage();
    const presets = [{ name: 'Mine', antecedents: ['Told no'], consequences: [] }];
    await put('corvane:settings', { abcTagPresets: presets });
    let stopAtRecord = true;
    const stopping = refusingRuntime(runtime, (command, key) => command === 'set_setting' && key === 'corvane:settings' && stopAtRecord, 'disk full');
    await runAbcTagConversions(stopping, { now, log: silent });
    expect(silent.error).toHaveBeenCalledWith(expect.stringContaining('tag presets'), expect.any(Error));
    expect(await read('abcTagSets:migrated')).toBeNull();
    // The other conversion still ran.
    expect(await read('abcTagSets:v4-ff-removed')).toBe(true);
    stopAtRecord = false;
    await runAbcTagConversions(stopping, { now: () => 1800, log: silent });
    expect(((await read('abcTagSets:all')) as { id: string }[]).map((s) => s.id)).toEqual(['abc-migrated-1700-0']);
    expect(await read('abcTagSets:migrated')).toBe(true);
  });
});

describe('the Function-Focused conversion', () => {
  test.each([
    [
      'changes with their own tags become a shared set, and the default follows it',
      { name: 'FF (edited)', antecedentTagIds: ['told-no'], consequenceTagIds: ['help-given'] },
      'function-focused',
      { id: 'abc-ff-preserved-1700', name: 'FF (edited)', antecedentTagIds: ['told-no'], consequenceTagIds: ['help-given'] },
      'abc-ff-preserved-1700',
    ],
    [
      'changes without tags keep the old tags, under the old name',
      { settings: { x: 1 } },
      'standard-abc',
      {
        id: 'abc-ff-preserved-1700',
        name: 'Function-Focused',
        antecedentTagIds: ['attention-removed-diverted', 'academic-task-presented', 'preferred-item-activity-removed', 'sensory-change-noise-light-touch', 'alone-no-interaction', 'peer-verbal-physical-contact', 'non-preferred-task-presented'],
        consequenceTagIds: ['attention-delivered-adult-peer', 'task-removed-delayed', 'tangible-activity-gained', 'sensory-stimulation-maintained', 'no-social-response', 'verbal-reprimand-redirection', 'physical-prompt-escort'],
      },
      'standard-abc',
    ],
    ['no changes: a default on the retired set is removed', null, 'function-focused', null, null],
  ])('%s', async (_label, change, defaultId, preserved, defaultAfter) => {
    const { runtime } = memoryStorage();
    await put('abcTagSets:migrated', true);
    await put('abcTagSets:overrides', { 'escape-task': { name: 'E' }, ...(change ? { 'function-focused': change } : {}) });
    await put('abcTagSets:defaultId', defaultId);
    await runAbcTagConversions(runtime, { now, log: silent });
    expect(await read('abcTagSets:overrides')).toEqual({ 'escape-task': { name: 'E' } });
    expect((await read('abcTagSets:all')) ?? null).toEqual(preserved ? [preserved] : null);
    expect(await read('abcTagSets:defaultId')).toBe(defaultAfter);
    expect(await read('abcTagSets:v4-ff-removed')).toBe(true);
    const after = await dump();
    await runAbcTagConversions(runtime, { now: () => 9999, log: silent });
    expect(await dump()).toEqual(after);
  });

  test('old consequences with categories become shared custom tags', async () => {
    const { runtime } = memoryStorage();
    await put('abcTagSets:migrated', true);
    await put('abcTagSets:overrides', { 'function-focused': {} });
    await runAbcTagConversions(runtime, { now, log: silent });
    const vocab = (await read('abcTagVocab:global')) as { label: string; category: string | null }[];
    expect(vocab.find((t) => t.label === 'Task removed/delayed')!.category).toBe('escape');
    expect(vocab.find((t) => t.label === 'No social response')!.category).toBeNull();
  });
});

describe('the start-up step', () => {
  test('with both tag conversions done it only reads their markers; the definitions are looked over in three reads, the shared list and the students\' rows asked for at once', async () => {
    const { runtime } = memoryStorage();
    await put('abcTagSets:migrated', true);
    await put('abcTagSets:v4-ff-removed', true);
    const calls: string[] = [];
    const watched: StorageRuntime = { ...runtime, callInvoke: (command, args) => (calls.push(`${command} ${String(args?.key ?? args?.prefix)}`), runtime.callInvoke(command, args)) };
    await convertStoredLibrary(watched);
    expect(calls).toEqual([
      'get_setting abcTagSets:migrated',
      'get_setting abcTagSets:v4-ff-removed',
      'get_setting definitions:all',
      'list_settings library:overrides:',
      'get_setting definitions:overrides',
    ]);
  });

  test('runs the conversions on a first start, and a storage that fails every call does not stop it', async () => {
    const { runtime } = memoryStorage();
    await put('corvane:settings', { abcTagPresets: [{ name: 'Mine', antecedents: [], consequences: [] }] });
    await convertStoredLibrary(runtime);
    expect(await read('abcTagSets:migrated')).toBe(true);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const broken: StorageRuntime = { ...runtime, callInvoke: async () => Promise.reject(new Error('locked')) };
    await expect(convertStoredLibrary(broken)).resolves.toBeUndefined();
    expect(errors).toHaveBeenCalledWith('[abcTags] start-up conversion failed; continuing:', expect.any(Error));
    errors.mockRestore();
  });
});

describe('changes stored for built-in definitions this version does not have', () => {
  test('become the practitioner\'s own definitions at start-up, shared and per student; changes of their own definitions stay', async () => {
    const { runtime } = memoryStorage();
    // As a database of an earlier version holds them: changes keyed by the ids of its built-in definitions.
    await put('definitions:all', [{ id: 'def-calling-out', name: 'Calling out', definition: 'Speaks without being called on.' }]);
    await put('definitions:overrides', {
      'off-task': { name: 'Off-task', definition: 'Eyes away from the task for 3 s or more.' },
      'elopement': { hidden: true },
      'def-calling-out': { hidden: true },
      'renamed-only': { name: 'Renamed' },
    });
    await put('library:overrides:st1', {
      'out-of-seat': { name: 'Out of seat', definition: 'Leaves the seat without permission.' },
      'def-calling-out': { definition: 'Calls out during instruction.' },
    });
    await put('library:overrides:st2', { 'def-calling-out': { definition: 'Shouts answers.' } });
    await convertStoredLibrary(runtime);
    expect(await read('definitions:all')).toEqual([
      { id: 'def-calling-out', name: 'Calling out', definition: 'Speaks without being called on.' },
      { id: 'custom-migrated-off-task', name: 'Off-task', definition: 'Eyes away from the task for 3 s or more.' },
    ]);
    // A hidden one goes without a copy; one without a wording has nothing to make a definition of and stays.
    expect(await read('definitions:overrides')).toEqual({ 'def-calling-out': { hidden: true }, 'renamed-only': { name: 'Renamed' } });
    expect(await read('library:custom:st1')).toEqual([{ id: 'custom-migrated-out-of-seat', name: 'Out of seat', definition: 'Leaves the seat without permission.' }]);
    expect(await read('library:overrides:st1')).toEqual({ 'def-calling-out': { definition: 'Calls out during instruction.' } });
    expect(await read('library:overrides:st2')).toEqual({ 'def-calling-out': { definition: 'Shouts answers.' } });
    expect(await read('library:custom:st2')).toBeNull();
    // A second start finds nothing more to do.
    const before = await dump();
    await convertStoredLibrary(runtime);
    expect(await dump()).toEqual(before);
  });
});
