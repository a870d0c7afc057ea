// Where the teacher form's lists come from and go to in the ABC tag library:
// the student's own copy of the teacher-form set (or the all-students set),
// written options made into real custom tags, the printed lists kept for the
// student, and the lists made the starting lists of all students.
import { TEACHER_FORM_SET } from '../../domain/abc/catalogue';
import type { AbcTagSetStore } from '../../domain/abc/tagSetStore';
import type { CustomAbcTag, ResolvedAbcTagSet } from '../../domain/abc/tagSets';
import {
  buildPrintListsState,
  isPendingOption,
  keepListsForStudent,
  paperWordingOf,
  replacePendingOptions,
  STARTING_LISTS_UPDATED,
  type FormLists,
  type FormOption,
  type PrintListsState,
} from './teacherFormLists';

type Store = Pick<
  AbcTagSetStore,
  'studentTagSets' | 'customTagsFor' | 'customTagByLabel' | 'mintCustomTag' | 'customizeTagSetForStudent' | 'updateTagSet' | 'promoteCustomTags'
>;

export interface LoadedTeacherFormLists {
  state: PrintListsState;
  /** The lists as loaded for the student, to tell whether printing changed them. */
  loaded: FormLists;
  hadOwnCopy: boolean;
  /** The set the lists came from: the student's copy, else the all-students set. */
  tagSetId: string;
  customTags: CustomAbcTag[];
}

const TEACHER_FORM_ID = TEACHER_FORM_SET.id;

export async function loadTeacherFormLists(store: Store, studentId: string): Promise<LoadedTeacherFormLists> {
  const sets = await store.studentTagSets(studentId);
  const own = sets.find((s) => s.source === 'student' && s.customizedFrom === TEACHER_FORM_ID && s.isCustomized);
  // The student's copy stands in the shared set's place, so the standard is read without the student.
  const standard: ResolvedAbcTagSet | undefined = (await store.studentTagSets(null)).find((s) => s.id === TEACHER_FORM_ID);
  if (!standard) throw new Error('The teacher-form tag set is missing.');
  const state = buildPrintListsState(own ?? standard, standard);
  return { state, loaded: state.lists, hadOwnCopy: own !== undefined, tagSetId: own?.id ?? TEACHER_FORM_ID, customTags: await store.customTagsFor(studentId) };
}

/**
 * Every pending (written) antecedent and consequence becomes a custom tag of
 * the student: one of the same label is reused (the student's first, then an
 * all-students one), otherwise a new one is made. Answers the state with the
 * tags in place of the pending options, and the tags made.
 */
export async function resolvePendingOptions(store: Store, studentId: string, state: PrintListsState): Promise<{ state: PrintListsState; created: CustomAbcTag[] }> {
  const resolved = new Map<string, CustomAbcTag>();
  const created: CustomAbcTag[] = [];
  for (const [list, column] of [
    ['antecedents', 'antecedent'],
    ['consequences', 'consequence'],
  ] as const) {
    for (const option of state.lists[list].filter(isPendingOption)) {
      const existing = await store.customTagByLabel(option.label, column, studentId);
      const tag =
        existing ??
        (await store.mintCustomTag({ label: option.label, column, scope: { studentId }, ...(column === 'consequence' ? { category: option.category ?? null } : {}) }));
      if (!existing) created.push(tag);
      resolved.set(option.id, tag);
    }
  }
  return { state: resolved.size === 0 ? state : replacePendingOptions(state, resolved), created };
}

const settingsOf = (options: readonly FormOption[]) => options.map(({ id, label }) => ({ id, label }));

/**
 * After a new form is printed with "Use these lists for …" ticked: keeps the
 * printed lists as the student's copy of the teacher-form set when they
 * differ from what was loaded and either differ from the standard or the
 * student already had a copy. Answers whether it wrote.
 */
export async function keepPrintedListsForStudent(store: Store, studentId: string, loaded: LoadedTeacherFormLists, printed: PrintListsState): Promise<boolean> {
  if (!keepListsForStudent(printed.lists, loaded.loaded, printed.standard, loaded.hadOwnCopy)) return false;
  await store.customizeTagSetForStudent(studentId, TEACHER_FORM_ID, {
    antecedentTagIds: printed.lists.antecedents.map((o) => o.id),
    consequenceTagIds: printed.lists.consequences.map((o) => o.id),
    settings: settingsOf(printed.lists.setting),
    paperWording: paperWordingOf(printed.lists),
  });
  return true;
}

const withoutWording = (lists: FormLists): FormLists => {
  const strip = (options: FormOption[]) => options.map(({ wording: _w, ...rest }) => rest);
  return { setting: strip(lists.setting), antecedents: strip(lists.antecedents), consequences: strip(lists.consequences) };
};

/**
 * "Use for all students": pending options resolved, the student's own tags
 * the lists add to the standard promoted to all students, the lists stored as
 * the all-students teacher-form set (no wordings) and made the new standard.
 * A failure is logged and answers null; the lists on screen stay as they were.
 */
export async function applyListsToAllStudents(
  store: Store,
  studentId: string,
  current: PrintListsState,
  log: Pick<Console, 'error'> = console,
): Promise<{ state: PrintListsState; toast: string } | null> {
  try {
    const { state } = await resolvePendingOptions(store, studentId, current);
    const studentTags = new Set((await store.customTagsFor(studentId)).map((t) => t.id));
    const standardIds = new Set([...state.standard.antecedents, ...state.standard.consequences].map((o) => o.id));
    const added = [...state.lists.antecedents, ...state.lists.consequences].map((o) => o.id).filter((id) => !standardIds.has(id) && studentTags.has(id));
    const replaced = added.length > 0 ? await store.promoteCustomTags(studentId, added) : new Map<string, string>();
    const swap = (options: FormOption[]) => {
      const seen = new Set<string>();
      return options
        .map((o) => (replaced.has(o.id) ? { ...o, id: replaced.get(o.id)! } : o))
        .filter((o) => (seen.has(o.id) ? false : (seen.add(o.id), true)));
    };
    const lists: FormLists = { setting: state.lists.setting, antecedents: swap(state.lists.antecedents), consequences: swap(state.lists.consequences) };
    await store.updateTagSet(TEACHER_FORM_ID, {
      antecedentTagIds: lists.antecedents.map((o) => o.id),
      consequenceTagIds: lists.consequences.map((o) => o.id),
      settings: settingsOf(lists.setting),
    });
    return { state: { lists, standard: withoutWording(lists) }, toast: STARTING_LISTS_UPDATED };
  } catch (error) {
    log.error('[teacher-form] saving the starting lists failed:', error);
    return null;
  }
}
