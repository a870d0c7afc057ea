import { describe, expect, test } from 'vitest';
import { normalizeAbcEntries, normalizeSessionForRead, normalizeSessionForStorage, normalizeSessionForWrite, normalizeTagSet, tagSlug, uniqueTagSlug } from './session';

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
