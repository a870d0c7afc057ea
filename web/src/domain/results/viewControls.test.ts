// @vitest-environment node
// The view controls' choices: the behaviour filter of each method, the last
// visible behaviour that brings all back, the ABC choices under an activity
// filter, the effective ABC behaviour, the activity names and the compact texts.
import { describe, expect, test } from 'vitest';
import { GENERAL_SET } from '../abc/activitySets';
import {
  abcChoices,
  abcSelectorText,
  activityChoices,
  activityFilterText,
  behaviorFilterKind,
  behaviorToggleText,
  chooseAbc,
  chooseActivity,
  compactLegend,
  controlsShown,
  effectiveAbcBehavior,
  entriesForBehavior,
  entriesInActivity,
  isCompactWidth,
  toggleTitle,
  toggleVisible,
} from './viewControls';

describe('behaviour filter kind', () => {
  test.each([
    ['WHOLE_INTERVAL', 'multi'],
    ['PARTIAL_INTERVAL', 'multi'],
    ['MOMENTARY_TIME', 'multi'],
    ['MOMENTARY_TIME_SAMPLING', 'multi'],
    ['FREQUENCY', 'multi'],
    ['DURATION', 'multi'],
    ['LATENCY', 'multi'],
    ['ABC', 'abc'],
    ['ANECDOTAL', null],
    ['CLASSROOM', null],
    ['MANUAL_SUMMARY', null],
    [undefined, null],
  ])('%s → %s', (method, kind) => expect(behaviorFilterKind(method)).toBe(kind));
});

describe('visible behaviours', () => {
  const all = [0, 1, 2];
  // Each step presses one toggle; the set after it is what shows.
  test.each([
    ['three shown, one turned off', [0, 1, 2], 1, [0, 2]],
    ['two shown, one turned off leaves one', [0, 2], 0, [2]],
    ['the last shown turned off shows all three again', [2], 2, [0, 1, 2]],
    ['a hidden one turned on', [2], 0, [0, 2]],
  ])('%s', (_name, before, pressed, after) => {
    expect([...toggleVisible(new Set(before), pressed, all)].sort()).toEqual(after);
  });

  test('turning off two of three and then the last walks back to all three', () => {
    let visible: Set<number> = new Set(all);
    visible = toggleVisible(visible, 0, all);
    visible = toggleVisible(visible, 1, all);
    expect([...visible]).toEqual([2]);
    expect(toggleTitle(visible, 2)).toBe('Show all behaviors');
    expect(toggleTitle(visible, 0)).toBeUndefined();
    visible = toggleVisible(visible, 2, all);
    expect([...visible].sort()).toEqual([0, 1, 2]);
    expect(toggleTitle(visible, 2)).toBeUndefined();
  });
});

describe('effective ABC behaviour', () => {
  test.each<[string, string | null, string[], boolean, string | null]>([
    ['all, several with entries', null, ['Hit', 'Yell'], false, null],
    ['all, only one with entries', null, ['Yell'], false, 'Yell'],
    ['a chosen one with entries', 'Hit', ['Hit', 'Yell'], false, 'Hit'],
    ['a chosen one without entries, several others have', 'Run', ['Hit', 'Yell'], false, null],
    ['a chosen one without entries, one other has', 'Run', ['Yell'], false, 'Yell'],
    ['nothing has entries', 'Hit', [], false, null],
    ['beside a write-up, all becomes the first with entries', null, ['Hit', 'Yell'], true, 'Hit'],
    ['beside a write-up, a chosen one stays', 'Yell', ['Hit', 'Yell'], true, 'Yell'],
    ['beside a write-up with nothing recorded', null, [], true, null],
  ])('%s', (_name, active, withEntries, besideWriteUp, expected) => {
    expect(effectiveAbcBehavior(active, withEntries, { besideWriteUp })).toBe(expected);
  });
});

describe('ABC choices under an activity filter', () => {
  const log = [
    { activity: 'large-group', text: null, startElapsed: 0, endElapsed: 60 },
    { activity: 'independent', text: null, startElapsed: 60, endElapsed: 120 },
  ];
  const entries = [
    { behaviors: ['Hit'], activity: 'large-group', elapsed: 10 },
    { behaviors: ['Yell'], activity: 'large-group', elapsed: 20 },
    { behaviors: ['Yell'], activity: 'independent', elapsed: 70 },
    { behaviors: ['Yell', 'Hit'], activity: null, elapsed: 30 },
    // An entry filed under a typed "other" activity is found by its text.
    { behaviors: ['Hit'], activity: 'other', activityText: 'recess', elapsed: 100 },
  ];
  const names = ['Hit', 'Yell', 'Run'];

  test('entries are found in their activity, by filing or else by the log at their time', () => {
    expect(entriesInActivity(entries, 'large-group', log)).toEqual([entries[0], entries[1], entries[3]]);
    expect(entriesInActivity(entries, 'independent', log)).toEqual([entries[2]]);
    expect(entriesInActivity(entries, 'recess', log)).toEqual([entries[4]]);
    expect(entriesInActivity(entries, null, log)).toHaveLength(5);
  });

  test('a behaviour with no entries in the chosen activity is disabled and the other is the one shown', () => {
    const inActivity = entriesInActivity(entries, 'independent', log);
    const choices = abcChoices(names, entries, inActivity);
    expect(choices).toEqual([
      { value: null, label: 'All', count: null, disabled: false },
      { value: 'Hit', label: 'Hit', count: 0, disabled: true, title: 'No Hit during this activity' },
      { value: 'Yell', label: 'Yell', count: 1, disabled: false },
    ]);
    // Choosing the disabled behaviour changes nothing; all reads as the one behaviour left.
    expect(chooseAbc(null, 'Hit', choices)).toBeNull();
    expect(chooseAbc(null, 'Yell', choices)).toBe('Yell');
    expect(chooseAbc('Yell', null, choices)).toBeNull();
    const effective = effectiveAbcBehavior(null, ['Yell']);
    expect(effective).toBe('Yell');
    expect(entriesForBehavior(inActivity, effective)).toEqual([entries[2]]);
  });

  test('without a filter every behaviour with entries counts them all, and beside a write-up "All" is left out', () => {
    expect(abcChoices(names, entries, entries).map((c) => [c.label, c.count, c.disabled])).toEqual([
      ['All', null, false],
      ['Hit', 3, false],
      ['Yell', 3, false],
    ]);
    expect(abcChoices(names, entries, entries, { besideWriteUp: true }).map((c) => c.label)).toEqual(['Hit', 'Yell']);
  });
});

describe('activity choices', () => {
  test('log order, the set names, and typed activities with a capital only where the first word has none', () => {
    const log = [
      { activity: 'independent', startElapsed: 0, endElapsed: 10 },
      { activity: 'other', text: 'recess outside', startElapsed: 10, endElapsed: 20 },
      { activity: 'large-group', startElapsed: 20, endElapsed: 30 },
      { activity: 'other', text: 'iPad time', startElapsed: 30, endElapsed: 40 },
      { activity: 'independent', startElapsed: 40, endElapsed: 50 },
      { activity: 'other', text: 'Art', startElapsed: 50, endElapsed: 60 },
    ];
    expect(activityChoices(log, GENERAL_SET)).toEqual([
      { key: 'independent', label: 'Independent' },
      { key: 'recess outside', label: 'Recess outside' },
      { key: 'large-group', label: 'Lg Group' },
      { key: 'iPad time', label: 'iPad time' },
      { key: 'Art', label: 'Art' },
    ]);
  });

  test('the set of the session names its own activities; an unknown id reads as itself, capitalised', () => {
    const set = { activities: [{ id: 'math', label: 'Math block', abbr: 'M', full: 'Math block' }] };
    expect(activityChoices([{ activity: 'math', startElapsed: 0 }, { activity: 'lunch', startElapsed: 5 }], set)).toEqual([
      { key: 'math', label: 'Math block' },
      { key: 'lunch', label: 'Lunch' },
    ]);
  });

  test('"All activities", nothing, or an activity no longer in the log clears the filter', () => {
    const choices = [{ key: 'independent', label: 'Independent' }];
    expect(chooseActivity('independent', choices)).toBe('independent');
    expect(chooseActivity(null, choices)).toBeNull();
    expect(chooseActivity('', choices)).toBeNull();
    expect(chooseActivity('gone', choices)).toBeNull();
    expect(activityFilterText('independent', choices)).toBe('Independent');
    expect(activityFilterText(null, choices)).toBe('All activities');
  });
});

describe('which controls show', () => {
  test.each([
    ['interval session of two behaviours, no activities', { kind: 'multi', behaviorCount: 2, abcBehaviorsWithEntries: 0, activityCount: 0 }, [true, false, false, true]],
    ['interval session of one behaviour, no activities', { kind: 'multi', behaviorCount: 1, abcBehaviorsWithEntries: 0, activityCount: 0 }, [false, false, false, false]],
    ['one behaviour with one activity', { kind: 'multi', behaviorCount: 1, abcBehaviorsWithEntries: 0, activityCount: 1 }, [false, false, true, true]],
    ['ABC with two behaviours that have entries', { kind: 'abc', behaviorCount: 3, abcBehaviorsWithEntries: 2, activityCount: 0 }, [false, true, false, true]],
    ['ABC with entries for one behaviour only', { kind: 'abc', behaviorCount: 3, abcBehaviorsWithEntries: 1, activityCount: 0 }, [false, false, false, false]],
    ['anecdotal with activities', { kind: null, behaviorCount: 2, abcBehaviorsWithEntries: 0, activityCount: 2 }, [false, false, true, true]],
  ] as const)('%s', (_name, input, [toggle, selector, activity, row]) => {
    expect(controlsShown(input)).toEqual({ toggle, selector, activity, row });
  });
});

describe('compact layout', () => {
  test.each([
    [2, 3, '2 of 3 behaviors'],
    [1, 3, '1 of 3 behaviors'],
    [3, 3, '3 behaviors'],
    [1, 1, '1 behavior'],
  ])('%i of %i reads %s', (visible, total, text) => expect(behaviorToggleText(visible, total)).toBe(text));

  test('the ABC button and the width at which the layout turns compact', () => {
    expect(abcSelectorText(null)).toBe('Behavior: All');
    expect(abcSelectorText('Hit')).toBe('Behavior: Hit');
    expect(isCompactWidth(599)).toBe(true);
    expect(isCompactWidth(600)).toBe(false);
    // Not yet measured: the wide layout.
    expect(isCompactWidth(0)).toBe(false);
  });

  test.each([
    ['everything fits', 500, { legend: 200, swatches: 60, trailing: 150 }, 'legend'],
    ['the legend does not fit beside the trailing control, the swatches do', 360, { legend: 200, swatches: 60, trailing: 150 }, 'swatches'],
    ['neither fits beside the trailing control, the legend fits alone', 240, { legend: 200, swatches: 120, trailing: 150 }, 'legend'],
    ['nothing fits', 150, { legend: 200, swatches: 140, trailing: 150 }, 'none'],
    ['no trailing control', 230, { legend: 200, swatches: 60, trailing: 0 }, 'legend'],
  ])('%s', (_name, row, widths, mode) => expect(compactLegend(row, widths)).toBe(mode));
});
