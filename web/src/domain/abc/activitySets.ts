// Activity sets: the row of at most seven activity buttons an observer uses
// to say what the class is doing, the last always "Other". Built-in sets,
// their rules, and the pure edits of one set; the settings-backed operations
// are in activitySetStore.ts.
import { activitySetIdFor } from '../../data/library';

export interface ActivitySetEntry {
  id: string;
  label: string;
  abbr: string;
  full: string;
}

export type ActivitySetKind = 'activity' | 'format';
export type ActivitySetSource = 'builtin' | 'custom' | 'student-only' | 'student-customized';

export interface ActivitySet {
  id: string;
  name: string;
  activities: ActivitySetEntry[];
  kind?: ActivitySetKind;
  customizedFrom?: string;
  builtin?: boolean;
  isOverridden?: boolean;
  _source?: ActivitySetSource;
}

export const MAX_ACTIVITIES = 7;
export const OTHER_ID = 'other';
const LIMITS = { label: 40, abbr: 8, full: 40, name: 100 };

const entry = (id: string, label: string, abbr: string, full: string): ActivitySetEntry => ({ id, label, abbr, full });
const OTHER = entry('other', 'Other', 'Oth', 'Other');
const SMALL_GROUP = entry('small-group', 'Sm Group', 'SM', 'Small group work');
const TRANSITION = entry('transition', 'Transition', 'Tr', 'Transition');

export const BUILT_IN_ACTIVITY_SETS: readonly ActivitySet[] = [
  {
    id: 'set-general',
    name: 'General',
    activities: [
      entry('large-group', 'Lg Group', 'LG', 'Large group instruction'),
      SMALL_GROUP,
      entry('independent', 'Independent', 'Ind', 'Independent work'),
      entry('free-choice', 'Free choice', 'Choice', 'Free choice'),
      entry('unstructured', 'Unstructured', 'Un', 'Unstructured time'),
      TRANSITION,
      OTHER,
    ],
  },
  {
    id: 'set-early-childhood',
    name: 'Early Childhood',
    activities: [
      entry('circle-time', 'Circle time', 'Circle', 'Circle time'),
      SMALL_GROUP,
      entry('centers', 'Centers', 'Ctrs', 'Centers'),
      entry('free-play', 'Free play', 'Play', 'Free play'),
      entry('meal-snack', 'Meal/snack', 'Meal', 'Meal or snack'),
      TRANSITION,
      OTHER,
    ],
  },
  {
    id: 'set-classroom-formats',
    name: 'Classroom formats',
    kind: 'format',
    activities: [
      entry('whole_group', 'Whole group', 'WG', 'Whole group'),
      entry('small_group', 'Small group', 'SG', 'Small group'),
      entry('independent', 'Independent', 'Ind', 'Independent'),
      entry('centers', 'Centers', 'Ctr', 'Centers'),
      entry('transition', 'Transition', 'Trn', 'Transition'),
      entry('other', 'Other', 'Oth', 'Other'),
    ],
  },
];

export const GENERAL_SET = BUILT_IN_ACTIVITY_SETS[0];
export const BUILT_IN_ACTIVITY_SET_IDS = BUILT_IN_ACTIVITY_SETS.map((s) => s.id);
export const kindOf = (set: Pick<ActivitySet, 'kind'>): ActivitySetKind => (set.kind === 'format' ? 'format' : 'activity');

/** The first rule a list of activities breaks, or null. */
export function activitiesProblem(activities: readonly ActivitySetEntry[]): string | null {
  if (activities.length > MAX_ACTIVITIES) return `Activity set exceeds the cap of ${MAX_ACTIVITIES} entries.`;
  for (const a of activities) {
    if (!a.id?.trim()) return 'Activity id is required.';
    if (!a.label?.trim()) return 'Short name is required.';
    if (a.label.length > LIMITS.label) return `Short name must be ${LIMITS.label} characters or fewer.`;
    if (!a.abbr?.trim()) return 'Abbreviation is required.';
    if (a.abbr.length > LIMITS.abbr) return `Abbreviation must be ${LIMITS.abbr} characters or fewer.`;
    if ((a.full ?? '').length > LIMITS.full) return `Full wording must be ${LIMITS.full} characters or fewer.`;
  }
  if (activities.at(-1)?.id !== OTHER_ID) return 'Activity set must end with the "other" entry.';
  return null;
}

/** The rule a set name breaks among the other names shown with it, or null. */
export function setNameProblem(name: string, otherNames: readonly string[]): string | null {
  const trimmed = name.trim();
  if (trimmed === '') return 'Set name is required.';
  if (trimmed.length > LIMITS.name) return `Set name must be ${LIMITS.name} characters or fewer.`;
  if (otherNames.some((n) => n.trim().toLowerCase() === trimmed.toLowerCase())) return 'A set with this name already exists.';
  return null;
}

export const shownName = (name: string) => (name.trim() === '' ? 'Untitled set' : name);

/** A new activity's id: a slug of its short name, free among the set's and the General set's ids. */
function activityIdFor(label: string, set: ActivitySet): string {
  const taken = [...set.activities, ...GENERAL_SET.activities].map((a) => `set-${a.id}`);
  return activitySetIdFor(label, taken).slice('set-'.length);
}

/** The set with one more activity just before "Other"; a name the observer used elsewhere keeps its wording. */
export function addActivity(set: ActivitySet, given: { label: string; full?: string; abbr?: string }, otherActivities: readonly ActivitySetEntry[]): ActivitySet {
  if (set.activities.length >= MAX_ACTIVITIES) throw new Error(`Activity set is at the cap of ${MAX_ACTIVITIES} entries.`);
  const label = given.label.trim();
  const known = [...GENERAL_SET.activities, ...otherActivities].find(
    (a) => a.label.trim().toLowerCase() === label.toLowerCase() && !set.activities.some((mine) => mine.id === a.id),
  );
  const added: ActivitySetEntry = known
    ? { id: known.id, label: known.label, full: known.full, abbr: given.abbr || known.abbr }
    : { id: activityIdFor(label, set), label, full: given.full ?? label, abbr: given.abbr || label.split(/\s+/)[0].slice(0, 8) };
  const activities = [...set.activities];
  const otherAt = activities.findIndex((a) => a.id === OTHER_ID);
  activities.splice(otherAt < 0 ? activities.length : otherAt, 0, added);
  const problem = activitiesProblem(activities);
  if (problem) throw new Error(problem);
  return { ...set, activities };
}

/** A new short name for one activity; the id stays, and the full wording follows unless the observer wrote it. */
export function renameActivity(set: ActivitySet, index: number, label: string): ActivitySet {
  const current = set.activities[index];
  if (!current) return set;
  const general = GENERAL_SET.activities.find((a) => a.id === current.id);
  let full: string;
  if (general) {
    const ownWording = current.full !== general.full && current.full !== current.label;
    full = label.trim().toLowerCase() === general.label.trim().toLowerCase() ? general.full : ownWording ? current.full : label;
  } else full = current.full !== current.label ? current.full : label;
  const activities = set.activities.map((a, i) => (i === index ? { ...a, label, full } : a));
  return { ...set, activities };
}

/** How an activity id reads within a set: its entry, else the General set's, else the id itself. */
export function activityDisplay(set: Pick<ActivitySet, 'activities'> | null, id: string, form: 'label' | 'abbr' | 'full', otherText?: string | null): string {
  if (id === OTHER_ID && otherText && otherText.trim() !== '') return typedActivity(otherText);
  const found = set?.activities.find((a) => a.id === id) ?? GENERAL_SET.activities.find((a) => a.id === id);
  if (found) return found[form] || found.label;
  return form === 'abbr' && id.length > 3 ? id.slice(0, 3) : id;
}

/** A typed activity, with a capital first letter unless its first word already has capitals of its own. */
export function typedActivity(text: string): string {
  const trimmed = text.trim();
  const firstWord = trimmed.split(/\s+/)[0];
  if (/^\p{Ll}/u.test(trimmed) && !/\p{Lu}/u.test(firstWord)) return trimmed[0].toUpperCase() + trimmed.slice(1);
  return trimmed;
}
