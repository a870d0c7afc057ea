// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { estimateFunction, sessionConsequenceTags, type TagCount } from './functionEstimate';
import type { AbcConsequenceTag } from '../../domain/abc/catalogue';

const c = (tag: string, count: number): TagCount => ({ tag, count });
const tagSet: AbcConsequenceTag[] = [
  { id: 'a', label: 'Adult attention given', category: 'attention' },
  { id: 't', label: 'Task ended', category: 'escape' },
  { id: 'i', label: 'Item/activity obtained', category: 'tangible' },
  { id: 'n', label: 'No consequence observed', category: null },
];

describe('estimateFunction', () => {
  test.each([
    ['no counts', [], [], tagSet, 'undetermined', 'insufficient'],
    ['a clear category', [c('Told no', 1)], [c('task ended', 7), c('Adult attention given', 3)], tagSet, 'escape', 'strong'],
    ['a half share', [], [c('Task ended', 5), c('Adult attention given', 3), c('Item/activity obtained', 2)], tagSet, 'escape', 'moderate'],
    ['a tie goes to escape first', [], [c('Adult attention given', 2), c('Task ended', 2)], tagSet, 'escape', 'moderate'],
    ['no share above half', [], [c('Adult attention given', 4), c('Task ended', 3), c('Item/activity obtained', 3)], tagSet, 'attention', 'insufficient'],
    ['uncategorised counts fall back to words', [c('Academic task presented', 3)], [c('No consequence observed', 4)], tagSet, 'undetermined', 'insufficient'],
    ['words: escape on both sides', [c('Academic task presented', 3)], [c('Task removed/delayed', 4)], [], 'escape', 'strong'],
    ['words: attention consequence', [c('Transition', 3)], [c('Peer reaction', 4)], [], 'attention', 'moderate'],
    ['words: automatic pair', [c('Alone/no interaction', 3)], [c('Sensory stimulation maintained', 4)], [], 'automatic', 'moderate'],
    ['words: tangible consequence', [c('Transition', 3)], [c('Tangible/activity gained', 4)], [], 'tangible', 'moderate'],
    ['words: one side empty', [], [c('Task removed/delayed', 4)], [], 'undetermined', 'insufficient'],
  ] as [string, TagCount[], TagCount[], AbcConsequenceTag[], string, string][])('%s', (_label, antecedents, consequences, set, primary, confidence) => {
    expect(estimateFunction({ antecedents, consequences }, set)).toEqual({ primary, confidence });
  });
});

test('session consequence tags: one per label, a later categorised one replacing an uncategorised first', () => {
  const sessions = [
    { config: { abcTags: { consequences: [{ id: 'x', label: 'Hall pass', category: null }, { id: 'a', label: 'Help given', category: 'attention' as const }] } } },
    { config: null },
    { config: { abcTags: { consequences: [{ id: 'y', label: 'hall PASS', category: 'escape' as const }, { id: 'b', label: 'help given', category: null }] } } },
  ];
  expect(sessionConsequenceTags(sessions)).toEqual([
    { id: 'y', label: 'hall PASS', category: 'escape' },
    { id: 'a', label: 'Help given', category: 'attention' },
  ]);
});
