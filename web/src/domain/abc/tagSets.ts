// ABC tag sets as stored (id lists) and as the screens and a session use
// them (resolved tags with labels and functions), and the observer's own tags
// beside the built-in catalogue. Pure: the settings-backed operations live in
// tagSetStore.ts.
import { normaliseTagSet } from '../../data/library';
import {
  ABC_CATALOG,
  BUILT_IN_RECIPE_SETS,
  recipeById,
  TEACHER_FORM_PURPOSE,
  TEACHER_FORM_SET,
  type AbcCategory,
  type AbcColumn,
  type AbcConsequenceTag,
  type AbcTag,
} from './catalogue';

export interface CustomAbcTag {
  id: string;
  label: string;
  column: AbcColumn;
  category: AbcCategory | null;
}

export interface VocabularyTag {
  id: string;
  label: string;
  column: AbcColumn;
  category: AbcCategory | null;
  source: 'catalog' | 'global' | 'student';
}

export interface TagVocabulary {
  byId: Map<string, VocabularyTag>;
  customs: CustomAbcTag[];
}

export interface StoredAbcTagSet {
  id: string;
  name: string;
  antecedentTagIds: string[];
  consequenceTagIds: string[];
  startedFrom?: string | null;
  customizedFrom?: string | null;
  purpose?: string;
  settings?: unknown;
  paperWording?: unknown;
  studentId?: string;
}

/** The stored changes of a built-in set. */
export interface TagSetOverride {
  name?: string;
  antecedentTagIds?: string[];
  consequenceTagIds?: string[];
  settings?: unknown;
}

export type TagSetSource = 'built-in' | 'global' | 'student';

export interface ResolvedAbcTagSet {
  id: string;
  name: string;
  antecedents: AbcTag[];
  consequences: AbcConsequenceTag[];
  startedFrom: string | null;
  customizedFrom: string | null;
  purpose: string | null;
  source: TagSetSource;
  builtin: boolean;
  isOverridden: boolean;
  isCustomized: boolean;
  settings?: unknown;
  paperWording?: unknown;
  studentId?: string;
}

const CATEGORIES = new Set(['escape', 'attention', 'tangible', 'automatic']);
const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

/** A stored custom tag list, without the elements that lack a tag's shape. */
export function readCustomTags(value: unknown): CustomAbcTag[] {
  if (!Array.isArray(value)) return [];
  const tags: CustomAbcTag[] = [];
  for (const item of value) {
    if (!isObject(item) || typeof item.id !== 'string' || typeof item.label !== 'string') continue;
    if (item.column !== 'antecedent' && item.column !== 'consequence') continue;
    const category = item.column === 'consequence' && CATEGORIES.has(item.category as string) ? (item.category as AbcCategory) : null;
    tags.push({ ...item, id: item.id, label: item.label, column: item.column, category });
  }
  return tags;
}

/** A stored list of tag sets in the current layout, without elements that are no set. */
export function readStoredSets(value: unknown): StoredAbcTagSet[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((item): item is Record<string, unknown> => isObject(item) && typeof item.id === 'string')
    .map((item) => normaliseTagSet(item) as unknown as StoredAbcTagSet)
    .map((set) => ({ ...set, name: typeof set.name === 'string' ? set.name : '' }));
}

export function readOverrides(value: unknown): Record<string, TagSetOverride> {
  if (!isObject(value)) return {};
  const out: Record<string, TagSetOverride> = {};
  for (const [id, change] of Object.entries(value)) if (isObject(change)) out[id] = normaliseOverride(change);
  return out;
}

/** Stored changes name only what changed: a column without a list keeps the built-in tags. */
function normaliseOverride(change: Record<string, unknown>): TagSetOverride {
  const { antecedents, consequences, ...rest } = change;
  const out: Record<string, unknown> = { ...rest };
  for (const [member, old] of [
    ['antecedentTagIds', antecedents],
    ['consequenceTagIds', consequences],
  ] as const) {
    if (Array.isArray(change[member])) continue;
    delete out[member];
    if (Array.isArray(old)) out[member] = (normaliseTagSet({ antecedents: old }) as unknown as StoredAbcTagSet).antecedentTagIds;
  }
  return out as TagSetOverride;
}

/** Every catalogue tag, then the all-students tags, then the student's; a later id replaces an earlier one. */
export function buildVocabulary(globalTags: readonly CustomAbcTag[], studentTags: readonly CustomAbcTag[] = []): TagVocabulary {
  const byId = new Map<string, VocabularyTag>();
  for (const tag of ABC_CATALOG) byId.set(tag.tagId, { id: tag.tagId, label: tag.label, column: tag.column, category: tag.category ?? null, source: 'catalog' });
  for (const tag of globalTags) byId.set(tag.id, { id: tag.id, label: tag.label, column: tag.column, category: tag.category, source: 'global' });
  for (const tag of studentTags) byId.set(tag.id, { id: tag.id, label: tag.label, column: tag.column, category: tag.category, source: 'student' });
  return { byId, customs: [...globalTags, ...studentTags] };
}

/** The stored form of each built-in set, with the observer's changes laid over it. */
export function builtInStoredSets(overrides: Record<string, TagSetOverride>): (StoredAbcTagSet & { isOverridden: boolean })[] {
  const fromRecipes = BUILT_IN_RECIPE_SETS.map(({ id, recipeId }) => {
    const recipe = recipeById(recipeId)!;
    return { id, name: recipe.name, antecedentTagIds: recipe.antecedents, consequenceTagIds: recipe.consequences, startedFrom: recipe.id } as StoredAbcTagSet;
  });
  const teacherForm: StoredAbcTagSet = {
    id: TEACHER_FORM_SET.id,
    name: TEACHER_FORM_SET.name,
    antecedentTagIds: TEACHER_FORM_SET.antecedents,
    consequenceTagIds: TEACHER_FORM_SET.consequences,
    purpose: TEACHER_FORM_PURPOSE,
  };
  return [...fromRecipes, teacherForm].map((set) => {
    const change = overrides[set.id];
    if (!change) return { ...set, isOverridden: false };
    return {
      ...set,
      name: typeof change.name === 'string' ? change.name : set.name,
      antecedentTagIds: Array.isArray(change.antecedentTagIds) ? change.antecedentTagIds : set.antecedentTagIds,
      consequenceTagIds: Array.isArray(change.consequenceTagIds) ? change.consequenceTagIds : set.consequenceTagIds,
      ...(change.settings !== undefined ? { settings: change.settings } : {}),
      isOverridden: true,
    };
  });
}

/** A stored set with each id looked up in the vocabulary; ids not found (or in the other column) are left out. */
export function resolveStoredSet(
  set: StoredAbcTagSet,
  vocabulary: TagVocabulary,
  how: { source: TagSetSource; isOverridden?: boolean; isCustomized?: boolean },
): ResolvedAbcTagSet {
  const pick = (ids: readonly string[], column: AbcColumn) =>
    ids.map((id) => vocabulary.byId.get(id)).filter((tag): tag is VocabularyTag => tag !== undefined && tag.column === column);
  const resolved: ResolvedAbcTagSet = {
    id: set.id,
    name: set.name,
    antecedents: pick(set.antecedentTagIds, 'antecedent').map(({ id, label }) => ({ id, label })),
    consequences: pick(set.consequenceTagIds, 'consequence').map(({ id, label, category }) => ({ id, label, category })),
    startedFrom: set.startedFrom ?? null,
    customizedFrom: set.customizedFrom ?? null,
    purpose: set.purpose ?? null,
    source: how.source,
    builtin: how.source === 'built-in',
    isOverridden: how.isOverridden ?? false,
    isCustomized: how.isCustomized ?? false,
  };
  if (set.settings !== undefined) resolved.settings = set.settings;
  if (set.paperWording !== undefined) resolved.paperWording = set.paperWording;
  if (set.studentId !== undefined) resolved.studentId = set.studentId;
  return resolved;
}

/** The built-in sets, then the all-students sets, resolved. */
export function sharedSetsFrom(overrides: Record<string, TagSetOverride>, allSets: readonly StoredAbcTagSet[], vocabulary: TagVocabulary): ResolvedAbcTagSet[] {
  return [
    ...builtInStoredSets(overrides).map(({ isOverridden, ...set }) => resolveStoredSet(set, vocabulary, { source: 'built-in', isOverridden })),
    ...allSets.map((set) => resolveStoredSet(set, vocabulary, { source: 'global' })),
  ];
}

/** Shared sets with a student's sets merged in: a customization stands in its shared set's place. */
export function mergeStudentSets(shared: readonly ResolvedAbcTagSet[], studentSets: readonly StoredAbcTagSet[], vocabulary: TagVocabulary): ResolvedAbcTagSet[] {
  const sharedIds = new Set(shared.map((s) => s.id));
  const standIns = new Map<string, ResolvedAbcTagSet>();
  const others: ResolvedAbcTagSet[] = [];
  for (const set of studentSets) {
    const from = set.customizedFrom ?? null;
    const isCustomized = from !== null && sharedIds.has(from);
    const resolved = resolveStoredSet(set, vocabulary, { source: 'student', isCustomized });
    if (isCustomized && !standIns.has(from)) standIns.set(from, resolved);
    else others.push(resolved);
  }
  return [...shared.map((set) => standIns.get(set.id) ?? set), ...others];
}

/** The candidate an id names: the candidate itself, or the one customized from it. */
export function candidateNamedBy(candidates: readonly ResolvedAbcTagSet[], id: string | null | undefined): ResolvedAbcTagSet | undefined {
  if (!id) return undefined;
  return candidates.find((c) => c.id === id) ?? candidates.find((c) => c.customizedFrom === id && c.isCustomized);
}

/** The five recording sets straight from their recipes, as a last resort. */
export function recipeSets(): ResolvedAbcTagSet[] {
  return sharedSetsFrom({}, [], buildVocabulary([])).filter((set) => set.purpose !== TEACHER_FORM_PURPOSE);
}

/** A name free among `taken`: the name itself, else " (Copy)", else " (Copy 2)" and up. */
export function freeCopyName(name: string, taken: readonly string[]): string {
  const used = new Set(taken.map((n) => n.trim().toLowerCase()));
  const trimmed = name.trim();
  if (!used.has(trimmed.toLowerCase())) return name;
  if (!used.has(`${trimmed} (Copy)`.toLowerCase())) return `${trimmed} (Copy)`;
  for (let n = 2; ; n++) if (!used.has(`${trimmed} (Copy ${n})`.toLowerCase())) return `${trimmed} (Copy ${n})`;
}

/** The label a Library card shows for a set's scope; null for none. */
export function scopeLabel(
  set: Pick<ResolvedAbcTagSet, 'source' | 'isOverridden' | 'isCustomized'>,
  library: { studentId: string | null; firstName?: string | null },
): string | null {
  if (library.studentId === null) {
    if (set.source !== 'built-in') return null;
    return set.isOverridden ? 'Built-in, edited' : 'Built-in';
  }
  if (set.source !== 'student') return 'All students';
  const first = library.firstName?.trim();
  if (set.isCustomized) return first ? `Customized for ${first}` : 'Customized for this student';
  return first ? `${first} only` : 'This student only';
}
