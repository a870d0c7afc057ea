// One-time conversions of ABC tag sets kept by earlier versions, run at
// start-up before anything reads the tag sets. Each runs once, marked by its
// own settings key; a run that stopped half-way can run again without adding
// anything twice, because a converted set already stored is recognised.
import { withKeyLock } from '../../data/keyLock';
import { LIBRARY_KEYS } from '../../data/library';
import { SETTINGS_KEYS } from '../../data/preferences';
import { demoFor, type StorageRuntime } from '../../data/runtime';
import { settingsRows } from '../../data/settingsRows';
import { ABC_CONVERSION_MARKERS } from './markers';
import { catalogTag, OLD_FUNCTION_FOCUSED, recipeById, type AbcCategory } from '../../domain/abc/catalogue';
import { createAbcTagSetStore, type AbcTagSetStore, type TagInput } from '../../domain/abc/tagSetStore';
import { readStoredSets, type StoredAbcTagSet } from '../../domain/abc/tagSets';

export { ABC_CONVERSION_MARKERS };

const RETIRED_SET_ID = 'function-focused';
type Row = Record<string, unknown>;
const isObject = (value: unknown): value is Row => typeof value === 'object' && value !== null && !Array.isArray(value);
const labelOf = (item: unknown) => (typeof item === 'string' ? item : isObject(item) && typeof item.label === 'string' ? item.label : null);
const labelsOf = (list: unknown) => (Array.isArray(list) ? list.map(labelOf).filter((l): l is string => l !== null) : []);
const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/** An older list of tags as the tag-id resolution takes them: labels, consequences with their function. */
function tagInputs(list: unknown): TagInput[] {
  if (!Array.isArray(list)) return [];
  const out: TagInput[] = [];
  for (const item of list) {
    const label = labelOf(item);
    if (label === null) continue;
    const category = isObject(item) && typeof item.category === 'string' ? (item.category as AbcCategory) : null;
    const id = isObject(item) && typeof item.id === 'string' ? item.id : null;
    out.push({ id, label, category });
  }
  return out;
}

const isBuiltInPreset = (preset: Row) => preset.builtIn === true || preset.isBuiltIn === true || preset.builtin === true;

interface Context {
  runtime: StorageRuntime;
  store: AbcTagSetStore;
  now: () => number;
}

/** Moves the tag presets of the settings record into stored tag sets. */
export async function migrateAbcTagPresets({ runtime, store, now }: Context): Promise<void> {
  const { get, set } = settingsRows(runtime);
  const isDemo = demoFor(runtime);
  if ((await get(ABC_CONVERSION_MARKERS.presets)) === true) return;
  await withKeyLock(isDemo, SETTINGS_KEYS.appSettings, async () => {
    const record = await get(SETTINGS_KEYS.appSettings);
    if (!isObject(record)) return;
    const presets = Array.isArray(record.abcTagPresets) ? record.abcTagPresets.filter(isObject) : [];
    const standard = recipeById('standard')!;
    const standardLabels = (ids: string[]) => ids.map((id) => catalogTag(id)!.label);
    const stamp = now();
    const added: StoredAbcTagSet[] = [];
    let standardChange: Row | null = null;
    for (const preset of presets) {
      const name = typeof preset.name === 'string' ? preset.name : '';
      const antecedents = labelsOf(preset.antecedents);
      const consequences = labelsOf(preset.consequences);
      if (isBuiltInPreset(preset) && name === 'Standard') {
        if (sameList(antecedents, standardLabels(standard.antecedents)) && sameList(consequences, standardLabels(standard.consequences))) continue;
        const ids = await store.resolveTagIds({ antecedents: tagInputs(preset.antecedents), consequences: tagInputs(preset.consequences) }, { studentId: null });
        standardChange = { name, ...ids };
        continue;
      }
      if (
        isBuiltInPreset(preset) &&
        name === OLD_FUNCTION_FOCUSED.name &&
        sameList(antecedents, OLD_FUNCTION_FOCUSED.antecedents) &&
        sameList(consequences, OLD_FUNCTION_FOCUSED.consequences.map((c) => c.label))
      ) {
        continue;
      }
      const ids = await store.resolveTagIds({ antecedents: tagInputs(preset.antecedents), consequences: tagInputs(preset.consequences) }, { studentId: null });
      added.push({ id: `abc-migrated-${stamp}-${added.length}`, name, ...ids });
    }
    if (standardChange) {
      const change = standardChange;
      await withKeyLock(isDemo, LIBRARY_KEYS.tagSetOverrides, async () => {
        const stored = await get(LIBRARY_KEYS.tagSetOverrides);
        const overrides = isObject(stored) ? stored : {};
        await set(LIBRARY_KEYS.tagSetOverrides, { ...overrides, 'standard-abc': { ...(isObject(overrides['standard-abc']) ? overrides['standard-abc'] : {}), ...change } });
      });
    }
    if (added.length > 0) {
      await withKeyLock(isDemo, LIBRARY_KEYS.tagSets, async () => {
        const stored = await get(LIBRARY_KEYS.tagSets);
        const existing = readStoredSets(stored);
        // A run that stopped before the record was rewritten left these sets already.
        const already = (s: StoredAbcTagSet) =>
          existing.some(
            (e) => e.id.startsWith('abc-migrated-') && e.name === s.name && sameList(e.antecedentTagIds, s.antecedentTagIds) && sameList(e.consequenceTagIds, s.consequenceTagIds),
          );
        const fresh = added.filter((s) => !already(s));
        if (fresh.length > 0) await set(LIBRARY_KEYS.tagSets, [...(Array.isArray(stored) ? stored : []), ...fresh]);
      });
    }
    if ('abcTagPresets' in record || 'activeAbcTagSet' in record) {
      const { abcTagPresets: _presets, activeAbcTagSet: _active, ...rest } = record;
      await set(SETTINGS_KEYS.appSettings, rest);
    }
  });
  await set(ABC_CONVERSION_MARKERS.presets, true);
}

/** Keeps the observer's changes of the retired built-in Function-Focused set as a shared set. */
export async function removeFunctionFocusedTagSet({ runtime, store, now }: Context): Promise<void> {
  const { get, set, remove } = settingsRows(runtime);
  const isDemo = demoFor(runtime);
  if ((await get(ABC_CONVERSION_MARKERS.functionFocused)) === true) return;
  let preservedId: string | null = null;
  const rawOverrides = await get(LIBRARY_KEYS.tagSetOverrides);
  if (isObject(rawOverrides) && RETIRED_SET_ID in rawOverrides) {
    const raw = isObject(rawOverrides[RETIRED_SET_ID]) ? (rawOverrides[RETIRED_SET_ID] as Row) : {};
    const antecedentTagIds = Array.isArray(raw.antecedentTagIds)
      ? raw.antecedentTagIds.filter((id): id is string => typeof id === 'string')
      : (await store.resolveTagIds({ antecedents: tagInputs(Array.isArray(raw.antecedents) ? raw.antecedents : OLD_FUNCTION_FOCUSED.antecedents) }, { studentId: null })).antecedentTagIds;
    const consequenceTagIds = Array.isArray(raw.consequenceTagIds)
      ? raw.consequenceTagIds.filter((id): id is string => typeof id === 'string')
      : (await store.resolveTagIds({ consequences: tagInputs(Array.isArray(raw.consequences) ? raw.consequences : OLD_FUNCTION_FOCUSED.consequences) }, { studentId: null })).consequenceTagIds;
    const preserved: StoredAbcTagSet = {
      id: `abc-ff-preserved-${now()}`,
      name: typeof raw.name === 'string' && raw.name.trim() !== '' ? raw.name : OLD_FUNCTION_FOCUSED.name,
      antecedentTagIds,
      consequenceTagIds,
    };
    preservedId = await withKeyLock(isDemo, LIBRARY_KEYS.tagSets, async () => {
      const stored = await get(LIBRARY_KEYS.tagSets);
      // A run that stopped before the override was removed already kept it.
      const earlier = readStoredSets(stored).find((s) => s.id.startsWith('abc-ff-preserved-'));
      if (earlier) return earlier.id;
      await set(LIBRARY_KEYS.tagSets, [...(Array.isArray(stored) ? stored : []), preserved]);
      return preserved.id;
    });
    await withKeyLock(isDemo, LIBRARY_KEYS.tagSetOverrides, async () => {
      const current = await get(LIBRARY_KEYS.tagSetOverrides);
      if (!isObject(current)) return;
      const { [RETIRED_SET_ID]: _gone, ...rest } = current;
      await set(LIBRARY_KEYS.tagSetOverrides, rest);
    });
  }
  if ((await get(LIBRARY_KEYS.tagSetDefaultId)) === RETIRED_SET_ID) {
    if (preservedId !== null) await set(LIBRARY_KEYS.tagSetDefaultId, preservedId);
    else await remove(LIBRARY_KEYS.tagSetDefaultId);
  }
  await set(ABC_CONVERSION_MARKERS.functionFocused, true);
}

/**
 * Both conversions, in order. A failing one is logged and the other still
 * runs: an old tag set that could not be converted must not keep the
 * application from starting, and the conversion is tried again next start.
 */
export async function runAbcTagConversions(runtime: StorageRuntime, options: { now?: () => number; log?: Pick<Console, 'error'> } = {}): Promise<void> {
  const log = options.log ?? console;
  const context: Context = { runtime, store: createAbcTagSetStore(runtime), now: options.now ?? Date.now };
  for (const [name, conversion] of [
    ['tag presets', migrateAbcTagPresets],
    ['Function-Focused set', removeFunctionFocusedTagSet],
  ] as const) {
    try {
      await conversion(context);
    } catch (error) {
      log.error(`[abcTags] converting the stored ${name} failed; it will be tried again at the next start:`, error);
    }
  }
}
