// What an ABC entry's consequences say about the function of the behaviour,
// and the practitioner's per-student corrections of that reading. The
// corrections live outside the session (a settings row per student), so they
// survive later edits of the session and count wherever the student's entries
// are read. The reading is pure; the store's writes run in the student's
// queue so two quick recodes never overwrite each other.
import type { FunctionOverride, SettingsRecordStores } from '../../data/settingsRecords';
import { ABC_CATALOG, CATEGORY_NAMES, categoryOfLabel, type AbcCategory } from '../../domain/abc/catalogue';
import { runInStudentQueue, type QueueRuntime } from './studentQueue';

export type AbcFunction = AbcCategory;
export const FUNCTIONS: readonly AbcFunction[] = ['escape', 'attention', 'tangible', 'automatic'];
export const functionWord = (fn: AbcFunction): string => CATEGORY_NAMES[fn];
const isFunction = (value: unknown): value is AbcFunction => FUNCTIONS.includes(value as AbcFunction);

const NONE_OBSERVED = 'No consequence observed';
/** "No response" tags: they carry no function on purpose, so they never read as uncategorized. */
const NO_RESPONSE_LABELS = new Set(ABC_CATALOG.filter((tag) => tag.nullKind !== undefined).map((tag) => tag.label));

/** label of a consequence → function, or null for none. */
export type CategoryMap = ReadonlyMap<string, AbcFunction | null>;
/** entry id → (tag id → function). */
export type OverridesMap = ReadonlyMap<string, ReadonlyMap<string, AbcFunction>>;

export interface CodedEntry {
  id?: string;
  timestamp?: unknown;
  consequence?: { tags?: readonly string[]; tagIds?: readonly string[] } | null;
  [member: string]: unknown;
}

/** The built-in functions overlaid by the session's own consequence tags. */
export function categoryMap(abcTags: unknown): Map<string, AbcFunction | null> {
  const map = new Map<string, AbcFunction | null>();
  for (const tag of ABC_CATALOG) if (tag.column === 'consequence') map.set(tag.label, tag.category ?? null);
  const consequences = (abcTags as { consequences?: unknown } | null | undefined)?.consequences;
  if (!Array.isArray(consequences)) return map;
  for (const tag of consequences) {
    if (typeof tag === 'string') map.set(tag, null);
    else if (tag && typeof tag === 'object' && typeof (tag as { label?: unknown }).label === 'string') {
      const { label, category } = tag as { label: string; category?: unknown };
      if (Object.hasOwn(tag, 'category')) map.set(label, isFunction(category) ? category : null);
    }
  }
  return map;
}

export function overridesMap(records: readonly FunctionOverride[]): Map<string, Map<string, AbcFunction>> {
  const map = new Map<string, Map<string, AbcFunction>>();
  for (const record of records) {
    const tags = map.get(record.entryId) ?? new Map<string, AbcFunction>();
    tags.set(record.tagId, record.fn);
    map.set(record.entryId, tags);
  }
  return map;
}

export interface TagResolution {
  supported: Set<AbcFunction>;
  abstains: boolean;
  flavor: 'none-observed' | 'uncategorized' | null;
  overriddenTagIds: Set<string>;
  tagResolutions: Map<string, AbcFunction | null>;
}

const labelsOf = (entry: CodedEntry) => (Array.isArray(entry.consequence?.tags) ? entry.consequence.tags : []);
const idsOf = (entry: CodedEntry) => (Array.isArray(entry.consequence?.tagIds) ? entry.consequence.tagIds : []);

function labelCategory(label: string, map: CategoryMap): AbcFunction | null {
  const value = map.has(label) ? map.get(label) : categoryOfLabel(label);
  return isFunction(value) ? value : null;
}

export function resolveEntryFunctions(entry: CodedEntry, map: CategoryMap, overrides?: OverridesMap | null): TagResolution {
  const supported = new Set<AbcFunction>();
  const overriddenTagIds = new Set<string>();
  const tagResolutions = new Map<string, AbcFunction | null>();
  const labels = labelsOf(entry);
  const ids = idsOf(entry);
  const own = entry.id ? overrides?.get(entry.id) : undefined;
  labels.forEach((label, i) => {
    const tagId = ids[i];
    let value: AbcFunction | null;
    const chosen = tagId !== undefined ? own?.get(tagId) : undefined;
    if (chosen !== undefined) {
      value = isFunction(chosen) ? chosen : null;
      overriddenTagIds.add(tagId!);
    } else value = labelCategory(label, map);
    if (tagId !== undefined) tagResolutions.set(tagId, value);
    if (value !== null) supported.add(value);
  });
  const abstains = supported.size === 0;
  const flavor = !abstains ? null : labels.every((l) => l === NONE_OBSERVED) ? 'none-observed' : 'uncategorized';
  return { supported, abstains, flavor, overriddenTagIds, tagResolutions };
}

export interface EntryReading {
  functions: AbcFunction[];
  words: string[];
  hasUncategorized: boolean;
  repair: 'not-recorded' | 'uncategorized' | 'none';
  /** Functions that come from an override of this student. */
  recodedFunctions: AbcFunction[];
}

export function entryReadsAs(entry: CodedEntry, map: CategoryMap, overrides?: OverridesMap | null): EntryReading {
  const resolution = resolveEntryFunctions(entry, map, overrides);
  const functions = FUNCTIONS.filter((fn) => resolution.supported.has(fn));
  const labels = labelsOf(entry);
  const ids = idsOf(entry);
  const hasUncategorized = labels.some((label, i) => {
    if (NO_RESPONSE_LABELS.has(label)) return false;
    const id = ids[i];
    const resolved = id !== undefined && resolution.tagResolutions.has(id) ? resolution.tagResolutions.get(id) : labelCategory(label, map);
    return resolved == null;
  });
  const repair = labels.length === 0 ? 'not-recorded' : functions.length === 0 && hasUncategorized ? 'uncategorized' : 'none';
  const recoded = new Set([...resolution.overriddenTagIds].map((id) => resolution.tagResolutions.get(id)).filter(isFunction));
  return { functions, words: functions.map(functionWord), hasUncategorized, repair, recodedFunctions: FUNCTIONS.filter((fn) => recoded.has(fn)) };
}

export interface FunctionCounts {
  functions: { fn: AbcFunction; word: string; count: number }[];
  uncategorized: number;
  notRecorded: number;
}

export function functionCounts(entries: readonly CodedEntry[], map: CategoryMap, overrides?: OverridesMap | null): FunctionCounts {
  const counts = new Map<AbcFunction, number>(FUNCTIONS.map((fn) => [fn, 0]));
  let uncategorized = 0;
  let notRecorded = 0;
  for (const entry of entries) {
    const reading = entryReadsAs(entry, map, overrides);
    for (const fn of reading.functions) counts.set(fn, counts.get(fn)! + 1);
    if (reading.hasUncategorized) uncategorized++;
    if (reading.repair === 'not-recorded') notRecorded++;
  }
  return {
    functions: FUNCTIONS.filter((fn) => counts.get(fn)! > 0).map((fn) => ({ fn, word: functionWord(fn), count: counts.get(fn)! })),
    uncategorized,
    notRecorded,
  };
}

// Recoding, on a copy of the override list

export interface RecodeSlot {
  inserted: FunctionOverride[];
  replaced: FunctionOverride[];
}

const samePair = (a: { entryId: string; tagId: string }, b: { entryId: string; tagId: string }) => a.entryId === b.entryId && a.tagId === b.tagId;

/** One recode applied to `list`; null when it changes nothing. */
export function recodeList(
  list: readonly FunctionOverride[],
  entry: CodedEntry,
  tagId: string,
  fn: AbcFunction,
  map: CategoryMap,
  now = Date.now(),
): { list: FunctionOverride[]; slot: RecodeSlot } | null {
  if (!entry.id) return null;
  const pair = { entryId: entry.id, tagId };
  const existing = list.find((r) => samePair(r, pair));
  const rest = list.filter((r) => !samePair(r, pair));
  const suggestion = resolveEntryFunctions(entry, map, overridesMap(rest)).tagResolutions.get(tagId) ?? null;
  if (fn === suggestion) return existing ? { list: rest, slot: { inserted: [], replaced: [existing] } } : null;
  if (existing?.fn === fn) return null;
  const at = idsOf(entry).indexOf(tagId);
  const record: FunctionOverride = {
    entryId: entry.id,
    tagId,
    fn,
    tagLabel: at >= 0 ? (labelsOf(entry)[at] ?? '') : '',
    suggestedFn: suggestion,
    entryTimestamp: typeof entry.timestamp === 'number' ? entry.timestamp : 0,
    createdAt: now,
  };
  return { list: [...rest, record], slot: { inserted: [record], replaced: existing ? [existing] : [] } };
}

/** Other entries in view that carry the tag id and still read it as `from` (null: uncategorized). */
export function widenTargets(
  entries: readonly CodedEntry[],
  entry: CodedEntry,
  tagId: string,
  from: AbcFunction | null,
  map: CategoryMap,
  overrides: OverridesMap | null,
): { entryId: string; tagLabel: string }[] {
  const out: { entryId: string; tagLabel: string }[] = [];
  for (const other of entries) {
    if (!other.id || other.id === entry.id) continue;
    const at = idsOf(other).indexOf(tagId);
    if (at < 0) continue;
    const current = resolveEntryFunctions(other, map, overrides).tagResolutions.get(tagId) ?? null;
    if (current === from) out.push({ entryId: other.id, tagLabel: labelsOf(other)[at] ?? '' });
  }
  return out;
}

/** The list with a slot taken back: its insertions removed and what it replaced put back. */
export function revertSlot(list: readonly FunctionOverride[], slot: RecodeSlot): FunctionOverride[] {
  let next = list.filter((r) => !slot.inserted.some((i) => samePair(i, r)));
  for (const record of slot.replaced) next = [...next.filter((r) => !samePair(r, record)), record];
  return next;
}

/** Records whose entry is in view but no longer carries that tag id. */
export function staleOverrides(list: readonly FunctionOverride[], entries: readonly CodedEntry[]): FunctionOverride[] {
  const byId = new Map(entries.filter((e) => e.id).map((e) => [e.id!, e]));
  return list.filter((r) => {
    const entry = byId.get(r.entryId);
    return entry !== undefined && !idsOf(entry).includes(r.tagId);
  });
}

// The store, for one student

/** One change made in the recode popover, with the Apply that widened it, if any. */
export interface RecodeChange {
  entry: CodedEntry;
  tagId: string;
  slot: RecodeSlot;
  widened?: RecodeSlot | null;
}

export interface FunctionOverrideStoreDeps {
  stores: Pick<SettingsRecordStores, 'functionOverrides'>;
  runtime: QueueRuntime;
  now?: () => number;
}

/**
 * The override operations of one student. Every operation reads the stored
 * list afresh inside the student's queue and writes at most once; a failed
 * read or write rejects, so the screen can put back what it showed and say so.
 */
export function functionOverrideStore(deps: FunctionOverrideStoreDeps, studentId: string | null | undefined) {
  const now = deps.now ?? Date.now;
  const list = deps.stores.functionOverrides;
  const queued = <T>(op: () => Promise<T>) => runInStudentQueue(deps.runtime, studentId!, op);

  return {
    read: async (): Promise<FunctionOverride[]> => (studentId ? list.read(studentId) : []),
    recode: async (entry: CodedEntry, tagId: string, fn: AbcFunction, map: CategoryMap): Promise<RecodeSlot | null> => {
      if (!studentId || !entry.id) return null;
      return queued(async () => {
        const outcome = recodeList(await list.read(studentId), entry, tagId, fn, map, now());
        if (!outcome) return null;
        await list.write(studentId, outcome.list);
        return outcome.slot;
      });
    },
    /** The recode on `entry`, then on each target, written once. */
    widen: async (entry: CodedEntry, tagId: string, to: AbcFunction, targets: readonly CodedEntry[], map: CategoryMap): Promise<RecodeSlot | null> => {
      if (!studentId || !entry.id) return null;
      return queued(async () => {
        let working = await list.read(studentId);
        const slot: RecodeSlot = { inserted: [], replaced: [] };
        for (const each of [entry, ...targets]) {
          const outcome = recodeList(working, each, tagId, to, map, now());
          if (!outcome) continue;
          working = outcome.list;
          slot.inserted.push(...outcome.slot.inserted);
          slot.replaced.push(...outcome.slot.replaced);
        }
        if (slot.inserted.length === 0 && slot.replaced.length === 0) return null;
        await list.write(studentId, working);
        return slot;
      });
    },
    applySlot: async (slot: RecodeSlot): Promise<void> => {
      if (!studentId) return;
      await queued(async () => list.write(studentId, revertSlot(await list.read(studentId), slot)));
    },
    undoRecord: async (record: { entryId: string; tagId: string }): Promise<void> => {
      if (!studentId) return;
      await queued(async () => list.write(studentId, (await list.read(studentId)).filter((r) => !samePair(r, record))));
    },
    /**
     * The popover's Undo of one change: an Apply made after it is reversed
     * first, then the tag gets its earlier override back, or loses the one
     * the change made.
     */
    undoChange: async (change: RecodeChange, map: CategoryMap): Promise<void> => {
      if (!studentId || !change.entry.id) return;
      const pair = { entryId: change.entry.id, tagId: change.tagId };
      if (change.widened) await queued(async () => list.write(studentId, revertSlot(await list.read(studentId), change.widened!)));
      const earlier = change.slot.replaced.find((r) => samePair(r, pair));
      if (earlier) {
        await queued(async () => {
          const outcome = recodeList(await list.read(studentId), change.entry, change.tagId, earlier.fn, map, now());
          if (outcome) await list.write(studentId, outcome.list);
        });
      } else await queued(async () => list.write(studentId, (await list.read(studentId)).filter((r) => !samePair(r, pair))));
    },
    pruneEntry: async (entryId: string): Promise<void> => {
      if (!studentId) return;
      await queued(async () => {
        const stored = await list.read(studentId);
        const kept = stored.filter((r) => r.entryId !== entryId);
        if (kept.length !== stored.length) await list.write(studentId, kept);
      });
    },
    /** Clean-up after the list or the entries in view changed. */
    pruneStale: async (entries: readonly CodedEntry[]): Promise<void> => {
      if (!studentId) return;
      await queued(async () => {
        const stored = await list.read(studentId);
        const stale = staleOverrides(stored, entries);
        if (stale.length > 0) await list.write(studentId, stored.filter((r) => !stale.includes(r)));
      });
    },
  };
}

export type FunctionOverrideStore = ReturnType<typeof functionOverrideStore>;

// Texts of the reading

export interface ReadingText {
  /** "link": the text opens the consequence tag chooser of the entry. */
  kind: 'link' | 'text' | 'none';
  text: string;
}

/** How an entry's reading is written in the entries table and on an entry card. */
export function readingText(reading: EntryReading, options: { edited: boolean; canEditConsequence: boolean }): ReadingText {
  const edited = options.edited ? ' · edited' : '';
  if (reading.repair === 'not-recorded') {
    return options.canEditConsequence ? { kind: 'link', text: `Add consequence tags${edited}` } : { kind: 'text', text: `no consequence tags${edited}` };
  }
  if (reading.repair === 'uncategorized') return { kind: 'text', text: `uncategorized tags${edited}` };
  if (reading.functions.length === 0 && !options.edited) return { kind: 'none', text: '' };
  const marks = [
    reading.hasUncategorized ? ' · uncategorized tags' : '',
    reading.recodedFunctions.length > 0 ? ' · recoded' : '',
    edited,
  ].join('');
  return { kind: 'text', text: reading.words.join(', ') + marks };
}

/** The accessible name of an entry's function button. */
export const changeFunctionName = (reading: EntryReading): string =>
  `Change function, now ${reading.words.length > 0 ? reading.words.join(', ') : 'uncategorized'}`;

/** The footer of the recode popover. */
export function recodeFooter(tagCount: number, studentName?: string | null): string {
  const tags = tagCount > 1 ? 'these tags' : 'this tag';
  const first = studentName?.trim().split(/\s+/)[0];
  return first ? `Applies to ${tags} for ${first} only. Counts recompute.` : `Applies to ${tags} only. Counts recompute.`;
}
