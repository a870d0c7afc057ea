// The teacher form's lists against the real tag-set store over the in-memory
// backend: loading, written options made into custom tags, lists kept for a
// student and made the starting lists of all students.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { memoryStorage } from '../../data/testing/memoryStorage';
import { createAbcTagSetStore } from '../../domain/abc/tagSetStore';
import { rewordOption, tickOption, writtenOption } from './teacherFormLists';
import { keepPrintedListsForStudent, loadTeacherFormLists, resolvePendingOptions, applyListsToAllStudents } from './teacherFormStore';

let clock = 1_000;
const silent = { warn: vi.fn(), error: vi.fn() };
const fresh = () => createAbcTagSetStore(memoryStorage().runtime, silent, () => clock++);

beforeEach(() => localStorage.clear());

let n = 0;
const newId = () => `r${++n}`;

describe('teacher form lists in the library', () => {
  test('a student starts from the all-students set, and a changed print is kept as their own copy', async () => {
    const store = fresh();
    const loaded = await loadTeacherFormLists(store, 'st1');
    expect(loaded).toMatchObject({ tagSetId: 'teacher-form', hadOwnCopy: false });
    expect(loaded.state.lists).toEqual(loaded.state.standard);
    expect(await keepPrintedListsForStudent(store, 'st1', loaded, loaded.state)).toBe(false);

    let state = rewordOption(loaded.state, 'antecedents', 'told-no', 'Asked for something, told no').state;
    state = tickOption(state, 'antecedents', writtenOption('antecedents', { text: 'Fire drill' }, newId)).state;
    const resolved = await resolvePendingOptions(store, 'st1', state);
    expect(resolved.created.map((t) => t.label)).toEqual(['Fire drill']);
    expect(await keepPrintedListsForStudent(store, 'st1', loaded, resolved.state)).toBe(true);

    const again = await loadTeacherFormLists(store, 'st1');
    expect(again.hadOwnCopy).toBe(true);
    expect(again.tagSetId).not.toBe('teacher-form');
    expect(again.state.lists.antecedents.find((o) => o.id === 'told-no')!.wording).toBe('Asked for something, told no');
    expect(again.state.lists.antecedents.at(-1)).toMatchObject({ label: 'Fire drill', custom: true });
    expect((await loadTeacherFormLists(store, 'st2')).state.lists).toEqual(loaded.state.lists);
  });

  test('a written option of a label the student already has reuses that tag', async () => {
    const store = fresh();
    const tag = await store.mintCustomTag({ label: 'Sent to nurse', column: 'consequence', scope: { studentId: 'st1' }, category: 'escape' });
    const { state } = await loadTeacherFormLists(store, 'st1');
    const pending = tickOption(state, 'consequences', writtenOption('consequences', { text: 'sent to NURSE', category: 'escape' }, newId)).state;
    const resolved = await resolvePendingOptions(store, 'st1', pending);
    expect(resolved.created).toEqual([]);
    expect(resolved.state.lists.consequences.at(-1)!.id).toBe(tag.id);
  });

  test('using the lists for all students promotes the student tag and drops wordings from the new standard', async () => {
    const store = fresh();
    const loaded = await loadTeacherFormLists(store, 'st1');
    let state = rewordOption(loaded.state, 'antecedents', 'told-no', 'Told no').state;
    state = tickOption(state, 'consequences', writtenOption('consequences', { text: 'Sent to nurse', category: 'escape' }, newId)).state;
    const done = await applyListsToAllStudents(store, 'st1', state, silent);
    expect(done?.toast).toBe('Starting lists updated.');
    const nurse = done!.state.lists.consequences.at(-1)!;
    expect(done!.state.standard.antecedents.find((o) => o.id === 'told-no')!.wording).toBeUndefined();
    expect((await store.customTagsFor(null)).map((t) => t.id)).toEqual([nurse.id]);
    const other = await loadTeacherFormLists(store, 'st2');
    expect(other.state.standard.consequences.map((o) => o.id)).toContain(nurse.id);
    expect(other.state.standard.antecedents.find((o) => o.id === 'told-no')!.wording).toBeUndefined();
  });

  test('a failure is logged and answers null', async () => {
    const store = { ...fresh(), updateTagSet: async () => Promise.reject(new Error('locked')) };
    const { state } = await loadTeacherFormLists(store, 'st1');
    expect(await applyListsToAllStudents(store, 'st1', state, silent)).toBeNull();
    expect(silent.error).toHaveBeenCalledWith('[teacher-form] saving the starting lists failed:', expect.any(Error));
  });
});
