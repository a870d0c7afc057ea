// How ABC entries are gathered and worded on entry cards: the three groupings
// of the card list (by session, by activity, by function), the sentence an
// entry is quoted as in a write-up, and the labels of the card's Write action.
// Pure functions: the card list and the wide table both take their groups
// from here, as lists of entries and of their positions in the given list.
import { capitalize } from '../../domain/results/findings/wording';
import { activityDisplay, OTHER_ID, type ActivitySet } from '../../domain/abc/activitySets';
import { entryReadsAs, resolveEntryFunctions, type CategoryMap, type CodedEntry, type OverridesMap } from './coding';

/** The parts of an ABC entry that cards read; every member may be missing on old records. */
export interface CardEntry extends CodedEntry {
  timestamp?: unknown;
  elapsed?: unknown;
  antecedent?: { tags?: readonly string[]; tagIds?: readonly string[]; text?: string } | null;
  consequence?: { tags?: readonly string[]; tagIds?: readonly string[]; text?: string } | null;
  behaviors?: readonly string[];
  behaviorDescription?: string;
  activity?: string | null;
  activityText?: string | null;
}

export type EntryGrouping = 'session' | 'routine' | 'function';
export type EntryPresentation = 'sessions' | 'chronological';

export interface EntryGroup<E extends CardEntry = CardEntry> {
  key: string;
  label: string;
  meta: string;
  entries: E[];
  /** Positions of `entries` in the list that was grouped, in list order. */
  positions: number[];
}

/** A session as a session group shows it. */
export interface GroupSession {
  id: string;
  label: string;
  meta?: string;
}

export interface GroupOptions<E extends CardEntry = CardEntry> {
  /** "chronological": the entries of several sessions read as one timeline; session grouping then makes no groups. */
  presentation?: EntryPresentation;
  /** The sessions, in the order their groups show. */
  sessions?: readonly GroupSession[];
  /** The session an entry belongs to; without it every entry belongs to the only session given. */
  sessionIdOf?: (entry: E) => string | null | undefined;
  /** How an entry's activity is named; by default through `activitySet`, else the built-in General set. */
  activityLabel?: (entry: E) => string;
  activitySet?: Pick<ActivitySet, 'activities'> | null;
  /** For function grouping. */
  categoryMap?: CategoryMap;
  overrides?: OverridesMap | null;
}

export const NO_ROUTINE_KEY = '__no-routine';
export const NO_ROUTINE_LABEL = 'No routine recorded';
export const NO_ACTIVITIES_TITLE = 'No activities recorded in these sessions';
export const NO_CATEGORY_LABEL = 'No category';
export const NOT_RECORDED_KEY = '__not-recorded';
export const NOT_RECORDED_LABEL = 'Consequence not recorded';

const entriesMeta = (n: number) => `${n} entries`;
// Characters that typing or pasting can leave invisible inside a label.
const ZERO_WIDTH = /[\u200B-\u200D\u2060\uFEFF]/g;

const hasActivity = (entry: CardEntry) => typeof entry.activity === 'string' && entry.activity !== '';

/** The key that gathers an entry with the others of the same routine. */
export function routineKey(entry: CardEntry): string {
  if (!hasActivity(entry)) return NO_ROUTINE_KEY;
  if (entry.activity !== OTHER_ID) return entry.activity!;
  const text = (entry.activityText ?? '').replace(ZERO_WIDTH, '').trim().toLowerCase();
  return text === '' ? OTHER_ID : `${OTHER_ID}:${text}`;
}

/** Activity grouping is offered only when some entry has an activity. */
export const routineGroupingAvailable = (entries: readonly CardEntry[]): boolean => entries.some(hasActivity);

export interface GroupByOption {
  value: EntryGrouping;
  label: string;
  disabled: boolean;
  /** Why the option is disabled, when it is. */
  title?: string;
}

/** The choices of the "Group by" control. */
export function groupByOptions(entries: readonly CardEntry[], presentation: EntryPresentation = 'sessions'): GroupByOption[] {
  const routine = routineGroupingAvailable(entries);
  return [
    { value: 'session', label: presentation === 'chronological' ? 'Time' : 'Session', disabled: false },
    { value: 'routine', label: 'Activity', disabled: !routine, ...(routine ? {} : { title: NO_ACTIVITIES_TITLE }) },
    { value: 'function', label: 'Function', disabled: false },
  ];
}

const timeOf = (entry: CardEntry) => (typeof entry.timestamp === 'number' && Number.isFinite(entry.timestamp) ? entry.timestamp : 0);

interface Bucket<E> {
  key: string;
  label: string;
  entries: E[];
  positions: number[];
}

function gather<E extends CardEntry>(entries: readonly E[], keyOf: (entry: E, position: number) => string | null): Bucket<E>[] {
  const buckets = new Map<string, Bucket<E>>();
  entries.forEach((entry, position) => {
    const key = keyOf(entry, position);
    if (key === null) return;
    const bucket = buckets.get(key) ?? { key, label: '', entries: [], positions: [] };
    bucket.entries.push(entry);
    bucket.positions.push(position);
    buckets.set(key, bucket);
  });
  return [...buckets.values()];
}

/** Largest first; equal sizes keep the order in which their first entry came. */
const bySize = <E>(buckets: Bucket<E>[]) => [...buckets].sort((a, b) => b.entries.length - a.entries.length);

const withMeta = <E extends CardEntry>(bucket: Bucket<E>): EntryGroup<E> => ({ ...bucket, meta: entriesMeta(bucket.entries.length) });

function defaultActivityLabel(set: Pick<ActivitySet, 'activities'> | null | undefined) {
  return (entry: CardEntry) => activityDisplay(set ?? null, entry.activity ?? '', 'full', entry.activityText);
}

function sessionGroups<E extends CardEntry>(entries: readonly E[], options: GroupOptions<E>): EntryGroup<E>[] {
  const sessions = options.sessions ?? [];
  const only = sessions.length === 1 ? sessions[0].id : null;
  const buckets = gather(entries, (entry) => options.sessionIdOf?.(entry) ?? only ?? '');
  const known = new Map(sessions.map((s, i) => [s.id, { session: s, order: i }]));
  // Sessions come in the order given; entries of a session not given follow, under its id.
  const ordered = [...buckets].sort((a, b) => (known.get(a.key)?.order ?? sessions.length) - (known.get(b.key)?.order ?? sessions.length));
  return ordered.map((bucket) => {
    const session = known.get(bucket.key)?.session;
    return { ...bucket, label: session?.label ?? bucket.key, meta: session?.meta ?? entriesMeta(bucket.entries.length) };
  });
}

function routineGroups<E extends CardEntry>(entries: readonly E[], options: GroupOptions<E>): EntryGroup<E>[] {
  const labelOf = options.activityLabel ?? defaultActivityLabel(options.activitySet);
  const buckets = gather(entries, (entry) => routineKey(entry));
  for (const bucket of buckets) {
    if (bucket.key === NO_ROUTINE_KEY) {
      bucket.label = NO_ROUTINE_LABEL;
      continue;
    }
    // The latest entry names the group; on equal times the later one in the list.
    let latest = bucket.entries[0];
    for (const entry of bucket.entries) if (timeOf(entry) >= timeOf(latest)) latest = entry;
    bucket.label = labelOf(latest);
  }
  const none = buckets.filter((b) => b.key === NO_ROUTINE_KEY);
  return [...bySize(buckets.filter((b) => b.key !== NO_ROUTINE_KEY)), ...none].map(withMeta);
}

const hasConsequenceTags = (entry: CardEntry) => Array.isArray(entry.consequence?.tags) && entry.consequence.tags.length > 0;

/** The label of an entry's function group: its functions sorted and joined, e.g. "Attention + escape". */
export function functionGroupLabel(entry: CardEntry, map: CategoryMap, overrides?: OverridesMap | null): string {
  const functions = [...resolveEntryFunctions(entry, map, overrides).supported].sort();
  return functions.length === 0 ? NO_CATEGORY_LABEL : capitalize(functions.join(' + '));
}

function functionGroups<E extends CardEntry>(entries: readonly E[], options: GroupOptions<E>): EntryGroup<E>[] {
  const map = options.categoryMap ?? new Map();
  const tagged = gather(entries, (entry) => (hasConsequenceTags(entry) ? functionGroupLabel(entry, map, options.overrides) : null));
  for (const bucket of tagged) bucket.label = bucket.key;
  const untagged = gather(entries, (entry) => (hasConsequenceTags(entry) ? null : NOT_RECORDED_KEY));
  for (const bucket of untagged) bucket.label = NOT_RECORDED_LABEL;
  return [...bySize(tagged), ...untagged].map(withMeta);
}

/**
 * The groups of the card list, or null when the entries show ungrouped (by
 * session in chronological presentation, or without sessions: the cards
 * follow the list's order).
 */
export function groupEntries<E extends CardEntry>(entries: readonly E[], grouping: EntryGrouping, options: GroupOptions<E> = {}): EntryGroup<E>[] | null {
  if (grouping === 'routine') return routineGroups(entries, options);
  if (grouping === 'function') return functionGroups(entries, options);
  // Without sessions to name the groups there is nothing to group by.
  if (options.presentation === 'chronological' || (!options.sessions?.length && !options.sessionIdOf)) return null;
  return sessionGroups(entries, options);
}

/** Whether an entry card has a "Reads as" line: an entry with an id whose reading says something. */
export function cardReading(entry: CardEntry, map: CategoryMap, overrides: OverridesMap | null | undefined, edited: boolean) {
  if (!entry.id) return null;
  const reading = entryReadsAs(entry, map, overrides);
  if (reading.functions.length === 0 && reading.repair === 'none' && !edited) return null;
  return reading;
}

// The quote of an entry

const partText = (value: unknown) => (typeof value === 'string' ? value.trim().replace(/[\s.]+$/u, '') : '');

/**
 * The sentence an entry is quoted as: "When {antecedent}, {behaviour
 * description}, and {consequence}." from the parts that were written. A
 * part's own closing full stop is dropped so the sentence ends with one.
 */
export function entryQuoteText(entry: CardEntry): string {
  const a = partText(entry.antecedent?.text);
  const rest = [partText(entry.behaviorDescription), partText(entry.consequence?.text)].filter((p) => p !== '');
  const tail = rest.length === 2 ? `${rest[0]}, and ${rest[1]}` : (rest[0] ?? '');
  let sentence: string;
  if (a === '') sentence = tail;
  else sentence = tail === '' ? a : `When ${a}, ${tail}`;
  return sentence === '' ? '' : `${capitalize(sentence)}.`;
}

// The Write action of a card

export type WriteStatus = 'available' | 'disabled' | 'pending' | 'inserted' | 'stale';

export interface WriteStateText {
  label: string;
  accessibleName: string;
  pressable: boolean;
}

export const WRITE_STATES: Readonly<Record<WriteStatus, WriteStateText>> = Object.freeze({
  available: { label: 'Write', accessibleName: 'Write this entry with AI', pressable: true },
  disabled: { label: 'Write', accessibleName: 'Write this entry with AI', pressable: false },
  pending: { label: 'Writing…', accessibleName: 'Writing this entry with AI', pressable: false },
  inserted: { label: 'Written', accessibleName: 'Written with AI', pressable: false },
  stale: { label: 'Rewrite', accessibleName: 'Rewrite this entry with AI', pressable: true },
});

const SHORT_DATE = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });

/** A card header's short date ("Mar 4"), or "" without a usable time. */
export const shortDateLabel = (ms: number): string => (Number.isFinite(ms) && ms > 0 ? SHORT_DATE.format(new Date(ms)) : '');

/** The short date of an entry's card header, from the entry's own time. */
export const entryDateLabel = (entry: CardEntry): string => shortDateLabel(timeOf(entry));
