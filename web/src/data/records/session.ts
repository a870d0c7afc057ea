// The observation session as the page handles it, in its two normal forms:
// the read form every screen works on, and the storage form sent to the
// native side. Both are pure and never fail: an unexpected value is replaced
// by an empty list, the empty text, null, 0 or "unknown".
import { countsByBin } from './frequencyCounting';
import { entryListMember, findMethod, frequencyWindowSeconds, resolveMethodAlias, storedIntervalSec } from './methods';
import { generateUUID, type Row } from '../runtime';

export interface SessionRecord extends Row {
  id?: string;
  studentId?: string;
  date?: string;
  observationEntries?: unknown[];
  narrativeEntries?: unknown[];
  logEntries?: unknown[];
}

/** Members from which the observation entries are rebuilt when an update changes any of them. */
const ENTRY_SOURCES = ['narrativeEntries', 'logEntries', 'notes', 'currentNotes'] as const;
/** The three entry lists that always travel together in an update. */
const ENTRY_LISTS = ['observationEntries', 'narrativeEntries', 'logEntries'] as const;

export const isObject = (value: unknown): value is Row => typeof value === 'object' && value !== null && !Array.isArray(value);
export const isText = (value: unknown): value is string => typeof value === 'string';
const has = (record: Row, key: string) => Object.hasOwn(record, key);

function copyEntry(entry: Row): Row {
  return { ...entry, tags: Array.isArray(entry.tags) ? [...entry.tags] : [] };
}

/**
 * Observation entries as every form keeps them: the objects of the list, each
 * a copy with its own `tags` list, so that a form applied to its own result
 * changes nothing.
 */
function copyEntries(list: unknown): Row[] {
  return Array.isArray(list) ? list.filter(isObject).map(copyEntry) : [];
}

function withRole(list: unknown, role: string): Row[] {
  if (!Array.isArray(list)) return [];
  return list.filter(isObject).map((entry) => ({ ...entry, role: entry.role ?? role }));
}

/** The observation entries of a record that has none: its narrative entries, then its notes. */
function entriesFromLists(session: Row): Row[] {
  const notes = [session.logEntries, session.notes, session.currentNotes].find(Array.isArray);
  return copyEntries([...withRole(session.narrativeEntries, 'primary'), ...withRole(notes, 'note')]);
}

/** The read form of a session record; a value that is not an object is returned unchanged. */
export function normalizeSessionForRead<T>(record: T): T {
  if (!isObject(record)) return record;
  const session: Row = { ...record };

  if (isText(session.method)) {
    session.method = resolveMethodAlias(session.method);
    // FREQUENCY's events are left as they are: a missing list means the interval matrix is the record.
    const member = findMethod(session.method)?.entryKind === 'frequency' ? null : entryListMember(session.method);
    if (member && !Array.isArray(session[member])) session[member] = [];
  }

  let config = isObject(session.config) ? session.config : undefined;
  if (session.abcTags != null && config?.abcTags !== session.abcTags) {
    config = { ...(config ?? {}), abcTags: session.abcTags };
    session.config = config;
  }

  const method = isText(session.method) ? session.method : isText(config?.method) ? config.method : undefined;
  if (method === 'ABC') {
    session.abcEntries = normalizeAbcEntries(session.abcEntries, isText(session.id) ? session.id : undefined, config?.abcTags, session.method === 'ABC');
  }

  session.observationEntries = Array.isArray(session.observationEntries) ? copyEntries(session.observationEntries) : entriesFromLists(session);
  return session as T;
}

/** The storage form: the read form with the entries split by role and the tag set taken from the configuration. */
export function normalizeSessionForStorage<T>(record: T): T {
  if (!isObject(record)) return record;
  const session = normalizeSessionForRead(record) as Row;
  const config = isObject(session.config) ? session.config : undefined;
  if (session.abcTags == null && config?.abcTags != null) session.abcTags = config.abcTags;
  // The read form has already made the observation entries a list of fresh copies.
  const entries = session.observationEntries as Row[];
  session.narrativeEntries = copyEntries(entries.filter((entry) => entry.role === 'primary'));
  session.logEntries = copyEntries(entries.filter((entry) => entry.role === 'note'));
  return session as T;
}

/**
 * The storage form, for an import also with a FREQUENCY session's matrices
 * emptied: its events are the record, and the matrices are derived on read.
 */
export function normalizeSessionForWrite(session: SessionRecord, options: { forImport?: boolean } = {}): SessionRecord {
  const stored = normalizeSessionForStorage(session);
  if (options.forImport && stored.method === 'FREQUENCY' && Array.isArray(stored.frequencyEvents)) {
    return { ...stored, data: [], peerData: null };
  }
  return stored;
}

// The frequency matrix

/**
 * A FREQUENCY session with its event list gets its per-interval counts back:
 * the events are the record, and `data` (and `peerData` when a peer was
 * counted) are rebuilt from them however the session was stored or imported.
 * Any other record is returned as it is. Throws when the matrix cannot be
 * built (too many cells for the session's length and behaviours).
 */
export function withFrequencyMatrix<T>(record: T): T {
  if (!isObject(record)) return record;
  const windowSec = frequencyWindowSeconds(record);
  if (windowSec === null) return record;
  const events = record.frequencyEvents as unknown[];
  const binSec = storedIntervalSec(record);
  const behaviorCount = Array.isArray(record.behaviors) ? record.behaviors.length : 0;
  return {
    ...record,
    data: countsByBin(events, binSec, windowSec, behaviorCount, 'target'),
    peerData: record.peerEnabled === true ? countsByBin(events, binSec, windowSec, behaviorCount, 'peer') : null,
  };
}

// Updates

/**
 * The stored session with an update laid over it, in storage form. Changing
 * any narrative or note list rebuilds the observation entries from those
 * lists; otherwise the entries are the update's own or the current ones.
 */
export function mergeSessionUpdate(current: unknown, updates: Row): Row {
  const base: Row = isObject(current) ? normalizeSessionForRead(current) : {};
  let entries: unknown = base.observationEntries;
  if (Array.isArray(updates.observationEntries)) entries = copyEntries(updates.observationEntries);
  else if (ENTRY_SOURCES.some((key) => Array.isArray(updates[key]))) entries = entriesFromLists({ ...base, ...updates });
  return normalizeSessionForStorage({ ...base, ...updates, observationEntries: entries });
}

/**
 * What an update sends: only the members it names, taken from the merged
 * session, so a session is never rewritten whole from the page. The entry
 * lists travel together, and a replaced digest never keeps an old key.
 */
export function sessionUpdatePatch(merged: Row, updates: Row): Row {
  const names = new Set(Object.keys(updates));
  if ([...ENTRY_LISTS, ...ENTRY_SOURCES].some((key) => has(updates, key))) for (const key of ENTRY_LISTS) names.add(key);
  names.delete('id');
  const patch: Row = {};
  for (const name of names) if (merged[name] !== undefined) patch[name] = merged[name];
  if (has(updates, 'sessionDigest') && !has(updates, 'sessionDigestKey')) patch.sessionDigestKey = null;
  return patch;
}

// ABC entries and tag sets

const FNV_OFFSET = 2166136261;
const FNV_PRIME = 16777619;

/** A tag's id made from its label. */
export function tagSlug(label: unknown): string {
  const text = label == null ? '' : String(label);
  const cut = text.slice(0, 40);
  const slug = cut
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, '-')
    .replace(/^-+|-+$/g, '');
  if (slug) return slug;
  let hash = FNV_OFFSET;
  for (let i = 0; i < cut.length; i++) {
    hash ^= cut.charCodeAt(i);
    hash = Math.imul(hash, FNV_PRIME) >>> 0;
  }
  return `t-${hash.toString(16).padStart(8, '0')}`;
}

export function uniqueTagSlug(label: unknown, used: Set<string>): string {
  const slug = tagSlug(label);
  if (!used.has(slug)) return slug;
  for (let n = 2; ; n++) if (!used.has(`${slug}~${n}`)) return `${slug}~${n}`;
}

function normalizeSide(list: unknown, withCategory: boolean): Row[] {
  const items = Array.isArray(list) ? list : [];
  const firstIds = new Set<string>();
  const firstAt = new Map<string, number>();
  items.forEach((item, index) => {
    if (isObject(item) && isText(item.id) && item.id !== '' && !firstIds.has(item.id)) {
      firstIds.add(item.id);
      firstAt.set(item.id, index);
    }
  });
  const assigned = new Set<string>();
  return items.map((item, index) => {
    const label = isText(item) ? item : isObject(item) && isText(item.label) ? item.label : '';
    const own = isObject(item) && isText(item.id) && firstAt.get(item.id) === index ? item.id : undefined;
    const id = own ?? uniqueTagSlug(label, new Set([...firstIds, ...assigned]));
    assigned.add(id);
    if (!withCategory) return { id, label };
    const category = isObject(item) && item.category != null ? item.category : null;
    return { label, category, id };
  });
}

/** A tag set in normal form: every tag has an id unique within its side; other members are kept. */
export function normalizeTagSet<T>(set: T): T {
  if (!isObject(set)) return set;
  return { ...set, antecedents: normalizeSide(set.antecedents, false), consequences: normalizeSide(set.consequences, true) } as T;
}

function labelMap(side: unknown): Map<string, string> {
  const map = new Map<string, string>();
  const tags = Array.isArray(side) ? side.filter(isObject) : [];
  for (const tag of tags) if (isText(tag.label)) map.set(tag.label.slice(0, 40), String(tag.id));
  for (const tag of tags) if (isText(tag.label)) map.set(tag.label, String(tag.id));
  return map;
}

const DATE_TIME_START = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/;
const SOURCES = new Set(['desktop', 'companion', 'manual', 'ingest']);

function normalizePart(value: unknown, deriveIds: boolean, map: Map<string, string> | undefined): Row {
  const part: Row = isObject(value) ? { ...value } : { tags: [], text: '' };
  part.tags = Array.isArray(part.tags) ? part.tags.filter(isText) : [];
  if (!isText(part.text)) part.text = '';
  if (deriveIds) part.tagIds = (part.tags as string[]).map((label) => map?.get(label) ?? tagSlug(label));
  return part;
}

/** ABC entries in their normal form (ids, tag ids, behaviours, times and source). */
export function normalizeAbcEntries(entries: unknown, sessionId?: string, tagSet?: unknown, deriveTagIds = true): unknown[] {
  if (!Array.isArray(entries)) return [];
  const idOf = (entry: unknown) =>
    isObject(entry) ? ([entry.id, entry.entry_id].find((v) => isText(v) && v !== '') as string | undefined) : undefined;
  const used = new Set(entries.map(idOf).filter(isText));
  const set = tagSet != null ? (normalizeTagSet(tagSet) as Row) : undefined;
  const antecedentMap = set ? labelMap(set.antecedents) : undefined;
  const consequenceMap = set ? labelMap(set.consequences) : undefined;

  return entries.map((item, position) => {
    if (!isObject(item)) return item;
    const entry: Row = { ...item };
    let id = idOf(item);
    if (!id) {
      const candidate = sessionId !== undefined ? `${sessionId}:abc:${position}` : undefined;
      id = candidate !== undefined && !used.has(candidate) ? candidate : generateUUID();
      used.add(id);
    }
    entry.id = id;
    entry.antecedent = normalizePart(item.antecedent, deriveTagIds, antecedentMap);
    entry.consequence = normalizePart(item.consequence, deriveTagIds, consequenceMap);
    for (const gone of ['_antecedentTagIds', '_consequenceTagIds', 'behavior', 'behaviorDefinitionId']) delete entry[gone];

    const behaviorList = Array.isArray(item.behaviors) ? item.behaviors : isText(item.behavior) ? [item.behavior] : [];
    const definitionList = Array.isArray(item.behaviorDefinitionIds)
      ? item.behaviorDefinitionIds
      : Array.isArray(item.behaviors)
        ? []
        : [item.behaviorDefinitionId];
    const behaviors: string[] = [];
    const definitionIds: (string | null)[] = [];
    behaviorList.forEach((name: unknown, index: number) => {
      if (!isText(name) || name.trim() === '' || behaviors.includes(name)) return;
      behaviors.push(name);
      const definition = definitionList[index];
      definitionIds.push(isText(definition) ? definition : null);
    });
    entry.behaviors = behaviors;
    entry.behaviorDefinitionIds = definitionIds;

    let parsedTime = false;
    if (typeof item.timestamp === 'number') {
      entry.timestamp = item.timestamp;
    } else if (isText(item.timestamp) && DATE_TIME_START.test(item.timestamp)) {
      const ms = Date.parse(item.timestamp);
      parsedTime = Number.isFinite(ms) && ms > 0;
      entry.timestamp = parsedTime ? ms : 0;
    } else {
      entry.timestamp = 0;
    }
    entry.elapsed = typeof item.elapsed === 'number' ? item.elapsed : 0;
    entry.behaviorDescription = isText(item.behaviorDescription) ? item.behaviorDescription : '';
    entry.activity = isText(item.activity) ? item.activity : null;
    entry.activityText = isText(item.activityText) ? item.activityText : null;
    entry._source = isText(item._source) && SOURCES.has(item._source) ? item._source : item._source == null && parsedTime ? 'ingest' : 'unknown';
    entry._isDraft = Boolean(item._isDraft);
    return entry;
  });
}
