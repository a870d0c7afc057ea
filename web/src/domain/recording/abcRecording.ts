// ABC recording as pure state: the event log, the tags added during the
// session, and the three-stage composer (antecedent, behaviour, consequence).
// Keys, taps and phone entries all become actions of `abcReducer`.
import { builtInTagSets, labelKey, toggleTag, type AbcCategory, type AbcColumn, type AbcConsequenceTag, type AbcTag } from '../abc/catalogue';
import { tagSlug } from '../../data/records/session';
import type { ConfiguredBehavior } from './recordingScreen';

export interface AbcSide {
  tags: string[];
  tagIds: string[];
  text: string;
  refinedTags?: string[];
}

export interface AbcEntry {
  id: string;
  timestamp: number;
  elapsed: number;
  antecedent: AbcSide;
  behaviors: string[];
  behaviorDefinitionIds: (string | null)[];
  behaviorDescription: string;
  consequence: AbcSide;
  activity: string | null;
  activityText: string | null;
  _isDraft?: boolean;
  _source: 'desktop' | 'companion';
}

export interface AbcTagSetView {
  antecedents: AbcTag[];
  consequences: AbcConsequenceTag[];
}

export const ABC_STAGES = ['antecedent', 'behavior', 'consequence'] as const;
export type AbcStage = 0 | 1 | 2;

export interface AbcComposer {
  /** The entry being edited, or null for a new event. */
  editingId: string | null;
  draft: AbcEntry;
  stage: AbcStage;
  /** "Select a behavior before saving" is showing. */
  needsBehavior: boolean;
}

export interface AbcState {
  entries: AbcEntry[];
  additions: AbcTagSetView;
  composer: AbcComposer | null;
}

export const MAX_NUMBERED_TAGS = 8;
export const MAX_NUMBERED_BEHAVIORS = 9;

// --- the session's tag set ---------------------------------------------------------

const CATEGORIES = new Set(['escape', 'attention', 'tangible', 'automatic']);

function readTags(list: unknown, withCategory: boolean): AbcConsequenceTag[] {
  if (!Array.isArray(list)) return [];
  const out: AbcConsequenceTag[] = [];
  for (const item of list) {
    const label = typeof item === 'string' ? item : item && typeof item === 'object' && typeof (item as AbcTag).label === 'string' ? (item as AbcTag).label : null;
    if (!label || label.trim() === '') continue;
    const given = item && typeof item === 'object' ? (item as Partial<AbcConsequenceTag>) : {};
    const id = typeof given.id === 'string' && given.id !== '' ? given.id : tagSlug(label);
    const category = withCategory && CATEGORIES.has(given.category as string) ? (given.category as AbcCategory) : null;
    out.push({ id, label, category });
  }
  return out;
}

/** The session's tags when both lists hold some, else the built-in "Standard" set. */
export function sessionTagSet(abcTags: unknown): AbcTagSetView {
  const given = abcTags && typeof abcTags === 'object' ? (abcTags as Record<string, unknown>) : {};
  const antecedents = readTags(given.antecedents, false).map(({ id, label }) => ({ id, label }));
  const consequences = readTags(given.consequences, true);
  if (antecedents.length > 0 && consequences.length > 0) return { antecedents, consequences };
  const standard = builtInTagSets()[0];
  return { antecedents: standard.antecedents, consequences: standard.consequences };
}

export function readAdditions(value: unknown): AbcTagSetView {
  const given = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  return { antecedents: readTags(given.antecedents, false).map(({ id, label }) => ({ id, label })), consequences: readTags(given.consequences, true) };
}

const columnOf = (set: AbcTagSetView, column: AbcColumn): AbcTag[] => (column === 'antecedent' ? set.antecedents : set.consequences);

/** The tag set with the session's additions appended, each label once: what the finished session carries. */
export function mergeAdditions(set: AbcTagSetView, additions: AbcTagSetView): AbcTagSetView {
  const merge = <T extends AbcTag>(base: T[], extra: T[]) => {
    const out = [...base];
    for (const tag of extra) if (!out.some((t) => labelKey(t.label) === labelKey(tag.label))) out.push(tag);
    return out;
  };
  return { antecedents: merge(set.antecedents, additions.antecedents), consequences: merge(set.consequences, additions.consequences) };
}

// --- entries ------------------------------------------------------------------------

const emptySide = (): AbcSide => ({ tags: [], tagIds: [], text: '' });
const copySide = (side: AbcSide): AbcSide => ({ ...side, tags: [...side.tags], tagIds: [...side.tagIds] });

/** The chosen behaviours in the order of the session's behaviours, each name once, with its definition id. */
export function orderBehaviors(chosen: readonly string[], behaviors: readonly ConfiguredBehavior[]) {
  const names: string[] = [];
  const ids: (string | null)[] = [];
  for (const b of behaviors) {
    const name = b.name?.trim();
    if (!name || names.includes(b.name) || !chosen.includes(b.name)) continue;
    names.push(b.name);
    ids.push(b.definitionId ?? null);
  }
  return { behaviors: names, behaviorDefinitionIds: ids };
}

/** Tag ids of a side's labels, looked up in the set and the additions (labels not found keep no id). */
function sideIds(side: AbcSide, column: AbcColumn, set: AbcTagSetView, additions: AbcTagSetView): AbcSide {
  const known = [...columnOf(set, column), ...columnOf(additions, column)];
  const tagIds = side.tags.map((label) => known.find((t) => t.label === label)?.id).filter((id): id is string => typeof id === 'string');
  return { ...side, tagIds, text: side.text.trim() };
}

// --- the reducer --------------------------------------------------------------------

export type AbcAction =
  | { type: 'openNew'; id: string; now: number; elapsed: number; behaviors: readonly ConfiguredBehavior[] }
  | { type: 'openRepeat'; id: string; now: number; elapsed: number; behaviors: readonly ConfiguredBehavior[] }
  | { type: 'openEdit'; id: string }
  | { type: 'stage'; stage: AbcStage }
  | { type: 'toggleTag'; column: AbcColumn; label: string }
  | { type: 'toggleBehavior'; name: string; behaviors: readonly ConfiguredBehavior[] }
  | { type: 'text'; field: 'antecedent' | 'behavior' | 'consequence'; text: string }
  | { type: 'save'; set: AbcTagSetView; behaviors: readonly ConfiguredBehavior[]; activity: string | null; activityText: string | null }
  | { type: 'clearWarning' }
  | { type: 'cancel' }
  | { type: 'undo'; source?: 'desktop' | 'companion' }
  | { type: 'addTag'; column: AbcColumn; tag: AbcConsequenceTag }
  | { type: 'restore'; entries: AbcEntry[]; additions: AbcTagSetView };

export const initialAbc = (entries: readonly AbcEntry[] = [], additions: AbcTagSetView = { antecedents: [], consequences: [] }): AbcState => ({
  entries: [...entries],
  additions,
  composer: null,
});

function freshDraft(id: string, now: number, elapsed: number, behaviors: readonly ConfiguredBehavior[]): AbcEntry {
  const only = behaviors.length === 1 ? orderBehaviors([behaviors[0].name], behaviors) : { behaviors: [], behaviorDefinitionIds: [] };
  return {
    id,
    timestamp: now,
    elapsed,
    antecedent: emptySide(),
    ...only,
    behaviorDescription: '',
    consequence: emptySide(),
    activity: null,
    activityText: null,
    _source: 'desktop',
  };
}

export function abcReducer(state: AbcState, action: AbcAction): AbcState {
  const c = state.composer;
  switch (action.type) {
    case 'openNew':
      if (c) return state;
      return { ...state, composer: { editingId: null, draft: freshDraft(action.id, action.now, action.elapsed, action.behaviors), stage: 0, needsBehavior: false } };
    case 'openRepeat': {
      const last = state.entries[state.entries.length - 1];
      if (c || !last) return state;
      const draft = { ...freshDraft(action.id, action.now, action.elapsed, action.behaviors), antecedent: copySide(last.antecedent), consequence: copySide(last.consequence) };
      return { ...state, composer: { editingId: null, draft, stage: 1, needsBehavior: false } };
    }
    case 'openEdit': {
      const entry = state.entries.find((e) => e.id === action.id);
      if (!entry || c) return state;
      const draft = { ...entry, antecedent: copySide(entry.antecedent), consequence: copySide(entry.consequence), behaviors: [...entry.behaviors] };
      return { ...state, composer: { editingId: entry.id, draft, stage: 0, needsBehavior: false } };
    }
    case 'stage':
      return c ? { ...state, composer: { ...c, stage: action.stage } } : state;
    case 'toggleTag': {
      if (!c) return state;
      const key = action.column;
      const side = c.draft[key];
      return { ...state, composer: { ...c, draft: { ...c.draft, [key]: { ...side, tags: toggleTag(side.tags, action.label) } } } };
    }
    case 'toggleBehavior': {
      if (!c) return state;
      // A one-behaviour session always keeps its behaviour.
      if (action.behaviors.length === 1 && c.draft.behaviors.includes(action.name)) return state;
      const chosen = c.draft.behaviors.includes(action.name) ? c.draft.behaviors.filter((b) => b !== action.name) : [...c.draft.behaviors, action.name];
      return { ...state, composer: { ...c, needsBehavior: false, draft: { ...c.draft, behaviors: chosen } } };
    }
    case 'text': {
      if (!c) return state;
      const d = c.draft;
      const draft =
        action.field === 'behavior'
          ? { ...d, behaviorDescription: action.text }
          : { ...d, [action.field]: { ...d[action.field], text: action.text } };
      return { ...state, composer: { ...c, draft } };
    }
    case 'save': {
      if (!c) return state;
      const ordered = orderBehaviors(c.draft.behaviors, action.behaviors);
      if (ordered.behaviors.length === 0) return { ...state, composer: { ...c, stage: 1, needsBehavior: true } };
      const entry: AbcEntry = {
        ...c.draft,
        ...ordered,
        behaviorDescription: c.draft.behaviorDescription.trim(),
        antecedent: sideIds(c.draft.antecedent, 'antecedent', action.set, state.additions),
        consequence: sideIds(c.draft.consequence, 'consequence', action.set, state.additions),
      };
      if (c.editingId === null) {
        // A new event is filed under the activity current when it is saved.
        return { ...state, composer: null, entries: [...state.entries, { ...entry, activity: action.activity, activityText: action.activityText }] };
      }
      const { _isDraft: _dropped, ...edited } = entry;
      return { ...state, composer: null, entries: state.entries.map((e) => (e.id === c.editingId ? edited : e)) };
    }
    case 'clearWarning':
      return c?.needsBehavior ? { ...state, composer: { ...c, needsBehavior: false } } : state;
    case 'cancel':
      return c ? { ...state, composer: null } : state;
    case 'undo': {
      // The phone takes back its own last entry; this computer the last of any source.
      const at = action.source === 'companion' ? state.entries.findLastIndex((e) => e._source === 'companion') : state.entries.length - 1;
      if (at < 0) return state;
      const removed = state.entries[at];
      const composer = c?.editingId === removed.id ? null : c;
      return { ...state, composer, entries: state.entries.filter((_, i) => i !== at) };
    }
    case 'addTag': {
      const key = action.column === 'antecedent' ? 'antecedents' : 'consequences';
      if (state.additions[key].some((t) => labelKey(t.label) === labelKey(action.tag.label))) return state;
      const tag = action.column === 'antecedent' ? { id: action.tag.id, label: action.tag.label } : action.tag;
      return { ...state, additions: { ...state.additions, [key]: [...state.additions[key], tag] } };
    }
    case 'restore':
      return { ...state, entries: action.entries, additions: action.additions };
  }
}

/** The composer's main button: "Add entry" or "Save changes", with the count when more than one behaviour is chosen. */
export function saveLabel(c: AbcComposer): string {
  const base = c.editingId === null ? 'Add entry' : 'Save changes';
  const n = new Set(c.draft.behaviors).size;
  return n > 1 ? `${base} · ${n} behaviors` : base;
}

/** A stored or recovered ABC entry list, without elements that lack an entry's shape. */
export function readAbcEntries(value: unknown): AbcEntry[] {
  if (!Array.isArray(value)) return [];
  const side = (v: unknown): AbcSide => {
    const s = v && typeof v === 'object' ? (v as Record<string, unknown>) : {};
    const texts = (l: unknown) => (Array.isArray(l) ? l.filter((t): t is string => typeof t === 'string') : []);
    const out: AbcSide = { tags: texts(s.tags), tagIds: texts(s.tagIds), text: typeof s.text === 'string' ? s.text : '' };
    if (Array.isArray(s.refinedTags)) out.refinedTags = texts(s.refinedTags);
    return out;
  };
  return value
    .filter((e): e is Record<string, unknown> => !!e && typeof e === 'object' && typeof (e as Record<string, unknown>).id === 'string')
    .map((e) => ({
      ...(e as object),
      id: e.id as string,
      timestamp: typeof e.timestamp === 'number' ? e.timestamp : 0,
      elapsed: typeof e.elapsed === 'number' ? e.elapsed : 0,
      antecedent: side(e.antecedent),
      behaviors: Array.isArray(e.behaviors) ? e.behaviors.filter((b): b is string => typeof b === 'string') : [],
      behaviorDefinitionIds: Array.isArray(e.behaviorDefinitionIds) ? e.behaviorDefinitionIds.map((d) => (typeof d === 'string' ? d : null)) : [],
      behaviorDescription: typeof e.behaviorDescription === 'string' ? e.behaviorDescription : '',
      consequence: side(e.consequence),
      activity: typeof e.activity === 'string' ? e.activity : null,
      activityText: typeof e.activityText === 'string' ? e.activityText : null,
      _source: e._source === 'companion' ? 'companion' : 'desktop',
    }));
}

// --- entries from the phone -----------------------------------------------------------

export interface PhoneAbcFields {
  entry_id: string;
  frozen_ts_ms?: unknown;
  behavior_id?: unknown;
  behavior_ids?: unknown;
  antecedent_tag_ids?: unknown;
  consequence_tag_ids?: unknown;
  antecedent_custom_labels?: unknown;
  consequence_custom_labels?: unknown;
  antecedent_text?: unknown;
  behavior_text?: unknown;
  consequence_text?: unknown;
  draft?: unknown;
}

export interface PhoneAbcContext {
  behaviors: readonly ConfiguredBehavior[];
  set: AbcTagSetView;
  /** Labels the phone typed, as resolved to session tags (else as typed). */
  antecedentLabels: readonly string[] | null;
  consequenceLabels: readonly string[] | null;
  /** Recording time of the entry's frozen stamp. */
  elapsed: number;
  nowMs: number;
  activity: string | null;
  activityText: string | null;
}

const wholeNumbers = (v: unknown): number[] => (Array.isArray(v) ? v.filter((n): n is number => typeof n === 'number' && Number.isInteger(n)) : []);

function phoneTags(ids: unknown, custom: readonly string[] | null, column: AbcColumn, set: AbcTagSetView, earlier: AbcSide | null): string[] {
  const numbered = columnOf(set, column).slice(0, MAX_NUMBERED_TAGS);
  const labels: string[] = [];
  const push = (label: string) => {
    if (!labels.some((l) => labelKey(l) === labelKey(label))) labels.push(label);
  };
  for (const raw of Array.isArray(ids) ? ids : []) {
    const tag = typeof raw === 'number' ? numbered[raw - 1] : numbered.find((t) => t.id === raw);
    if (tag) push(tag.label);
  }
  if (custom) custom.forEach(push);
  else if (earlier) {
    // A redelivery without custom labels keeps the custom tags the entry already had.
    const configured = new Set(columnOf(set, column).map((t) => labelKey(t.label)));
    earlier.tags.filter((t) => !configured.has(labelKey(t))).forEach(push);
  }
  return labels;
}

/**
 * A phone entry merged by its id: a new id appends an entry, a known one is
 * replaced in place, keeping the texts the phone did not resend, its time when
 * the stamp is unchanged, and its activity.
 */
export function upsertPhoneEntry(entries: readonly AbcEntry[], fields: PhoneAbcFields, ctx: PhoneAbcContext): AbcEntry[] {
  const index = entries.findIndex((e) => e.id === fields.entry_id);
  const earlier = index >= 0 ? entries[index] : null;
  const byPosition = (positions: number[]) =>
    positions.map((p) => ctx.behaviors[p - 1]?.name).filter((n): n is string => typeof n === 'string' && n.trim() !== '');
  let chosen = byPosition(wholeNumbers(fields.behavior_ids));
  if (chosen.length === 0) chosen = byPosition(wholeNumbers([fields.behavior_id ?? 1]));
  if (chosen.length === 0 && ctx.behaviors[0]?.name?.trim()) chosen = [ctx.behaviors[0].name];
  const ordered = orderBehaviors(chosen, ctx.behaviors);
  const stamp = typeof fields.frozen_ts_ms === 'number' && Number.isFinite(fields.frozen_ts_ms) ? fields.frozen_ts_ms : ctx.nowMs;
  const has = (key: keyof PhoneAbcFields) => Object.hasOwn(fields, key) && typeof fields[key] === 'string';
  const text = (key: keyof PhoneAbcFields, before: string | undefined) => (has(key) ? (fields[key] as string) : (before ?? ''));
  const entry: AbcEntry = {
    id: fields.entry_id,
    timestamp: stamp,
    elapsed: earlier && earlier.timestamp === stamp ? earlier.elapsed : ctx.elapsed,
    antecedent: { tags: phoneTags(fields.antecedent_tag_ids, ctx.antecedentLabels, 'antecedent', ctx.set, earlier?.antecedent ?? null), tagIds: [], text: text('antecedent_text', earlier?.antecedent.text) },
    ...ordered,
    behaviorDescription: text('behavior_text', earlier?.behaviorDescription),
    consequence: { tags: phoneTags(fields.consequence_tag_ids, ctx.consequenceLabels, 'consequence', ctx.set, earlier?.consequence ?? null), tagIds: [], text: text('consequence_text', earlier?.consequence.text) },
    activity: earlier ? earlier.activity : ctx.activity,
    activityText: earlier ? earlier.activityText : ctx.activityText,
    _isDraft: fields.draft === true,
    _source: 'companion',
  };
  if (index < 0) return [...entries, entry];
  return entries.map((e, i) => (i === index ? entry : e));
}

/** The labels of a custom-label list the phone sent, or null when it sent none. */
export function phoneLabels(value: unknown): string[] | null {
  if (!Array.isArray(value)) return null;
  return value.filter((l): l is string => typeof l === 'string' && l.trim() !== '').map((l) => l.trim());
}
