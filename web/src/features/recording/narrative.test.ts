// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, test } from 'vitest';
import { GENERAL_SET } from '../../domain/abc/activitySets';
import { composerTimeLabel, generalNotes, initialNarrative, narrativeReducer, observationLogRuns, type NarrativeAction, type NarrativeState } from './narrative';
import { formatClock } from '../../domain/recording/clock';

const m = (elapsed: number, now: number | null = 1_000_000 + elapsed * 1000) => ({ elapsed, now });
const none = { activity: null, activityText: null };
const type = (s: NarrativeState, text: string, elapsed: number) => narrativeReducer(s, { type: 'text', text, moment: m(elapsed) });

describe('anecdotal composer', () => {
  test('an entry typed from 1:10 and saved at 1:40 is stamped 1:10; emptying the composer releases the time', () => {
    let s = type(initialNarrative(), 'S', 70);
    s = type(s, 'Sam left his seat', 85);
    expect(composerTimeLabel(s.composer, 100, formatClock)).toEqual({ shown: '1:10', tooltip: 'Switch to a general note', label: 'Timed entry at 1:10. Switch to a general note' });
    s = narrativeReducer(s, { type: 'save', id: 'a', general: false, filing: { activity: 'transition', activityText: null } });
    expect(s.entries[0]).toMatchObject({ elapsed: 70, timestamp: 1_070_000, role: 'primary', activity: 'transition', text: 'Sam left his seat' });
    s = type(s, 'x', 120);
    s = type(s, '', 125);
    expect(s.composer.frozen).toBeNull();
    s = type(s, 'y', 130);
    expect(s.composer.frozen).toEqual({ elapsed: 130, timestamp: 1_130_000 });
  });

  test('Ctrl+Enter on an empty composer switches to a general note; with text it saves one without a time, then back to timed', () => {
    let s = narrativeReducer(initialNarrative(), { type: 'save', id: 'x', general: true, filing: none });
    expect(s.entries).toHaveLength(0);
    expect(s.composer.mode).toBe('general');
    expect(composerTimeLabel(s.composer, 5, formatClock)).toEqual({ shown: 'General', tooltip: 'Switch to a timed entry', label: 'General note. Switch to a timed entry' });
    s = type(s, 'Quiet all morning\nand  calm', 40);
    s = narrativeReducer(s, { type: 'save', id: 'g', general: false, filing: { activity: 'transition', activityText: null } });
    expect(s.entries[0]).toMatchObject({ elapsed: null, timestamp: null, activity: null, text: 'Quiet all morning and  calm' });
    expect(s.composer.mode).toBe('timed');
  });

  test('edit keeps the old text when emptied; moves set and remove the time; delete and undo remove', () => {
    let s = type(initialNarrative(), 'one', 5);
    s = narrativeReducer(s, { type: 'save', id: 'a', general: false, filing: none });
    s = narrativeReducer(s, { type: 'editStart', id: 'a' });
    s = narrativeReducer(s, { type: 'editText', text: '  ' });
    s = narrativeReducer(s, { type: 'editSave' });
    expect(s.entries[0].text).toBe('one');
    s = narrativeReducer(s, { type: 'move', id: 'a', to: 'general', moment: m(9), filing: none });
    expect(generalNotes(s.entries).map((e) => e.id)).toEqual(['a']);
    s = narrativeReducer(s, { type: 'move', id: 'a', to: 'log', moment: m(60), filing: { activity: 'large-group', activityText: null } });
    expect(s.entries[0]).toMatchObject({ elapsed: 60, timestamp: 1_060_000, activity: 'large-group' });
    expect(narrativeReducer(s, { type: 'undo' }).entries).toEqual([]);
    expect(narrativeReducer(s, { type: 'delete', id: 'a' }).entries).toEqual([]);
  });

  test('the observation log lists timed entries newest first in runs of activity', () => {
    const e = (id: string, elapsed: number | null, activity: string | null, activityText: string | null = null) => ({ id, text: id, tags: [], elapsed, interval: null, timestamp: null, role: 'primary' as const, activity, activityText });
    const runs = observationLogRuns([e('a', 10, null), e('b', 20, 'large-group'), e('c', 30, 'large-group'), e('d', 40, 'other', 'library visit'), e('g', null, null)], GENERAL_SET);
    expect(runs.map((r) => [r.label, r.entries.map((x) => x.id)])).toEqual([
      ['Library visit', ['d']],
      ['Lg Group', ['c', 'b']],
      ['No activity', ['a']],
    ]);
  });

  test('no sequence of composer, edit and undo inputs loses a saved entry other than by undo or delete', () => {
    const action = fc.oneof(
      fc.string({ maxLength: 5 }).map((text): NarrativeAction => ({ type: 'text', text, moment: m(3) })),
      fc.constantFrom('#praise', '#redirect').map((tag): NarrativeAction => ({ type: 'toggleTag', tag, moment: m(4) })),
      fc.constantFrom('timed', 'general').map((mode): NarrativeAction => ({ type: 'mode', mode: mode as 'timed' | 'general', moment: m(5) })),
      fc.boolean().map((general): NarrativeAction => ({ type: 'save', id: '', general, filing: none })),
      fc.integer({ min: 0, max: 4 }).map((i): NarrativeAction => ({ type: 'editStart', id: `n${i}` })),
      fc.string({ maxLength: 4 }).map((text): NarrativeAction => ({ type: 'editText', text })),
      fc.constant<NarrativeAction>({ type: 'editSave' }),
      fc.constant<NarrativeAction>({ type: 'editCancel' }),
      fc.integer({ min: 0, max: 4 }).map((i): NarrativeAction => ({ type: 'move', id: `n${i}`, to: i % 2 ? 'log' : 'general', moment: m(6), filing: none })),
      fc.constant<NarrativeAction>({ type: 'undo' }),
    );
    fc.assert(
      fc.property(fc.array(action, { maxLength: 50 }), (actions) => {
        let s = initialNarrative();
        let serial = 0;
        for (const a of actions) {
          const given = a.type === 'save' ? { ...a, id: `n${serial++}` } : a;
          const before = s.entries.map((e) => e.id);
          s = narrativeReducer(s, given);
          const after = s.entries.map((e) => e.id);
          if (given.type === 'undo') expect(after).toEqual(before.slice(0, Math.max(0, before.length - 1)));
          else for (const id of before) expect(after).toContain(id);
          for (const entry of s.entries) expect(entry.text.trim() !== '' || entry.tags.length > 0).toBe(true);
        }
      }),
    );
  });
});
