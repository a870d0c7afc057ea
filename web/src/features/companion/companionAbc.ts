// What the phone is told about an ABC observation: the behaviours and tags it
// offers with their refinement questions, and the latest entries it mirrors.
import { ABC_CATALOG, catalogTagByLabel, categoryOfLabel, keepChoice, KEEP_CHOICE_DESCRIPTION, labelKey, REFINEMENT_QUESTIONS, type AbcColumn } from '../../domain/abc/catalogue';
import type { AbcEntry } from '../../domain/recording/abcRecording';
import { PHONE_PROTOCOL_VERSION } from '../../domain/recording/input';
import { COMPANION_DEFINITION_MAX, COMPANION_LABEL_MAX, activityOptions, cutCodePoints, type Manifest, type ManifestActivity, type ManifestBehavior } from './companionManifests';

export const COMPANION_ABC_MAX_BEHAVIORS = 5;
export const COMPANION_ABC_MAX_ANTECEDENT_TAGS = 12;
export const COMPANION_ABC_MAX_CONSEQUENCE_TAGS = 16;
export const ABC_STATE_ENTRIES = 20;
export const ABC_STATE_MAX_BYTES = 12_288;
/** What a checked-out ABC manifest tells the phone it may record: more than one behaviour per entry. */
export const ABC_MULTI_BEHAVIOR_CAPABILITY = 'abc_multi_behavior';
const BEHAVIOR_COLORS = ['#a86c53', '#7990a9', '#a48a5a', '#6d8e73', '#8e6c8a'];

export interface ManifestTag {
  label: string;
  /** The tag's function; left out, the tag library's function of the label. */
  category?: string | null;
}

const EXCLUSIVE = new Set(ABC_CATALOG.filter((t) => t.exclusive).map((t) => labelKey(t.label)));

/** "obtain" for attention, tangible and automatic; "escape" for escape; nothing otherwise. */
function phoneCategory(tag: ManifestTag): 'obtain' | 'escape' | undefined {
  const category = tag.category !== undefined ? tag.category : categoryOfLabel(tag.label);
  if (category === 'escape') return 'escape';
  return category === 'attention' || category === 'tangible' || category === 'automatic' ? 'obtain' : undefined;
}

function manifestTags(tags: readonly ManifestTag[], consequences: boolean) {
  return tags.map((tag, i) => {
    const out: Record<string, unknown> = { id: i + 1, label: cutCodePoints(tag.label, COMPANION_LABEL_MAX) };
    if (EXCLUSIVE.has(labelKey(tag.label))) out.exclusive = true;
    const category = consequences ? phoneCategory(tag) : undefined;
    if (category) out.category = category;
    return out;
  });
}

/** The functions the phone offers for a custom consequence, each named as its category. */
const FUNCTION_OPTIONS = (['escape', 'attention', 'tangible', 'automatic'] as const).map((category) => ({
  category,
  label: category[0].toUpperCase() + category.slice(1),
}));

function refinementBlock(abcTags: { antecedents: readonly ManifestTag[]; consequences: readonly ManifestTag[] }) {
  const questions = [];
  for (const q of REFINEMENT_QUESTIONS) {
    const column = q.column === 'antecedent' ? abcTags.antecedents : abcTags.consequences;
    const ids = column.flatMap((tag, i) => (labelKey(tag.label) === labelKey(q.umbrella) ? [i + 1] : []));
    if (ids.length === 0) continue;
    questions.push({
      id: q.id,
      column: q.column,
      prompt: q.prompt,
      umbrella_tag_ids: ids,
      options: q.options.map((label) => {
        const tag = catalogTagByLabel(label, q.column as AbcColumn);
        return { tag_id: tag?.tagId ?? label, label, definition: tag?.definition ?? '' };
      }),
      keep_label: keepChoice(q),
      keep_description: KEEP_CHOICE_DESCRIPTION,
    });
  }
  return {
    questions,
    function_options: FUNCTION_OPTIONS,
    unsure_label: 'Unsure: leave uncategorized',
  };
}

export interface AbcManifestInput {
  sessionToken: string;
  behaviors: readonly ManifestBehavior[];
  abcTags: { antecedents?: readonly ManifestTag[]; consequences?: readonly ManifestTag[] } | null | undefined;
  allowFlag?: boolean;
  voiceNotes?: boolean;
  activitySet?: { activities?: readonly ManifestActivity[] } | null;
}

/** The manifest of an ABC observation. */
export function buildAbcManifest(input: AbcManifestInput): Manifest {
  if (typeof input.sessionToken !== 'string' || input.sessionToken === '') throw new TypeError('buildAbcManifest: sessionToken must be a non-empty string');
  if (!Array.isArray(input.behaviors) || input.behaviors.length === 0) throw new TypeError('buildAbcManifest: behaviors must be a non-empty array');
  if (input.behaviors.length > COMPANION_ABC_MAX_BEHAVIORS) {
    throw new RangeError(`buildAbcManifest: behaviors.length (${input.behaviors.length}) exceeds COMPANION_ABC_MAX_BEHAVIORS (${COMPANION_ABC_MAX_BEHAVIORS})`);
  }
  const tags = input.abcTags;
  if (!tags || !Array.isArray(tags.antecedents) || !Array.isArray(tags.consequences)) {
    throw new TypeError('buildAbcManifest: abcTags must have antecedents and consequences arrays — callers should resolve the active tag set before opening the companion session');
  }
  const { antecedents, consequences } = tags as { antecedents: readonly ManifestTag[]; consequences: readonly ManifestTag[] };
  if (antecedents.length === 0 || consequences.length === 0) throw new TypeError('buildAbcManifest: abcTags arrays must be non-empty');
  if (antecedents.length > COMPANION_ABC_MAX_ANTECEDENT_TAGS) {
    throw new RangeError(`buildAbcManifest: antecedents.length (${antecedents.length}) exceeds COMPANION_ABC_MAX_ANTECEDENT_TAGS (${COMPANION_ABC_MAX_ANTECEDENT_TAGS})`);
  }
  if (consequences.length > COMPANION_ABC_MAX_CONSEQUENCE_TAGS) {
    throw new RangeError(`buildAbcManifest: consequences.length (${consequences.length}) exceeds COMPANION_ABC_MAX_CONSEQUENCE_TAGS (${COMPANION_ABC_MAX_CONSEQUENCE_TAGS})`);
  }
  return {
    v: PHONE_PROTOCOL_VERSION,
    observer_role: 'primary',
    kind: 'abc',
    session_token: input.sessionToken,
    behaviors: input.behaviors.map((b, i) => {
      const out: Record<string, unknown> = { id: i + 1, label: cutCodePoints(b.name ?? '', COMPANION_LABEL_MAX), color: BEHAVIOR_COLORS[i % BEHAVIOR_COLORS.length] };
      if (typeof b.definition === 'string' && b.definition !== '') out.definition = cutCodePoints(b.definition, COMPANION_DEFINITION_MAX);
      return out;
    }),
    antecedent_tags: manifestTags(antecedents, false),
    consequence_tags: manifestTags(consequences, true),
    allow_flag: input.allowFlag ?? false,
    voice_notes: input.voiceNotes ?? true,
    ...activityOptions(input.activitySet),
    refinement: refinementBlock({ antecedents, consequences }),
  };
}

// --- the entries the phone mirrors ----------------------------------------------------------

function consequenceCategory(labels: readonly string[], tags: readonly ManifestTag[]): 'obtain' | 'escape' | undefined {
  const categories = labels
    .map((label) => phoneCategory(tags.find((t) => labelKey(t.label) === labelKey(label)) ?? { label }))
    .filter((c): c is 'obtain' | 'escape' => c !== undefined);
  const obtain = categories.filter((c) => c === 'obtain').length;
  const escape = categories.length - obtain;
  if (obtain > escape) return 'obtain';
  if (escape > obtain) return 'escape';
  return obtain > 0 ? categories[0] : undefined;
}

/** Manifest ids (positions from 1) of the labels found among the tags, and the labels not found. */
function splitTags(labels: readonly string[], tags: readonly ManifestTag[]) {
  const ids: number[] = [];
  const custom: string[] = [];
  for (const label of labels) {
    const at = tags.findIndex((t) => labelKey(t.label) === labelKey(label));
    if (at >= 0) ids.push(at + 1);
    else custom.push(label);
  }
  return { ids, custom };
}

function entrySummary(entry: AbcEntry, behaviors: readonly ManifestBehavior[], tags: { antecedents: readonly ManifestTag[]; consequences: readonly ManifestTag[] }) {
  const positions = entry.behaviors.map((name) => behaviors.findIndex((b) => b.name === name) + 1).filter((p) => p > 0);
  const phoneId = (entry as { phoneEntryId?: unknown }).phoneEntryId;
  const a = splitTags(entry.antecedent.tags, tags.antecedents);
  const c = splitTags(entry.consequence.tags, tags.consequences);
  const summary: Record<string, unknown> = {
    id: typeof phoneId === 'string' && phoneId !== '' ? phoneId : entry.id || `e-local-${entry.elapsed}`,
    draft: entry._isDraft === true,
    behavior_id: positions[0] ?? 1,
  };
  if (positions.length > 1) summary.behavior_ids = positions;
  summary.ts_ms = Number.isFinite(entry.timestamp) ? Math.max(0, Math.floor(entry.timestamp)) : 0;
  summary.a_count = entry.antecedent.tags.length;
  summary.c_count = entry.consequence.tags.length;
  const category = consequenceCategory(entry.consequence.tags, tags.consequences);
  if (category) summary.c_category = category;
  if (a.ids.length) summary.antecedent_tag_ids = a.ids;
  if (c.ids.length) summary.consequence_tag_ids = c.ids;
  if (a.custom.length) summary.antecedent_custom_labels = a.custom;
  if (c.custom.length) summary.consequence_custom_labels = c.custom;
  if (entry.activity) {
    summary.activity_id = entry.activity;
    if (entry.activity === 'other' && entry.activityText) summary.activity_text = entry.activityText;
  }
  return summary;
}

const utf8Bytes = (text: string) => new TextEncoder().encode(text).length;

/** The ABC members of the running state: the latest entries, as many as fit in 12 KiB, never none. */
export function buildAbcStateBody(input: {
  entries: readonly AbcEntry[];
  behaviors: readonly ManifestBehavior[];
  abcTagOptions: { antecedents: readonly ManifestTag[]; consequences: readonly ManifestTag[] };
}): Record<string, unknown> {
  const list = input.entries.slice(-ABC_STATE_ENTRIES).map((e) => entrySummary(e, input.behaviors, input.abcTagOptions));
  while (list.length > 1 && utf8Bytes(JSON.stringify(list)) > ABC_STATE_MAX_BYTES) list.shift();
  return { kind: 'abc', entries: list };
}
