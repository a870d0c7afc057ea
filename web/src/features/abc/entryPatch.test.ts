// @vitest-environment node
// A correction of one stored ABC entry: what it changes, and that a change
// which would leave the entry as it is writes nothing.
import { describe, expect, test } from 'vitest';
import { patchAbcEntry, patchStoredEntries, type AbcEntryChange } from './entryPatch';

const entry = {
  id: 'e1',
  elapsed: 30,
  timestamp: 1_000,
  behaviors: ['Hitting'],
  behaviorDefinitionIds: ['d1'],
  behaviorDescription: 'hit the desk',
  antecedent: { tags: ['Told no'], tagIds: ['told-no'], text: 'asked for iPad' },
  consequence: { tags: ['Help given'], tagIds: ['help-given'], text: '' },
};

describe('patching one entry', () => {
  test.each<[string, AbcEntryChange, Record<string, unknown> | null]>([
    ['antecedent text, trimmed', { fact: 'aText', text: '  asked twice ' }, { antecedent: { ...entry.antecedent, text: 'asked twice' } }],
    ['antecedent text that differs only by spaces', { fact: 'aText', text: ' asked for iPad  ' }, null],
    ['consequence text onto an empty one', { fact: 'cText', text: 'aide helped' }, { consequence: { ...entry.consequence, text: 'aide helped' } }],
    ['behaviour description cleared', { fact: 'bText', text: '   ' }, { behaviorDescription: '' }],
    ['behaviours', { fact: 'behavior', behaviors: ['Hitting', 'Yelling'], behaviorDefinitionIds: ['d1', null] }, { behaviors: ['Hitting', 'Yelling'], behaviorDefinitionIds: ['d1', null] }],
    ['the same behaviours', { fact: 'behavior', behaviors: ['Hitting'], behaviorDefinitionIds: ['d1'] }, null],
    ['a new time marks the entry as retimed', { fact: 'time', elapsed: 95 }, { elapsed: 95, _timeEdited: true }],
    ['the same time', { fact: 'time', elapsed: 30 }, null],
    ['a negative time', { fact: 'time', elapsed: -1 }, null],
  ])('%s', (_what, change, expected) => {
    const patched = patchAbcEntry(entry, change);
    if (expected === null) expect(patched).toBeNull();
    else expect(patched).toEqual({ ...entry, ...expected });
  });

  test('the stored list changes only at the entry with that id; a missing id or no change gives null', () => {
    const other = { ...entry, id: 'e2' };
    const next = patchStoredEntries([other, entry], 'e1', (e) => patchAbcEntry(e, { fact: 'time', elapsed: 40 }))!;
    expect(next[0]).toBe(other);
    expect(next[1]).toMatchObject({ id: 'e1', elapsed: 40, _timeEdited: true });
    expect(patchStoredEntries([other], 'e1', (e) => e)).toBeNull();
    expect(patchStoredEntries([entry], 'e1', () => null)).toBeNull();
  });
});
