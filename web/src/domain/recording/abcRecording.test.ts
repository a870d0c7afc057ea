// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, test } from 'vitest';
import {
  abcReducer, initialAbc, mergeAdditions, orderBehaviors, saveLabel, sessionTagSet, upsertPhoneEntry,
  type AbcAction, type AbcState,
} from './abcRecording';

const behaviors = [
  { name: 'A', definitionId: 'def-a' },
  { name: 'B', definitionId: null },
];
const set = sessionTagSet(null);
const open = (s: AbcState, id = 'e1', elapsed = 10) => abcReducer(s, { type: 'openNew', id, now: 1000, elapsed, behaviors });
const save = (s: AbcState, activity: string | null = null) => abcReducer(s, { type: 'save', set, behaviors, activity, activityText: null });

describe('ABC composer', () => {
  test('a session without both tag lists records against the built-in Standard set', () => {
    expect(set.antecedents.map((t) => t.label)[0]).toBe('Task/direction given');
    expect(set.consequences).toHaveLength(8);
    const own = sessionTagSet({ antecedents: ['Hallway'], consequences: [{ id: 'c', label: 'Laughed', category: 'attention' }] });
    expect(own).toEqual({ antecedents: [{ id: 'hallway', label: 'Hallway' }], consequences: [{ id: 'c', label: 'Laughed', category: 'attention' }] });
    expect(sessionTagSet({ antecedents: ['Hallway'], consequences: [] })).toEqual(set);
  });

  test('behaviours chosen B then A are stored as A, B with their definition ids', () => {
    let s = open(initialAbc());
    s = abcReducer(s, { type: 'toggleBehavior', name: 'B', behaviors });
    s = abcReducer(s, { type: 'toggleBehavior', name: 'A', behaviors });
    expect(saveLabel(s.composer!)).toBe('Add entry · 2 behaviors');
    s = save(s, 'large-group');
    expect(s.entries[0]).toMatchObject({ behaviors: ['A', 'B'], behaviorDefinitionIds: ['def-a', null], activity: 'large-group', _source: 'desktop', elapsed: 10 });
  });

  test('saving without a behaviour jumps to the behaviour stage and asks for one', () => {
    let s = open(initialAbc());
    s = abcReducer(s, { type: 'toggleTag', column: 'antecedent', label: 'Denied access' });
    s = save(s);
    expect(s.entries).toHaveLength(0);
    expect(s.composer).toMatchObject({ stage: 1, needsBehavior: true });
    s = abcReducer(s, { type: 'clearWarning' });
    expect(s.composer!.needsBehavior).toBe(false);
  });

  test('a one-behaviour session preselects its behaviour and never loses it', () => {
    const one = [{ name: 'Elopement' }];
    let s = abcReducer(initialAbc(), { type: 'openNew', id: 'x', now: 0, elapsed: 0, behaviors: one });
    s = abcReducer(s, { type: 'toggleBehavior', name: 'Elopement', behaviors: one });
    expect(s.composer!.draft.behaviors).toEqual(['Elopement']);
  });

  test('Shift+E with no earlier entry does nothing; after one it copies A and C and starts at the behaviour', () => {
    const empty = initialAbc();
    expect(abcReducer(empty, { type: 'openRepeat', id: 'r', now: 0, elapsed: 0, behaviors })).toBe(empty);
    let s = open(empty);
    s = abcReducer(s, { type: 'toggleTag', column: 'antecedent', label: 'Denied access' });
    s = abcReducer(s, { type: 'text', field: 'consequence', text: 'teacher walked over' });
    s = abcReducer(s, { type: 'toggleBehavior', name: 'A', behaviors });
    s = save(s);
    s = abcReducer(s, { type: 'openRepeat', id: 'r', now: 0, elapsed: 30, behaviors });
    expect(s.composer).toMatchObject({ stage: 1, draft: { antecedent: { tags: ['Denied access'] }, consequence: { text: 'teacher walked over' }, behaviors: [] } });
  });

  test('editing replaces the entry in place and drops its draft flag; undo removes the last entry', () => {
    let s: AbcState = { ...initialAbc([{ ...blank('p1'), _isDraft: true, _source: 'companion' }, blank('d1')]) };
    s = abcReducer(s, { type: 'openEdit', id: 'p1' });
    expect(s.composer && saveLabel(s.composer)).toBe('Save changes');
    s = abcReducer(s, { type: 'text', field: 'behavior', text: 'threw pencil' });
    s = save(s);
    expect(s.entries.map((e) => e.id)).toEqual(['p1', 'd1']);
    expect(s.entries[0]).toMatchObject({ behaviorDescription: 'threw pencil' });
    expect('_isDraft' in s.entries[0]).toBe(false);
    expect(abcReducer(s, { type: 'undo', source: 'companion' }).entries.map((e) => e.id)).toEqual(['d1']);
    expect(abcReducer(s, { type: 'undo' }).entries.map((e) => e.id)).toEqual(['p1']);
  });

  test('additions are merged into the session tags once per label', () => {
    let s = abcReducer(initialAbc(), { type: 'addTag', column: 'consequence', tag: { id: 'hid', label: 'Hid under desk', category: null } });
    s = abcReducer(s, { type: 'addTag', column: 'consequence', tag: { id: 'hid2', label: 'hid under DESK', category: null } });
    const merged = mergeAdditions(set, s.additions);
    expect(merged.consequences.map((t) => t.label).slice(-1)).toEqual(['Hid under desk']);
    expect(merged.consequences).toHaveLength(9);
  });

  test('orderBehaviors drops blanks and unknown names', () => {
    expect(orderBehaviors(['B', 'Z', 'A', 'B'], [...behaviors, { name: ' ' }])).toEqual({ behaviors: ['A', 'B'], behaviorDefinitionIds: ['def-a', null] });
  });
});

function blank(id: string) {
  return {
    id,
    timestamp: 0,
    elapsed: 5,
    antecedent: { tags: [], tagIds: [], text: '' },
    behaviors: ['A'],
    behaviorDefinitionIds: ['def-a'],
    behaviorDescription: '',
    consequence: { tags: [], tagIds: [], text: '' },
    activity: null,
    activityText: null,
    _source: 'desktop' as const,
  };
}

describe('phone ABC entries', () => {
  const ctx = { behaviors, set, antecedentLabels: null, consequenceLabels: null, elapsed: 42, nowMs: 5000, activity: 'large-group', activityText: 'Lg Group' };

  test('a redelivery with a new consequence tag replaces the tags but keeps the antecedent text and the time', () => {
    const first = upsertPhoneEntry([], { entry_id: 'p', frozen_ts_ms: 4000, behavior_id: 2, antecedent_tag_ids: [3], consequence_tag_ids: [1], antecedent_text: 'asked for iPad', draft: true }, ctx);
    expect(first[0]).toMatchObject({ elapsed: 42, behaviors: ['B'], antecedent: { tags: ['Denied access'], text: 'asked for iPad' }, consequence: { tags: ['Adult attention given'] }, _isDraft: true, _source: 'companion' });
    const again = upsertPhoneEntry(first, { entry_id: 'p', frozen_ts_ms: 4000, behavior_id: 2, antecedent_tag_ids: [3], consequence_tag_ids: [4], draft: false }, { ...ctx, elapsed: 50, activity: 'transition' });
    expect(again).toHaveLength(1);
    expect(again[0]).toMatchObject({ elapsed: 42, antecedent: { text: 'asked for iPad' }, consequence: { tags: ['Item/activity obtained'] }, activity: 'large-group', _isDraft: false });
  });

  test('behaviour ids from 1 in session order; custom labels join the numbered tags and stay on redelivery', () => {
    const e = upsertPhoneEntry([], { entry_id: 'q', behavior_ids: [2, 1, 7], antecedent_tag_ids: [], consequence_tag_ids: [2] }, { ...ctx, consequenceLabels: ['Hid under desk'] });
    expect(e[0].behaviors).toEqual(['A', 'B']);
    expect(e[0].consequence.tags).toEqual(['Peer attention/reaction', 'Hid under desk']);
    expect(e[0].timestamp).toBe(5000);
    const again = upsertPhoneEntry(e, { entry_id: 'q', behavior_ids: [1], antecedent_tag_ids: [], consequence_tag_ids: [] }, ctx);
    expect(again[0].consequence.tags).toEqual(['Hid under desk']);
  });
});

describe('no sequence of composer and undo inputs loses a saved entry other than by undo', () => {
  const action = fc.oneof(
    fc.constant<AbcAction>({ type: 'openNew', id: 'n', now: 0, elapsed: 1, behaviors }),
    fc.constant<AbcAction>({ type: 'openRepeat', id: 'r', now: 0, elapsed: 1, behaviors }),
    fc.constant<AbcAction>({ type: 'cancel' }),
    fc.constant<AbcAction>({ type: 'undo' }),
    fc.constant<AbcAction>({ type: 'clearWarning' }),
    fc.integer({ min: 0, max: 2 }).map((stage): AbcAction => ({ type: 'stage', stage: stage as 0 | 1 | 2 })),
    fc.constantFrom('A', 'B').map((name): AbcAction => ({ type: 'toggleBehavior', name, behaviors })),
    fc.constantFrom('Denied access', 'No clear trigger', 'Peer interaction').map((label): AbcAction => ({ type: 'toggleTag', column: 'antecedent', label })),
    fc.string({ maxLength: 6 }).map((text): AbcAction => ({ type: 'text', field: 'consequence', text })),
    fc.integer({ min: 0, max: 5 }).map((i): AbcAction => ({ type: 'openEdit', id: `e${i}` })),
    fc.constant<AbcAction>({ type: 'save', set, behaviors, activity: null, activityText: null }),
  );

  test('saved ids survive everything but undo, which takes exactly the last one', () => {
    fc.assert(
      fc.property(fc.array(action, { maxLength: 60 }), (actions) => {
        let s = initialAbc();
        let serial = 0;
        for (const a of actions) {
          const given = a.type === 'openNew' || a.type === 'openRepeat' ? { ...a, id: `e${serial++}` } : a;
          const before = s;
          s = abcReducer(s, given);
          const beforeIds = before.entries.map((e) => e.id);
          const afterIds = s.entries.map((e) => e.id);
          if (given.type === 'undo') expect(afterIds).toEqual(beforeIds.slice(0, Math.max(0, beforeIds.length - 1)));
          else for (const id of beforeIds) expect(afterIds).toContain(id);
          expect(new Set(afterIds).size).toBe(afterIds.length);
        }
      }),
    );
  });
});
