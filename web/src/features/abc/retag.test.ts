// Tag edits of saved ABC sessions: the edit itself and its undo (a property
// over random sides), and the store over the in-memory backend: written
// session, overrides, retag log, queued edits and failed writes.
import fc from 'fast-check';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { createSettingsRecordStores } from '../../data/settingsRecords';
import { memoryStorage, refusingRuntime } from '../../data/testing/memoryStorage';
import type { StorageRuntime } from '../../data/runtime';
import { createStorage } from '../../data/storage';
import { ABC_CATALOG } from '../../domain/abc/catalogue';
import { functionOverrideStore, categoryMap } from './coding';
import { createUndoMark, editSide, retagLogByEntry, retagStore, undoSide, type AbcPart, type TagEdit } from './retag';

beforeEach(() => localStorage.clear());

const POOL = ['No consequence observed', 'No clear trigger', 'Help given', 'Break provided', 'Task ended', 'Peer attention/reaction', 'Pencil tapped'];
const REFINABLE = ['Break provided', 'Task ended', 'Help given'];

describe('an edit and its undo', () => {
  const side = fc
    .uniqueArray(fc.constantFrom(...POOL), { maxLength: 5 })
    .chain((tags) => fc.record({ tags: fc.constant(tags), refined: fc.subarray(tags.filter((t) => REFINABLE.includes(t))) }));
  const edit = (tags: string[]): fc.Arbitrary<TagEdit> =>
    fc.oneof(
      fc.record({ kind: fc.constant('add' as const), candidate: fc.record({ label: fc.constantFrom(...POOL) }) }),
      ...(tags.length === 0
        ? []
        : [
            fc.nat(tags.length - 1).chain((index) =>
              fc.record({ kind: fc.constant('replace' as const), index: fc.constant(index), shownLabel: fc.constant(tags[index]), candidate: fc.record({ label: fc.constantFrom(...POOL) }) }),
            ),
            fc.nat(tags.length - 1).map((index) => ({ kind: 'remove' as const, index, shownLabel: tags[index] })),
          ]),
    );

  test('apply then undo leaves the side as it was', () => {
    fc.assert(
      fc.property(
        side.chain((s) => fc.tuple(fc.constant(s), edit(s.tags), fc.constantFrom<AbcPart>('antecedent', 'consequence'))),
        ([{ tags, refined }, theEdit, part]) => {
          const stored = { id: 'e', [part]: { tags, text: '', ...(refined.length ? { refinedTags: refined } : {}) } };
          const change = editSide(stored, part, theEdit, { antecedents: [], consequences: [] });
          if (!change) return;
          const undone = undoSide(change.entry, {
            part,
            mode: change.mode,
            index: change.index,
            oldLabel: change.removed?.label ?? '',
            newLabel: change.added?.label ?? '',
            refinedTagsBefore: change.refinedTagsBefore,
            dropped: change.dropped,
          });
          expect(undone.tags).toEqual(tags);
          expect(undone.refinedTags ?? []).toEqual(refined);
        },
      ),
      { numRuns: 500 },
    );
  });

  test.each([
    ['a replace with a label already there merges', ['Adult attention given', 'Peer attention/reaction'], { kind: 'replace', index: 0, shownLabel: 'Adult attention given', candidate: { label: 'Peer attention/reaction' } }, 'merge', ['Peer attention/reaction'], []],
    ['No consequence observed pushes the others out', ['Help given', 'Task ended'], { kind: 'add', candidate: { label: 'No consequence observed' } }, 'add', ['No consequence observed'], ['Help given', 'Task ended']],
    ['a tag pushes No consequence observed out', ['No consequence observed'], { kind: 'add', candidate: { label: 'Help given' } }, 'add', ['Help given'], ['No consequence observed']],
    ['the stored position of the shown label is used', ['Task ended', 'Help given'], { kind: 'remove', index: 0, shownLabel: 'Help given' }, 'remove', ['Task ended'], []],
  ] as const)('%s', (_name, tags, theEdit, mode, after, dropped) => {
    const change = editSide({ id: 'e', consequence: { tags: [...tags] } }, 'consequence', theEdit as TagEdit, null)!;
    expect(change.mode).toBe(mode);
    expect((change.entry.consequence as { tags: string[] }).tags).toEqual(after);
    expect(change.dropped.map((d) => d.label)).toEqual(dropped);
  });

  test('no change: the same label, a label already there, a shown label no longer stored', () => {
    const stored = { id: 'e', consequence: { tags: ['Help given'] } };
    expect(editSide(stored, 'consequence', { kind: 'replace', index: 0, shownLabel: 'Help given', candidate: { label: 'Help given' } }, null)).toBeNull();
    expect(editSide(stored, 'consequence', { kind: 'add', candidate: { label: 'Help given' } }, null)).toBeNull();
    expect(editSide(stored, 'consequence', { kind: 'remove', index: 0, shownLabel: 'Task ended' }, null)).toBeNull();
  });
});

// The store over the in-memory backend

const idOf = (label: string) => ABC_CATALOG.find((t) => t.label === label)?.tagId ?? label;
const tagSet = {
  antecedents: [{ id: 'task-direction-given', label: 'Task/direction given' }],
  consequences: ['Adult attention given', 'Peer attention/reaction', 'Help given', 'Break provided', 'Task ended', 'No consequence observed'].map((label) => ({
    id: idOf(label),
    label,
    category: ABC_CATALOG.find((t) => t.label === label)?.category ?? null,
  })),
};

async function setUp(delayed: string[] = [], refuses?: (command: string, key: string) => boolean) {
  const { runtime: base, storage: plain } = memoryStorage(false, delayed);
  const runtime: StorageRuntime = refuses ? refusingRuntime(base, refuses) : base;
  const storage = createStorage(runtime);
  const stores = createSettingsRecordStores(runtime);
  await plain.sessions.save({
    id: 's1',
    studentId: 'st1',
    date: '2026-03-02',
    method: 'ABC',
    abcTags: tagSet,
    narrativeEntries: [{ id: 'n1', text: 'narrative', tags: [] }],
    logEntries: [{ id: 'l1', text: 'a note', tags: [] }],
    abcEntries: [
      { id: 'e1', timestamp: 100, antecedent: { tags: ['Task/direction given'], text: '' }, consequence: { tags: ['Adult attention given', 'Break provided'], text: '', refinedTags: ['Break provided'] } },
      { id: 'e2', timestamp: 200, antecedent: { tags: [], text: '' }, consequence: { tags: ['Help given'], text: '' } },
    ],
  });
  let n = 0;
  const retag = retagStore({ sessions: storage.sessions, stores, runtime, now: () => 7, newId: () => `r${++n}` });
  const coding = functionOverrideStore({ stores, runtime }, 'st1');
  const entry = async (id: string) => ((await plain.sessions.get('s1'))!.abcEntries as { id: string }[]).find((e) => e.id === id)!;
  const target = async (id: string) => ({ studentId: 'st1', sessionId: 's1', entry: await entry(id) });
  return { plain, stores, retag, coding, entry, target };
}

const consequence = (entry: unknown) => (entry as { consequence: { tags: string[]; refinedTags?: string[] } }).consequence;

describe('tag edits on a stored session', () => {
  test('adding No consequence observed drops both tags and their override; undo brings all back', async () => {
    const { plain, stores, retag, coding, entry, target } = await setUp();
    await coding.recode(await entry('e1'), 'adult-attention-given', 'escape', categoryMap(tagSet));
    const before = await plain.sessions.get('s1');

    const slot = (await retag.addTag(await target('e1'), 'consequence', { label: 'No consequence observed', id: 'no-consequence-observed' }))!;
    expect(consequence(await entry('e1')).tags).toEqual(['No consequence observed']);
    expect(consequence(await entry('e1')).refinedTags).toBeUndefined();
    expect(slot.dropped!.map((d) => [d.label, d.index, d.killedOverride?.fn ?? null])).toEqual([
      ['Adult attention given', 0, 'escape'],
      ['Break provided', 1, null],
    ]);
    expect(await stores.functionOverrides.read('st1')).toEqual([]);
    const log = await stores.retagLog.read('st1');
    expect(log).toMatchObject([{ id: 'r1', entryId: 'e1', mode: 'add', newTag: 'No consequence observed', oldTag: '', refinedTagsBefore: ['Break provided'], entryTimestamp: 100, createdAt: 7 }]);
    expect(retagLogByEntry(log).has('e1')).toBe(true);
    // Only the changed members travel: the narrative and the notes stay.
    const written = (await plain.sessions.get('s1'))!;
    expect(written.narrativeEntries).toEqual(before!.narrativeEntries);
    expect(written.logEntries).toEqual(before!.logEntries);

    await retag.undoRetag('st1', slot);
    expect(consequence(await entry('e1'))).toMatchObject({ tags: ['Adult attention given', 'Break provided'], refinedTags: ['Break provided'] });
    expect((await stores.functionOverrides.read('st1')).map((r) => r.tagId)).toEqual(['adult-attention-given']);
    expect(await stores.retagLog.read('st1')).toEqual([]);
  });

  test('a typed new label joins the front of the session tag set with its slug id', async () => {
    const { plain, retag, target } = await setUp();
    const slot = await retag.addTag(await target('e2'), 'consequence', { label: 'Hugged by aide' });
    expect(slot).toMatchObject({ mode: 'add', newLabel: 'Hugged by aide', index: 1 });
    const stored = (await plain.sessions.get('s1'))!;
    expect((stored.abcTags as typeof tagSet).consequences[0]).toEqual({ id: 'hugged-by-aide', label: 'Hugged by aide' });
  });

  test('two quick edits of one student both persist, in order', async () => {
    const { retag, entry, target } = await setUp(['get_session', 'update_session', 'get_setting', 'set_setting']);
    const [t1, t2] = [await target('e2'), await target('e2')];
    await Promise.all([retag.addTag(t1, 'consequence', { label: 'Task ended' }), retag.addTag(t2, 'consequence', { label: 'Break provided' })]);
    expect(consequence(await entry('e2')).tags).toEqual(['Help given', 'Task ended', 'Break provided']);
  });

  test('a failed session write puts the overrides back and rejects; nothing is logged', async () => {
    let refuse = false;
    const { stores, retag, coding, entry, target } = await setUp([], (command) => refuse && command === 'update_session');
    await coding.recode(await entry('e1'), 'adult-attention-given', 'tangible', categoryMap(tagSet));
    refuse = true;
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(retag.removeTag(await target('e1'), 'consequence', 0)).rejects.toThrow('locked');
    expect((await stores.functionOverrides.read('st1')).map((r) => r.fn)).toEqual(['tangible']);
    expect(await stores.retagLog.read('st1')).toEqual([]);
    expect(consequence(await entry('e1')).tags).toEqual(['Adult attention given', 'Break provided']);
  });

  test('a failed retag log write takes the session edit back and rejects', async () => {
    const { stores, retag, entry, target } = await setUp([], (command, key) => command === 'set_setting' && key.startsWith('retagLog:'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(retag.commitRetag(await target('e2'), 'consequence', 0, { label: 'Task ended' })).rejects.toThrow('locked');
    expect(consequence(await entry('e2')).tags).toEqual(['Help given']);
    expect(await stores.retagLog.read('st1')).toEqual([]);
  });

  test('no edit without a student, a saved session or an entry id', async () => {
    const { retag, target } = await setUp();
    const t = await target('e2');
    expect(await retag.addTag({ ...t, studentId: null }, 'consequence', { label: 'Task ended' })).toBeNull();
    expect(await retag.addTag({ ...t, sessionId: 'missing' }, 'consequence', { label: 'Task ended' })).toBeNull();
    expect(await retag.addTag({ ...t, entry: { ...t.entry, id: undefined } }, 'consequence', { label: 'Task ended' })).toBeNull();
  });
});

describe('the latest undo mark', () => {
  test('one operation at a time; a failed undo keeps the mark', async () => {
    const mark = createUndoMark();
    let release!: () => void;
    const first = mark.guardEdit(() => new Promise<string>((resolve) => (release = () => resolve('done'))));
    expect(await mark.guardEdit(async () => 'second')).toBeUndefined();
    release();
    expect(await first).toBe('done');

    vi.spyOn(console, 'error').mockImplementation(() => {});
    mark.set({ entryId: 'e1', part: 'consequence', undo: () => Promise.reject(new Error('locked')) });
    expect(await mark.revert()).toBe(false);
    expect(mark.isFor('e1', 'consequence')).toBe(true);
    mark.set({ entryId: 'e1', part: 'consequence', undo: async () => {} });
    expect(await mark.revert()).toBe(true);
    expect(mark.current).toBeNull();
  });
});
