// What the ABC entries table shows and how its editors decide: the row model
// and row keys, the order of a row's cells, the rows that need attention, the
// tag chooser's search and groups, and the behaviour chooser's toggle. Pure;
// the component in AbcEntriesTable.tsx only draws and wires these.
import type { RetagRecord } from '../../data/settingsRecords';
import { ABC_CATALOG, CATEGORY_NAMES, type AbcCategory } from '../../domain/abc/catalogue';
import { entryReadsAs, type AbcFunction, type CategoryMap, type EntryReading, type OverridesMap } from './coding';
import type { AbcPart } from './retag';

export interface AbcEntrySide {
  tags?: string[];
  tagIds?: string[];
  text?: string;
  refinedTags?: string[];
  [member: string]: unknown;
}

/** An ABC entry as the table reads it (the stored normal form, or a row still being typed in). */
export interface AbcTableEntry {
  id?: string;
  elapsed?: number;
  timestamp?: unknown;
  behaviors?: string[];
  behaviorDefinitionIds?: (string | null)[];
  behaviorDescription?: string;
  antecedent?: AbcEntrySide | null;
  consequence?: AbcEntrySide | null;
  activity?: string | null;
  activityText?: string | null;
  _isDraft?: boolean;
  [member: string]: unknown;
}

export interface AbcTableRow {
  key: string;
  source: AbcTableEntry;
  time: string;
  behaviors: string[];
  isDraft: boolean;
  aText: string;
  aTags: string[];
  bText: string;
  cText: string;
  cTags: string[];
  /** Results only: the entry's reading, whether its tags were edited, and which functions come from a recode. */
  readsAs?: EntryReading;
  edited?: boolean;
  recodedFns?: AbcFunction[];
}

/** The cells of a row in the order the keyboard walks them. */
export const FACTS = ['time', 'antecedent', 'aText', 'behavior', 'bText', 'consequence', 'cText'] as const;
export type Fact = (typeof FACTS)[number];
export type NoteFact = 'aText' | 'bText' | 'cText';
export const isNoteFact = (fact: Fact): fact is NoteFact => fact === 'aText' || fact === 'bText' || fact === 'cText';
export const partOfFact = (fact: 'antecedent' | 'consequence'): AbcPart => fact;

// Entries without an id keep one key for as long as the entry object lives.
const keys = new WeakMap<object, string>();
let nextKey = 0;

/** The entry's id, else a key given to the entry object ("uid-" and a running number). */
export function rowKey(entry: AbcTableEntry): string {
  if (typeof entry.id === 'string' && entry.id !== '') return entry.id;
  let key = keys.get(entry);
  if (!key) {
    key = `uid-${++nextKey}`;
    keys.set(entry, key);
  }
  return key;
}

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export interface RowModelOptions {
  formatTime: (elapsed: number) => string;
  /** With a category map the rows carry their reading (the results). */
  categoryMap?: CategoryMap;
  overrides?: OverridesMap | null;
  /** Entry ids with tag edits in the retag log. */
  editedIds?: ReadonlySet<string>;
}

export function abcTableRows(entries: readonly AbcTableEntry[], options: RowModelOptions): AbcTableRow[] {
  return entries.map((entry) => {
    const row: AbcTableRow = {
      key: rowKey(entry),
      source: entry,
      time: options.formatTime(typeof entry.elapsed === 'number' && Number.isFinite(entry.elapsed) ? entry.elapsed : 0),
      behaviors: texts(entry.behaviors),
      isDraft: entry._isDraft === true,
      aText: text(entry.antecedent?.text),
      aTags: texts(entry.antecedent?.tags),
      bText: text(entry.behaviorDescription),
      cText: text(entry.consequence?.text),
      cTags: texts(entry.consequence?.tags),
    };
    if (options.categoryMap) {
      const reading = entryReadsAs(entry as Parameters<typeof entryReadsAs>[0], options.categoryMap, options.overrides);
      row.readsAs = reading;
      row.recodedFns = reading.recodedFunctions;
      row.edited = typeof entry.id === 'string' && (options.editedIds?.has(entry.id) ?? false);
    }
    return row;
  });
}

/** Entry ids that have at least one record in the retag log. */
export const editedEntryIds = (log: readonly RetagRecord[]): Set<string> => new Set(log.map((r) => r.entryId));

// Gaps

export interface Gap {
  key: string;
  part: AbcPart;
  /** Position in the walk: row position × 2, plus 1 for the consequence. */
  position: number;
}

/** Rows that are not drafts and lack antecedent or consequence tags, each side apart, in row order. */
export function gapsOf(rows: readonly AbcTableRow[]): Gap[] {
  const gaps: Gap[] = [];
  rows.forEach((row, i) => {
    if (row.isDraft) return;
    if (row.aTags.length === 0) gaps.push({ key: row.key, part: 'antecedent', position: i * 2 });
    if (row.cTags.length === 0) gaps.push({ key: row.key, part: 'consequence', position: i * 2 + 1 });
  });
  return gaps;
}

/** The gap after the last one visited (by position), wrapping to the first; null when none is left. */
export function nextGap(gaps: readonly Gap[], last: Gap | null): Gap | null {
  if (gaps.length === 0) return null;
  if (!last) return gaps[0];
  return gaps.find((g) => g.position > last.position) ?? gaps[0];
}

// Tag chooser

export interface TagOption {
  label: string;
  id: string;
  category?: AbcCategory | null;
  definition?: string;
}

/** Search form: compatibility decomposition, lower case, anything but a–z and 0–9 as one space. */
export function searchNormal(value: string): string {
  return value
    .normalize('NFKD')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, ' ')
    .trim();
}

export function optionMatches(option: TagOption, query: string): boolean {
  const words = searchNormal(query).split(' ').filter(Boolean);
  if (words.length === 0) return true;
  const haystack = searchNormal(`${option.label} ${option.definition ?? ''}`);
  return words.every((word) => haystack.includes(word));
}

export const UNCATEGORIZED_GROUP = 'Uncategorized';
const GROUP_ORDER: (AbcCategory | null)[] = ['escape', 'attention', 'tangible', 'automatic', null];

export interface ChooserGroup {
  title: string | null;
  options: TagOption[];
}

export interface ChooserList {
  groups: ChooserGroup[];
  /** The typed text to create, when it is the only choice. */
  create: string | null;
}

/**
 * The options a chooser lists for what is typed: consequences grouped by
 * function, antecedents as one list; a text that matches nothing and is no
 * existing label is offered for creation instead.
 */
export function chooserList(options: readonly TagOption[], part: AbcPart, typed: string): ChooserList {
  const matching = options.filter((o) => optionMatches(o, typed));
  const trimmed = typed.trim();
  if (matching.length === 0 && trimmed !== '' && !options.some((o) => o.label.toLowerCase() === trimmed.toLowerCase())) {
    return { groups: [], create: trimmed };
  }
  if (part === 'antecedent') return { groups: matching.length > 0 ? [{ title: null, options: matching }] : [], create: null };
  const groups = GROUP_ORDER.map((category) => ({
    title: category === null ? UNCATEGORIZED_GROUP : CATEGORY_NAMES[category],
    options: matching.filter((o) => (o.category ?? null) === category),
  })).filter((g) => g.options.length > 0);
  return { groups, create: null };
}

/** The label cut around the first occurrence of what was typed (2 characters or more, ignoring case). */
export function emphasis(label: string, typed: string): [string, string, string] | null {
  const needle = typed.trim();
  if (needle.length < 2) return null;
  const at = label.toLowerCase().indexOf(needle.toLowerCase());
  if (at < 0) return null;
  return [label.slice(0, at), label.slice(at, at + needle.length), label.slice(at + needle.length)];
}

/** The catalogue definition of a label, when it is a built-in tag. */
export const definitionOf = (label: string): string | undefined => ABC_CATALOG.find((t) => t.label === label)?.definition;

// Behaviour chooser

export interface BehaviorTarget {
  name: string;
  definitionId?: string | null;
}

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

export interface BehaviorSections {
  session: string[];
  targets: BehaviorTarget[];
}

/** "This session" (the row's own unlisted names first) and the targets not listed there, each name once. */
export function behaviorSections(rowNames: readonly string[], sessionNames: readonly string[], targets: readonly BehaviorTarget[]): BehaviorSections {
  const listed: string[] = [];
  const add = (name: string) => {
    if (name.trim() !== '' && !listed.some((n) => same(n, name))) listed.push(name);
  };
  const known = [...sessionNames, ...targets.map((t) => t.name)];
  for (const name of rowNames) if (!known.some((k) => same(k, name))) add(name);
  for (const name of sessionNames) add(name);
  const rest: BehaviorTarget[] = [];
  for (const target of targets) {
    if (target.name.trim() === '' || listed.some((n) => same(n, target.name)) || rest.some((t) => same(t.name, target.name))) continue;
    rest.push(target);
  }
  return { session: listed, targets: rest };
}

export interface BehaviorChoice {
  behaviors: string[];
  behaviorDefinitionIds: (string | null)[];
}

/**
 * A name toggled on a row: removed when the row has it (ignoring case), else
 * appended with the target's definition id; the names then follow the
 * session's behaviour order, each keeping its definition id.
 */
export function toggleBehavior(row: BehaviorChoice, name: string, sessionOrder: readonly string[], definitionId: string | null = null): BehaviorChoice {
  let pairs = row.behaviors.map((b, i) => ({ name: b, id: row.behaviorDefinitionIds[i] ?? null }));
  if (pairs.some((p) => same(p.name, name))) pairs = pairs.filter((p) => !same(p.name, name));
  else pairs.push({ name: name.trim(), id: definitionId });
  const rank = (n: string) => {
    const at = sessionOrder.findIndex((s) => same(s, n));
    return at < 0 ? sessionOrder.length : at;
  };
  pairs = pairs.map((p, i) => ({ ...p, i })).sort((a, b) => rank(a.name) - rank(b.name) || a.i - b.i);
  return { behaviors: pairs.map((p) => p.name), behaviorDefinitionIds: pairs.map((p) => p.id) };
}

export const hasBehavior = (names: readonly string[], name: string) => names.some((n) => same(n, name));
