// The observation session as the page handles it, in its two normal forms:
// the read form every screen works on, and the storage form sent to the
// native side. Both are pure and never fail: an unexpected value is replaced
// by an empty list, the empty text, null, 0 or "unknown".
import { generateUUID, type Row } from '../runtime';

export interface SessionRecord extends Row {
  id?: string;
  studentId?: string;
  date?: string;
  observationEntries?: unknown[];
  narrativeEntries?: unknown[];
  logEntries?: unknown[];
}

const METHOD_ALIASES: Record<string, string> = { MOMENTARY_TIME_SAMPLING: 'MOMENTARY_TIME' };
/** The member that holds a method's entries, for the methods whose entries always form a list. */
const ENTRY_LIST_OF: Record<string, string> = {
  ABC: 'abcEntries',
  ANECDOTAL: 'narrativeEntries',
  DURATION: 'durationEntries',
  LATENCY: 'latencyEntries',
};

const isObject = (value: unknown): value is Row => typeof value === 'object' && value !== null && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === 'string';

function copyEntry(entry: Row): Row {
  return { ...entry, tags: Array.isArray(entry.tags) ? [...entry.tags] : [] };
}

function withRole(list: unknown, role: string): Row[] {
  if (!Array.isArray(list)) return [];
  return list.filter(isObject).map((entry) => ({ ...entry, role: entry.role ?? role }));
}

/** The read form of a session record; a value that is not an object is returned unchanged. */
export function normalizeSessionForRead<T>(record: T): T {
  if (!isObject(record)) return record;
  const session: Row = { ...record };

  if (isText(session.method)) {
    const method = METHOD_ALIASES[session.method] ?? session.method;
    session.method = method;
    const member = ENTRY_LIST_OF[method];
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

  if (Array.isArray(session.observationEntries)) {
    session.observationEntries = session.observationEntries.map((entry) => (isObject(entry) ? copyEntry(entry) : entry));
  } else {
    const notes = [session.logEntries, session.notes, session.currentNotes].find(Array.isArray);
    session.observationEntries = [...withRole(session.narrativeEntries, 'primary'), ...withRole(notes, 'note')];
  }
  return session as T;
}

/** The storage form: the read form with the entries split by role and the tag set taken from the configuration. */
export function normalizeSessionForStorage<T>(record: T): T {
  if (!isObject(record)) return record;
  const session = normalizeSessionForRead(record) as Row;
  const config = isObject(session.config) ? session.config : undefined;
  if (session.abcTags == null && config?.abcTags != null) session.abcTags = config.abcTags;
  const entries = (Array.isArray(session.observationEntries) ? session.observationEntries : [])
    .filter(isObject)
    .map(copyEntry);
  session.observationEntries = entries;
  session.narrativeEntries = entries.filter((entry) => entry.role === 'primary');
  session.logEntries = entries.filter((entry) => entry.role === 'note');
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
