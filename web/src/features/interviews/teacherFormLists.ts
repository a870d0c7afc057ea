// The three response lists of a teacher form while they are edited on the
// printable-form screen: built from a teacher-form tag set, ticked, unticked,
// reworded and reverted, put in print order, searched for options to add, and
// frozen into a snapshot. Pure: storing the lists and resolving written
// options into custom tags belong to the tag-set store.
import { ABC_CATALOG, ABC_FAMILIES, catalogTag, labelKey, searchForm, type AbcCategory, type AbcColumn } from '../../domain/abc/catalogue';
import type { CustomAbcTag, ResolvedAbcTagSet } from '../../domain/abc/tagSets';
import {
  CONSEQUENCE_CATEGORY_ORDER,
  consequenceCategoryWord,
  DEFAULT_FORM_SETTINGS,
  EXCLUDED_FORM_TAG_IDS,
  FORM_SETTINGS_CATALOG,
  PAPER_WORDING,
  snapshotAdded,
  TEACHER_FORM_SNAPSHOT_VERSION,
  type SnapshotBehavior,
  type SnapshotItem,
  type SnapshotListName,
  type TeacherFormSnapshot,
} from '../../domain/interviews/teacherFormSnapshot';

export interface FormOption {
  id: string;
  label: string;
  /** A rewording typed for this form; it prints instead of the label. */
  wording?: string;
  category?: AbcCategory | null;
  /** Not a catalogue tag. */
  custom?: boolean;
}

export type FormLists = Record<SnapshotListName, FormOption[]>;

export interface PrintListsState {
  lists: FormLists;
  /** The all-students teacher-form lists: what "Back to standard" restores. */
  standard: FormLists;
}

export interface ListActionResult {
  state: PrintListsState;
  toast: string | null;
  /** Narrower options the action took off the list. */
  removed: number;
}

const COLUMN_OF: Record<Exclude<SnapshotListName, 'setting'>, AbcColumn> = { antecedents: 'antecedent', consequences: 'consequence' };
const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

/** How a catalogue tag reads on paper: its printed wording, else its catalogue label. */
export function printedWordingOf(tagId: string): string | null {
  return PAPER_WORDING[tagId] ?? catalogTag(tagId)?.label ?? null;
}

function readSettings(value: unknown): FormOption[] {
  if (!Array.isArray(value)) return DEFAULT_FORM_SETTINGS.map((s) => ({ ...s }));
  const out: FormOption[] = [];
  for (const item of value) {
    if (typeof item === 'string') {
      const known = FORM_SETTINGS_CATALOG.find((s) => s.id === item);
      if (known) out.push({ ...known });
    } else if (isObject(item) && typeof item.id === 'string' && typeof item.label === 'string') {
      out.push({ id: item.id, label: item.label });
    }
  }
  return out;
}

const wordingMap = (value: unknown): Record<string, string> =>
  isObject(value) ? Object.fromEntries(Object.entries(value).filter((e): e is [string, string] => typeof e[1] === 'string')) : {};

/** One tag set's three lists as form options (the excluded sensory tags left out). */
export function formListsFromTagSet(set: Pick<ResolvedAbcTagSet, 'antecedents' | 'consequences' | 'settings' | 'paperWording'>): FormLists {
  const wordings = wordingMap(set.paperWording);
  const option = (tag: { id: string; label: string; category?: AbcCategory | null }, consequence: boolean): FormOption => {
    const inCatalogue = catalogTag(tag.id) !== undefined;
    const made: FormOption = { id: tag.id, label: inCatalogue ? printedWordingOf(tag.id)! : tag.label };
    if (wordings[tag.id] !== undefined) made.wording = wordings[tag.id];
    if (consequence) made.category = tag.category ?? null;
    if (!inCatalogue) made.custom = true;
    return made;
  };
  const kept = <T extends { id: string }>(tags: readonly T[]) => tags.filter((tag) => !EXCLUDED_FORM_TAG_IDS.includes(tag.id));
  return {
    setting: readSettings(set.settings).map((s) => (wordings[s.id] !== undefined ? { ...s, wording: wordings[s.id] } : s)),
    antecedents: kept(set.antecedents).map((tag) => option(tag, false)),
    consequences: kept(set.consequences).map((tag) => option(tag, true)),
  };
}

/** The editing state: the student's lists (their own copy, else the all-students set) against the all-students standard. */
export function buildPrintListsState(
  loaded: Pick<ResolvedAbcTagSet, 'antecedents' | 'consequences' | 'settings' | 'paperWording'>,
  standard: Pick<ResolvedAbcTagSet, 'antecedents' | 'consequences' | 'settings' | 'paperWording'>,
): PrintListsState {
  return { lists: formListsFromTagSet(loaded), standard: formListsFromTagSet(standard) };
}

// Print order

const ANTECEDENT_FAMILY_ORDER = ABC_FAMILIES.filter((f) => f.column === 'antecedent').map((f) => f.familyId);

function printRank(list: SnapshotListName, option: FormOption): number {
  if (list === 'setting') return FORM_SETTINGS_CATALOG.some((s) => s.id === option.id) ? 0 : 1;
  if (list === 'consequences') return CONSEQUENCE_CATEGORY_ORDER.indexOf(option.category ?? null);
  const tag = catalogTag(option.id);
  if (!tag) return ANTECEDENT_FAMILY_ORDER.length + 1;
  return tag.familyId === null ? ANTECEDENT_FAMILY_ORDER.length : ANTECEDENT_FAMILY_ORDER.indexOf(tag.familyId);
}

/** A list in the order it prints; options of equal rank keep their order. */
export function inPrintOrder(list: SnapshotListName, options: readonly FormOption[]): FormOption[] {
  return options
    .map((option, index) => ({ option, index, rank: printRank(list, option) }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index)
    .map(({ option }) => option);
}

/** The snapshot's three lists from the edited state: print order, the wording where there is one. */
export function snapshotListsOf(lists: FormLists): Record<SnapshotListName, SnapshotItem[]> {
  const items = (name: SnapshotListName) =>
    inPrintOrder(name, lists[name]).map((option) => {
      const item: SnapshotItem = { id: option.id, label: option.wording ?? option.label };
      if (name === 'consequences' && option.category != null) item.category = option.category;
      return item;
    });
  return { setting: items('setting'), antecedents: items('antecedents'), consequences: items('consequences') };
}

// Snapshots

export interface SnapshotStudent {
  name: string;
  grade?: string | null;
  school?: string | null;
}

export interface SnapshotTarget {
  id: string;
  name: string;
  definition?: string | null;
}

const numbered = (targets: readonly SnapshotTarget[]): SnapshotBehavior[] =>
  targets.map((target, index) => {
    const behavior: SnapshotBehavior = { id: target.id, number: index + 1, name: target.name };
    if (typeof target.definition === 'string') behavior.definition = target.definition;
    return behavior;
  });
const dateOrNull = (value: string | null | undefined) => (value ? value : null);

export type SnapshotBuild =
  /** A form printed for the teacher. `targets` are the ticked targets in the order of the student's targets. */
  | {
      use: 'print';
      student: SnapshotStudent;
      teacherName: string;
      dateFrom?: string | null;
      dateTo?: string | null;
      returnBy?: string | null;
      rowCount: number;
      targets: readonly SnapshotTarget[];
      lists: FormLists;
      tagSetId: string;
    }
  /** A paper form filled out elsewhere, on saving its setup the first time. */
  | {
      use: 'paper';
      student: SnapshotStudent;
      authorName: string;
      dateRangeStart?: string | null;
      dateRangeEnd?: string | null;
      behaviors: readonly SnapshotTarget[];
      lists: FormLists;
      tagSetId: string;
      previous?: TeacherFormSnapshot | null;
    }
  /** The setup of a stored log with a snapshot edited: only who, when and which behaviours change. */
  | {
      use: 'setup';
      snapshot: TeacherFormSnapshot;
      authorName: string;
      dateRangeStart?: string | null;
      dateRangeEnd?: string | null;
      behaviors: readonly SnapshotTarget[];
    };

const emptyAdded = (): Record<SnapshotListName, SnapshotItem[]> => ({ setting: [], antecedents: [], consequences: [] });

export function buildTeacherFormSnapshot(build: SnapshotBuild): TeacherFormSnapshot {
  if (build.use === 'setup') {
    return {
      ...build.snapshot,
      teacherName: build.authorName,
      dateFrom: dateOrNull(build.dateRangeStart),
      dateTo: dateOrNull(build.dateRangeEnd),
      behaviors: numbered(build.behaviors),
    };
  }
  const common = {
    version: TEACHER_FORM_SNAPSHOT_VERSION as 1,
    studentName: build.student.name,
    gradeRoom: build.student.grade ?? '',
    school: build.student.school ?? '',
    ...snapshotListsOf(build.lists),
    tagSetId: build.tagSetId,
  };
  if (build.use === 'print') {
    return {
      ...common,
      teacherName: build.teacherName.trim(),
      dateFrom: dateOrNull(build.dateFrom),
      dateTo: dateOrNull(build.dateTo),
      returnBy: dateOrNull(build.returnBy),
      rowCount: build.rowCount,
      behaviors: numbered(build.targets),
      added: emptyAdded(),
    };
  }
  return {
    ...common,
    teacherName: build.authorName,
    dateFrom: dateOrNull(build.dateRangeStart),
    dateTo: dateOrNull(build.dateRangeEnd),
    returnBy: null,
    rowCount: 0,
    behaviors: numbered(build.behaviors),
    added: build.previous ? snapshotAdded(build.previous) : emptyAdded(),
  };
}

// Editing actions

const withList = (state: PrintListsState, list: SnapshotListName, options: FormOption[]): PrintListsState => ({
  ...state,
  lists: { ...state.lists, [list]: options },
});

/** The split tags of a broad catalogue tag's family; none for any other option. */
export function narrowerIdsOf(optionId: string): string[] {
  const tag = catalogTag(optionId);
  if (!tag || tag.rung !== 'broad' || tag.familyId === null) return [];
  return ABC_CATALOG.filter((t) => t.familyId === tag.familyId && t.rung === 'split').map((t) => t.tagId);
}

export function untickOption(state: PrintListsState, list: SnapshotListName, id: string): ListActionResult {
  return { state: withList(state, list, state.lists[list].filter((o) => o.id !== id)), toast: 'Removed.', removed: 0 };
}

export function tickOption(state: PrintListsState, list: SnapshotListName, option: FormOption, position?: number): ListActionResult {
  const narrower = new Set(narrowerIdsOf(option.id));
  const kept = state.lists[list].filter((o) => !narrower.has(o.id) && o.id !== option.id);
  const removed = state.lists[list].filter((o) => narrower.has(o.id)).length;
  const at = position === undefined ? kept.length : Math.max(0, Math.min(position, kept.length));
  const next = [...kept.slice(0, at), option, ...kept.slice(at)];
  const toast = removed === 0 ? null : removed === 1 ? 'Added. Removed 1 narrower tag.' : `Added. Removed ${removed} narrower tags.`;
  return { state: withList(state, list, next), toast, removed };
}

/**
 * Picking an option: one of the standard list goes back where it stands in
 * the standard order, with its standard wording; any other is appended.
 */
export function pickOption(state: PrintListsState, list: SnapshotListName, option: FormOption): ListActionResult {
  const standard = state.standard[list];
  const standardIndex = standard.findIndex((o) => o.id === option.id);
  if (standardIndex < 0) return tickOption(state, list, option);
  const narrower = new Set(narrowerIdsOf(option.id));
  const current = state.lists[list].filter((o) => !narrower.has(o.id) && o.id !== option.id);
  const before = new Set(standard.slice(0, standardIndex).map((o) => o.id));
  let position = 0;
  current.forEach((o, index) => {
    if (before.has(o.id)) position = index + 1;
  });
  // tickOption counts positions among the options it keeps, which is `current`.
  return tickOption(state, list, { ...standard[standardIndex] }, position);
}

export function rewordOption(state: PrintListsState, list: SnapshotListName, id: string, text: string): ListActionResult {
  const options = state.lists[list].map((option) => {
    if (option.id !== id) return option;
    if (text === option.label) {
      const { wording: _dropped, ...plain } = option;
      return plain;
    }
    return { ...option, wording: text };
  });
  return { state: withList(state, list, options), toast: null, removed: 0 };
}

export function revertList(state: PrintListsState, list: SnapshotListName): ListActionResult {
  return { state: withList(state, list, state.standard[list].map((o) => ({ ...o }))), toast: 'Back to standard.', removed: 0 };
}

// Comparing lists

const listKey = (options: readonly FormOption[]) => JSON.stringify(options.map((o) => [o.id, o.wording ?? null]));

/** Two sets of lists differ when any list's ids (in order) or wordings differ. */
export function listsDiffer(a: FormLists, b: FormLists): boolean {
  return (['setting', 'antecedents', 'consequences'] as const).some((name) => listKey(a[name]) !== listKey(b[name]));
}

/** Whether printing keeps the lists as the student's own copy of the teacher-form set. */
export function keepListsForStudent(printed: FormLists, loaded: FormLists, standard: FormLists, hadOwnCopy: boolean): boolean {
  return listsDiffer(printed, loaded) && (listsDiffer(printed, standard) || hadOwnCopy);
}

/** Every reworded option's id with its wording, as a stored set keeps them. */
export function paperWordingOf(lists: FormLists): Record<string, string> {
  const out: Record<string, string> = {};
  for (const name of ['setting', 'antecedents', 'consequences'] as const) for (const o of lists[name]) if (o.wording !== undefined) out[o.id] = o.wording;
  return out;
}

/** Whether an option of the standard lists is reworded on this form (rewordings stay with the student). */
export function rewordsStandardOption(state: PrintListsState): boolean {
  return (['setting', 'antecedents', 'consequences'] as const).some((name) =>
    state.lists[name].some((o) => o.wording !== undefined && state.standard[name].some((s) => s.id === o.id)),
  );
}

export const wordingStaysNote = (firstName: string) => `Wording changes stay with ${firstName}.`;
export const keepListsLabel = (firstName: string) => `Use these lists for ${firstName}'s next form`;
export const STARTING_LISTS_UPDATED = 'Starting lists updated.';

// Options offered when adding to a list

export interface OfferedOption {
  option: FormOption;
  /** The catalogue label, for a catalogue tag. */
  catalogLabel?: string;
  /** Narrower options on the list that picking this one would remove. */
  replaces: number;
}

export interface OfferedGroup {
  heading: string | null;
  options: OfferedOption[];
}

export const replacesText = (n: number) => `Replaces ${n} on the form`;

/** Every option that could be added to a list, before the filters: catalogue, custom tags, then the lists' own. */
export function formListCandidates(list: SnapshotListName, state: PrintListsState, customTags: readonly CustomAbcTag[]): OfferedOption[] {
  const out: OfferedOption[] = [];
  if (list === 'setting') {
    for (const s of FORM_SETTINGS_CATALOG) out.push({ option: { ...s }, replaces: 0 });
  } else {
    const column = COLUMN_OF[list];
    const offered = ABC_CATALOG.filter((t) => t.column === column && !EXCLUDED_FORM_TAG_IDS.includes(t.tagId));
    // Each broad tag followed by its split tags, the families in catalogue order.
    const seen = new Set<string>();
    for (const tag of offered) {
      if (seen.has(tag.tagId)) continue;
      const family = tag.familyId === null ? [tag] : offered.filter((t) => t.familyId === tag.familyId);
      const ordered = [...family.filter((t) => t.rung === 'broad'), ...family.filter((t) => t.rung !== 'broad')];
      for (const member of ordered) {
        seen.add(member.tagId);
        const option: FormOption = { id: member.tagId, label: printedWordingOf(member.tagId)! };
        if (list === 'consequences') option.category = member.category ?? null;
        out.push({ option, catalogLabel: member.label, replaces: 0 });
      }
    }
    for (const tag of customTags) {
      if (tag.column !== column || out.some((o) => o.option.id === tag.id)) continue;
      const option: FormOption = { id: tag.id, label: tag.label, custom: true };
      if (list === 'consequences') option.category = tag.category;
      out.push({ option, replaces: 0 });
    }
  }
  for (const option of [...state.lists[list], ...state.standard[list]]) {
    if (!out.some((o) => o.option.id === option.id)) out.push({ option: { ...option }, replaces: 0 });
  }
  return out;
}

/** The text a query is matched against: the tag's catalogue label and definition, then the option's label. */
function searchText(candidate: OfferedOption): string {
  const tag = catalogTag(candidate.option.id);
  return searchForm(`${tag ? `${tag.label} ${tag.definition} ` : ''}${candidate.option.label}`);
}

export function queryMatches(query: string, candidate: OfferedOption): boolean {
  const form = searchForm(query);
  if (query.trim() !== '' && form === '') return false;
  const text = searchText(candidate);
  return form.split(' ').filter(Boolean).every((word) => text.includes(word));
}

/**
 * The options offered for a list and a query, grouped as the search shows
 * them. `category` filters consequences (undefined: no filter).
 */
export function offeredFormOptions(
  list: SnapshotListName,
  state: PrintListsState,
  query: string,
  customTags: readonly CustomAbcTag[],
  category?: AbcCategory | null,
): OfferedGroup[] {
  const onList = new Set(state.lists[list].map((o) => o.id));
  const broadOnList = new Set(
    state.lists[list].map((o) => catalogTag(o.id)).filter((t) => t?.rung === 'broad' && t.familyId !== null).map((t) => t!.familyId),
  );
  const candidates = formListCandidates(list, state, customTags)
    .filter((c) => !onList.has(c.option.id))
    .filter((c) => {
      const tag = catalogTag(c.option.id);
      return !(tag && tag.rung === 'split' && tag.familyId !== null && broadOnList.has(tag.familyId));
    })
    .filter((c) => list !== 'consequences' || category === undefined || (c.option.category ?? null) === category)
    .filter((c) => queryMatches(query, c))
    .map((c) => ({ ...c, replaces: narrowerIdsOf(c.option.id).filter((id) => onList.has(id)).length }));

  const groups: OfferedGroup[] = [];
  const push = (heading: string | null, options: OfferedOption[]) => {
    if (options.length > 0) groups.push({ heading, options });
  };
  if (list === 'setting') {
    const catalogue = (c: OfferedOption) => FORM_SETTINGS_CATALOG.some((s) => s.id === c.option.id);
    push(null, candidates.filter(catalogue));
    push('Your own', candidates.filter((c) => !catalogue(c)));
  } else if (list === 'antecedents') {
    for (const family of ABC_FAMILIES.filter((f) => f.column === 'antecedent')) {
      push(family.name, candidates.filter((c) => catalogTag(c.option.id)?.familyId === family.familyId));
    }
    push('Other', candidates.filter((c) => catalogTag(c.option.id)?.familyId === null));
    push('Your own', candidates.filter((c) => !catalogTag(c.option.id)));
  } else {
    for (const cat of CONSEQUENCE_CATEGORY_ORDER) push(consequenceCategoryWord(cat), candidates.filter((c) => (c.option.category ?? null) === cat));
  }
  return groups;
}

// Writing your own option

export interface WrittenOptionChoice {
  text: string;
  category?: AbcCategory | null;
}

/** The "Add" choices for a typed text; none when the text is empty or some option already reads that way. */
export function writtenOptionChoices(
  list: SnapshotListName,
  state: PrintListsState,
  typed: string,
  customTags: readonly CustomAbcTag[],
  category?: AbcCategory | null,
): WrittenOptionChoice[] {
  const text = typed.trim();
  if (text === '') return [];
  const key = labelKey(text);
  if (state.lists[list].some((o) => labelKey(o.wording ?? o.label) === key)) return [];
  if (formListCandidates(list, state, customTags).some((c) => labelKey(c.option.label) === key || (c.catalogLabel !== undefined && labelKey(c.catalogLabel) === key))) return [];
  if (list !== 'setting') {
    const excluded = EXCLUDED_FORM_TAG_IDS.map((id) => searchForm(catalogTag(id)!.label));
    if (excluded.includes(searchForm(text))) return [];
  }
  if (list === 'consequences' && category === undefined) {
    return (['attention', 'escape', 'tangible', null] as const).map((cat) => ({ text, category: cat }));
  }
  return [{ text, ...(list === 'consequences' ? { category: category ?? null } : {}) }];
}

export function writtenChoiceLabel(choice: WrittenOptionChoice, withCategory: boolean): string {
  return withCategory ? `Add "${choice.text}" as ${consequenceCategoryWord(choice.category)}` : `Add "${choice.text}"`;
}

/** The option a written choice adds: a new setting, the catalogue tag it names, or a pending custom option. */
export function writtenOption(list: SnapshotListName, choice: WrittenOptionChoice, newId: () => string): FormOption {
  if (list === 'setting') return { id: `setting-custom-${newId()}`, label: choice.text };
  const column = COLUMN_OF[list];
  const form = searchForm(choice.text);
  const tag = ABC_CATALOG.find((t) => t.column === column && searchForm(t.label) === form);
  if (tag) {
    const option: FormOption = { id: tag.tagId, label: printedWordingOf(tag.tagId)! };
    if (list === 'consequences') option.category = tag.category ?? null;
    return option;
  }
  const option: FormOption = { id: `${PENDING_PREFIX}${newId()}`, label: choice.text, custom: true };
  if (list === 'consequences') option.category = choice.category ?? null;
  return option;
}

export const PENDING_PREFIX = 'draft-';
export const isPendingOption = (option: Pick<FormOption, 'id'>) => option.id.startsWith(PENDING_PREFIX);

/**
 * The state with pending options replaced by the custom tags they became
 * (`resolved` maps a pending id to its tag); a list that then holds one id
 * twice keeps the first.
 */
export function replacePendingOptions(state: PrintListsState, resolved: ReadonlyMap<string, CustomAbcTag>): PrintListsState {
  const lists = { ...state.lists };
  for (const name of ['antecedents', 'consequences'] as const) {
    const seen = new Set<string>();
    lists[name] = [];
    for (const option of state.lists[name]) {
      const tag = resolved.get(option.id);
      const next: FormOption = tag ? { ...option, id: tag.id, label: tag.label, custom: true, ...(name === 'consequences' ? { category: tag.category } : {}) } : option;
      if (seen.has(next.id)) continue;
      seen.add(next.id);
      lists[name].push(next);
    }
  }
  return { ...state, lists };
}
