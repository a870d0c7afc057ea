// The settings-backed ABC tag sets and custom tags: shared sets, built-in
// sets with the observer's changes, each student's own sets and selection,
// the default set, and the custom tag lists. Every change of a row reads,
// edits and writes the whole row under that row's lock.
import { withKeyLock } from '../../data/keyLock';
import { LIBRARY_KEYS, STUDENT_LIBRARY_PREFIXES } from '../../data/library';
import { listSettingRows } from '../../data/repositories/settings';
import { storageRuntime, type StorageRuntime } from '../../data/runtime';
import { settingsRows } from '../../data/settingsRows';
import { tagSlug, uniqueTagSlug } from '../../data/records/session';
import { notifyStudentRecordListeners } from '../../data/studentRecordListeners';
import { ABC_CATALOG, BUILT_IN_TAG_SET_IDS, catalogTagByLabel, labelKey, MAX_TAGS_PER_COLUMN, TEACHER_FORM_PURPOSE, type AbcCatalogTag, type AbcCategory, type AbcColumn } from './catalogue';
import {
  buildVocabulary,
  builtInStoredSets,
  candidateNamedBy,
  freeCopyName,
  mergeStudentSets,
  readCustomTags,
  readOverrides,
  readStoredSets,
  recipeSets,
  sharedSetsFrom,
  type CustomAbcTag,
  type ResolvedAbcTagSet,
  type StoredAbcTagSet,
  type TagSetOverride,
} from './tagSets';

/** A tag as the screens hand it over: a label, or an object with id, label and (consequences) category. */
export type TagInput = string | { id?: string | null; label?: string | null; category?: AbcCategory | null };

export interface TagScope {
  studentId: string | null;
}

export interface TagSetContent {
  name?: string;
  antecedents?: TagInput[];
  consequences?: TagInput[];
  antecedentTagIds?: string[];
  consequenceTagIds?: string[];
  startedFrom?: string | null;
  customizedFrom?: string | null;
  purpose?: string | null;
  settings?: unknown;
  paperWording?: unknown;
}

export interface TagReference {
  scope: 'global' | 'override' | 'student';
  studentId: string | null;
  setId: string;
  column: AbcColumn;
  index: number;
}

export interface CustomTagDeletion {
  tag: CustomAbcTag;
  scope: TagScope;
  references: TagReference[];
}

/** A label refused because the catalogue already has it. */
export class CatalogClashError extends Error {
  constructor(readonly catalogTag: AbcCatalogTag) {
    super(`Label matches the built-in "${catalogTag.label}"`);
  }
}

const KEYS = {
  all: LIBRARY_KEYS.tagSets,
  overrides: LIBRARY_KEYS.tagSetOverrides,
  defaultId: LIBRARY_KEYS.tagSetDefaultId,
  vocabulary: LIBRARY_KEYS.vocabulary,
  studentSets: STUDENT_LIBRARY_PREFIXES.tagSets,
  selected: STUDENT_LIBRARY_PREFIXES.selectedTagSet,
  studentVocabulary: STUDENT_LIBRARY_PREFIXES.vocabulary,
};

type Logger = Pick<Console, 'warn' | 'error'>;

export function createAbcTagSetStore(runtime: StorageRuntime, log: Logger = console, now: () => number = Date.now) {
  const { isDemo, get, set, remove, change } = settingsRows(runtime);
  const studentTouched = (studentId: string | null) => {
    if (studentId !== null) notifyStudentRecordListeners('abcTags', studentId);
  };

  const vocabKey = (scope: TagScope) => (scope.studentId === null ? KEYS.vocabulary : KEYS.studentVocabulary + scope.studentId);
  const loadGlobalTags = async () => readCustomTags(await get(KEYS.vocabulary));
  const loadStudentTags = async (studentId: string) => readCustomTags(await get(KEYS.studentVocabulary + studentId));
  const vocabularyFor = async (studentId: string | null) =>
    buildVocabulary(await loadGlobalTags(), studentId === null ? [] : await loadStudentTags(studentId));
  const loadOverrides = async () => readOverrides(await get(KEYS.overrides));
  const loadAllSets = async () => readStoredSets(await get(KEYS.all));
  const loadStudentSets = async (studentId: string) => readStoredSets(await get(KEYS.studentSets + studentId));

  /** Every custom tag id of every scope, for minting an id no scope has. */
  const everyCustomId = async (): Promise<string[]> => {
    const rows = await listSettingRows(runtime, KEYS.studentVocabulary, isDemo());
    return [...(await loadGlobalTags()), ...rows.flatMap((row) => readCustomTags(row.value))].map((t) => t.id);
  };

  /** A fresh set id of the form prefix + time, one past any id already taken. */
  const freshSetId = (prefix: string, taken: readonly StoredAbcTagSet[]) => {
    let stamp = now();
    while (taken.some((s) => s.id === `${prefix}${stamp}`)) stamp += 1;
    return `${prefix}${stamp}`;
  };

  /**
   * Tag ids for the given tags in a scope. Tags the scope owns take a changed
   * label or category; tags it lacks are minted into its list.
   */
  const resolveTagIds = async (
    content: { antecedents?: TagInput[]; consequences?: TagInput[] },
    scope: TagScope,
  ): Promise<{ antecedentTagIds: string[]; consequenceTagIds: string[] }> => {
    const key = vocabKey(scope);
    const takenElsewhere = await everyCustomId();
    const answer = await change(key, async (stored) => {
      const own = readCustomTags(stored);
      const globals = scope.studentId === null ? own : await loadGlobalTags();
      let dirty = false;
      const idsOf = (column: AbcColumn, tags: TagInput[] | undefined) =>
        (tags ?? []).map((input) => {
          const given = typeof input === 'string' ? { label: input } : (input ?? {});
          const label = typeof given.label === 'string' ? given.label.trim() : '';
          const id = typeof given.id === 'string' && given.id !== '' ? given.id : tagSlug(label);
          const vocabulary = buildVocabulary(globals, scope.studentId === null ? [] : own);
          const found = vocabulary.byId.get(id);
          if (found && found.column === column) {
            const mine = own.find((t) => t.id === id);
            if (mine && found.source !== 'catalog') {
              if (label !== '' && label !== mine.label) {
                mine.label = label;
                dirty = true;
              }
              if (column === 'consequence' && 'category' in given && (given.category ?? null) !== mine.category) {
                mine.category = given.category ?? null;
                dirty = true;
              }
            }
            return id;
          }
          const builtIn = catalogTagByLabel(label, column);
          if (builtIn) return builtIn.tagId;
          // A bare label names the scope's tag of that label before a new one is made.
          const sameLabel = typeof input === 'string' ? own.find((t) => t.column === column && labelKey(t.label) === labelKey(label) && labelKey(label) !== '') : undefined;
          if (sameLabel) return sameLabel.id;
          const used = new Set([...ABC_CATALOG.map((t) => t.tagId), ...takenElsewhere, ...own.map((t) => t.id)]);
          const minted: CustomAbcTag = { id: uniqueTagSlug(label, used), label, column, category: column === 'consequence' ? (given.category ?? null) : null };
          own.push(minted);
          dirty = true;
          return minted.id;
        });
      const result = { antecedentTagIds: idsOf('antecedent', content.antecedents), consequenceTagIds: idsOf('consequence', content.consequences) };
      return dirty ? { value: own, result } : { value: stored ?? [], result };
    });
    studentTouched(scope.studentId);
    return answer;
  };

  /** Id lists of some content: given lists as they are, tags resolved in the scope. */
  const idListsOf = async (content: TagSetContent, scope: TagScope): Promise<Partial<Pick<StoredAbcTagSet, 'antecedentTagIds' | 'consequenceTagIds'>>> => {
    const out: Partial<Pick<StoredAbcTagSet, 'antecedentTagIds' | 'consequenceTagIds'>> = {};
    if (content.antecedents || content.consequences) {
      const ids = await resolveTagIds({ antecedents: content.antecedents ?? [], consequences: content.consequences ?? [] }, scope);
      if (content.antecedents) out.antecedentTagIds = ids.antecedentTagIds;
      if (content.consequences) out.consequenceTagIds = ids.consequenceTagIds;
    }
    if (content.antecedentTagIds) out.antecedentTagIds = [...content.antecedentTagIds];
    if (content.consequenceTagIds) out.consequenceTagIds = [...content.consequenceTagIds];
    return out;
  };

  const sharedTagSets = async (studentId: string | null = null): Promise<ResolvedAbcTagSet[]> =>
    sharedSetsFrom(await loadOverrides(), await loadAllSets(), await vocabularyFor(studentId));

  const studentTagSets = async (studentId: string | null): Promise<ResolvedAbcTagSet[]> => {
    if (studentId === null) return sharedTagSets();
    const vocabulary = await vocabularyFor(studentId);
    const shared = sharedSetsFrom(await loadOverrides(), await loadAllSets(), vocabulary);
    return mergeStudentSets(shared, await loadStudentSets(studentId), vocabulary);
  };

  const createStudentTagSet = async (studentId: string, content: TagSetContent, { select = true } = {}): Promise<string> => {
    const ids = await idListsOf(content, { studentId });
    const teacherForm = [content.purpose, content.customizedFrom, content.startedFrom].includes(TEACHER_FORM_PURPOSE);
    const id = await change(KEYS.studentSets + studentId, (stored) => {
      const sets = readStoredSets(stored);
      const created: StoredAbcTagSet = {
        id: freshSetId('abc-s-', sets),
        name: content.name ?? '',
        antecedentTagIds: ids.antecedentTagIds ?? [],
        consequenceTagIds: ids.consequenceTagIds ?? [],
        studentId,
      };
      if (content.startedFrom) created.startedFrom = content.startedFrom;
      if (content.customizedFrom) created.customizedFrom = content.customizedFrom;
      if (teacherForm) {
        created.purpose = TEACHER_FORM_PURPOSE;
        if (content.settings !== undefined) created.settings = content.settings;
        if (content.paperWording !== undefined) created.paperWording = content.paperWording;
      }
      return { value: [...sets, created], result: created.id };
    });
    studentTouched(studentId);
    if (!teacherForm && select) {
      try {
        await set(KEYS.selected + studentId, id);
      } catch (error) {
        log.error("[abcTags] Failed to make the new set the student's starting set:", error);
      }
    }
    return id;
  };

  const updateStudentTagSet = async (studentId: string, id: string, changes: TagSetContent) => {
    const ids = await idListsOf(changes, { studentId });
    await change(KEYS.studentSets + studentId, (stored) => {
      const sets = readStoredSets(stored);
      if (!sets.some((s) => s.id === id)) return null;
      return { value: sets.map((s) => (s.id === id ? { ...s, ...plainChanges(changes), ...ids, id } : s)), result: undefined };
    });
    studentTouched(studentId);
  };

  const deleteStudentTagSet = async (studentId: string, id: string) => {
    await change(KEYS.studentSets + studentId, (stored) => ({ value: readStoredSets(stored).filter((s) => s.id !== id), result: undefined }));
    studentTouched(studentId);
  };

  /** The set a new observation starts with, and the sets it may choose from. Never fails. */
  const resolveSetupTagSets = async ({ studentId, lastUsedSetId }: { studentId?: string | null; lastUsedSetId?: string | null }) => {
    try {
      const vocabulary = await vocabularyFor(null);
      const shared = sharedSetsFrom(await loadOverrides(), await loadAllSets(), vocabulary);
      let candidates = shared;
      let selected: string | null = null;
      if (studentId) {
        try {
          const own = await loadStudentSets(studentId);
          const withStudentTags = buildVocabulary(await loadGlobalTags(), await loadStudentTags(studentId));
          candidates = mergeStudentSets(sharedSetsFrom(await loadOverrides(), await loadAllSets(), withStudentTags), own, withStudentTags);
        } catch (error) {
          log.warn('abcTags: getStudentTagSets failed, omitting student sets', error);
        }
        try {
          selected = (await get(KEYS.selected + studentId)) as string | null;
        } catch (error) {
          log.warn('abcTags: getStudentSelectedTagSetId failed, ignoring student selection', error);
        }
      }
      let defaultId: string | null = null;
      try {
        defaultId = (await get(KEYS.defaultId)) as string | null;
      } catch (error) {
        log.warn('abcTags: getDefaultTagSetId failed, ignoring stored default', error);
      }
      candidates = candidates.filter((c) => c.purpose !== TEACHER_FORM_PURPOSE);
      const chosen =
        [selected, lastUsedSetId, defaultId].map((id) => candidateNamedBy(candidates, typeof id === 'string' ? id : null)).find(Boolean) ??
        candidates.find((c) => c.source === 'student') ??
        candidates[0];
      return { candidates, selectedId: chosen?.id ?? null };
    } catch (error) {
      log.error('abcTags: resolveSetupTagSets failed entirely, falling back to the built-in sets', error);
      const candidates = recipeSets();
      return { candidates, selectedId: candidates[0].id };
    }
  };

  const mintCustomTag = async ({ label, column, scope, category = null }: { label: string; column: AbcColumn; scope: TagScope; category?: AbcCategory | null }) => {
    const trimmed = label.trim();
    if (trimmed === '') throw new Error('Label cannot be empty.');
    const clash = catalogTagByLabel(trimmed, column);
    if (clash) throw new CatalogClashError(clash);
    const takenElsewhere = await everyCustomId();
    const tag = await change(vocabKey(scope), (stored) => {
      const own = readCustomTags(stored);
      const used = new Set([...ABC_CATALOG.map((t) => t.tagId), ...takenElsewhere, ...own.map((t) => t.id)]);
      const minted: CustomAbcTag = { id: uniqueTagSlug(trimmed, used), label: trimmed, column, category: column === 'consequence' ? category : null };
      return { value: [...own, minted], result: minted };
    });
    studentTouched(scope.studentId);
    return tag;
  };

  const editCustomTag = async (id: string, scope: TagScope, edit: (tag: CustomAbcTag) => CustomAbcTag) => {
    await change(vocabKey(scope), (stored) => {
      const own = readCustomTags(stored);
      if (!own.some((t) => t.id === id)) return null;
      return { value: own.map((t) => (t.id === id ? edit(t) : t)), result: undefined };
    });
    studentTouched(scope.studentId);
  };

  /** Writes a category declared after a session to the list that holds the tag; answers which. */
  const writeDeclaredCategory = async (id: string, category: AbcCategory | null, studentId: string | null): Promise<'student' | 'global' | null> => {
    if (studentId && (await loadStudentTags(studentId)).some((t) => t.id === id)) {
      await editCustomTag(id, { studentId }, (t) => ({ ...t, category }));
      return 'student';
    }
    if ((await loadGlobalTags()).some((t) => t.id === id)) {
      await editCustomTag(id, { studentId: null }, (t) => ({ ...t, category }));
      return 'global';
    }
    return null;
  };

  /**
   * Moves the student's own tags among `ids` into the all-students tags. A
   * tag whose label an all-students tag of its column already has stays with
   * the student and maps to that tag. Answers the ids that changed.
   */
  const promoteCustomTags = async (studentId: string, ids: readonly string[]): Promise<Map<string, string>> => {
    const used = new Set(ids);
    const replaced = new Map<string, string>();
    const studentKey = KEYS.studentVocabulary + studentId;
    await withKeyLock(isDemo(), KEYS.vocabulary, () =>
      withKeyLock(isDemo(), studentKey, async () => {
        const globals = readCustomTags(await get(KEYS.vocabulary));
        const mine = readCustomTags(await get(studentKey));
        const staying: CustomAbcTag[] = [];
        const moved: CustomAbcTag[] = [];
        for (const tag of mine) {
          if (!used.has(tag.id)) {
            staying.push(tag);
            continue;
          }
          const twin = [...globals, ...moved].find((g) => g.column === tag.column && labelKey(g.label) === labelKey(tag.label));
          if (twin) {
            replaced.set(tag.id, twin.id);
            staying.push(tag);
          } else moved.push(tag);
        }
        if (moved.length > 0) {
          await set(KEYS.vocabulary, [...globals, ...moved]);
          await set(studentKey, staying);
        }
      }),
    );
    studentTouched(studentId);
    return replaced;
  };

  /** Every stored set of every scope, with where it lives. */
  const everyStoredSet = async () => {
    const rows = await listSettingRows(runtime, KEYS.studentSets, isDemo());
    const overrides = await loadOverrides();
    return {
      global: await loadAllSets(),
      overrides,
      students: rows.map((row) => ({ studentId: row.key.slice(KEYS.studentSets.length), sets: readStoredSets(row.value) })),
    };
  };

  return {
    sharedTagSets: () => sharedTagSets(),
    studentTagSets,
    resolveSetupTagSets,
    vocabularyFor,
    resolveTagIds,

    createSharedTagSet: async (content: TagSetContent): Promise<string> => {
      const ids = await idListsOf(content, { studentId: null });
      return change(KEYS.all, (stored) => {
        const sets = readStoredSets(stored);
        const created: StoredAbcTagSet = {
          id: freshSetId('abc-', sets),
          name: content.name ?? '',
          antecedentTagIds: ids.antecedentTagIds ?? [],
          consequenceTagIds: ids.consequenceTagIds ?? [],
        };
        if (content.startedFrom) created.startedFrom = content.startedFrom;
        if (content.purpose === TEACHER_FORM_PURPOSE) created.purpose = TEACHER_FORM_PURPOSE;
        return { value: [...sets, created], result: created.id };
      });
    },
    createStudentTagSet: (studentId: string, content: TagSetContent) => createStudentTagSet(studentId, content),

    updateTagSet: async (id: string, changes: TagSetContent) => {
      const ids = await idListsOf(changes, { studentId: null });
      const { paperWording: _notWritten, ...rest } = plainChanges(changes);
      if (BUILT_IN_TAG_SET_IDS.includes(id)) {
        const allowed: TagSetOverride = {};
        if (rest.name !== undefined) allowed.name = rest.name as string;
        if (rest.settings !== undefined) allowed.settings = rest.settings;
        await change(KEYS.overrides, (stored) => {
          const overrides = readOverrides(stored);
          return { value: { ...overrides, [id]: { ...overrides[id], ...allowed, ...ids } }, result: undefined };
        });
        return;
      }
      await change(KEYS.all, (stored) => {
        const sets = readStoredSets(stored);
        if (!sets.some((s) => s.id === id)) return null;
        return { value: sets.map((s) => (s.id === id ? { ...s, ...rest, ...ids, id } : s)), result: undefined };
      });
    },
    updateStudentTagSet,

    customizeTagSetForStudent: async (studentId: string, sharedId: string, content?: TagSetContent): Promise<string> => {
      const existing = (await loadStudentSets(studentId)).find((s) => s.customizedFrom === sharedId);
      if (existing) {
        if (content) await updateStudentTagSet(studentId, existing.id, content);
        return existing.id;
      }
      const shared = (await sharedTagSets(studentId)).find((s) => s.id === sharedId);
      if (!shared) throw new Error(`No all-students tag set ${sharedId} to customize.`);
      // Making a copy to edit in the Library leaves the student's starting set as it was.
      return createStudentTagSet(studentId, {
        name: content?.name ?? shared.name,
        ...(content?.antecedents || content?.antecedentTagIds ? {} : { antecedentTagIds: shared.antecedents.map((t) => t.id) }),
        ...(content?.consequences || content?.consequenceTagIds ? {} : { consequenceTagIds: shared.consequences.map((t) => t.id) }),
        ...content,
        startedFrom: content?.startedFrom ?? shared.startedFrom,
        customizedFrom: sharedId,
        purpose: shared.purpose,
        settings: content?.settings ?? shared.settings,
        paperWording: content?.paperWording ?? shared.paperWording,
      }, { select: false });
    },

    /** Moves a student's set into the shared sets, promoting the student's tags it uses. */
    moveTagSetToAllStudents: async (studentId: string, setId: string): Promise<{ id: string; name: string }> => {
      const own = (await loadStudentSets(studentId)).find((s) => s.id === setId);
      if (!own) throw new Error(`No student tag set ${setId} to move.`);
      const sharedNames = (await sharedTagSets()).map((s) => s.name);
      const name = freeCopyName(own.name, sharedNames);
      const replaced = await promoteCustomTags(studentId, [...own.antecedentTagIds, ...own.consequenceTagIds]);
      const swap = (ids: string[]) => [...new Set(ids.map((id) => replaced.get(id) ?? id))];
      const id = await change(KEYS.all, (stored) => {
        const sets = readStoredSets(stored);
        const created: StoredAbcTagSet = { id: freshSetId('abc-', sets), name, antecedentTagIds: swap(own.antecedentTagIds), consequenceTagIds: swap(own.consequenceTagIds) };
        if (own.startedFrom) created.startedFrom = own.startedFrom;
        if (own.purpose) created.purpose = own.purpose;
        return { value: [...sets, created], result: created.id };
      });
      await deleteStudentTagSet(studentId, setId);
      return { id, name };
    },

    deleteStudentTagSet,
    deleteSharedTagSet: (id: string) => change(KEYS.all, (stored) => ({ value: readStoredSets(stored).filter((s) => s.id !== id), result: undefined })),
    resetBuiltInTagSet: (id: string) =>
      change(KEYS.overrides, (stored) => {
        const { [id]: _gone, ...rest } = readOverrides(stored);
        return { value: rest, result: undefined };
      }),
    resetAllTagSets: async () => {
      await change(KEYS.all, () => ({ value: [], result: undefined }));
      await change(KEYS.overrides, () => ({ value: {}, result: undefined }));
    },
    forgetStudentTagSets: async (studentId: string) => {
      await remove(KEYS.studentSets + studentId);
      await remove(KEYS.selected + studentId);
      studentTouched(studentId);
    },
    setDefaultTagSet: (id: string | null) => (id === null ? remove(KEYS.defaultId) : set(KEYS.defaultId, id)),
    selectTagSetFor: (studentId: string, id: string) => set(KEYS.selected + studentId, id),

    mintCustomTag,
    promoteCustomTags,
    renameCustomTag: async (id: string, label: string, scope: TagScope) => {
      const trimmed = label.trim();
      if (trimmed === '') throw new Error('Label cannot be empty.');
      const tag = readCustomTags(await get(vocabKey(scope))).find((t) => t.id === id);
      if (!tag) return;
      const clash = catalogTagByLabel(trimmed, tag.column);
      if (clash) throw new CatalogClashError(clash);
      await editCustomTag(id, scope, (t) => ({ ...t, label: trimmed }));
    },
    setCustomTagCategory: (id: string, category: AbcCategory | null, scope: TagScope) =>
      editCustomTag(id, scope, (t) => ({ ...t, category: t.column === 'consequence' ? category : null })),

    /** The observer's own tags a student's recording may use: the shared ones, then the student's. */
    customTagsFor: async (studentId: string | null): Promise<CustomAbcTag[]> => (await vocabularyFor(studentId)).customs,

    /** The observer's own tag a typed label stands for: the student's first, then the shared one. */
    customTagByLabel: async (label: string, column: AbcColumn, studentId: string | null): Promise<CustomAbcTag | null> => {
      const key = labelKey(label);
      if (key === '') return null;
      const match = (tags: CustomAbcTag[]) => tags.find((t) => t.column === column && labelKey(t.label) === key);
      return (studentId ? match(await loadStudentTags(studentId)) : undefined) ?? match(await loadGlobalTags()) ?? null;
    },

    /**
     * The scope's tag of this label, made in the scope's own list when no tag
     * of the scope, the shared list or the catalogue has it.
     */
    ensureCustomTag: async (label: string, column: AbcColumn, scope: TagScope): Promise<CustomAbcTag | null> => {
      const ids = await resolveTagIds(column === 'antecedent' ? { antecedents: [label] } : { consequences: [label] }, scope);
      const id = (column === 'antecedent' ? ids.antecedentTagIds : ids.consequenceTagIds)[0];
      return (await vocabularyFor(scope.studentId)).customs.find((t) => t.id === id && t.column === column) ?? null;
    },

    /** Writes a category declared after a session to the list that holds the tag; answers which. */
    writeDeclaredCategory,

    /**
     * The categories declared for custom consequences after a session, each
     * written to the Library list that holds its tag. Answers null when every
     * write landed, else the text that reports the failed ones.
     */
    writeDeclaredCategories: async (declared: readonly { id: string; category: AbcCategory | null }[], studentId: string | null): Promise<string | null> => {
      const failed: string[] = [];
      for (const { id, category } of declared) {
        try {
          if ((await writeDeclaredCategory(id, category, studentId)) === null) {
            log.warn(`[abc] declared category for custom tag ${id} not in any Library scope; kept on the session only`);
          }
        } catch (error) {
          log.error(`[abc] Library category write failed for custom tag ${id}:`, error);
          failed.push(id);
        }
      }
      return failed.length === 0 ? null : `${failed.length} of ${declared.length} Library category writes failed (${failed.join(', ')})`;
    },

    /** For every tag id: how many stored sets hold it, and which students' sets. */
    tagUsage: async (): Promise<Map<string, { sets: number; studentIds: string[] }>> => {
      const stored = await everyStoredSet();
      const usage = new Map<string, { sets: number; studentIds: string[] }>();
      const count = (ids: Iterable<string>, studentId: string | null) => {
        for (const id of new Set(ids)) {
          const entry = usage.get(id) ?? { sets: 0, studentIds: [] };
          entry.sets += 1;
          if (studentId !== null && !entry.studentIds.includes(studentId)) entry.studentIds.push(studentId);
          usage.set(id, entry);
        }
      };
      for (const s of stored.global) count([...s.antecedentTagIds, ...s.consequenceTagIds], null);
      for (const s of builtInStoredSets(stored.overrides)) count([...s.antecedentTagIds, ...s.consequenceTagIds], null);
      for (const { studentId, sets } of stored.students) for (const s of sets) count([...s.antecedentTagIds, ...s.consequenceTagIds], studentId);
      return usage;
    },

    /** Removes a custom tag and every stored set's use of it; the answer restores both. */
    deleteCustomTag: async (id: string, scope: TagScope): Promise<CustomTagDeletion> => {
      const tag = readCustomTags(await get(vocabKey(scope))).find((t) => t.id === id);
      if (!tag) throw new Error(`Unknown custom tag: ${id}`);
      const references: TagReference[] = [];
      const strip = (s: StoredAbcTagSet, where: Omit<TagReference, 'setId' | 'column' | 'index'>) => {
        const out = { ...s };
        for (const [column, member] of [['antecedent', 'antecedentTagIds'], ['consequence', 'consequenceTagIds']] as const) {
          const index = s[member].indexOf(id);
          if (index < 0) continue;
          references.push({ ...where, setId: s.id, column, index });
          out[member] = s[member].filter((x) => x !== id);
        }
        return out;
      };
      await change(KEYS.all, (stored) => ({ value: readStoredSets(stored).map((s) => strip(s, { scope: 'global', studentId: null })), result: undefined }));
      await change(KEYS.overrides, (stored) => {
        const overrides = readOverrides(stored);
        const next: Record<string, TagSetOverride> = {};
        for (const [setId, o] of Object.entries(overrides)) {
          const stripped = strip({ id: setId, name: '', antecedentTagIds: o.antecedentTagIds ?? [], consequenceTagIds: o.consequenceTagIds ?? [] }, { scope: 'override', studentId: null });
          next[setId] = {
            ...o,
            ...(o.antecedentTagIds ? { antecedentTagIds: stripped.antecedentTagIds } : {}),
            ...(o.consequenceTagIds ? { consequenceTagIds: stripped.consequenceTagIds } : {}),
          };
        }
        return { value: next, result: undefined };
      });
      for (const row of await listSettingRows(runtime, KEYS.studentSets, isDemo())) {
        const studentId = row.key.slice(KEYS.studentSets.length);
        await change(row.key, (stored) => ({ value: readStoredSets(stored).map((s) => strip(s, { scope: 'student', studentId })), result: undefined }));
        studentTouched(studentId);
      }
      await change(vocabKey(scope), (stored) => ({ value: readCustomTags(stored).filter((t) => t.id !== id), result: undefined }));
      studentTouched(scope.studentId);
      return { tag, scope, references };
    },

    /** Undoes a deletion; a set whose column has filled up meanwhile stays without the tag. */
    restoreCustomTag: async ({ tag, scope, references }: CustomTagDeletion) => {
      await change(vocabKey(scope), (stored) => {
        const own = readCustomTags(stored);
        return own.some((t) => t.id === tag.id) ? null : { value: [...own, tag], result: undefined };
      });
      const reinsert = (ids: string[] | undefined, index: number) => {
        const list = [...(ids ?? [])];
        if (list.includes(tag.id) || list.length >= MAX_TAGS_PER_COLUMN) return list;
        list.splice(Math.min(index, list.length), 0, tag.id);
        return list;
      };
      const member = (column: AbcColumn) => (column === 'antecedent' ? 'antecedentTagIds' : 'consequenceTagIds');
      for (const ref of references) {
        if (ref.scope === 'override') {
          await change(KEYS.overrides, (stored) => {
            const overrides = readOverrides(stored);
            const o = overrides[ref.setId];
            if (!o) return null;
            return { value: { ...overrides, [ref.setId]: { ...o, [member(ref.column)]: reinsert(o[member(ref.column)], ref.index) } }, result: undefined };
          });
          continue;
        }
        const key = ref.scope === 'global' ? KEYS.all : KEYS.studentSets + ref.studentId;
        await change(key, (stored) => ({
          value: readStoredSets(stored).map((s) => (s.id === ref.setId ? { ...s, [member(ref.column)]: reinsert(s[member(ref.column)], ref.index) } : s)),
          result: undefined,
        }));
        studentTouched(ref.studentId);
      }
      studentTouched(scope.studentId);
    },
  };
}

/** Changes without the tag lists, which are resolved separately. */
function plainChanges(changes: TagSetContent): Record<string, unknown> {
  const { antecedents: _a, consequences: _c, antecedentTagIds: _ai, consequenceTagIds: _ci, ...rest } = changes;
  return Object.fromEntries(Object.entries(rest).filter(([, v]) => v !== undefined));
}

export type AbcTagSetStore = ReturnType<typeof createAbcTagSetStore>;

/** The page's tag sets, over the one storage runtime. */
export const abcTagSets = createAbcTagSetStore(storageRuntime);
