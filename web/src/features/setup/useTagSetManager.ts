// The tag set an ABC observation records against, as the setup chooses and
// edits it: the sets the student may use, the chosen one, and a draft copy
// that the two tag stages edit. The draft is written only by the save actions.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { abcTagSets as defaultStore, type AbcTagSetStore } from '../../domain/abc/tagSetStore';
import { BUILT_IN_RECIPE_SETS, TEACHER_FORM_PURPOSE, recipeById, type AbcConsequenceTag, type AbcTag } from '../../domain/abc/catalogue';
import { library, type LibraryStore } from '../../data/library';
import { candidateNamedBy, type ResolvedAbcTagSet } from '../../domain/abc/tagSets';

export interface DraftTagSet {
  name: string;
  antecedents: AbcTag[];
  consequences: AbcConsequenceTag[];
  startedFrom: string | null;
}

export type TagSaveStatus = 'idle' | 'saving' | 'saved' | 'error';

type Store = Pick<
  AbcTagSetStore,
  | 'studentTagSets'
  | 'customizeTagSetForStudent'
  | 'createStudentTagSet'
  | 'createSharedTagSet'
  | 'updateStudentTagSet'
  | 'updateTagSet'
  | 'setDefaultTagSet'
> & {
  readDefaultId: () => Promise<string | null>;
  readSelectedId: (studentId: string) => Promise<string | null>;
};

const copyOf = (set: ResolvedAbcTagSet): DraftTagSet => ({
  name: set.name,
  antecedents: set.antecedents.map((t) => ({ id: t.id, label: t.label })),
  consequences: set.consequences.map((t) => ({ id: t.id, label: t.label, category: t.category ?? null })),
  startedFrom: set.startedFrom,
});

/** Two tag lists are the same vocabulary: the same ids with the same labels (and functions) in the same order. */
export function sameTags(a: readonly (AbcTag & { category?: unknown })[], b: readonly (AbcTag & { category?: unknown })[]): boolean {
  return a.length === b.length && a.every((t, i) => t.id === b[i].id && t.label === b[i].label && (t.category ?? null) === (b[i].category ?? null));
}

export function isDirty(draft: DraftTagSet | null, set: ResolvedAbcTagSet | null): boolean {
  if (!draft || !set) return draft !== null && set === null;
  return draft.name !== set.name || !sameTags(draft.antecedents, set.antecedents) || !sameTags(draft.consequences, set.consequences);
}

/** The store the setup uses: the shared tag-set store and the two selection keys of the library. */
export function setupTagStore(store: AbcTagSetStore = defaultStore, lib: Pick<LibraryStore, 'loadDefaultTagSetId' | 'loadSelectedTagSetId'> = library): Store {
  return {
    ...store,
    readDefaultId: async () => {
      const id = await lib.loadDefaultTagSetId();
      return typeof id === 'string' ? id : null;
    },
    readSelectedId: async (studentId: string) => {
      const id = await lib.loadSelectedTagSetId(studentId);
      return typeof id === 'string' ? id : null;
    },
  };
}

const realStore = setupTagStore();

interface Reads {
  list: ResolvedAbcTagSet[];
  defaultId: string | null;
  selectedId: string | null;
}

/**
 * The first of: the student's selected set (or the customization of it), the
 * student's newest own set, the default set (or its customization), the first set.
 */
export function startingSelection(list: readonly ResolvedAbcTagSet[], selectedId: string | null, defaultId: string | null): string | null {
  const own = list.filter((s) => s.source === 'student');
  return (candidateNamedBy(list, selectedId) ?? own.at(-1) ?? candidateNamedBy(list, defaultId) ?? list[0])?.id ?? null;
}

export function useTagSetManager(
  studentId: string | null,
  visible: boolean,
  options: { store?: Store; log?: Pick<Console, 'error' | 'warn'> } = {},
) {
  const store = useMemo(() => options.store ?? realStore, [options.store]);
  const log = options.log ?? console;
  const [availableTagSets, setAvailable] = useState<ResolvedAbcTagSet[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [draftTagSet, setDraftTagSet] = useState<DraftTagSet | null>(null);
  const [tagSaveStatus, setStatus] = useState<TagSaveStatus>('idle');
  const [defaultTagSetId, setDefaultId] = useState<string | null>(null);
  const keepDraft = useRef(false);
  const studentRef = useRef(studentId);
  studentRef.current = studentId;
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selectedId;

  const read = useCallback(async (): Promise<Reads> => {
    const list = (await store.studentTagSets(studentId)).filter((s) => s.purpose !== TEACHER_FORM_PURPOSE);
    const defaultId = await store.readDefaultId().catch(() => null);
    const selected = studentId ? await store.readSelectedId(studentId).catch(() => null) : null;
    return { list, defaultId, selectedId: selected };
  }, [store, studentId]);

  const applyReads = useCallback((reads: Reads, prefer?: string | null) => {
    setAvailable(reads.list);
    setDefaultId(reads.defaultId);
    const current = prefer ?? selectedRef.current;
    const kept = candidateNamedBy(reads.list, current);
    setSelectedId(kept ? kept.id : startingSelection(reads.list, reads.selectedId, reads.defaultId));
  }, []);

  const reloadTagSets = useCallback(
    async ({ keepDraft: keep = false, select }: { keepDraft?: boolean; select?: string | null } = {}) => {
      const forStudent = studentId;
      const reads = await read();
      if (studentRef.current !== forStudent) return;
      if (keep) keepDraft.current = true;
      applyReads(reads, select);
    },
    [read, applyReads, studentId],
  );

  // On opening and whenever the student changes: a fresh selection.
  useEffect(() => {
    let live = true;
    selectedRef.current = null;
    read()
      .then((reads) => {
        if (!live) return;
        setAvailable(reads.list);
        setDefaultId(reads.defaultId);
        setSelectedId(startingSelection(reads.list, reads.selectedId, reads.defaultId));
      })
      .catch((error) => log.error('[SetupScreen] Failed to resolve ABC tag vocabulary:', error));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [read]);

  // Shown again (back from the Library): read again, keeping an edited draft of an unchanged set.
  const wasVisible = useRef(visible);
  useEffect(() => {
    if (visible && !wasVisible.current) {
      const before = availableTagSets.find((s) => s.id === selectedId) ?? null;
      read()
        .then((reads) => {
          const after = before ? candidateNamedBy(reads.list, before.id) : undefined;
          const unchanged =
            after && before && after.id === before.id && after.name === before.name && sameTags(after.antecedents, before.antecedents) && sameTags(after.consequences, before.consequences);
          if (unchanged) keepDraft.current = true;
          setAvailable(reads.list);
          setDefaultId(reads.defaultId);
          setSelectedId(after?.id ?? candidateNamedBy(reads.list, reads.defaultId)?.id ?? reads.list[0]?.id ?? null);
        })
        .catch((error) => log.error('[SetupScreen] Failed to resolve ABC tag vocabulary:', error));
    }
    wasVisible.current = visible;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [visible]);

  const selectedTagSet = useMemo(
    () => availableTagSets.find((s) => s.id === selectedId) ?? availableTagSets[0] ?? null,
    [availableTagSets, selectedId],
  );

  // The draft follows the selection and the list, except once after a reload that keeps it.
  useEffect(() => {
    if (keepDraft.current) {
      keepDraft.current = false;
      return;
    }
    setDraftTagSet(selectedTagSet ? copyOf(selectedTagSet) : null);
  }, [selectedTagSet]);

  const isDraftDirty = useMemo(() => draftTagSet !== null && selectedTagSet !== null && isDirty(draftTagSet, selectedTagSet), [draftTagSet, selectedTagSet]);

  const resolvedTags = useMemo(
    () => ({
      antecedents: draftTagSet?.antecedents ?? selectedTagSet?.antecedents ?? [],
      consequences: draftTagSet?.consequences ?? selectedTagSet?.consequences ?? [],
    }),
    [draftTagSet, selectedTagSet],
  );

  /** Saves the draft as a new set (the student's customization of a shared set). Answers the new id, or null. */
  const handleSaveAsNewTagSet = useCallback(async (): Promise<string | null> => {
    if (!draftTagSet) return null;
    const selected = selectedTagSet;
    const customizing = studentId !== null && selected !== null && selected.source !== 'student';
    const trimmed = draftTagSet.name.trim();
    const name = trimmed || (customizing ? selected!.name : selected ? `${selected.name} (copy)` : 'Custom ABC tags');
    const content = { name, antecedents: draftTagSet.antecedents, consequences: draftTagSet.consequences, startedFrom: draftTagSet.startedFrom ?? undefined };
    setStatus('saving');
    let id: string;
    try {
      if (customizing) id = await store.customizeTagSetForStudent(studentId!, selected!.id, content);
      else if (studentId !== null) id = await store.createStudentTagSet(studentId, content);
      else id = await store.createSharedTagSet(content);
      setStatus('saved');
    } catch (error) {
      log.error('[useTagSetManager] saveAsNewTagSet failed', error);
      setStatus('error');
      throw error;
    }
    try {
      const reads = await read();
      keepDraft.current = false;
      applyReads(reads, id);
    } catch (error) {
      log.error('[useTagSetManager] reload after save failed', error);
      const made: ResolvedAbcTagSet = {
        id,
        name,
        antecedents: draftTagSet.antecedents,
        consequences: draftTagSet.consequences,
        startedFrom: draftTagSet.startedFrom,
        customizedFrom: customizing ? selected!.id : null,
        purpose: null,
        source: studentId ? 'student' : 'global',
        builtin: false,
        isOverridden: false,
        isCustomized: customizing,
      };
      setAvailable((list) => [...list.filter((s) => s.id !== id), made]);
      setSelectedId(id);
    }
    return id;
  }, [draftTagSet, selectedTagSet, studentId, store, read, applyReads, log]);

  /** Writes the draft into the selected set. */
  const handleSaveTagSetChanges = useCallback(async (): Promise<void> => {
    if (!draftTagSet || !selectedTagSet) return;
    const name = draftTagSet.name.trim() || selectedTagSet.name;
    const changes = { name, antecedents: draftTagSet.antecedents, consequences: draftTagSet.consequences };
    setStatus('saving');
    try {
      if (studentId !== null && selectedTagSet.source === 'student') await store.updateStudentTagSet(studentId, selectedTagSet.id, changes);
      else await store.updateTagSet(selectedTagSet.id, changes);
      setStatus('saved');
    } catch (error) {
      log.error('[useTagSetManager] saveTagSetChanges failed', error);
      setStatus('error');
      throw error;
    }
    try {
      applyReads(await read(), selectedTagSet.id);
    } catch (error) {
      log.error('[useTagSetManager] reload after update failed', error);
      setAvailable((list) =>
        list.map((s) => (s.id === selectedTagSet.id ? { ...s, name, antecedents: draftTagSet.antecedents, consequences: draftTagSet.consequences } : s)),
      );
    }
  }, [draftTagSet, selectedTagSet, studentId, store, read, applyReads, log]);

  const handleSetAsDefault = useCallback(async () => {
    if (!selectedTagSet) return;
    try {
      await store.setDefaultTagSet(selectedTagSet.id);
      setDefaultId(selectedTagSet.id);
    } catch (error) {
      log.error('[useTagSetManager] setDefault failed', error);
    }
  }, [selectedTagSet, store, log]);

  const applyRecipe = useCallback(
    async (recipeId: string, makeDefault = false) => {
      const builtIn = BUILT_IN_RECIPE_SETS.find((s) => s.recipeId === recipeId);
      if (!builtIn || !recipeById(recipeId)) throw new Error(`No built-in ABC set for recipe "${recipeId}"`);
      const target = candidateNamedBy(availableTagSets, builtIn.id);
      if (target) {
        keepDraft.current = false;
        if (target.id === selectedId) setDraftTagSet(copyOf(target));
        setSelectedId(target.id);
      }
      if (makeDefault) {
        try {
          await store.setDefaultTagSet(builtIn.id);
          setDefaultId(builtIn.id);
        } catch (error) {
          log.error('[useTagSetManager] applyRecipe setDefault failed', error);
        }
      }
    },
    [availableTagSets, selectedId, store, log],
  );

  const setSelectedTagSetId = useCallback((id: string | null) => {
    keepDraft.current = false;
    setSelectedId(id);
  }, []);

  return {
    availableTagSets,
    selectedTagSet,
    setSelectedTagSetId,
    draftTagSet,
    setDraftTagSet,
    resolvedTags,
    isDraftDirty,
    tagSaveStatus,
    defaultTagSetId,
    handleSaveAsNewTagSet,
    handleSaveTagSetChanges,
    handleSetAsDefault,
    applyRecipe,
    reloadTagSets,
  };
}

export type TagSetManager = ReturnType<typeof useTagSetManager>;
