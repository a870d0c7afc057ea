// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { applyRefinement, foldRefinedTags, pendingRefinements, type RefinableEntry, type RefinableTagSet } from './refinement';

const entry = (id: string, antecedent: string[], consequence: string[], refined: string[] = []): RefinableEntry => ({
  id,
  antecedent: { tags: antecedent, text: '' },
  consequence: { tags: consequence, tagIds: consequence.map((l) => l.toLowerCase().replace(/[^a-z0-9]+/g, '-')), text: '', refinedTags: refined },
});

const tagSet: RefinableTagSet = {
  antecedents: [{ id: 'denied-access', label: 'Denied access' }],
  consequences: [
    { id: 'task-ended-or-reduced', label: 'Task ended or reduced', category: 'escape' },
    { id: 'hall-pass', label: 'Hall pass', category: null },
    { id: 'sticker', label: 'Sticker', category: 'tangible' },
  ],
};

describe('pendingRefinements', () => {
  test('one step per refinable side of an entry, then one per used custom consequence', () => {
    const entries = [entry('e1', ['Denied access'], ['Task ended or reduced', 'Hall pass']), entry('e2', [], ['Break provided'], ['Break provided'])];
    const steps = pendingRefinements(entries, ['hall-pass', 'sticker'], tagSet);
    expect(steps.map((s) => [s.key, s.kind === 'question' ? s.current : s.entryIds])).toEqual([
      ['e1:task-outcome', 'keep'],
      ['e1:denied-access', 'keep'],
      ['e2:task-outcome', 'Break provided'],
      ['custom:hall pass', ['e1']],
    ]);
  });

  test('an option recorded without being refined asks nothing', () => {
    expect(pendingRefinements([entry('e', [], ['Break provided'])], [], tagSet)).toEqual([]);
  });
});

describe('applyRefinement', () => {
  const start = { entries: [entry('e1', [], ['Task ended or reduced', 'Hall pass'])], abcTags: tagSet };
  const step = () => pendingRefinements(start.entries, [], start.abcTags)[0];

  test('choosing an option replaces the umbrella in place, marks it refined and adds it to the set', () => {
    const after = applyRefinement(start, step(), 'Break provided');
    expect(after.entries[0].consequence).toMatchObject({ tags: ['Break provided', 'Hall pass'], tagIds: ['break-provided', 'hall-pass'], refinedTags: ['Break provided'] });
    expect(after.abcTags.consequences.at(-1)).toEqual({ id: 'break-provided', label: 'Break provided', category: 'escape' });
  });

  test('a second answer replaces the first; keep restores the umbrella and forgets the answer', () => {
    const first = applyRefinement(start, step(), 'Break provided');
    const again = applyRefinement(first, pendingRefinements(first.entries, [], first.abcTags)[0], 'Task ended');
    expect(again.entries[0].consequence).toMatchObject({ tags: ['Task ended', 'Hall pass'], refinedTags: ['Task ended'] });
    const kept = applyRefinement(again, pendingRefinements(again.entries, [], again.abcTags)[0], 'keep');
    expect(kept.entries[0].consequence).toMatchObject({ tags: ['Task ended or reduced', 'Hall pass'], tagIds: ['task-ended-or-reduced', 'hall-pass'], refinedTags: [] });
  });

  test.each([
    ['a consequence umbrella', entry('e1', [], ['Hall pass', 'Task ended or reduced'])],
    ['an antecedent umbrella', entry('e1', ['Denied access'], [])],
  ])('keeping %s that was recorded keeps it where it stands', (_, recorded) => {
    const state = { entries: [recorded], abcTags: tagSet };
    const [question] = pendingRefinements(state.entries, [], tagSet);
    expect(question).toMatchObject({ current: 'keep' });
    const kept = applyRefinement(state, question, 'keep');
    const side = question.kind === 'question' ? question.question.column : 'consequence';
    expect(kept.entries[0][side]).toMatchObject({ tags: recorded[side].tags, refinedTags: [] });
    expect(kept.entries[0][side].tagIds).toEqual(recorded[side].tagIds);
    expect(kept.abcTags).toBe(tagSet);
  });

  test('an option already on the side drops the umbrella instead of doubling', () => {
    const both = { ...start, entries: [entry('e1', [], ['Task ended or reduced', 'Task ended'])] };
    const after = applyRefinement(both, pendingRefinements(both.entries, [], both.abcTags)[0], 'Task ended');
    expect(after.entries[0].consequence.tags).toEqual(['Task ended']);
  });

  test('a category step sets the custom tag category in the session set', () => {
    const withCustom = pendingRefinements(start.entries, ['hall-pass'], start.abcTags).find((s) => s.kind === 'category')!;
    expect(applyRefinement(start, withCustom, 'escape').abcTags.consequences[1].category).toBe('escape');
    expect(applyRefinement(start, withCustom, null).abcTags.consequences[1].category).toBeNull();
  });
});

describe('foldRefinedTags', () => {
  test('a refined option counts under its umbrella, once; untouched entries stay the same objects', () => {
    const refined = entry('e1', [], ['Break provided', 'Task ended or reduced'], ['Break provided']);
    const plain = entry('e2', [], ['Hall pass']);
    const [folded, same] = foldRefinedTags([refined, plain]);
    expect(folded.consequence.tags).toEqual(['Task ended or reduced']);
    expect(folded.consequence.tagIds).toEqual(['task-ended-or-reduced']);
    expect(refined.consequence.tags).toEqual(['Break provided', 'Task ended or reduced']);
    expect(same).toBe(plain);
  });
});
