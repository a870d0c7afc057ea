// The observation library kept in settings rows: shared and per-student
// definitions, ABC tag sets and their vocabulary, activity sets, observation
// templates and a student's own quick phrases. Built-in items live in the
// recording engine; only the practitioner's changes and additions are stored
// here. Every change of a row reads, edits and writes it under the row's key
// lock, so two quick changes of one row never lose one.
import { withKeyLock } from './keyLock';
import { DEFAULT_QUICK_PHRASES, SETTINGS_KEYS } from './preferences';
import { demoFor, generateUUID, storageRuntime, type Row, type StorageRuntime } from './runtime';
import { listSettingRows } from './repositories/settings';

export const LIBRARY_KEYS = Object.freeze({
  definitions: 'definitions:all',
  definitionOverrides: 'definitions:overrides',
  tagSets: 'abcTagSets:all',
  tagSetOverrides: 'abcTagSets:overrides',
  tagSetDefaultId: 'abcTagSets:defaultId',
  vocabulary: 'abcTagVocab:global',
  activitySets: 'activitySets:all',
  activitySetOverrides: 'activitySets:overrides',
  activitySetDefaultId: 'activitySets:defaultId',
  templatesSeeded: 'migrations:builtin-templates:v1',
});

export const STUDENT_LIBRARY_PREFIXES = Object.freeze({
  overrides: 'library:overrides:',
  custom: 'library:custom:',
  quickPhrases: 'library:quickPhrases:',
  tagSets: 'abcTagSets:student:',
  selectedTagSet: 'abcTagSets:selected:',
  vocabulary: 'abcTagVocab:student:',
  activitySets: 'activitySets:student:',
  selectedActivitySet: 'activitySets:selected:',
});

export interface LibraryDefinition extends Row {
  id: string;
  name: string;
  definition: string;
  variantLabel?: string;
}

export interface TagSet extends Row {
  id: string;
  name: string;
  antecedentTagIds: string[];
  consequenceTagIds: string[];
}

export interface ObservationTemplate extends Row {
  id: string;
  name: string;
}

export interface BuiltInLibrary {
  /** Ids and texts of the built-in definitions, under their overridden names where overridden. */
  definitions?: LibraryDefinition[];
  /** Built-in definitions that were withdrawn; an observer's change of one is kept as their own definition. */
  retiredDefinitions?: LibraryDefinition[];
  /** Built-in observation templates, written once as "configs:builtin-template-" + id. */
  templates?: (Row & { id: string })[];
}

const SETTINGS_RECORD_KEY = SETTINGS_KEYS.appSettings;
const asArray = (value: unknown): Row[] => (Array.isArray(value) ? (value as Row[]) : []);
const asObject = (value: unknown): Row =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Row) : {};
const text = (value: unknown) => (typeof value === 'string' ? value : '');

/** Tag ids of an element of an older tag list: a text as it stands, an object by its `id`. */
function tagIds(list: unknown): string[] {
  const out: string[] = [];
  for (const item of asArray(list as Row[])) {
    if (typeof item === 'string') out.push(item);
    else if (typeof item === 'object' && item !== null && typeof item.id === 'string') out.push(item.id);
  }
  return out;
}

/** A stored tag set in the current layout; the stored row is not rewritten. */
export function normaliseTagSet(stored: Row): TagSet {
  if (Array.isArray(stored.antecedentTagIds) && Array.isArray(stored.consequenceTagIds)) return stored as TagSet;
  const { antecedents, consequences, ...rest } = stored;
  return {
    ...rest,
    antecedentTagIds: Array.isArray(stored.antecedentTagIds) ? (stored.antecedentTagIds as string[]) : tagIds(antecedents),
    consequenceTagIds: Array.isArray(stored.consequenceTagIds) ? (stored.consequenceTagIds as string[]) : tagIds(consequences),
  } as TagSet;
}

const dashSlug = (name: string) =>
  name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');

/** A new shared activity set's id: "set-" and a slug of its name, made unique. */
export function activitySetIdFor(name: string, takenIds: Iterable<string>): string {
  const taken = new Set([...takenIds].map((id) => id.replace(/^set-/, '')));
  const slug = dashSlug(name);
  if (!taken.has(slug)) return `set-${slug}`;
  let n = 2;
  while (taken.has(`${slug}-${n}`)) n += 1;
  return `set-${slug}-${n}`;
}

/** 32-bit FNV-1a over UTF-16 code units, as 8 lower-case hex digits. */
function fnv1a(value: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < value.length; i++) {
    hash ^= value.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

/** A new vocabulary tag's id: a slug of its label, or a hash when nothing is left; "~2"… when taken. */
export function vocabularyTagIdFor(label: string, takenIds: Iterable<string>): string {
  const head = label.slice(0, 40);
  const slug =
    head
      .toLowerCase()
      .replace(/[^\p{L}\p{N}]+/gu, '-')
      .replace(/^-+|-+$/g, '') || `t-${fnv1a(head)}`;
  const taken = new Set(takenIds);
  if (!taken.has(slug)) return slug;
  let n = 2;
  while (taken.has(`${slug}~${n}`)) n += 1;
  return `${slug}~${n}`;
}

export const newTagSetId = () => `abc-${Date.now()}`;

const sameText = (a: unknown, b: unknown) => text(a).trim().toLowerCase() === text(b).trim().toLowerCase();

export function createLibraryStore(runtime: StorageRuntime, builtIns: BuiltInLibrary = {}) {
  const get = (key: string, isDemo: boolean) => runtime.callInvoke<unknown>('get_setting', { key, isDemo });
  const set = (key: string, value: unknown, isDemo: boolean) => runtime.callInvoke<void>('set_setting', { key, value, isDemo });
  const remove = (key: string, isDemo: boolean) => runtime.callInvoke<void>('delete_setting', { key, isDemo });
  const read = (key: string) => get(key, demoFor(runtime));
  const write = (key: string, value: unknown) => set(key, value, demoFor(runtime));
  /** One row's read-edit-write, one at a time per row. */
  const change = <T>(key: string, edit: (stored: unknown) => T) => {
    const isDemo = demoFor(runtime);
    return withKeyLock(isDemo, key, async () => {
      const next = edit(await get(key, isDemo));
      await set(key, next, isDemo);
      return next;
    });
  };

  const builtInDefinitionIds = new Set((builtIns.definitions ?? []).map((d) => d.id));
  let folding: Promise<void> | null = null;

  /** Legacy "definitions:" + id rows, each with its id. */
  const listDefinitions = async (): Promise<LibraryDefinition[]> => {
    const rows = await listSettingRows(runtime, 'definitions:', demoFor(runtime));
    return rows
      .filter((row) => row.key !== LIBRARY_KEYS.definitions && row.key !== LIBRARY_KEYS.definitionOverrides)
      .filter((row) => typeof row.value === 'object' && row.value !== null && !Array.isArray(row.value))
      .map((row) => ({ ...(row.value as Row), id: row.key.slice('definitions:'.length) }) as LibraryDefinition);
  };

  /** Moves the legacy rows into "definitions:all" once; concurrent callers share the run. */
  const foldLegacyDefinitions = () => {
    folding ??= (async () => {
      const legacy = await listDefinitions();
      if (legacy.length === 0) return;
      await change(LIBRARY_KEYS.definitions, (stored) => {
        const all = asArray(stored) as LibraryDefinition[];
        const differs = (a: Row, b: Row) => ['name', 'definition', 'variantLabel'].some((m) => a[m] !== b[m]);
        for (const definition of legacy) {
          const clash = (id: string) => builtInDefinitionIds.has(id) || all.some((d) => d.id === id && differs(d, definition));
          let id = definition.id;
          for (let n = 0; clash(id); n += 1) id = n === 0 ? `custom-legacy-${definition.id}` : `custom-legacy-${definition.id}-${n}`;
          if (!all.some((d) => d.id === id)) all.push({ ...definition, id });
        }
        return all;
      });
      const isDemo = demoFor(runtime);
      for (const definition of legacy) await remove(`definitions:${definition.id}`, isDemo);
    })().finally(() => {
      folding = null;
    });
    return folding;
  };

  let seeding: Promise<void> | null = null;
  const ensureBuiltInTemplates = () => {
    seeding ??= (async () => {
      const isDemo = demoFor(runtime);
      if ((await get(LIBRARY_KEYS.templatesSeeded, isDemo)) === true) return;
      for (const template of builtIns.templates ?? []) {
        const key = `configs:builtin-template-${template.id}`;
        if ((await get(key, isDemo)) != null) continue;
        const { id: _id, ...shape } = template;
        await set(key, shape, isDemo);
      }
      await set(LIBRARY_KEYS.templatesSeeded, true, isDemo);
    })().finally(() => {
      seeding = null;
    });
    return seeding;
  };

  const studentKey = (prefix: keyof typeof STUDENT_LIBRARY_PREFIXES, studentId: string) => STUDENT_LIBRARY_PREFIXES[prefix] + studentId;

  const retired = new Map((builtIns.retiredDefinitions ?? []).map((d) => [d.id, d]));
  // With the built-in definitions given, an override of a definition that is
  // neither one of them nor one of the observer's shared definitions is the
  // change of a built-in definition this version no longer has: withdrawn too,
  // though its own wording is not known here.
  const knowsBuiltIns = builtIns.definitions !== undefined;
  const mayBeRetired = retired.size > 0 || knowsBuiltIns;
  const isRetired = (id: string, shared: ReadonlySet<string>) => retired.has(id) || (knowsBuiltIns && !builtInDefinitionIds.has(id) && !shared.has(id));
  /**
   * An override of a withdrawn built-in definition would change nothing any
   * more; the observer's wording becomes a definition of their own instead
   * (unless they had hidden it), and the override goes. A change whose name or
   * wording is not known, from the change or the withdrawn definition, stays
   * as it is: there is nothing to make a definition of.
   */
  /** The ids of the observer's shared definitions, when withdrawn definitions are told from them. */
  const sharedIds = async (isDemo: boolean): Promise<ReadonlySet<string>> =>
    knowsBuiltIns ? new Set(asArray(await get(LIBRARY_KEYS.definitions, isDemo)).map((d) => text(d.id))) : new Set<string>();
  const convertRetiredOverrides = async (studentId?: string, known?: ReadonlySet<string>) => {
    if (!mayBeRetired) return;
    const isDemo = demoFor(runtime);
    const overridesKey = studentId === undefined ? LIBRARY_KEYS.definitionOverrides : studentKey('overrides', studentId);
    const definitionsKey = studentId === undefined ? LIBRARY_KEYS.definitions : studentKey('custom', studentId);
    const shared = known ?? (await sharedIds(isDemo));
    await withKeyLock(isDemo, overridesKey, () =>
      withKeyLock(isDemo, definitionsKey, async () => {
        const overrides = asObject(await get(overridesKey, isDemo));
        const stale = Object.keys(overrides).filter((id) => isRetired(id, shared));
        if (stale.length === 0) return;
        const definitions = asArray(await get(definitionsKey, isDemo)) as LibraryDefinition[];
        const kept = { ...overrides };
        for (const id of stale) {
          const change = asObject(overrides[id]);
          const newId = `custom-migrated-${id}`;
          const old = retired.get(id);
          const name = typeof change.name === 'string' ? change.name : old?.name;
          const definition = typeof change.definition === 'string' ? change.definition : old?.definition;
          if (change.hidden !== true && (!name?.trim() || !definition?.trim())) continue;
          if (change.hidden !== true && !definitions.some((d) => d.id === newId)) definitions.push({ id: newId, name: name!, definition: definition! });
          delete kept[id];
        }
        if (Object.keys(kept).length === Object.keys(overrides).length) return;
        // The definition is written first: a failure in between leaves the override, and the next run skips the copy.
        await set(definitionsKey, definitions, isDemo);
        await set(overridesKey, kept, isDemo);
      }),
    );
  };

  return {
    loadAllDefinitions: async (): Promise<LibraryDefinition[]> => {
      await foldLegacyDefinitions();
      return asArray(await read(LIBRARY_KEYS.definitions)) as LibraryDefinition[];
    },
    saveAllDefinitions: (definitions: LibraryDefinition[]) => write(LIBRARY_KEYS.definitions, definitions),
    /** One read-edit-write of the shared definitions under the row's lock; answers the written list. */
    changeAllDefinitions: async (edit: (definitions: LibraryDefinition[]) => LibraryDefinition[]) => {
      await foldLegacyDefinitions();
      return change(LIBRARY_KEYS.definitions, (stored) => edit(asArray(stored) as LibraryDefinition[]));
    },
    loadDefinitionOverrides: async () => asObject(await read(LIBRARY_KEYS.definitionOverrides)),
    saveDefinitionOverrides: (overrides: Row) => write(LIBRARY_KEYS.definitionOverrides, overrides),
    /** Shared overrides, or one student's, of withdrawn built-in definitions become own definitions. */
    convertRetiredDefinitionOverrides: (studentId?: string) => convertRetiredOverrides(studentId),
    /** The same for the shared overrides and every student's, as start-up runs it. */
    convertAllRetiredDefinitionOverrides: async () => {
      if (!mayBeRetired) return;
      const isDemo = demoFor(runtime);
      // The students' rows are listed while the shared list is read: start-up
      // waits on one round trip instead of two. Converting the shared
      // overrides never touches a student's row.
      const [shared, rows] = await Promise.all([sharedIds(isDemo), listSettingRows(runtime, STUDENT_LIBRARY_PREFIXES.overrides, isDemo)]);
      await convertRetiredOverrides(undefined, shared);
      // Only the students with such a change are read again, under their rows' locks.
      for (const row of rows) {
        if (Object.keys(asObject(row.value)).some((id) => isRetired(id, shared))) await convertRetiredOverrides(row.key.slice(STUDENT_LIBRARY_PREFIXES.overrides.length), shared);
      }
    },
    listDefinitions,
    removeDefinition: (id: string) => remove(`definitions:${id}`, demoFor(runtime)),

    listConfigs: async (): Promise<ObservationTemplate[]> => {
      await ensureBuiltInTemplates();
      const rows = await listSettingRows(runtime, 'configs:', demoFor(runtime));
      return rows
        .filter((row) => row.key !== 'configs:all' && typeof row.value === 'object' && row.value !== null && !Array.isArray(row.value))
        .map((row) => ({ ...(row.value as Row), id: row.key.slice('configs:'.length) }) as ObservationTemplate);
    },
    saveConfig: (id: string, template: Row) => {
      const { id: _id, ...shape } = template;
      return write(`configs:${id}`, shape);
    },
    removeConfig: (id: string) => remove(`configs:${id}`, demoFor(runtime)),
    updateConfig: (id: string, changes: Row) => {
      const isDemo = demoFor(runtime);
      return withKeyLock(isDemo, `configs:${id}`, async () => {
        const stored = await get(`configs:${id}`, isDemo);
        if (stored != null) await set(`configs:${id}`, { ...asObject(stored), ...changes }, isDemo);
      });
    },

    loadTagSets: async () => asArray(await read(LIBRARY_KEYS.tagSets)).map(normaliseTagSet),
    saveTagSets: (sets: TagSet[]) => write(LIBRARY_KEYS.tagSets, sets),
    loadTagSetOverrides: async () => asObject(await read(LIBRARY_KEYS.tagSetOverrides)),
    saveTagSetOverrides: (overrides: Row) => write(LIBRARY_KEYS.tagSetOverrides, overrides),
    loadDefaultTagSetId: async () => (await read(LIBRARY_KEYS.tagSetDefaultId)) as string | null,
    saveDefaultTagSetId: (id: string) => write(LIBRARY_KEYS.tagSetDefaultId, id),
    loadStudentTagSets: async (studentId: string) => asArray(await read(studentKey('tagSets', studentId))).map(normaliseTagSet),
    saveStudentTagSets: (studentId: string, sets: TagSet[]) => write(studentKey('tagSets', studentId), sets),
    loadSelectedTagSetId: async (studentId: string) => (await read(studentKey('selectedTagSet', studentId))) as string | null,
    saveSelectedTagSetId: (studentId: string, id: string) => write(studentKey('selectedTagSet', studentId), id),
    removeStudentTagSets: async (studentId: string) => {
      const isDemo = demoFor(runtime);
      await remove(studentKey('tagSets', studentId), isDemo);
      await remove(studentKey('selectedTagSet', studentId), isDemo);
    },

    loadVocabulary: async () => asArray(await read(LIBRARY_KEYS.vocabulary)),
    saveVocabulary: (tags: Row[]) => write(LIBRARY_KEYS.vocabulary, tags),
    loadStudentVocabulary: async (studentId: string) => asArray(await read(studentKey('vocabulary', studentId))),
    saveStudentVocabulary: (studentId: string, tags: Row[]) => write(studentKey('vocabulary', studentId), tags),
    removeStudentVocabulary: (studentId: string) => remove(studentKey('vocabulary', studentId), demoFor(runtime)),

    loadActivitySets: async () => asArray(await read(LIBRARY_KEYS.activitySets)),
    saveActivitySets: (sets: Row[]) => write(LIBRARY_KEYS.activitySets, sets),
    loadActivitySetOverrides: async () => asObject(await read(LIBRARY_KEYS.activitySetOverrides)),
    saveActivitySetOverrides: (overrides: Row) => write(LIBRARY_KEYS.activitySetOverrides, overrides),
    loadStudentActivitySets: async (studentId: string) => asArray(await read(studentKey('activitySets', studentId))),
    saveStudentActivitySets: (studentId: string, sets: Row[]) => write(studentKey('activitySets', studentId), sets),
    removeStudentActivitySets: async (studentId: string) => {
      const isDemo = demoFor(runtime);
      await remove(studentKey('activitySets', studentId), isDemo);
      await remove(studentKey('selectedActivitySet', studentId), isDemo);
    },

    loadStudentDefinitions: async (studentId: string) => asArray(await read(studentKey('custom', studentId))) as LibraryDefinition[],
    addStudentDefinition: async (studentId: string, definition: Omit<LibraryDefinition, 'id'>): Promise<string> => {
      const id = generateUUID();
      await change(studentKey('custom', studentId), (stored) => [...asArray(stored), { ...definition, id }]);
      return id;
    },
    removeStudentDefinition: (studentId: string, id: string) =>
      change(studentKey('custom', studentId), (stored) => asArray(stored).filter((d) => d.id !== id)),
    updateStudentDefinition: (studentId: string, id: string, changes: Row) =>
      change(studentKey('custom', studentId), (stored) => asArray(stored).map((d) => (d.id === id ? { ...d, ...changes, id } : d))),
    loadStudentOverrides: async (studentId: string) => asObject(await read(studentKey('overrides', studentId))),
    setStudentOverride: (studentId: string, definitionId: string, override: Row) =>
      change(studentKey('overrides', studentId), (stored) => ({ ...asObject(stored), [definitionId]: override })),
    clearStudentOverride: (studentId: string, definitionId: string) =>
      change(studentKey('overrides', studentId), (stored) => {
        const { [definitionId]: _gone, ...rest } = asObject(stored);
        return rest;
      }),
    loadStudentPhrases: async (studentId: string) => asArray(await read(studentKey('quickPhrases', studentId))) as unknown as string[],
    /** One read-edit-write of a student's own phrases; answers the written list. */
    changeStudentPhrases: (studentId: string, edit: (phrases: string[]) => string[]) =>
      change(studentKey('quickPhrases', studentId), (stored) => edit(asArray(stored).filter((p) => typeof p === 'string') as unknown as string[])),

    /** Moves a student's own definition into the shared library, refusing a name the library already has. */
    shareDefinition: async (studentId: string, definitionId: string): Promise<void> => {
      const customKey = studentKey('custom', studentId);
      const definition = asArray(await read(customKey)).find((d) => d.id === definitionId) as LibraryDefinition | undefined;
      if (!definition) throw new Error('Definition not found for this student.');
      const isDemo = demoFor(runtime);
      await withKeyLock(isDemo, LIBRARY_KEYS.definitions, async () => {
        const before = asArray(await get(LIBRARY_KEYS.definitions, isDemo)) as LibraryDefinition[];
        const shared = [...(builtIns.definitions ?? []), ...before];
        if (shared.some((d) => sameText(d.name, definition.name) && sameText(d.variantLabel, definition.variantLabel))) {
          throw new Error(`A definition named "${definition.name}" already exists for all students. Add a label to tell them apart.`);
        }
        const entry: LibraryDefinition = { id: definition.id, name: definition.name, definition: definition.definition };
        if (definition.variantLabel !== undefined) entry.variantLabel = definition.variantLabel;
        await set(LIBRARY_KEYS.definitions, [...before, entry], isDemo);
        try {
          await withKeyLock(isDemo, customKey, async () =>
            set(customKey, asArray(await get(customKey, isDemo)).filter((d) => d.id !== definitionId), isDemo),
          );
        } catch (error) {
          await set(LIBRARY_KEYS.definitions, before, isDemo);
          throw error;
        }
      });
    },

    /** Moves a student's own phrase into the shared quick phrases of the settings record. */
    sharePhrase: async (studentId: string, phrase: string): Promise<void> => {
      const phrasesKey = studentKey('quickPhrases', studentId);
      if (!asArray(await read(phrasesKey)).includes(phrase as unknown as Row)) throw new Error('Phrase not found for this student.');
      const isDemo = demoFor(runtime);
      await withKeyLock(isDemo, SETTINGS_RECORD_KEY, async () => {
        const record = asObject(await get(SETTINGS_RECORD_KEY, isDemo));
        const previous = record.quickPhrases;
        const shared = Array.isArray(previous) ? (previous as unknown[]) : [...DEFAULT_QUICK_PHRASES];
        const added = !shared.some((p) => sameText(p, phrase));
        if (added) await set(SETTINGS_RECORD_KEY, { ...record, quickPhrases: [...shared, phrase] }, isDemo);
        try {
          await withKeyLock(isDemo, phrasesKey, async () =>
            set(phrasesKey, asArray(await get(phrasesKey, isDemo)).filter((p) => (p as unknown) !== phrase), isDemo),
          );
        } catch (error) {
          if (added) await set(SETTINGS_RECORD_KEY, record, isDemo);
          throw error;
        }
      });
    },

    /** Back to the built-in library; per-student rows, vocabulary, activity sets and templates stay. */
    resetLibrary: async () => {
      await write(LIBRARY_KEYS.tagSets, []);
      await write(LIBRARY_KEYS.tagSetOverrides, {});
      await write(LIBRARY_KEYS.definitions, []);
      await write(LIBRARY_KEYS.definitionOverrides, {});
    },
  };
}

export type LibraryStore = ReturnType<typeof createLibraryStore>;

/** The practitioner's library of this page, over the one storage runtime. */
export const library = createLibraryStore(storageRuntime);
