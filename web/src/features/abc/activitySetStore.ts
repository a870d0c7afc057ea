// The settings-backed activity sets: built-in sets with the observer's
// changes, sets for all students, each student's own sets and default, and
// the choice of a set for a new observation.
import { activitySetIdFor, LIBRARY_KEYS, STUDENT_LIBRARY_PREFIXES } from '../../data/library';
import { storageRuntime, type StorageRuntime } from '../../data/runtime';
import { settingsRows } from '../../data/settingsRows';
import {
  activitiesProblem,
  BUILT_IN_ACTIVITY_SET_IDS,
  BUILT_IN_ACTIVITY_SETS,
  kindOf,
  setNameProblem,
  type ActivitySet,
  type ActivitySetEntry,
  type ActivitySetKind,
} from '../../domain/abc/activitySets';
import { freeCopyName } from '../../domain/abc/tagSets';

const KEYS = {
  all: LIBRARY_KEYS.activitySets,
  overrides: LIBRARY_KEYS.activitySetOverrides,
  defaultId: LIBRARY_KEYS.activitySetDefaultId,
  student: STUDENT_LIBRARY_PREFIXES.activitySets,
  selected: STUDENT_LIBRARY_PREFIXES.selectedActivitySet,
};
const GENERAL_ID = 'set-general';

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const isEntry = (a: unknown): a is ActivitySetEntry => isObject(a) && typeof a.id === 'string' && typeof a.label === 'string';

/** Stored sets, without elements that lack a set's shape. */
function readSets(value: unknown): ActivitySet[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((s): s is Record<string, unknown> => isObject(s) && typeof s.id === 'string' && Array.isArray(s.activities))
    .map((s) => ({ ...s, name: typeof s.name === 'string' ? s.name : '', activities: (s.activities as unknown[]).filter(isEntry) }) as ActivitySet);
}

function check(content: { name?: string; activities?: ActivitySetEntry[] }, otherNames: readonly string[] | null) {
  if (content.name !== undefined && otherNames !== null) {
    const problem = setNameProblem(content.name, otherNames);
    if (problem) throw new Error(problem);
  }
  if (content.activities) {
    const problem = activitiesProblem(content.activities);
    if (problem) throw new Error(problem);
  }
}

type Logger = Pick<Console, 'warn' | 'error'>;

export function createActivitySetStore(runtime: StorageRuntime, log: Logger = console) {
  const { get, set, remove, change } = settingsRows(runtime);

  const loadOverrides = async () => {
    const stored = await get(KEYS.overrides);
    return isObject(stored) ? (stored as Record<string, ActivitySet>) : {};
  };
  const loadShared = async () => readSets(await get(KEYS.all));
  const loadStudent = async (studentId: string) => readSets(await get(KEYS.student + studentId));

  const activitySetsOfKind = async (kind: ActivitySetKind): Promise<ActivitySet[]> => {
    const overrides = await loadOverrides();
    const builtIns = BUILT_IN_ACTIVITY_SETS.filter((s) => kindOf(s) === kind).map((s) => {
      const changed = overrides[s.id];
      return isObject(changed)
        ? { ...s, ...changed, id: s.id, activities: readSets([{ ...s, ...changed }])[0]?.activities ?? s.activities, builtin: true, isOverridden: true }
        : { ...s, activities: [...s.activities], builtin: true, isOverridden: false };
    });
    return [...builtIns, ...(await loadShared()).filter((s) => kindOf(s) === kind)];
  };

  const merge = (shared: ActivitySet[], own: ActivitySet[], kind: ActivitySetKind): ActivitySet[] => {
    const sharedIds = new Set(shared.map((s) => s.id));
    const standIns = new Map<string, ActivitySet>();
    const others: ActivitySet[] = [];
    for (const s of own.filter((x) => kindOf(x) === kind)) {
      if (s.customizedFrom && sharedIds.has(s.customizedFrom) && !standIns.has(s.customizedFrom)) standIns.set(s.customizedFrom, { ...s, _source: 'student-customized' });
      else others.push({ ...s, _source: 'student-only' });
    }
    return [...shared.map((s) => standIns.get(s.id) ?? s), ...others];
  };

  const activitySetsFor = async (studentId: string | null, kind: ActivitySetKind = 'activity'): Promise<ActivitySet[]> => {
    const shared = (await activitySetsOfKind(kind)).map((s) => ({ ...s, _source: s.builtin ? ('builtin' as const) : ('custom' as const) }));
    if (studentId === null) return shared;
    return merge(shared, await loadStudent(studentId), kind);
  };

  const sharedIdsAndNames = async (kind: ActivitySetKind) => {
    const shared = await loadShared();
    return { ids: [...BUILT_IN_ACTIVITY_SET_IDS, ...shared.map((s) => s.id)], names: (await activitySetsOfKind(kind)).map((s) => s.name) };
  };

  const createStudentActivitySet = async (studentId: string, content: { name: string; activities: ActivitySetEntry[]; kind?: ActivitySetKind; customizedFrom?: string }) => {
    const kind = content.kind ?? 'activity';
    check(content, (await activitySetsFor(studentId, kind)).filter((s) => s.id !== content.customizedFrom).map((s) => s.name));
    const { ids } = await sharedIdsAndNames(kind);
    return change(KEYS.student + studentId, (stored) => {
      const own = readSets(stored);
      const id = activitySetIdFor(content.name.trim(), [...ids, ...own.map((s) => s.id)]);
      const created: ActivitySet = { id, name: content.name.trim(), activities: content.activities, kind };
      if (content.customizedFrom) created.customizedFrom = content.customizedFrom;
      return { value: [...own, created], result: id };
    });
  };

  return {
    activitySetsOfKind,
    activitySetsFor,

    createSharedActivitySet: async (content: { name: string; activities: ActivitySetEntry[] }, kind: ActivitySetKind = 'activity'): Promise<string> => {
      const { ids, names } = await sharedIdsAndNames(kind);
      check(content, names);
      return change(KEYS.all, (stored) => {
        const shared = readSets(stored);
        const id = activitySetIdFor(content.name.trim(), [...ids, ...shared.map((s) => s.id)]);
        return { value: [...shared, { id, name: content.name.trim(), activities: content.activities, kind }], result: id };
      });
    },

    updateActivitySet: async (id: string, changes: { name?: string; activities?: ActivitySetEntry[] }) => {
      check(changes, null);
      const builtIn = BUILT_IN_ACTIVITY_SETS.find((s) => s.id === id);
      if (builtIn) {
        await change(KEYS.overrides, (stored) => {
          const overrides = isObject(stored) ? stored : {};
          const base = isObject(overrides[id]) ? (overrides[id] as Record<string, unknown>) : { ...builtIn };
          return { value: { ...overrides, [id]: { ...base, ...changes, id } }, result: undefined };
        });
        return;
      }
      await change(KEYS.all, (stored) => {
        const shared = readSets(stored);
        if (!shared.some((s) => s.id === id)) return null;
        return { value: shared.map((s) => (s.id === id ? { ...s, ...changes, id } : s)), result: undefined };
      });
    },

    deleteSharedActivitySet: async (id: string) => {
      if (BUILT_IN_ACTIVITY_SET_IDS.includes(id)) throw new Error('Built-in activity sets cannot be deleted.');
      await change(KEYS.all, (stored) => ({ value: readSets(stored).filter((s) => s.id !== id), result: undefined }));
    },

    createStudentActivitySet,
    updateStudentActivitySet: async (studentId: string, id: string, changes: { name?: string; activities?: ActivitySetEntry[] }) => {
      check(changes, null);
      await change(KEYS.student + studentId, (stored) => {
        const own = readSets(stored);
        if (!own.some((s) => s.id === id)) return null;
        return { value: own.map((s) => (s.id === id ? { ...s, ...changes, id } : s)), result: undefined };
      });
    },
    deleteStudentActivitySet: (studentId: string, id: string) =>
      change(KEYS.student + studentId, (stored) => ({ value: readSets(stored).filter((s) => s.id !== id), result: undefined })),

    resetBuiltInActivitySet: (id: string) =>
      change(KEYS.overrides, (stored) => {
        const { [id]: _gone, ...rest } = isObject(stored) ? stored : {};
        return { value: rest, result: undefined };
      }),

    customizeActivitySetForStudent: async (studentId: string, sharedId: string): Promise<string> => {
      const existing = (await loadStudent(studentId)).find((s) => s.customizedFrom === sharedId);
      if (existing) return existing.id;
      const all = [...(await activitySetsOfKind('activity')), ...(await activitySetsOfKind('format'))];
      const shared = all.find((s) => s.id === sharedId);
      if (!shared) throw new Error(`No global activity set ${sharedId} to customize.`);
      return createStudentActivitySet(studentId, {
        name: shared.name,
        activities: shared.activities.map((a) => ({ ...a })),
        kind: kindOf(shared),
        customizedFrom: sharedId,
      });
    },

    /** A student's set becomes a set for all students, renamed as a copy when its name is taken. */
    shareActivitySet: async (studentId: string, setId: string): Promise<{ id: string; name: string }> => {
      const own = (await loadStudent(studentId)).find((s) => s.id === setId);
      if (!own) throw new Error(`No student activity set ${setId} to share.`);
      const kind = kindOf(own);
      const { ids, names } = await sharedIdsAndNames(kind);
      const name = setNameProblem(own.name, names) === null ? own.name.trim() : freeCopyName(own.name, names);
      const id = await change(KEYS.all, (stored) => {
        const shared = readSets(stored);
        const newId = activitySetIdFor(name, [...ids, ...shared.map((s) => s.id)]);
        return { value: [...shared, { id: newId, name, activities: own.activities, kind }], result: newId };
      });
      await change(KEYS.student + studentId, (stored) => ({ value: readSets(stored).filter((s) => s.id !== setId), result: undefined }));
      return { id, name };
    },

    setDefaultActivitySet: (id: string | null) => (id === null ? remove(KEYS.defaultId) : set(KEYS.defaultId, id)),
    selectActivitySetFor: (studentId: string, id: string) => set(KEYS.selected + studentId, id),

    /** The set a new observation starts with. Never fails: what cannot be read is left out. */
    resolveSetupActivitySets: async ({ studentId, lastUsedSetId }: { studentId?: string | null; lastUsedSetId?: string | null }) => {
      try {
        const shared = await activitySetsFor(null, 'activity');
        let candidates = shared;
        let studentSetIds: string[] = [];
        let selected: unknown = null;
        if (studentId) {
          try {
            const own = await loadStudent(studentId);
            candidates = merge(shared, own, 'activity');
            studentSetIds = own.filter((s) => kindOf(s) === 'activity').map((s) => s.id);
          } catch (error) {
            log.warn('activitySets: getStudentSets failed, omitting student sets', error);
          }
          try {
            selected = await get(KEYS.selected + studentId);
          } catch (error) {
            log.warn('activitySets: getStudentSelectedSetId failed, ignoring student selection', error);
          }
        }
        let defaultId: unknown = null;
        try {
          defaultId = await get(KEYS.defaultId);
        } catch (error) {
          log.warn('activitySets: getDefaultActivitySetId failed, ignoring stored default', error);
        }
        const named = (id: unknown) =>
          typeof id === 'string' && id !== '' ? (candidates.find((c) => c.id === id) ?? candidates.find((c) => c.customizedFrom === id && c._source === 'student-customized')) : undefined;
        const chosen = [selected, lastUsedSetId, defaultId, GENERAL_ID].map(named).find(Boolean) ?? candidates[0];
        return { candidates, selectedId: chosen?.id ?? GENERAL_ID, studentSetIds };
      } catch (error) {
        log.error('activitySets: resolveSetupActivitySets failed entirely, falling back to built-in General', error);
        return { candidates: BUILT_IN_ACTIVITY_SETS.filter((s) => kindOf(s) === 'activity').map((s) => ({ ...s, builtin: true, _source: 'builtin' as const })), selectedId: GENERAL_ID, studentSetIds: [] };
      }
    },
  };
}

export type ActivitySetStore = ReturnType<typeof createActivitySetStore>;

/** The page's activity sets, over the one storage runtime. */
export const activitySets = createActivitySetStore(storageRuntime);
