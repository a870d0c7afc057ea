import { describe, expect, test } from 'vitest';
import {
  mergeSessionUpdate,
  normalizeAbcEntries,
  normalizeSessionForRead,
  normalizeSessionForStorage,
  normalizeSessionForWrite,
  normalizeTagSet,
  sessionUpdatePatch,
  tagSlug,
  uniqueTagSlug,
} from './session';

type Row = Record<string, unknown>;

describe('tag ids', () => {
  test.each([
    ['!!!', 't-2d53a722'],
    ['Peer attention!', 'peer-attention'],
    ['x'.repeat(45), 'x'.repeat(40)],
  ])('tagSlug(%j) is %s', (label, slug) => expect(tagSlug(label)).toBe(slug));

  test('a taken slug gets the next free number', () => {
    expect(uniqueTagSlug('Demand', new Set(['demand']))).toBe('demand~2');
    expect(normalizeTagSet({ antecedents: [{ label: 'Demand' }, { label: 'Demand' }], consequences: [] })).toMatchObject({
      antecedents: [{ id: 'demand' }, { id: 'demand~2' }],
    });
  });

  test('only the first element carrying an id keeps it', () => {
    const set = normalizeTagSet({ name: 'mine', antecedents: ['Told no', { id: 'x', label: 'Alone' }, { id: 'x', label: 'Noise' }], consequences: ['Break'] });
    expect((set.antecedents as unknown as { id: string }[]).map((t) => t.id)).toEqual(['told-no', 'x', 'noise']);
    expect(set.consequences).toEqual([{ label: 'Break', category: null, id: 'break' }]);
    expect(set.name).toBe('mine');
  });
});

describe('ABC entries', () => {
  test('ids from the session, else a new one when taken', () => {
    const entries = [{ id: 's1:abc:3' }, {}, {}, {}];
    const out = normalizeAbcEntries(entries, 's1') as { id: string }[];
    expect(out[1].id).toBe('s1:abc:1');
    expect(out[3].id).not.toBe('s1:abc:3');
    expect(out[3].id).toMatch(/^[0-9a-f-]{36}$/);
  });

  test.each([
    [{ behavior: 'Hitting', behaviorDefinitionId: 'd1' }, ['Hitting'], ['d1']],
    [{ behaviors: ['Hit', ' ', 'Hit', 'Kick'] }, ['Hit', 'Kick'], [null, null]],
  ])('behaviours of %j', (entry, behaviors, ids) => {
    const [out] = normalizeAbcEntries([entry], 's1') as Record<string, unknown>[];
    expect(out.behaviors).toEqual(behaviors);
    expect(out.behaviorDefinitionIds).toEqual(ids);
    expect(out).not.toHaveProperty('behavior');
  });

  test.each([
    ['2024-03-01T10:00:00Z', Date.parse('2024-03-01T10:00:00Z'), 'ingest'],
    ['yesterday', 0, 'unknown'],
  ])('timestamp %s', (timestamp, ms, source) => {
    const [out] = normalizeAbcEntries([{ timestamp }]) as Record<string, unknown>[];
    expect(out.timestamp).toBe(ms);
    expect(out._source).toBe(source);
  });

  test('tag ids come from the set, else from the label', () => {
    const [out] = normalizeAbcEntries([{ antecedent: { tags: ['Alone', 'New one', 3] } }], 's1', {
      antecedents: [{ id: 'a1', label: 'Alone' }],
      consequences: [],
    }) as { antecedent: { tags: string[]; tagIds: string[] } }[];
    expect(out.antecedent).toEqual({ tags: ['Alone', 'New one'], text: '', tagIds: ['a1', 'new-one'] });
  });
});

describe('session forms', () => {
  test('read form', () => {
    const read = normalizeSessionForRead({ method: 'ABC', abcEntries: null }) as Record<string, unknown>;
    expect(read.abcEntries).toEqual([]);
    expect(normalizeSessionForRead({ method: 'MOMENTARY_TIME_SAMPLING' }).method).toBe('MOMENTARY_TIME');
    expect(normalizeSessionForRead(null)).toBeNull();
  });

  test('storage splits the entries by role and is stable', () => {
    const stored = normalizeSessionForStorage({
      observationEntries: [
        { id: 1, role: 'primary' },
        { id: 2, role: 'note' },
        { id: 3 },
      ],
      narrativeEntries: [{ id: 9 }],
    }) as Record<string, { id: number }[]>;
    expect(stored.narrativeEntries.map((e) => e.id)).toEqual([1]);
    expect(stored.logEntries.map((e) => e.id)).toEqual([2]);
    expect(normalizeSessionForStorage(stored)).toEqual(stored);
    const fromLists = normalizeSessionForStorage({ narrativeEntries: [{ id: 1 }], logEntries: [{ id: 2 }] }) as Record<string, unknown[]>;
    expect(fromLists.observationEntries).toHaveLength(2);
    expect(normalizeSessionForStorage({ observationEntries: [], logEntries: [{ id: 2 }] }).logEntries).toEqual([]);
  });

  test('an imported FREQUENCY session with events sends no matrices', () => {
    const out = normalizeSessionForWrite({ method: 'FREQUENCY', frequencyEvents: [], data: [[1]], peerData: [[1]] }, { forImport: true });
    expect(out.data).toEqual([]);
    expect(out.peerData).toBeNull();
  });
});

describe('the forms are stable', () => {
  const records: [string, Row][] = [
    ['narrative and log entries without tags', { id: 's1', method: 'ANECDOTAL', narrativeEntries: [{ id: 'n1' }], logEntries: [{ id: 'l1', role: 'note' }] }],
    ['older note lists', { id: 's2', notes: [{ id: 'o1' }, 'stray text'] }],
    ['an ABC session with tags in its configuration', { id: 's3', method: 'ABC', config: { abcTags: { antecedents: ['Told no'], consequences: [] } }, abcEntries: [{ antecedent: { tags: ['Told no'] } }] }],
    ['observation entries of every role', { observationEntries: [{ id: 1, role: 'primary' }, { id: 2, role: 'note', tags: 'x' }, { id: 3 }, 7] }],
  ];

  test.each(records)('%s: each form applied to its own result changes nothing', (_label, record) => {
    const read = normalizeSessionForRead(record);
    expect(normalizeSessionForRead(read)).toEqual(read);
    const stored = normalizeSessionForStorage(record);
    expect(normalizeSessionForStorage(stored)).toEqual(stored);
  });

  test('the stored entry lists are copies, not the observation entries themselves', () => {
    const stored = normalizeSessionForStorage({ observationEntries: [{ id: 1, role: 'primary', tags: ['a'] }, { id: 2, role: 'note' }] }) as Record<string, Row[]>;
    expect(stored.narrativeEntries[0]).toEqual(stored.observationEntries[0]);
    expect(stored.narrativeEntries[0]).not.toBe(stored.observationEntries[0]);
    expect(stored.narrativeEntries[0].tags).not.toBe(stored.observationEntries[0].tags);
    expect(stored.logEntries[0]).not.toBe(stored.observationEntries[1]);
  });
});

describe('session updates', () => {
  const current: Row = {
    id: 's1',
    method: 'ANECDOTAL',
    phase: 'Baseline',
    narrativeEntries: [{ id: 'n1' }],
    logEntries: [{ id: 'l1' }],
    sessionDigest: 'd',
    sessionDigestKey: 'k',
  };
  const patchOf = (updates: Row, from: unknown = current) => sessionUpdatePatch(mergeSessionUpdate(from, updates), updates);

  test.each<[string, Row, string[]]>([
    ['a plain member', { phase: 'Intervention' }, ['phase']],
    ['log entries bring the other two lists', { logEntries: [] }, ['logEntries', 'narrativeEntries', 'observationEntries']],
    ['older notes bring the three lists', { notes: [] }, ['notes', 'logEntries', 'narrativeEntries', 'observationEntries']],
    ['observation entries bring the three lists', { observationEntries: [] }, ['logEntries', 'narrativeEntries', 'observationEntries']],
    ['a digest clears its key', { sessionDigest: 'e' }, ['sessionDigest', 'sessionDigestKey']],
    ['a digest with its key keeps that key', { sessionDigest: 'e', sessionDigestKey: 'k2' }, ['sessionDigest', 'sessionDigestKey']],
    ['the id is never a member', { id: 'other', phase: 'B' }, ['phase']],
    ['an undefined member is left out', { phase: undefined, context: 'Gym' }, ['context']],
  ])('%s', (_label, updates, names) => {
    const patch = patchOf(updates);
    expect(Object.keys(patch).sort()).toEqual([...names].sort());
    if (!('sessionDigestKey' in updates) && 'sessionDigest' in updates) expect(patch.sessionDigestKey).toBeNull();
    else if ('sessionDigestKey' in updates) expect(patch.sessionDigestKey).toBe(updates.sessionDigestKey);
  });

  test('new log entries are merged with the current narrative entries', () => {
    const patch = patchOf({ logEntries: [{ id: 'l2' }] });
    expect(patch.narrativeEntries).toEqual([{ id: 'n1', role: 'primary', tags: [] }]);
    expect(patch.logEntries).toEqual([{ id: 'l2', role: 'note', tags: [] }]);
    expect((patch.observationEntries as Row[]).map((entry) => entry.id)).toEqual(['n1', 'l2']);
  });

  test("the update's observation entries are split by role", () => {
    const patch = patchOf({ observationEntries: [{ id: 'a', role: 'note' }, { id: 'b', role: 'primary' }, { id: 'c', role: 'draft' }] });
    expect((patch.narrativeEntries as Row[]).map((entry) => entry.id)).toEqual(['b']);
    expect((patch.logEntries as Row[]).map((entry) => entry.id)).toEqual(['a']);
  });

  test('a change that touches no entry list keeps the current entries', () => {
    const merged = mergeSessionUpdate(current, { phase: 'B' });
    expect((merged.observationEntries as Row[]).map((entry) => entry.id)).toEqual(['n1', 'l1']);
  });

  test('an aliased method is sent as the method it stands for', () => {
    expect(patchOf({ method: 'MOMENTARY_TIME_SAMPLING' })).toEqual({ method: 'MOMENTARY_TIME' });
  });

  test('without a current session the update alone is merged', () => {
    expect(patchOf({ method: 'ABC', abcEntries: null }, null)).toEqual({ method: 'ABC', abcEntries: [] });
  });
});
