// The frozen content of a printed teacher form: what the teacher saw (the
// target behaviours and the three response lists), kept with the log so that
// entering the returned paper, the results and a reprint show exactly those
// options whatever the lists look like later. Also the form's vocabulary:
// settings, printed wordings, excluded tags and the printing limits.
import { z } from 'zod';
import type { AbcCategory } from '../abc/catalogue';

export const TEACHER_FORM_SNAPSHOT_VERSION = 1;

export type SnapshotListName = 'setting' | 'antecedents' | 'consequences';
/** The three kinds of option an incident records, as the entry screen names them. */
export type FormOptionKind = 'activity' | 'antecedent' | 'consequence';

export const SNAPSHOT_LISTS: readonly SnapshotListName[] = ['setting', 'antecedents', 'consequences'];
export const LIST_OF_KIND: Readonly<Record<FormOptionKind, SnapshotListName>> = {
  activity: 'setting',
  antecedent: 'antecedents',
  consequence: 'consequences',
};

const categorySchema = z.enum(['escape', 'attention', 'tangible', 'automatic']).nullable();
const itemSchema = z.looseObject({ id: z.string(), label: z.string() });
const consequenceItemSchema = z.looseObject({ id: z.string(), label: z.string(), category: categorySchema.optional() });
const dateSchema = z.string().nullable();

export const teacherFormSnapshotSchema = z.looseObject({
  version: z.literal(TEACHER_FORM_SNAPSHOT_VERSION),
  studentName: z.string(),
  teacherName: z.string().min(1),
  dateFrom: dateSchema,
  dateTo: dateSchema,
  returnBy: dateSchema,
  gradeRoom: z.string(),
  school: z.string(),
  rowCount: z.number().int().nonnegative(),
  behaviors: z
    .array(z.looseObject({ id: z.string(), number: z.number().int().positive(), name: z.string(), definition: z.string().optional() }))
    .min(1),
  setting: z.array(itemSchema),
  antecedents: z.array(itemSchema),
  consequences: z.array(consequenceItemSchema),
  added: z
    .looseObject({ setting: z.array(itemSchema), antecedents: z.array(itemSchema), consequences: z.array(consequenceItemSchema) })
    .optional(),
  tagSetId: z.string(),
});

export interface SnapshotItem {
  id: string;
  label: string;
  category?: AbcCategory | null;
}

export interface SnapshotBehavior {
  id: string;
  number: number;
  name: string;
  definition?: string;
}

export interface TeacherFormSnapshot {
  version: 1;
  studentName: string;
  teacherName: string;
  dateFrom: string | null;
  dateTo: string | null;
  returnBy: string | null;
  gradeRoom: string;
  school: string;
  rowCount: number;
  behaviors: SnapshotBehavior[];
  setting: SnapshotItem[];
  antecedents: SnapshotItem[];
  consequences: SnapshotItem[];
  added?: Record<SnapshotListName, SnapshotItem[]>;
  tagSetId: string;
}

/** A stored snapshot in the format, or null for one that does not match it (logs of older versions have none). */
export function readTeacherFormSnapshot(value: unknown): TeacherFormSnapshot | null {
  const parsed = teacherFormSnapshotSchema.safeParse(value);
  return parsed.success ? (parsed.data as unknown as TeacherFormSnapshot) : null;
}

/** The options added while entering a returned paper; an absent `added` reads as three empty lists. */
export function snapshotAdded(snapshot: Pick<TeacherFormSnapshot, 'added'>): Record<SnapshotListName, SnapshotItem[]> {
  const added = snapshot.added;
  return {
    setting: Array.isArray(added?.setting) ? added.setting : [],
    antecedents: Array.isArray(added?.antecedents) ? added.antecedents : [],
    consequences: Array.isArray(added?.consequences) ? added.consequences : [],
  };
}

/** An option's label as printed, looked up in its list and then in what was added to it. */
export function snapshotOptionLabel(snapshot: TeacherFormSnapshot, kind: FormOptionKind, id: string): string | null {
  const list = LIST_OF_KIND[kind];
  const found = snapshot[list].find((item) => item.id === id) ?? snapshotAdded(snapshot)[list].find((item) => item.id === id);
  return found ? found.label : null;
}

/** The options offered when entering a returned paper: the printed list, then its additions. */
export function snapshotEntryOptions(snapshot: TeacherFormSnapshot, kind: FormOptionKind): { key: string; label: string }[] {
  const list = LIST_OF_KIND[kind];
  return [...snapshot[list], ...snapshotAdded(snapshot)[list]].map((item) => ({ key: item.id, label: item.label }));
}

/** The snapshot with one option added to a list's additions (none when its id is there already). */
export function withAddedOption(snapshot: TeacherFormSnapshot, kind: FormOptionKind, item: SnapshotItem): TeacherFormSnapshot {
  const list = LIST_OF_KIND[kind];
  const added = snapshotAdded(snapshot);
  if (snapshot[list].some((i) => i.id === item.id) || added[list].some((i) => i.id === item.id)) return snapshot;
  return { ...snapshot, added: { ...added, [list]: [...added[list], item] } };
}

// Vocabulary

export const FORM_SETTINGS_CATALOG: readonly { id: string; label: string }[] = [
  { id: 'whole-group', label: 'Whole group' },
  { id: 'small-group', label: 'Small group' },
  { id: 'independent', label: 'Independent work' },
  { id: 'transition', label: 'Transition' },
  { id: 'recess-lunch', label: 'Recess / lunch' },
  { id: 'arrival-dismissal', label: 'Arrival / dismissal' },
  { id: 'pe', label: 'PE' },
  { id: 'art-music', label: 'Art / music' },
  { id: 'assembly', label: 'Assembly' },
  { id: 'free-play-choice-time', label: 'Free play / choice time' },
];
export const DEFAULT_FORM_SETTINGS = FORM_SETTINGS_CATALOG.slice(0, 5);

/** How catalogue tags are worded on paper, where it differs from the catalogue label. */
export const PAPER_WORDING: Readonly<Record<string, string>> = {
  'task-direction-given': 'Given a task, direction or question',
  'transition-change-in-activity': 'Activity/place change or announcement',
  'schedule-disruption': 'The usual plan changed unexpectedly',
  'denied-access': 'Access refused, delayed or taken away',
  'told-no': 'Asked or reached for something; refused',
  'asked-to-wait': 'Told they could have it later',
  'lost-access': 'Something they had was taken or ended',
  'adult-attention-diverted': 'An adult turned away or to others',
  'alone-no-attention': 'Had work, with little adult contact',
  'adult-approached': 'An adult came over or made contact',
  'correction-given': 'An adult corrected work or behavior',
  'peer-interaction': 'A peer said or did something to them',
  'conflict-over-item-turn': 'Peer dispute over items, games or turns',
  'peer-approached': 'A peer came over or made contact',
  'sensory-environment-change': 'Sound, light or surroundings changed',
  'loud-noisy-environment': 'It was loud or noisy',
  'crowding-touch': 'Crowding or incidental bumps or touches',
  'no-activity-waiting': 'No activity assigned or available',
  'no-clear-trigger': 'I saw no change just before',
  'adult-attention-given': 'An adult talked, looked or made contact',
  'corrective-attention': 'An adult corrected or redirected them',
  'comfort-given': 'An adult comforted or reassured them',
  'help-given': 'An adult helped; work still required',
  'peer-attention-reaction': 'Peers reacted: laughed, spoke, joined in',
  'task-ended-or-reduced': 'Work stopped, paused or was reduced',
  'task-ended': 'Work ended for the rest of the session',
  'break-provided': 'Work paused, then resumed this session',
  'demand-lowered': 'Work continued, with less or easier work',
  'adult-interaction-ended': 'An adult stopped interacting with them',
  'peers-disengage': 'Peers moved away or stopped joining in',
  'removed-from-group-room': 'Sent out or moved away from the group',
  'moved-away-from-noise-sensation': 'Moved them or changed the surroundings',
  'item-activity-obtained': 'Received an item or activity',
  'no-consequence-observed': 'I saw no change right after',
  'behavior-ignored': 'No one responded to it',
  'task-demand-continued': 'Work still required; nothing else given',
  'item-removed-blocked': 'Item taken/grab blocked; nothing gained',
  'difficult-task-activity': 'Task or activity was hard for them',
  'transition-to-non-preferred': 'Changed to a disliked task or place',
  'teased-provoked': 'A peer teased or bothered them',
};

/** Self-produced sensory consequences: a teacher cannot see them, so they never go on a form. */
export const EXCLUDED_FORM_TAG_IDS: readonly string[] = ['sensory-input-gained', 'sensory-input-reduced-removed'];

export const FORM_LIST_LIMITS: Readonly<Record<SnapshotListName, { lines: number; longest: number }>> = {
  setting: { lines: 6, longest: 22 },
  antecedents: { lines: 8, longest: 67 },
  consequences: { lines: 8, longest: 76 },
};
export const MAX_FORM_BEHAVIORS = 5;

export const CONSEQUENCE_CATEGORY_ORDER: readonly (AbcCategory | null)[] = ['attention', 'escape', 'tangible', 'automatic', null];
export function consequenceCategoryWord(category: AbcCategory | null | undefined): string {
  switch (category) {
    case 'attention':
      return 'Attention';
    case 'escape':
      return 'Escape';
    case 'tangible':
      return 'Tangible';
    case 'automatic':
      return 'Automatic';
    default:
      return 'No category';
  }
}

/** The lists of a snapshot that break a printing limit: too many lines, or an option too long for its line. */
export function overLimitLists(lists: Pick<TeacherFormSnapshot, SnapshotListName>): SnapshotListName[] {
  return SNAPSHOT_LISTS.filter((name) => {
    const { lines, longest } = FORM_LIST_LIMITS[name];
    return lists[name].length > lines || lists[name].some((item) => item.label.length > longest);
  });
}
