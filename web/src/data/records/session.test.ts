// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { z } from 'zod';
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
import { SessionRecordSchema } from './sessionRawData';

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

describe('SessionRecordSchema', () => {
  const base: Row = { id: 's1', studentId: 'st1', studentName: 'Ada', date: '2024-03-01T10:00:00.000Z', behaviors: ['Hitting'] };
  const issuesOf = (value: unknown) => {
    const result = SessionRecordSchema.safeParse(value);
    expect(result.success).toBe(false);
    return result.error?.issues ?? [];
  };
  const REFUSAL = 'canonical method must use its discriminated variant';

  test.each<[string, Row]>([
    ['a manual summary with null data', { method: 'MANUAL_SUMMARY', data: null }],
    ['a manual summary with text data', { method: 'MANUAL_SUMMARY', data: 'anything' }],
    ['a manual summary with fractional rows', { method: 'MANUAL_SUMMARY', data: [[0.5, 'x']] }],
    ['a manual summary without data', { method: 'MANUAL_SUMMARY' }],
    ['an unknown method', { method: 'CUSTOM', data: {} }],
    ['an alias, which is not a canonical method', { method: 'MOMENTARY_TIME_SAMPLING', data: [[1]] }],
    ['an interval session', { method: 'WHOLE_INTERVAL', data: [[1, 0]], promptEachInterval: null, peerData: [[0, 2]] }],
    ['a frequency session with null data', { method: 'FREQUENCY', data: null, frequencyEvents: [] }],
    ['an ABC session', { method: 'ABC', abcEntries: [], data: null }],
    ['a latency trial prompt', { method: 'LATENCY', latencyEntries: [], latencyStimulus: ' Line up ' }],
    ['no latency trial prompt', { method: 'LATENCY', latencyEntries: [], latencyStimulus: null }],
    ['every optional member null', { method: 'ANECDOTAL', narrativeEntries: [], duration: null, phase: null, pauses: null, refinementPending: null, aiSummaryModel: null, rasterViewMode: null, peerData: null }],
  ])('passes: %s', (_label, record) => {
    expect(SessionRecordSchema.safeParse({ ...base, ...record }).success).toBe(true);
  });

  test.each<[string, Row, PropertyKey[]]>([
    ['a fractional peer count', { method: 'FREQUENCY', data: [], peerData: [[1, 0.5]] }, ['peerData', 0, 1]],
    ['a negative peer count', { method: 'FREQUENCY', data: [], peerData: [[-1]] }, ['peerData', 0, 0]],
    ['a blank latency trial prompt', { method: 'LATENCY', latencyEntries: [], latencyStimulus: '   ' }, ['latencyStimulus']],
    ['an interval session without data', { method: 'PARTIAL_INTERVAL' }, ['data']],
    ['no id', { method: 'MANUAL_SUMMARY', id: undefined }, ['id']],
    ['a null creation time', { method: 'MANUAL_SUMMARY', createdAt: null }, ['createdAt']],
    ['a null peer flag', { method: 'MANUAL_SUMMARY', peerEnabled: null }, ['peerEnabled']],
    ['null observation entries', { method: 'MANUAL_SUMMARY', observationEntries: null }, ['observationEntries']],
    ['a duration as text', { method: 'MANUAL_SUMMARY', duration: '600' }, ['duration']],
    ['an unknown view', { method: 'MANUAL_SUMMARY', rasterViewMode: 'grid' }, ['rasterViewMode']],
    ['a refinement step that is not text', { method: 'MANUAL_SUMMARY', refinementPending: [1] }, ['refinementPending', 0]],
    ['a summary provenance without its contract', { method: 'MANUAL_SUMMARY', aiSummaryModel: { adapterName: null, artifactVersion: null } }, ['aiSummaryModel', 'servingContract']],
    ['a method that is not text', { method: 42 }, ['method']],
  ])('fails: %s', (_label, record, path) => {
    expect(issuesOf({ ...base, ...record }).map((issue) => issue.path)).toContainEqual(path);
  });

  test.each<[string, string]>([
    ['WHOLE_INTERVAL', 'data'],
    ['PARTIAL_INTERVAL', 'data'],
    ['MOMENTARY_TIME', 'data'],
    ['FREQUENCY', 'data'],
    ['ABC', 'abcEntries'],
    ['ANECDOTAL', 'narrativeEntries'],
    ['DURATION', 'durationEntries'],
    ['LATENCY', 'latencyEntries'],
  ])('a %s session without %s reports its own issue and the other-method refusal', (method, member) => {
    for (const record of [{ ...base, method }, { ...base, method, id: undefined }]) {
      const issues = issuesOf(record);
      expect(issues).toContainEqual(expect.objectContaining({ path: [member] }));
      expect(issues).toContainEqual(expect.objectContaining({ path: ['method'], message: REFUSAL }));
      expect(issues.map((issue) => issue.code)).not.toContain('invalid_union');
    }
  });

  test('an issue both variants report is listed once', () => {
    const issues = issuesOf({ ...base, method: 'ABC', id: undefined });
    expect(issues.filter((issue) => issue.path.join('.') === 'id')).toHaveLength(1);
  });

  test('inside a file of sessions the refusal names the session it belongs to', () => {
    const result = z.array(SessionRecordSchema).safeParse([{ ...base, method: 'ABC', abcEntries: [] }, { ...base, method: 'ABC' }]);
    expect(result.error?.issues).toContainEqual(expect.objectContaining({ path: [1, 'method'], message: REFUSAL }));
    expect(result.error?.issues).toContainEqual(expect.objectContaining({ path: [1, 'abcEntries'] }));
  });

  const extras: Row = {
    functionAnalysis: 'escape',
    config: { abcTags: {} },
    notes: [],
    promptEachInterval: true,
    latencyStimulus: 'Line up',
    data: [[1]],
    abcEntries: [],
    narrativeEntries: [],
    durationEntries: [],
    latencyEntries: [],
  };

  test.each<[string, string[], string[]]>([
    ['ABC', ['abcEntries', 'data', 'behaviors'], ['functionAnalysis', 'config', 'notes', 'promptEachInterval', 'latencyStimulus', 'narrativeEntries', 'durationEntries', 'latencyEntries']],
    ['PARTIAL_INTERVAL', ['data', 'promptEachInterval'], ['functionAnalysis', 'abcEntries', 'narrativeEntries', 'durationEntries', 'latencyEntries', 'latencyStimulus']],
    ['LATENCY', ['latencyEntries', 'latencyStimulus'], ['functionAnalysis', 'promptEachInterval', 'abcEntries', 'narrativeEntries', 'durationEntries']],
    ['MANUAL_SUMMARY', ['data', 'abcEntries', 'narrativeEntries', 'durationEntries', 'latencyEntries'], ['functionAnalysis', 'config', 'promptEachInterval', 'latencyStimulus']],
  ])('a %s session keeps only the members of its variant', (method, kept, removed) => {
    const checked = SessionRecordSchema.parse({ ...base, ...extras, method }) as Row;
    for (const member of kept) expect(checked).toHaveProperty(member);
    for (const member of removed) expect(checked).not.toHaveProperty(member);
    expect(checked.method).toBe(method);
  });

  test('values are checked, not changed', () => {
    const record = { ...base, method: 'LATENCY', latencyEntries: [{ latency: 2.5 }], latencyStimulus: ' Line up ', observationDuration: 600.4 };
    expect(SessionRecordSchema.parse(record)).toEqual(record);
  });
});
