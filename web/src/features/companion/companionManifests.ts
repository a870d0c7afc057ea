// The session set-ups the phone records against, built from what the
// practitioner chose. Pure functions: cutting counts Unicode code points, as
// the phone does, and optional members are left out rather than sent empty.
import { catalogTagByLabel, labelKey, REFINEMENT_QUESTIONS } from '../abc/catalogue';

export const COMPANION_PROTOCOL_VERSION = 2;
export const COMPANION_LABEL_LIMIT = 40;
export const COMPANION_DEFINITION_LIMIT = 1000;
export const COMPANION_MAX_ACTIVITY_OPTIONS = 10;
export const COMPANION_ABC_MAX_BEHAVIORS = 5;
export const COMPANION_ABC_MAX_ANTECEDENT_TAGS = 12;
export const COMPANION_ABC_MAX_CONSEQUENCE_TAGS = 16;
export const ABC_MULTI_BEHAVIOR_CAPABILITY = 'abc_multi_behavior';
const FREQUENCY_BUCKET_S = 15;
const FUNCTION_CATEGORIES = ['escape', 'attention', 'tangible', 'automatic'] as const;
const ABC_COLOURS = ['#a86c53', '#7990a9', '#a48a5a', '#6d8e73', '#8e6c8a'];

export type Manifest = Record<string, unknown>;

export interface ManifestBehavior {
  name: string;
  definition?: string | null;
}

export interface ManifestActivity {
  id?: unknown;
  label?: unknown;
  abbr?: unknown;
}

export interface ManifestActivitySet {
  activities?: readonly ManifestActivity[];
}

/** A bad activity list: the practitioner's to mend in the set-up. */
export class ActivityOptionsError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ActivityOptionsError';
  }
}

const codePoints = (text: string) => Array.from(text);
const cut = (text: string, limit: number) => codePoints(text).slice(0, limit).join('');
/** An interval or timed button label: a longer name keeps 39 code points and gets "…". */
const cutWithEllipsis = (text: string, limit: number) => (codePoints(text).length > limit ? `${cut(text, limit - 1)}…` : text);

const withDefinition = (record: Manifest, definition: string | null | undefined): Manifest =>
  definition ? { ...record, definition: cut(definition, COMPANION_DEFINITION_LIMIT) } : record;

function activityOptions(activitySet: ManifestActivitySet | null | undefined): Manifest {
  if (!activitySet) return {};
  const activities = activitySet.activities ?? [];
  if (activities.length > COMPANION_MAX_ACTIVITY_OPTIONS) throw new ActivityOptionsError('Too many activity options');
  const options = activities.map((activity) => {
    const id = typeof activity.id === 'string' ? activity.id : '';
    const label = typeof activity.label === 'string' ? activity.label.trim() : '';
    const abbr = typeof activity.abbr === 'string' ? activity.abbr.trim() : '';
    if (id === '' || label === '' || abbr === '') throw new ActivityOptionsError('Activity option is missing an id, label or abbreviation');
    return { id, label: cut(label, COMPANION_LABEL_LIMIT), abbr: cut(abbr, 8) };
  });
  return { activity_options: options };
}

const buttonsOf = (behaviors: readonly ManifestBehavior[]) =>
  behaviors.map((b, i) => withDefinition({ id: i + 1, label: cutWithEllipsis(b.name, COMPANION_LABEL_LIMIT) }, b.definition));

export interface IntervalManifestInput {
  sessionToken: string;
  method: string;
  behaviors: readonly ManifestBehavior[];
  totalMin: number;
  intervalSec: number;
  peerEnabled?: boolean;
  peerEveryN?: number;
  voiceNotes?: boolean;
  promptEachInterval?: boolean;
  activitySet?: ManifestActivitySet | null;
  continuous?: boolean;
}

const INTERVAL_METHODS = new Set(['PARTIAL_INTERVAL', 'WHOLE_INTERVAL', 'MOMENTARY_TIME', 'FREQUENCY']);

export function buildIntervalManifest(input: IntervalManifestInput): Manifest {
  const { sessionToken, behaviors, totalMin, intervalSec, peerEnabled = false, peerEveryN = 0, voiceNotes = true, promptEachInterval = false, activitySet, continuous = false } = input;
  const method = INTERVAL_METHODS.has(input.method) ? input.method : 'PARTIAL_INTERVAL';
  const frequency = method === 'FREQUENCY';
  const manifest: Manifest = { v: COMPANION_PROTOCOL_VERSION, observer_role: 'primary', kind: 'interval', session_token: sessionToken, method, buttons: buttonsOf(behaviors) };
  if (!continuous) manifest.total_duration_s = totalMin * 60;
  manifest.interval_s = frequency ? FREQUENCY_BUCKET_S : intervalSec;
  if (promptEachInterval) manifest.prompt_each_interval = true;
  manifest.allow_flag = false;
  manifest.voice_notes = voiceNotes;
  if (frequency && peerEnabled) manifest.peer_simultaneous = true;
  if (!frequency && peerEnabled && peerEveryN >= 2) manifest.peer_every_n = peerEveryN;
  return { ...manifest, ...activityOptions(activitySet) };
}

export interface TimedManifestInput {
  sessionToken: string;
  method: string;
  behaviors: readonly ManifestBehavior[];
  allowFlag?: boolean;
  activitySet?: ManifestActivitySet | null;
}

export function buildTimedManifest({ sessionToken, method, behaviors, allowFlag = false, activitySet }: TimedManifestInput): Manifest {
  if (typeof sessionToken !== 'string' || sessionToken === '') throw new TypeError('buildTimedManifest: sessionToken must be a non-empty string');
  if (method !== 'DURATION' && method !== 'LATENCY') throw new TypeError('buildTimedManifest: method must be "DURATION" or "LATENCY"');
  if (!Array.isArray(behaviors) || behaviors.length === 0) throw new TypeError('buildTimedManifest: behaviors must be a non-empty array');
  return { v: COMPANION_PROTOCOL_VERSION, kind: 'timed', session_token: sessionToken, method, buttons: buttonsOf(behaviors), allow_flag: allowFlag, ...activityOptions(activitySet) };
}

export function buildNarrativeVoiceManifest({ sessionToken, allowFlag = false, activitySet }: { sessionToken: string; allowFlag?: boolean; activitySet?: ManifestActivitySet | null }): Manifest {
  if (typeof sessionToken !== 'string' || sessionToken === '') throw new TypeError('buildNarrativeVoiceManifest: sessionToken must be a non-empty string');
  return { v: COMPANION_PROTOCOL_VERSION, observer_role: 'primary', kind: 'narrative_voice', session_token: sessionToken, allow_flag: allowFlag, ...activityOptions(activitySet) };
}

export interface ManifestTag {
  label: string;
  category?: string | null;
}

export interface AbcManifestInput {
  sessionToken: string;
  behaviors: readonly ManifestBehavior[];
  abcTags: { antecedents?: readonly ManifestTag[]; consequences?: readonly ManifestTag[] } | null | undefined;
  allowFlag?: boolean;
  voiceNotes?: boolean;
  activitySet?: ManifestActivitySet | null;
}

/** "escape" for an escape tag, "obtain" for attention, tangible or automatic; none otherwise. */
const phoneCategory = (category: string | null | undefined) =>
  category === 'escape' ? 'escape' : category === 'attention' || category === 'tangible' || category === 'automatic' ? 'obtain' : null;

const isExclusive = (label: string, column: 'antecedent' | 'consequence') => catalogTagByLabel(label, column)?.exclusive === true;

export function buildAbcManifest({ sessionToken, behaviors, abcTags, allowFlag = false, voiceNotes = true, activitySet }: AbcManifestInput): Manifest {
  if (typeof sessionToken !== 'string' || sessionToken === '') throw new TypeError('buildAbcManifest: sessionToken must be a non-empty string');
  if (!Array.isArray(behaviors) || behaviors.length === 0) throw new TypeError('buildAbcManifest: behaviors must be a non-empty array');
  if (behaviors.length > COMPANION_ABC_MAX_BEHAVIORS)
    throw new RangeError(`buildAbcManifest: behaviors.length (${behaviors.length}) exceeds COMPANION_ABC_MAX_BEHAVIORS (${COMPANION_ABC_MAX_BEHAVIORS})`);
  const antecedents = abcTags?.antecedents;
  const consequences = abcTags?.consequences;
  if (!Array.isArray(antecedents) || !Array.isArray(consequences))
    throw new TypeError('buildAbcManifest: abcTags must have antecedents and consequences arrays — callers should resolve the active tag set before opening the companion session');
  if (antecedents.length === 0 || consequences.length === 0) throw new TypeError('buildAbcManifest: abcTags arrays must be non-empty');
  if (antecedents.length > COMPANION_ABC_MAX_ANTECEDENT_TAGS)
    throw new RangeError(`buildAbcManifest: antecedents.length (${antecedents.length}) exceeds COMPANION_ABC_MAX_ANTECEDENT_TAGS (${COMPANION_ABC_MAX_ANTECEDENT_TAGS})`);
  if (consequences.length > COMPANION_ABC_MAX_CONSEQUENCE_TAGS)
    throw new RangeError(`buildAbcManifest: consequences.length (${consequences.length}) exceeds COMPANION_ABC_MAX_CONSEQUENCE_TAGS (${COMPANION_ABC_MAX_CONSEQUENCE_TAGS})`);
  const tagRecord = (tag: ManifestTag, i: number, column: 'antecedent' | 'consequence'): Manifest => {
    const record: Manifest = { id: i + 1, label: cut(tag.label, COMPANION_LABEL_LIMIT) };
    const category = column === 'consequence' ? phoneCategory(tag.category) : null;
    if (category) record.category = category;
    if (isExclusive(tag.label, column)) record.exclusive = true;
    return record;
  };
  const antecedentTags = antecedents.map((t, i) => tagRecord(t, i, 'antecedent'));
  const consequenceTags = consequences.map((t, i) => tagRecord(t, i, 'consequence'));
  return {
    v: COMPANION_PROTOCOL_VERSION,
    observer_role: 'primary',
    kind: 'abc',
    session_token: sessionToken,
    behaviors: behaviors.map((b, i) => withDefinition({ id: i + 1, label: cut(b.name, COMPANION_LABEL_LIMIT), color: ABC_COLOURS[i % ABC_COLOURS.length] }, b.definition)),
    antecedent_tags: antecedentTags,
    consequence_tags: consequenceTags,
    allow_flag: allowFlag,
    voice_notes: voiceNotes,
    ...activityOptions(activitySet),
    refinement: refinementBlock(antecedents, consequences),
  };
}

/** The follow-up questions the phone asks about a broad tag of the set, with the function choices. */
function refinementBlock(antecedents: readonly ManifestTag[], consequences: readonly ManifestTag[]): Manifest {
  const questions = REFINEMENT_QUESTIONS.flatMap((question) => {
    const tags = question.column === 'antecedent' ? antecedents : consequences;
    const umbrella = labelKey(question.umbrella);
    const ids = tags.flatMap((tag, i) => (labelKey(tag.label) === umbrella ? [i + 1] : []));
    if (ids.length === 0) return [];
    return [
      {
        id: question.id,
        column: question.column,
        prompt: question.prompt,
        umbrella_tag_ids: ids,
        options: question.options.map((label) => {
          const tag = catalogTagByLabel(label, question.column);
          return { tag_id: tag?.tagId ?? labelKey(label), label, definition: tag?.definition ?? '' };
        }),
        keep_label: `Keep ${question.umbrella}`,
        keep_description: 'More than one of these, something else, or not sure',
      },
    ];
  });
  return {
    questions,
    function_options: FUNCTION_CATEGORIES.map((category) => ({ category, label: `${category[0].toUpperCase()}${category.slice(1)}` })),
    unsure_label: 'Unsure: leave uncategorized',
  };
}
