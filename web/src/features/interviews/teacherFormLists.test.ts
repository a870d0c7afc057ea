// @vitest-environment node
// The teacher form's response lists: built from the teacher-form tag set, put
// in print order, edited, searched, and frozen into a snapshot.
import { describe, expect, test } from 'vitest';
import { builtInTagSets } from '../../domain/abc/catalogue';
import {
  buildPrintListsState,
  buildTeacherFormSnapshot,
  keepListsForStudent,
  offeredFormOptions,
  pickOption,
  replacePendingOptions,
  revertList,
  rewordOption,
  snapshotListsOf,
  tickOption,
  untickOption,
  writtenOption,
  writtenOptionChoices,
  type PrintListsState,
} from './teacherFormLists';
import { overLimitLists, readTeacherFormSnapshot, snapshotEntryOptions, snapshotOptionLabel, withAddedOption } from '../../domain/interviews/teacherFormSnapshot';

const teacherFormSet = () => builtInTagSets().find((s) => s.id === 'teacher-form')!;
const fresh = (): PrintListsState => buildPrintListsState(teacherFormSet(), teacherFormSet());
const ids = (state: PrintListsState, list: 'antecedents' | 'consequences' | 'setting') => state.lists[list].map((o) => o.id);

describe('print order', () => {
  test('the built-in set prints its antecedents by family', () => {
    expect(snapshotListsOf(fresh().lists).antecedents.map((i) => i.label)).toEqual([
      'Given a task, direction or question',
      'Asked or reached for something; refused',
      'Told they could have it later',
      'Something they had was taken or ended',
      'An adult corrected work or behavior',
      'An adult turned away or to others',
      'A peer said or did something to them',
      'I saw no change just before',
    ]);
  });

  test('consequences print by category and settings catalogue first, a rewording printing instead of the label', () => {
    let state = fresh();
    state = tickOption(state, 'setting', { id: 'setting-custom-1', label: 'Bus line' }, 0).state;
    state = rewordOption(state, 'consequences', 'behavior-ignored', 'Nobody reacted').state;
    const lists = snapshotListsOf(state.lists);
    expect(lists.setting.map((i) => i.id)).toEqual(['whole-group', 'small-group', 'independent', 'transition', 'recess-lunch', 'setting-custom-1']);
    expect(lists.consequences.map((i) => [i.id, i.category ?? null])).toEqual([
      ['corrective-attention', 'attention'],
      ['comfort-given', 'attention'],
      ['help-given', 'attention'],
      ['peer-attention-reaction', 'attention'],
      ['task-ended-or-reduced', 'escape'],
      ['removed-from-group-room', 'escape'],
      ['item-activity-obtained', 'tangible'],
      ['behavior-ignored', null],
    ]);
    expect(lists.consequences.at(-1)!.label).toBe('Nobody reacted');
  });

  test('a list over its printed lines is reported and kept whole', () => {
    let state = fresh();
    for (const id of ['arrival-dismissal', 'pe']) state = tickOption(state, 'setting', { id, label: id }).state;
    const lists = snapshotListsOf(state.lists);
    expect(lists.setting).toHaveLength(7);
    expect(overLimitLists(lists)).toEqual(['setting']);
  });
});

describe('editing the lists', () => {
  test('ticking a broad tag removes its narrower tags, and the search says so beforehand', () => {
    const state = untickOption(fresh(), 'antecedents', 'asked-to-wait').state;
    const denied = offeredFormOptions('antecedents', state, 'denied', [])
      .flatMap((g) => g.options)
      .find((o) => o.option.id === 'denied-access')!;
    expect(denied.replaces).toBe(2);
    const result = tickOption(state, 'antecedents', denied.option);
    expect(result.toast).toBe('Added. Removed 2 narrower tags.');
    expect(ids(result.state, 'antecedents')).not.toContain('told-no');
    expect(ids(result.state, 'antecedents')).not.toContain('lost-access');
    const offered = offeredFormOptions('antecedents', result.state, '', []).flatMap((g) => g.options.map((o) => o.option.id));
    expect(offered).not.toContain('told-no');
    expect(offered).not.toContain('denied-access');
  });

  test('an unticked standard option picked again goes back to its place with its standard wording', () => {
    const state = fresh();
    const before = ids(state, 'antecedents');
    let next = rewordOption(state, 'antecedents', 'asked-to-wait', 'Had to wait').state;
    next = untickOption(next, 'antecedents', 'asked-to-wait').state;
    const picked = pickOption(next, 'antecedents', { id: 'asked-to-wait', label: 'x' }).state;
    expect(ids(picked, 'antecedents')).toEqual(before);
    expect(picked.lists.antecedents.find((o) => o.id === 'asked-to-wait')!.wording).toBeUndefined();
  });

  test('rewording to the label removes the rewording; revert gives the standard back', () => {
    const state = fresh();
    const label = state.lists.antecedents[0].label;
    const reworded = rewordOption(state, 'antecedents', 'task-direction-given', 'Asked to do work').state;
    expect(keepListsForStudent(reworded.lists, state.lists, state.standard, false)).toBe(true);
    const back = rewordOption(reworded, 'antecedents', 'task-direction-given', label).state;
    expect(back.lists).toEqual(state.lists);
    expect(keepListsForStudent(back.lists, state.lists, state.standard, false)).toBe(false);
    const reverted = revertList(untickOption(state, 'antecedents', 'told-no').state, 'antecedents');
    expect(reverted.toast).toBe('Back to standard.');
    expect(reverted.state.lists.antecedents).toEqual(state.standard.antecedents);
  });
});

describe('writing your own option', () => {
  test.each([
    ['antecedents', 'Sensory input gained', undefined, 0],
    ['consequences', 'sensory input reduced/removed', undefined, 0],
    ['antecedents', 'Given a task, direction or question', undefined, 0],
    ['antecedents', 'Correction given', undefined, 0],
    ['antecedents', '   ', undefined, 0],
    ['antecedents', 'Fire drill', undefined, 1],
    ['consequences', 'Sent to nurse', undefined, 4],
    ['consequences', 'Sent to nurse', 'escape', 1],
    ['setting', 'Bus line', undefined, 1],
  ] as const)('%s: "%s" (filter %s) offers %i choices', (list, text, category, n) => {
    expect(writtenOptionChoices(list, fresh(), text, [], category)).toHaveLength(n);
  });

  test('a written option becomes a pending option, then the custom tag it resolves to', () => {
    const option = writtenOption('consequences', { text: 'Sent to nurse', category: 'escape' }, () => 'abc');
    expect(option).toEqual({ id: 'draft-abc', label: 'Sent to nurse', custom: true, category: 'escape' });
    expect(writtenOption('setting', { text: 'Bus line' }, () => 'r1')).toEqual({ id: 'setting-custom-r1', label: 'Bus line' });
    let state = tickOption(fresh(), 'consequences', option).state;
    state = tickOption(state, 'consequences', { ...option, id: 'draft-def' }).state;
    const tag = { id: 'custom-nurse', label: 'Sent to nurse', column: 'consequence' as const, category: 'escape' as const };
    const resolved = replacePendingOptions(state, new Map([['draft-abc', tag], ['draft-def', tag]]));
    expect(ids(resolved, 'consequences').filter((id) => id === 'custom-nurse')).toHaveLength(1);
    expect(ids(resolved, 'consequences').some((id) => id.startsWith('draft-'))).toBe(false);
  });
});

describe('snapshots', () => {
  const student = { name: 'Ada Lovelace', grade: '3', school: null };
  const targets = [
    { id: 'b1', name: 'Hitting', definition: 'Open hand' },
    { id: 'b2', name: 'Leaving seat', definition: null },
  ];

  test('a printed form freezes who, when, the numbered targets and the lists', () => {
    const snapshot = buildTeacherFormSnapshot({ use: 'print', student, teacherName: '  Ms T ', dateFrom: '2025-10-07', dateTo: '', returnBy: '2025-10-14', rowCount: 6, targets, lists: fresh().lists, tagSetId: 'teacher-form' });
    expect(snapshot).toMatchObject({ version: 1, studentName: 'Ada Lovelace', teacherName: 'Ms T', dateFrom: '2025-10-07', dateTo: null, returnBy: '2025-10-14', gradeRoom: '3', school: '', rowCount: 6, tagSetId: 'teacher-form' });
    expect(snapshot.behaviors).toEqual([{ id: 'b1', number: 1, name: 'Hitting', definition: 'Open hand' }, { id: 'b2', number: 2, name: 'Leaving seat' }]);
    expect(readTeacherFormSnapshot(JSON.parse(JSON.stringify(snapshot)))).not.toBeNull();

    const edited = buildTeacherFormSnapshot({ use: 'setup', snapshot, authorName: 'Mr U', dateRangeStart: null, dateRangeEnd: '2025-10-09', behaviors: [targets[1]] });
    expect(edited).toEqual({ ...snapshot, teacherName: 'Mr U', dateFrom: null, dateTo: '2025-10-09', behaviors: [{ id: 'b2', number: 1, name: 'Leaving seat' }] });
  });

  test('a paper form keeps what was added before; lookups go to the list, then the additions', () => {
    const first = buildTeacherFormSnapshot({ use: 'paper', student, authorName: 'Ms T', behaviors: targets, lists: fresh().lists, tagSetId: 'teacher-form' });
    expect(first).toMatchObject({ rowCount: 0, returnBy: null, dateFrom: null, added: { setting: [], antecedents: [], consequences: [] } });
    const withGym = withAddedOption(first, 'activity', { id: 'gym', label: 'Gym' });
    const again = buildTeacherFormSnapshot({ use: 'paper', student, authorName: 'Ms T', behaviors: targets, lists: fresh().lists, tagSetId: 'teacher-form', previous: withGym });
    expect(snapshotOptionLabel(again, 'activity', 'gym')).toBe('Gym');
    expect(snapshotOptionLabel(again, 'antecedent', 'told-no')).toBe('Asked or reached for something; refused');
    expect(snapshotOptionLabel(again, 'consequence', 'nope')).toBeNull();
    expect(snapshotEntryOptions(again, 'activity').at(-1)).toEqual({ key: 'gym', label: 'Gym' });
  });

  test.each([
    ['no added', (s: Record<string, unknown>) => { delete s.added; }, true],
    ['version 2', (s: Record<string, unknown>) => { s.version = 2; }, false],
    ['an empty teacher name', (s: Record<string, unknown>) => { s.teacherName = ''; }, false],
    ['no behaviours', (s: Record<string, unknown>) => { s.behaviors = []; }, false],
  ])('a stored snapshot with %s reads: %s', (_name, spoil, valid) => {
    const stored = JSON.parse(JSON.stringify(buildTeacherFormSnapshot({ use: 'paper', student, authorName: 'Ms T', behaviors: targets, lists: fresh().lists, tagSetId: 'teacher-form' })));
    spoil(stored);
    const read = readTeacherFormSnapshot(stored);
    expect(read !== null).toBe(valid);
    if (read) expect(snapshotEntryOptions(read, 'activity')).toHaveLength(5);
  });
});
