// Function reading of ABC entries, recoding on a list, and the per-student
// store over the in-memory backend with slowed calls.
import { beforeEach, describe, expect, test } from 'vitest';
import { createSettingsRecordStores } from '../../data/settingsRecords';
import { memoryStorage, refusingRuntime } from '../../data/testing/memoryStorage';
import { ABC_CATALOG } from '../../domain/abc/catalogue';
import {
  categoryMap,
  changeFunctionName,
  entryReadsAs,
  readingText,
  recodeFooter,
  functionCounts,
  functionOverrideStore,
  overridesMap,
  recodeList,
  resolveEntryFunctions,
  revertSlot,
  widenTargets,
  type CodedEntry,
} from './coding';

beforeEach(() => localStorage.clear());

const idOf = (label: string) => ABC_CATALOG.find((t) => t.label === label)?.tagId ?? label.toLowerCase();
const entry = (id: string, labels: string[], timestamp = 10): CodedEntry => ({
  id,
  timestamp,
  consequence: { tags: labels, tagIds: labels.map(idOf) },
});
const builtIn = categoryMap(null);

describe('reading every built-in consequence tag alone', () => {
  const rows = ABC_CATALOG.filter((t) => t.column === 'consequence').map((t) => [t.label, t.category ?? null, t.nullKind !== undefined] as const);
  test.each(rows)('%s reads as %s', (label, category, noResponse) => {
    const reading = entryReadsAs(entry('e', [label]), builtIn, null);
    expect(reading.functions).toEqual(category ? [category] : []);
    // A "no response" tag carries no function on purpose: it never asks to be categorized.
    expect(reading.hasUncategorized).toBe(!category && !noResponse);
    expect(reading.repair).toBe(category || noResponse ? 'none' : 'uncategorized');
  });
});

describe('reading entries', () => {
  test.each([
    ['only No consequence observed', null, ['No consequence observed'], [], 'none', false, 'none-observed'],
    ['attention and escape, in fixed order', null, ['Adult attention given', 'Task ended or reduced'], ['Escape', 'Attention'], 'none', false, null],
    ['a custom tag without category', null, ['Pencil tapped'], [], 'uncategorized', true, 'uncategorized'],
    ['no consequence tags', null, [], [], 'not-recorded', false, 'none-observed'],
    ['a bare label in the session set', { consequences: ['Adult attention given'] }, ['Adult attention given'], [], 'uncategorized', true, 'uncategorized'],
    ['a session category for a custom tag', { consequences: [{ label: 'Pencil tapped', category: 'automatic' }] }, ['Pencil tapped'], ['Automatic'], 'none', false, null],
    ['a session object without category keeps the built-in', { consequences: [{ label: 'Help given' }] }, ['Help given'], ['Attention'], 'none', false, null],
    ['an earlier set label', null, ['Task removed/delayed'], ['Escape'], 'none', false, null],
  ])('%s', (_name, set, labels, words, repair, uncategorized, flavor) => {
    const map = categoryMap(set);
    const reading = entryReadsAs(entry('e', labels), map, null);
    expect(reading.words).toEqual(words);
    expect(reading.repair).toBe(repair);
    expect(reading.hasUncategorized).toBe(uncategorized);
    expect(resolveEntryFunctions(entry('e', labels), map).flavor).toBe(flavor);
  });

  test('an override decides the tag and marks the function as recoded', () => {
    const e = entry('e', ['Help given', 'Peer attention/reaction']);
    const overrides = overridesMap([{ entryId: 'e', tagId: 'help-given', fn: 'escape', tagLabel: 'Help given', suggestedFn: 'attention', entryTimestamp: 10, createdAt: 1 }]);
    const reading = entryReadsAs(e, builtIn, overrides);
    expect(reading.functions).toEqual(['escape', 'attention']);
    expect(reading.recodedFunctions).toEqual(['escape']);
    // An override of another entry changes nothing here.
    expect(entryReadsAs(entry('other', ['Help given']), builtIn, overrides).functions).toEqual(['attention']);
  });

  test('counts: an entry counts under each of its functions', () => {
    const counts = functionCounts(
      [entry('a', ['Adult attention given', 'Task ended or reduced']), entry('b', ['Help given']), entry('c', ['Pencil tapped']), entry('d', [])],
      builtIn,
      null,
    );
    expect(counts).toEqual({
      functions: [
        { fn: 'escape', word: 'Escape', count: 1 },
        { fn: 'attention', word: 'Attention', count: 2 },
      ],
      uncategorized: 1,
      notRecorded: 1,
    });
  });
});

describe('texts of a reading', () => {
  const overrides = overridesMap([{ entryId: 'e', tagId: 'help-given', fn: 'escape', tagLabel: 'Help given', suggestedFn: 'attention', entryTimestamp: 10, createdAt: 1 }]);
  test.each([
    ['no tags, editable', [], false, true, { kind: 'link', text: 'Add consequence tags' }],
    ['no tags, edited, read-only', [], true, false, { kind: 'text', text: 'no consequence tags · edited' }],
    ['only a custom tag', ['Pencil tapped'], false, true, { kind: 'text', text: 'uncategorized tags' }],
    ['nothing observed, not edited', ['No consequence observed'], false, true, { kind: 'none', text: '' }],
    ['recoded with an uncategorized tag, edited', ['Help given', 'Pencil tapped', 'Task ended'], true, true, { kind: 'text', text: 'Escape · uncategorized tags · recoded · edited' }],
  ] as const)('%s', (_name, labels, edited, canEditConsequence, expected) => {
    expect(readingText(entryReadsAs(entry('e', [...labels]), builtIn, overrides), { edited, canEditConsequence })).toEqual(expected);
  });

  test('button name and popover footer', () => {
    expect(changeFunctionName(entryReadsAs(entry('e', ['Pencil tapped']), builtIn))).toBe('Change function, now uncategorized');
    expect(changeFunctionName(entryReadsAs(entry('e', ['Task ended', 'Help given']), builtIn))).toBe('Change function, now Escape, Attention');
    expect(recodeFooter(2, 'Maya Lopez')).toBe('Applies to these tags for Maya only. Counts recompute.');
    expect(recodeFooter(1, null)).toBe('Applies to this tag only. Counts recompute.');
  });
});

describe('recoding on a list', () => {
  const help = entry('e1', ['Help given']);

  test('recoding to the function it would have anyway takes the override out', () => {
    const first = recodeList([], help, 'help-given', 'escape', builtIn, 5)!;
    expect(first.list).toEqual([{ entryId: 'e1', tagId: 'help-given', fn: 'escape', tagLabel: 'Help given', suggestedFn: 'attention', entryTimestamp: 10, createdAt: 5 }]);
    const back = recodeList(first.list, help, 'help-given', 'attention', builtIn)!;
    expect(back.list).toEqual([]);
    expect(back.slot).toEqual({ inserted: [], replaced: first.list });
    expect(entryReadsAs(help, builtIn, overridesMap(back.list)).recodedFunctions).toEqual([]);
    expect(recodeList(first.list, help, 'help-given', 'escape', builtIn)).toBeNull();
    expect(recodeList([], { ...help, id: undefined }, 'help-given', 'escape', builtIn)).toBeNull();
  });

  test('widening to three entries still reading attention, then undoing all four', () => {
    const view = ['e1', 'e2', 'e3', 'e4'].map((id) => entry(id, ['Help given']));
    view.push(entry('e5', ['Task ended'])); // does not carry the tag
    const targets = widenTargets(view, view[0], 'help-given', 'attention', builtIn, null);
    expect(targets.map((t) => t.entryId)).toEqual(['e2', 'e3', 'e4']);
    let list = recodeList([], view[0], 'help-given', 'escape', builtIn)!.list;
    const slots = targets.map((t) => {
      const outcome = recodeList(list, view.find((e) => e.id === t.entryId)!, 'help-given', 'escape', builtIn)!;
      list = outcome.list;
      return outcome.slot;
    });
    expect(functionCounts(view.slice(0, 4), builtIn, overridesMap(list)).functions).toEqual([{ fn: 'escape', word: 'Escape', count: 4 }]);
    for (const slot of slots) list = revertSlot(list, slot);
    expect(list.map((r) => r.entryId)).toEqual(['e1']);
  });
});

describe('the override store of one student', () => {
  const slowRuntime = () => memoryStorage(false, ['get_setting', 'set_setting']).runtime;

  test('two quick recodes of one student both persist, in order', async () => {
    const runtime = slowRuntime();
    const stores = createSettingsRecordStores(runtime);
    const store = functionOverrideStore({ stores, runtime }, 's1');
    const a = entry('a', ['Help given']);
    const b = entry('b', ['Task ended']);
    await Promise.all([store.recode(a, 'help-given', 'escape', builtIn), store.recode(b, 'task-ended', 'attention', builtIn)]);
    expect((await stores.functionOverrides.read('s1')).map((r) => [r.entryId, r.fn])).toEqual([
      ['a', 'escape'],
      ['b', 'attention'],
    ]);
  });

  test('widen writes once and its slot puts everything back', async () => {
    const runtime = slowRuntime();
    const stores = createSettingsRecordStores(runtime);
    const store = functionOverrideStore({ stores, runtime }, 's1');
    const view = ['e1', 'e2', 'e3'].map((id) => entry(id, ['Help given']));
    const slot = (await store.widen(view[0], 'help-given', 'tangible', view.slice(1), builtIn))!;
    expect(slot.inserted).toHaveLength(3);
    await store.applySlot(slot);
    expect(await store.read()).toEqual([]);
  });

  test('recode, Apply to the three others, then Undo: all four read attention again', async () => {
    const runtime = slowRuntime();
    const stores = createSettingsRecordStores(runtime);
    const store = functionOverrideStore({ stores, runtime }, 's1');
    const view = ['e1', 'e2', 'e3', 'e4'].map((id) => entry(id, ['Help given']));
    const slot = (await store.recode(view[0], 'help-given', 'escape', builtIn))!;
    const targets = widenTargets(view, view[0], 'help-given', 'attention', builtIn, overridesMap(await store.read()));
    expect(targets).toHaveLength(3);
    const widened = await store.widen(view[0], 'help-given', 'escape', view.filter((e) => targets.some((t) => t.entryId === e.id)), builtIn);
    expect(functionCounts(view, builtIn, overridesMap(await store.read())).functions).toEqual([{ fn: 'escape', word: 'Escape', count: 4 }]);
    await store.undoChange({ entry: view[0], tagId: 'help-given', slot, widened }, builtIn);
    expect(await store.read()).toEqual([]);

    // A change of a tag that had an override goes back to that override.
    await store.recode(view[0], 'help-given', 'tangible', builtIn);
    const second = (await store.recode(view[0], 'help-given', 'automatic', builtIn))!;
    await store.undoChange({ entry: view[0], tagId: 'help-given', slot: second }, builtIn);
    expect((await store.read()).map((r) => r.fn)).toEqual(['tangible']);
  });

  test('a failed write rejects and leaves the stored list as it was; the queue goes on', async () => {
    const { runtime } = memoryStorage();
    const stores = createSettingsRecordStores(runtime);
    const ok = functionOverrideStore({ stores, runtime }, 's1');
    await ok.recode(entry('a', ['Help given']), 'help-given', 'escape', builtIn);
    const failing = refusingRuntime(runtime, (command) => command === 'set_setting');
    const broken = functionOverrideStore({ stores: createSettingsRecordStores(failing), runtime: failing }, 's1');
    const attempt = broken.recode(entry('b', ['Help given']), 'help-given', 'escape', builtIn);
    const after = ok.recode(entry('c', ['Help given']), 'help-given', 'automatic', builtIn);
    await expect(attempt).rejects.toThrow('locked');
    await after;
    expect((await ok.read()).map((r) => r.entryId)).toEqual(['a', 'c']);
  });

  test('stale records of entries in view are pruned; others stay', async () => {
    const { runtime } = memoryStorage();
    const stores = createSettingsRecordStores(runtime);
    const store = functionOverrideStore({ stores, runtime }, 's1');
    await store.recode(entry('a', ['Help given']), 'help-given', 'escape', builtIn);
    await store.recode(entry('z', ['Help given']), 'help-given', 'escape', builtIn);
    await store.pruneStale([entry('a', ['Task ended'])]);
    expect((await store.read()).map((r) => r.entryId)).toEqual(['z']);
    expect(await functionOverrideStore({ stores, runtime }, null).recode(entry('a', ['Help given']), 'help-given', 'escape', builtIn)).toBeNull();
  });
});
