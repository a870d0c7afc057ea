// The built-in ABC tag catalogue: the antecedent and consequence tags an
// observer records against, their families (a broad umbrella with specific
// "split" tags), the function each consequence can serve, the recipes that
// built-in tag sets start from, and the questions that refine a broad tag into
// a specific one after the session. Pure data and pure functions: nothing here
// reads or writes storage.

export type AbcColumn = 'antecedent' | 'consequence';
export type AbcCategory = 'escape' | 'attention' | 'tangible' | 'automatic';
export type AbcRung = 'broad' | 'split' | 'single';

export interface AbcCatalogTag {
  tagId: string;
  label: string;
  column: AbcColumn;
  familyId: string | null;
  rung: AbcRung;
  /** Consequences only: the function the tag can serve, or null for none. */
  category?: AbcCategory | null;
  /** The tag excludes every other tag of its column in an entry. */
  exclusive?: boolean;
  nullKind?: 'none-observed' | 'non-delivery';
  microPrompt: string;
  example: string;
  definition: string;
}

export interface AbcFamily {
  familyId: string;
  column: AbcColumn;
  name: string;
  umbrellaTagId: string | null;
}

export const ABC_FAMILIES: readonly AbcFamily[] = [
  { familyId: 'task-demand', column: 'antecedent', name: 'Task/demand', umbrellaTagId: 'task-direction-given' },
  { familyId: 'transition', column: 'antecedent', name: 'Transition', umbrellaTagId: 'transition-change-in-activity' },
  { familyId: 'denied-access', column: 'antecedent', name: 'Denied access', umbrellaTagId: 'denied-access' },
  { familyId: 'adult-attention-interaction', column: 'antecedent', name: 'Adult attention/interaction', umbrellaTagId: null },
  { familyId: 'peer-interaction', column: 'antecedent', name: 'Peer interaction', umbrellaTagId: 'peer-interaction' },
  { familyId: 'environment-sensory', column: 'antecedent', name: 'Environment/sensory', umbrellaTagId: 'sensory-environment-change' },
  { familyId: 'adult-response-attention', column: 'consequence', name: 'Adult response', umbrellaTagId: 'adult-attention-given' },
  { familyId: 'peer-response', column: 'consequence', name: 'Peer response', umbrellaTagId: null },
  { familyId: 'task-outcome', column: 'consequence', name: 'Task outcome', umbrellaTagId: 'task-ended-or-reduced' },
  { familyId: 'social-withdrawal', column: 'consequence', name: 'Social withdrawal', umbrellaTagId: null },
  { familyId: 'removed-from-setting', column: 'consequence', name: 'Removed from setting', umbrellaTagId: null },
  { familyId: 'item-activity', column: 'consequence', name: 'Item/activity', umbrellaTagId: 'item-activity-obtained' },
  { familyId: 'sensory-self-produced', column: 'consequence', name: 'Sensory, self-produced', umbrellaTagId: null },
  { familyId: 'no-response', column: 'consequence', name: 'No response / other', umbrellaTagId: null },
];

/** Every built-in tag, antecedents first, in catalogue order. */
export const ABC_CATALOG: readonly AbcCatalogTag[] = [
  { tagId: "task-direction-given", label: "Task/direction given", column: 'antecedent', familyId: "task-demand", rung: 'broad', microPrompt: "What task?", example: "Start your worksheet", definition: "Any task, direction, or question put to the student, including being asked to answer or read aloud." },
  { tagId: "difficult-task-activity", label: "Difficult task/activity", column: 'antecedent', familyId: "task-demand", rung: 'split', microPrompt: "Hard how?", example: "Two-digit multiplication; computes two years below grade", definition: "Work the student is known to struggle with, or is visibly struggling with (errors, asking for help). Not merely disliked." },
  { tagId: "transition-change-in-activity", label: "Transition/change in activity", column: 'antecedent', familyId: "transition", rung: 'broad', microPrompt: "To what?", example: "Timer rang for cleanup", definition: "A change of activity or place (or its announcement) as the triggering event. Distinct from the activity bar's Transition period: chip = why, bar = where/when." },
  { tagId: "transition-to-non-preferred", label: "Transition to non-preferred", column: 'antecedent', familyId: "transition", rung: 'split', microPrompt: "To what?", example: "Recess ended, writing began", definition: "Transition into a non-preferred task or place. Ordinary transitions go untagged in split mode." },
  { tagId: "schedule-disruption", label: "Schedule disruption", column: 'antecedent', familyId: "transition", rung: 'split', microPrompt: "What disruption?", example: "Substitute teacher", definition: "Unexpected change to the expected routine." },
  { tagId: "denied-access", label: "Denied access", column: 'antecedent', familyId: "denied-access", rung: 'broad', microPrompt: "What was denied?", example: "Asked for computer, told no", definition: "Access to an item, activity, or person was refused, delayed, or taken away." },
  { tagId: "told-no", label: "Told no", column: 'antecedent', familyId: "denied-access", rung: 'split', microPrompt: "Asked for what?", example: "Asked for the computer, told no", definition: "Asked for or reached for something and was refused. Had not had it." },
  { tagId: "asked-to-wait", label: "Asked to wait", column: 'antecedent', familyId: "denied-access", rung: 'split', microPrompt: "Wait for what?", example: "Told computer time comes after lunch", definition: "Told they would get it, but later." },
  { tagId: "lost-access", label: "Lost access", column: 'antecedent', familyId: "denied-access", rung: 'split', microPrompt: "Access to what?", example: "Fidget confiscated; iPad time over", definition: "Already had access to an item, activity, or person, and that access was removed or stopped. Includes a time limit ending." },
  { tagId: "adult-attention-diverted", label: "Adult attention diverted", column: 'antecedent', familyId: "adult-attention-interaction", rung: 'split', microPrompt: "Who turned away?", example: "Teacher turned to help another student", definition: "Attention withdrawn or redirected to others." },
  { tagId: "alone-no-attention", label: "Alone/no attention", column: 'antecedent', familyId: "adult-attention-interaction", rung: 'split', microPrompt: "Doing what?", example: "Seatwork, adult across the room", definition: "Ambient thin attention; the student has a task but little adult contact. Contrast \"No activity/waiting\" = nothing to do." },
  { tagId: "adult-approached", label: "Adult approached", column: 'antecedent', familyId: "adult-attention-interaction", rung: 'split', microPrompt: "Who approached?", example: "Aide came over to check in", definition: "Adult initiates interaction or proximity." },
  { tagId: "correction-given", label: "Correction given", column: 'antecedent', familyId: "adult-attention-interaction", rung: 'split', microPrompt: "Corrected how?", example: "Teacher shook head, pointed at the wrong answer", definition: "An adult corrected the student's work or behavior, in any form: spoken, gesture, written mark, or physical prompt." },
  { tagId: "peer-interaction", label: "Peer interaction", column: 'antecedent', familyId: "peer-interaction", rung: 'broad', microPrompt: "Which peer? What?", example: "Peer grabbed his pencil", definition: "Any deliberate peer act toward the student, including physical. Incidental or ambient contact = Crowding/touch." },
  { tagId: "teased-provoked", label: "Teased/provoked", column: 'antecedent', familyId: "peer-interaction", rung: 'split', microPrompt: "Said/did what?", example: "Peer mocked her reading", definition: "Peer teasing, mocking, or physical provocation." },
  { tagId: "conflict-over-item-turn", label: "Conflict over item/turn", column: 'antecedent', familyId: "peer-interaction", rung: 'split', microPrompt: "Over what?", example: "Peer took the blocks", definition: "Conflict over materials, games, or turns." },
  { tagId: "peer-approached", label: "Peer approached", column: 'antecedent', familyId: "peer-interaction", rung: 'split', microPrompt: "Initiated how?", example: "Peer sat down next to him", definition: "Peer initiates interaction." },
  { tagId: "sensory-environment-change", label: "Sensory/environment change", column: 'antecedent', familyId: "environment-sensory", rung: 'broad', microPrompt: "What changed?", example: "Fire-drill alarm", definition: "Any change in the sensory environment." },
  { tagId: "loud-noisy-environment", label: "Loud/noisy environment", column: 'antecedent', familyId: "environment-sensory", rung: 'split', microPrompt: "What noise?", example: "Class got loud during the game", definition: "Noise, din, chaos." },
  { tagId: "crowding-touch", label: "Crowding/touch", column: 'antecedent', familyId: "environment-sensory", rung: 'split', microPrompt: "Who/what touched?", example: "Bumped in line", definition: "Crowding or incidental physical contact, not deliberate peer acts." },
  { tagId: "no-activity-waiting", label: "No activity/waiting", column: 'antecedent', familyId: null, rung: 'single', microPrompt: "Waiting for what?", example: "Finished early, nothing assigned", definition: "No activity was assigned or available, such as after finishing work early or while waiting." },
  { tagId: "no-clear-trigger", label: "No clear trigger", column: 'antecedent', familyId: null, rung: 'single', exclusive: true, microPrompt: "What was ongoing?", example: "Steady seatwork; started unprompted", definition: "No observable change occurred immediately before the behavior." },
  { tagId: "adult-attention-given", label: "Adult attention given", column: 'consequence', familyId: "adult-response-attention", rung: 'broad', category: 'attention', microPrompt: "Who? Said what?", example: "Teacher came over and talked", definition: "Any contingent adult attention." },
  { tagId: "corrective-attention", label: "Corrective attention", column: 'consequence', familyId: "adult-response-attention", rung: 'split', category: 'attention', microPrompt: "What was said?", example: "We do not throw things", definition: "Scolded or corrected, including a verbal redirect the student engaged with." },
  { tagId: "comfort-given", label: "Comfort given", column: 'consequence', familyId: "adult-response-attention", rung: 'split', category: 'attention', microPrompt: "Who? How?", example: "Aide rubbed her back, said you're okay", definition: "Soothed or reassured." },
  { tagId: "help-given", label: "Help given", column: 'consequence', familyId: "adult-response-attention", rung: 'split', category: 'attention', microPrompt: "Helped how?", example: "Walked him through it; sheet still due", definition: "Helped with the task while the task still stood." },
  { tagId: "peer-attention-reaction", label: "Peer attention/reaction", column: 'consequence', familyId: "peer-response", rung: 'single', category: 'attention', microPrompt: "Who reacted? How?", example: "Table group laughed", definition: "Peer attention, such as laughter, protest, or joining in. Describe the reaction in the details." },
  { tagId: "task-ended-or-reduced", label: "Task ended or reduced", column: 'consequence', familyId: "task-outcome", rung: 'broad', category: 'escape', microPrompt: "What was dropped?", example: "Worksheet set aside", definition: "The demand went away or shrank, by any path." },
  { tagId: "task-ended", label: "Task ended", column: 'consequence', familyId: "task-outcome", rung: 'split', category: 'escape', microPrompt: "Which task?", example: "Fine, put it away; walked out mid-worksheet and nobody re-presented it", definition: "The task stopped and did not come back this session, whether the adult called it off or let it go." },
  { tagId: "break-provided", label: "Break provided", column: 'consequence', familyId: "task-outcome", rung: 'split', category: 'escape', microPrompt: "How long?", example: "Calm corner, five minutes, then back to the sheet", definition: "Paused, and the student returned to it in this session." },
  { tagId: "demand-lowered", label: "Demand lowered", column: 'consequence', familyId: "task-outcome", rung: 'split', category: 'escape', microPrompt: "Lowered how?", example: "20 problems became 5", definition: "The task continued, with less to do, made easier, or a lower bar." },
  { tagId: "adult-interaction-ended", label: "Adult interaction ended", column: 'consequence', familyId: "social-withdrawal", rung: 'split', category: 'escape', microPrompt: "Who backed off?", example: "Pushed adult's hand away; adult stepped back", definition: "An adult was engaging, then stopped or backed off. \"Behavior ignored\" means no one responded right after the behavior, regardless of any earlier interaction." },
  { tagId: "peers-disengage", label: "Peers disengage", column: 'consequence', familyId: "social-withdrawal", rung: 'split', category: 'escape', microPrompt: "Who left?", example: "Peers cleared the area", definition: "Peers disengage, move away, or clear out." },
  { tagId: "removed-from-group-room", label: "Removed from group/room", column: 'consequence', familyId: "removed-from-setting", rung: 'split', category: 'escape', microPrompt: "Where? How long?", example: "Office referral", definition: "Adult-imposed separation: sent out of the room, or within-room removal from the group." },
  { tagId: "moved-away-from-noise-sensation", label: "Moved away from noise/sensation", column: 'consequence', familyId: "removed-from-setting", rung: 'split', category: 'escape', microPrompt: "Away from what?", example: "Moved from the noisy group", definition: "An adult relocated the student from an aversive stimulus, or modified the environment for them. Self-produced relief is \"Sensory input reduced/removed\"." },
  { tagId: "item-activity-obtained", label: "Item/activity obtained", column: 'consequence', familyId: "item-activity", rung: 'broad', category: 'tangible', microPrompt: "Got what?", example: "Handed the tablet", definition: "The student received a preferred item or activity. Add details about what they received." },
  { tagId: "sensory-input-gained", label: "Sensory input gained", column: 'consequence', familyId: "sensory-self-produced", rung: 'split', category: 'automatic', microPrompt: "What input?", example: "Ripped paper, watched pieces fall", definition: "The student's own behavior produced sensory input, no one mediating." },
  { tagId: "sensory-input-reduced-removed", label: "Sensory input reduced/removed", column: 'consequence', familyId: "sensory-self-produced", rung: 'split', category: 'automatic', microPrompt: "Blocked what?", example: "Covered ears", definition: "The student's own action cut the input: covered ears, pulled hood, walked out unhindered. Adult-mediated relief is \"Moved away from noise/sensation\"." },
  { tagId: "no-consequence-observed", label: "No consequence observed", column: 'consequence', familyId: "no-response", rung: 'split', category: null, exclusive: true, nullKind: 'none-observed', microPrompt: "Behavior ended how?", example: "Class carried on; stopped on its own", definition: "No detectable outcome. Mandatory in every set." },
  { tagId: "behavior-ignored", label: "Behavior ignored", column: 'consequence', familyId: "no-response", rung: 'split', category: null, nullKind: 'non-delivery', microPrompt: "What did others keep doing?", example: "Teacher kept teaching; peers kept working", definition: "No one responded to the behavior right after it, whether on purpose or not. Differs from \"No consequence observed\", which means the observer saw no change at all." },
  { tagId: "task-demand-continued", label: "Task/demand continued", column: 'consequence', familyId: "no-response", rung: 'split', category: null, nullKind: 'non-delivery', microPrompt: "Follow-through how?", example: "Calmly restated and moved on; task stayed", definition: "Adult followed through; no relief and nothing delivered. Includes being steered or physically guided back to the task. Follow-through with real engagement is \"Corrective attention\"." },
  { tagId: "item-removed-blocked", label: "Item removed/blocked", column: 'consequence', familyId: "no-response", rung: 'split', category: null, nullKind: 'non-delivery', microPrompt: "Blocked how?", example: "Adult blocked the grab", definition: "Response cost or a blocked attempt; nothing gained." },
];

export const CATEGORY_NAMES: Readonly<Record<AbcCategory | 'none', string>> = {
  escape: 'Escape',
  attention: 'Attention',
  tangible: 'Tangible',
  automatic: 'Automatic',
  none: 'No category',
};

/** Consequence labels of earlier tag sets keep the function they were recorded with. */
const EARLIER_CATEGORIES: readonly [AbcCategory | null, string[]][] = [
  ['attention', ['Attention delivered (adult/peer)', 'Verbal reprimand/redirection', 'Reprimand/redirection', 'Adult comfort/co-regulation', 'Help/assistance given']],
  [
    'escape',
    [
      'Task removed/delayed',
      'Task ended by adult',
      'Task/activity avoided',
      'Task removed/avoided',
      'Demand/expectation lowered',
      'Attention avoided',
      'Adult attention avoided',
      'Escape from setting/activity',
      'Environment modified',
      'Sent to office/timeout',
      'Peers walk away/disengaged',
    ],
  ],
  ['tangible', ['Tangible/activity gained', 'Sensory tool provided']],
  ['automatic', ['Sensory stimulation maintained', 'Self-stimulatory behavior continued']],
  [null, ['No social response', 'Physical prompt/escort', 'Ignored/no response given']],
];

/** Detail questions of labels from earlier tag sets, for entries recorded with them. */
const EARLIER_PROMPTS: ReadonlyMap<string, string> = new Map([
  ["Given correction", "About what?"],
  ["Peer conflict/provocation", "Who? What?"],
  ["Adult attention removed", "Who left?"],
  ["Preferred activity removed", "What activity?"],
  ["Sensory change (noise/light/touch)", "What changed?"],
  ["Loud/bright/crowded environment", "What specifically?"],
  ["Pain/illness/discomfort", "What kind?"],
  ["Unexpected change in environment", "What changed?"],
  ["Routine disruption", "What was disrupted?"],
  ["Social proximity/crowding", "Where?"],
  ["Tactile contact/texture", "What contact?"],
  ["Attention removed/diverted", "Whose attention?"],
  ["Academic task presented", "What task?"],
  ["Preferred item/activity removed", "What was removed?"],
  ["Alone/no interaction", "Doing what?"],
  ["Peer verbal/physical contact", "Who? What?"],
  ["Non-preferred task presented", "What task?"],
  ["Reprimand/redirection", "What was said?"],
  ["Task removed/avoided", "How?"],
  ["Demand/expectation lowered", "How?"],
  ["Attention avoided", "How?"],
  ["Adult comfort/co-regulation", "Who? How?"],
  ["Environment modified", "How?"],
  ["Sensory tool provided", "What tool?"],
  ["Escape from setting/activity", "Where to?"],
  ["Self-stimulatory behavior continued", "What movement?"],
  ["Physical prompt/escort", "By whom?"],
  ["Adult attention avoided", "How?"],
  ["Peer attention avoided", "How?"],
  ["Sensation avoided", "How?"],
  ["Attention delivered (adult/peer)", "From whom?"],
  ["Task removed/delayed", "Which task?"],
  ["Tangible/activity gained", "What?"],
  ["Sensory stimulation maintained", "What kind?"],
  ["Verbal reprimand/redirection", "What was said?"],
  ["Break/sensory tool provided", "What tool?"],
]);

export interface AbcRecipe {
  id: string;
  name: string;
  antecedents: string[];
  consequences: string[];
  /** Consequences that let the data count against the recipe's own hypothesis. */
  controls: string[];
}

export const ABC_RECIPES: readonly AbcRecipe[] = [
  {
    id: 'standard',
    name: 'Standard',
    antecedents: ['task-direction-given', 'transition-change-in-activity', 'denied-access', 'peer-interaction', 'sensory-environment-change', 'adult-attention-diverted', 'no-activity-waiting', 'no-clear-trigger'],
    consequences: ['adult-attention-given', 'peer-attention-reaction', 'task-ended-or-reduced', 'item-activity-obtained', 'sensory-input-gained', 'sensory-input-reduced-removed', 'task-demand-continued', 'no-consequence-observed'],
    controls: [],
  },
  {
    id: 'escape-task',
    name: 'Escape/task',
    antecedents: ['difficult-task-activity', 'correction-given', 'transition-to-non-preferred', 'adult-approached', 'denied-access', 'peer-interaction', 'sensory-environment-change', 'no-clear-trigger'],
    consequences: ['task-ended-or-reduced', 'adult-interaction-ended', 'peers-disengage', 'removed-from-group-room', 'task-demand-continued', 'adult-attention-given', 'item-activity-obtained', 'no-consequence-observed'],
    controls: ['task-demand-continued', 'adult-attention-given', 'item-activity-obtained'],
  },
  {
    id: 'attention-social',
    name: 'Attention/social',
    antecedents: ['adult-attention-diverted', 'alone-no-attention', 'no-activity-waiting', 'peer-interaction', 'task-direction-given', 'transition-change-in-activity', 'denied-access', 'no-clear-trigger'],
    consequences: ['adult-attention-given', 'peer-attention-reaction', 'peers-disengage', 'behavior-ignored', 'task-ended-or-reduced', 'item-activity-obtained', 'sensory-input-gained', 'no-consequence-observed'],
    controls: ['peers-disengage', 'behavior-ignored', 'task-ended-or-reduced', 'item-activity-obtained', 'sensory-input-gained'],
  },
  {
    id: 'sensory-profile',
    name: 'Sensory profile',
    antecedents: ['loud-noisy-environment', 'crowding-touch', 'no-activity-waiting', 'transition-change-in-activity', 'task-direction-given', 'denied-access', 'peer-interaction', 'no-clear-trigger'],
    consequences: ['sensory-input-gained', 'sensory-input-reduced-removed', 'moved-away-from-noise-sensation', 'behavior-ignored', 'task-ended-or-reduced', 'adult-attention-given', 'item-activity-obtained', 'no-consequence-observed'],
    controls: ['task-ended-or-reduced', 'adult-attention-given', 'item-activity-obtained'],
  },
  {
    id: 'early-childhood',
    name: 'Early childhood',
    antecedents: ['transition-change-in-activity', 'denied-access', 'conflict-over-item-turn', 'adult-attention-diverted', 'task-direction-given', 'sensory-environment-change', 'no-activity-waiting', 'no-clear-trigger'],
    consequences: ['adult-attention-given', 'peer-attention-reaction', 'item-activity-obtained', 'task-ended-or-reduced', 'item-removed-blocked', 'task-demand-continued', 'behavior-ignored', 'no-consequence-observed'],
    controls: [],
  },
];

/** The line that explains a consequence of a recipe, when it has one. */
export function recipeNote(recipe: AbcRecipe, tagId: string): string | null {
  if (tagId === 'no-consequence-observed') return 'In every set.';
  if (recipe.id === 'escape-task' && recipe.controls.includes(tagId)) return 'Control condition: lets the data count against escape.';
  return null;
}

/** A column holds at most this many tags on number keys; key 9 opens the search of all tags. */
export const MAX_TAGS_PER_COLUMN = 8;

export const TEACHER_FORM_PURPOSE = 'teacher-form';
export const TEACHER_FORM_SET = Object.freeze({
  id: 'teacher-form',
  name: 'Teacher form',
  purpose: TEACHER_FORM_PURPOSE,
  note: 'Prints on the paper teacher form. Not offered when recording.',
  antecedents: ['task-direction-given', 'correction-given', 'told-no', 'asked-to-wait', 'lost-access', 'adult-attention-diverted', 'peer-interaction', 'no-clear-trigger'],
  consequences: ['behavior-ignored', 'corrective-attention', 'comfort-given', 'help-given', 'peer-attention-reaction', 'task-ended-or-reduced', 'item-activity-obtained', 'removed-from-group-room'],
});

/** Built-in recording sets by id, each made from the recipe it names. */
export const BUILT_IN_RECIPE_SETS: readonly { id: string; recipeId: string }[] = [
  { id: 'standard-abc', recipeId: 'standard' },
  { id: 'escape-task', recipeId: 'escape-task' },
  { id: 'attention-social', recipeId: 'attention-social' },
  { id: 'sensory-profile', recipeId: 'sensory-profile' },
  { id: 'early-childhood', recipeId: 'early-childhood' },
];
export const BUILT_IN_TAG_SET_IDS: readonly string[] = [...BUILT_IN_RECIPE_SETS.map((s) => s.id), TEACHER_FORM_SET.id];

export interface AbcTag {
  id: string;
  label: string;
}
export interface AbcConsequenceTag extends AbcTag {
  category: AbcCategory | null;
}
export interface BuiltInTagSet {
  id: string;
  name: string;
  antecedents: AbcTag[];
  consequences: AbcConsequenceTag[];
  startedFrom: string | null;
  purpose?: string;
}

const byId = new Map(ABC_CATALOG.map((tag) => [tag.tagId, tag]));

export function catalogTag(tagId: string): AbcCatalogTag | undefined {
  return byId.get(tagId);
}

export function recipeById(id: string): AbcRecipe | undefined {
  return ABC_RECIPES.find((recipe) => recipe.id === id);
}

const asTag = (tagId: string): AbcTag => ({ id: tagId, label: byId.get(tagId)!.label });
const asConsequence = (tagId: string): AbcConsequenceTag => ({ ...asTag(tagId), category: byId.get(tagId)!.category ?? null });

/** The five recording sets from their recipes, then the teacher-form set. */
export function builtInTagSets(): BuiltInTagSet[] {
  const sets: BuiltInTagSet[] = BUILT_IN_RECIPE_SETS.map(({ id, recipeId }) => {
    const recipe = recipeById(recipeId)!;
    return { id, name: recipe.name, antecedents: recipe.antecedents.map(asTag), consequences: recipe.consequences.map(asConsequence), startedFrom: recipe.id };
  });
  sets.push({
    id: TEACHER_FORM_SET.id,
    name: TEACHER_FORM_SET.name,
    antecedents: TEACHER_FORM_SET.antecedents.map(asTag),
    consequences: TEACHER_FORM_SET.consequences.map(asConsequence),
    startedFrom: null,
    purpose: TEACHER_FORM_PURPOSE,
  });
  return sets;
}

// Labels compared

/** Search form of a text: decomposed, lower case, runs of anything but a–z and 0–9 as one space. */
export function searchForm(value: string): string {
  return value
    .normalize('NFD')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, ' ')
    .trim();
}

/** The key two labels share when an observer would call them the same tag. */
export function labelKey(value: string): string {
  return value
    .normalize('NFD')
    .replace(/\p{M}+/gu, '')
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim();
}

export function catalogTagByLabel(label: string, column: AbcColumn): AbcCatalogTag | undefined {
  const wanted = searchForm(label);
  if (wanted === '') return undefined;
  return ABC_CATALOG.find((tag) => tag.column === column && searchForm(tag.label) === wanted);
}

/** The function of a consequence label: the catalogue's, else the one an earlier set gave it. */
export function categoryOfLabel(label: string): AbcCategory | null | undefined {
  const tag = ABC_CATALOG.find((t) => t.column === 'consequence' && t.label === label);
  if (tag) return tag.category ?? null;
  for (const [category, labels] of EARLIER_CATEGORIES) if (labels.includes(label)) return category;
  return undefined;
}

/** The placeholder of an event's detail field beside a tag. */
export function detailPrompt(label: string): string {
  return ABC_CATALOG.find((tag) => tag.label === label)?.microPrompt ?? EARLIER_PROMPTS.get(label) ?? 'What happened?';
}

const EXCLUSIVE_LABELS = new Set(ABC_CATALOG.filter((tag) => tag.exclusive).map((tag) => tag.label));

/**
 * One tap on a tag of an entry's side. An exclusive tag ("No clear trigger")
 * stands alone; any other tag pushes the exclusive ones out.
 */
export function toggleTag(tags: readonly string[], label: string): string[] {
  if (EXCLUSIVE_LABELS.has(label)) {
    const mixed = tags.some((t) => EXCLUSIVE_LABELS.has(t)) && tags.some((t) => !EXCLUSIVE_LABELS.has(t));
    return tags.includes(label) && !mixed ? [] : [label];
  }
  const kept = tags.filter((t) => !EXCLUSIVE_LABELS.has(t));
  return kept.includes(label) ? kept.filter((t) => t !== label) : [...kept, label];
}

// Refinement questions

export interface RefinementQuestion {
  id: string;
  column: AbcColumn;
  umbrellaTagId: string;
  umbrella: string;
  prompt: string;
  options: string[];
}

export const REFINEMENT_QUESTIONS: readonly RefinementQuestion[] = [
  {
    id: 'task-outcome',
    column: 'consequence',
    umbrellaTagId: 'task-ended-or-reduced',
    umbrella: 'Task ended or reduced',
    prompt: 'What happened to the task?',
    options: ['Demand lowered', 'Break provided', 'Task ended'],
  },
  {
    id: 'adult-attention',
    column: 'consequence',
    umbrellaTagId: 'adult-attention-given',
    umbrella: 'Adult attention given',
    prompt: 'What kind of attention?',
    options: ['Corrective attention', 'Comfort given', 'Help given'],
  },
  {
    id: 'denied-access',
    column: 'antecedent',
    umbrellaTagId: 'denied-access',
    umbrella: 'Denied access',
    prompt: 'How was access denied?',
    options: ['Told no', 'Asked to wait', 'Lost access'],
  },
];

export const keepChoice = (question: RefinementQuestion) => `Keep ${question.umbrella}`;
export const KEEP_CHOICE_DESCRIPTION = 'More than one of these, something else, or not sure';

const questionOfOption = (label: string) => REFINEMENT_QUESTIONS.find((q) => q.options.includes(label));

// Search

export interface SearchResult {
  /** The catalogue tag, or the custom tag's id and label. */
  tagId: string;
  label: string;
  custom: boolean;
  /** 1 for a split tag under its family's broad tag. */
  indent: 0 | 1;
  /** The number key the tag already has in the set, when it has one. */
  claimedKey: number | null;
  selectable: boolean;
  reason: string | null;
}

export interface SearchCustomTag {
  id: string;
  label: string;
  column: AbcColumn;
}

const familyOf = (familyId: string) => ABC_FAMILIES.find((f) => f.familyId === familyId)!;

/**
 * Tags matching a query for one column of a set. `keyed` maps the tag ids
 * already in the set to their number keys; `slottedFamilies` names the
 * families whose broad tag is in the set.
 */
export function searchTags(
  query: string,
  column: AbcColumn,
  keyed: ReadonlyMap<string, number>,
  customTags: readonly SearchCustomTag[],
  slottedFamilies: ReadonlySet<string>,
  purpose?: string | null,
): SearchResult[] {
  const words = searchForm(query).split(' ').filter(Boolean);
  const matches = (text: string) => {
    const form = searchForm(text);
    return words.every((word) => form.includes(word));
  };
  const recording = purpose !== TEACHER_FORM_PURPOSE;
  const offered = ABC_CATALOG.filter(
    (tag) => tag.column === column && !(purpose === TEACHER_FORM_PURPOSE && tag.familyId === 'sensory-self-produced'),
  );
  const hit = new Set(offered.filter((tag) => matches(`${tag.label} ${tag.definition}`)).map((tag) => tag.tagId));
  const results: SearchResult[] = [];
  const push = (tag: AbcCatalogTag, indent: 0 | 1) => {
    const question = questionOfOption(tag.label);
    // Options of a refinement question are picked after the session, so they
    // only show up when the observer actually searched for something.
    if (question && words.length === 0) return;
    let reason: string | null = null;
    if (tag.rung === 'split' && tag.familyId && slottedFamilies.has(tag.familyId)) {
      const umbrella = catalogTag(familyOf(tag.familyId).umbrellaTagId ?? '');
      if (umbrella) {
        const refinable = REFINEMENT_QUESTIONS.some((q) => q.umbrellaTagId === umbrella.tagId);
        reason = `counts as ${umbrella.label}${refinable ? '; specify after the session' : ''}`;
      }
    }
    if (reason === null && question && recording) reason = 'chosen after the session';
    results.push({ tagId: tag.tagId, label: tag.label, custom: false, indent, claimedKey: keyed.get(tag.tagId) ?? null, selectable: reason === null, reason });
  };
  const shownFamilies = new Set<string>();
  for (const tag of offered) {
    if (tag.rung === 'single') continue;
    const familyId = tag.familyId!;
    if (shownFamilies.has(familyId)) continue;
    const members = offered.filter((t) => t.familyId === familyId);
    if (!members.some((t) => hit.has(t.tagId))) continue;
    shownFamilies.add(familyId);
    const hasBroad = members.some((t) => t.rung === 'broad');
    for (const member of members) push(member, member.rung === 'split' && hasBroad ? 1 : 0);
  }
  for (const tag of offered) if (tag.rung === 'single' && hit.has(tag.tagId)) push(tag, 0);
  for (const tag of customTags) {
    if (tag.column !== column || !matches(tag.label)) continue;
    results.push({ tagId: tag.id, label: tag.label, custom: true, indent: 0, claimedKey: keyed.get(tag.id) ?? null, selectable: true, reason: null });
  }
  return results;
}

/** Notes for families whose broad tag and a specific tag both sit in a set. */
export function overlapNotes(set: { antecedents?: readonly AbcTag[]; consequences?: readonly AbcTag[] }): string[] {
  const tags = [...(set.antecedents ?? []), ...(set.consequences ?? [])];
  const ids = new Set(tags.map((t) => t.id));
  const notes: string[] = [];
  for (const family of ABC_FAMILIES) {
    if (!family.umbrellaTagId || !ids.has(family.umbrellaTagId)) continue;
    const split = tags.find((t) => catalogTag(t.id)?.familyId === family.familyId && catalogTag(t.id)?.rung === 'split');
    if (split) notes.push(`${split.label} is a specific kind of ${catalogTag(family.umbrellaTagId)!.label} — events can match both`);
  }
  return notes;
}

/** The old Function-Focused set's tags, which earlier versions offered as a built-in set. */
export const OLD_FUNCTION_FOCUSED = Object.freeze({
  name: 'Function-Focused',
  antecedents: [
    'Attention removed/diverted',
    'Academic task presented',
    'Preferred item/activity removed',
    'Sensory change (noise/light/touch)',
    'Alone/no interaction',
    'Peer verbal/physical contact',
    'Non-preferred task presented',
  ],
  consequences: [
    { label: 'Attention delivered (adult/peer)', category: 'attention' },
    { label: 'Task removed/delayed', category: 'escape' },
    { label: 'Tangible/activity gained', category: 'tangible' },
    { label: 'Sensory stimulation maintained', category: 'automatic' },
    { label: 'No social response', category: null },
    { label: 'Verbal reprimand/redirection', category: 'attention' },
    { label: 'Physical prompt/escort', category: null },
  ] as { label: string; category: AbcCategory | null }[],
});
