// The row of view controls above a session's results: which behaviours are
// shown, which behaviour an ABC session is read for, and which activity the
// summaries, charts and tables are cut down to. Pure choices and texts; the
// controls component only lays them out.
import { isObject, isText } from '../../data/records/session';
import { activityDisplay, OTHER_ID, typedActivity, type ActivitySet } from '../abc/activitySets';
import { resolveMethodAlias } from '../../data/records/methods';
import { activityAt, activityLabels } from './statistics';

// What the behaviour control of a method is

export type BehaviorFilterKind = 'multi' | 'abc' | null;

const MULTI_METHODS = new Set(['WHOLE_INTERVAL', 'PARTIAL_INTERVAL', 'MOMENTARY_TIME', 'FREQUENCY', 'DURATION', 'LATENCY']);

/** Several behaviours side by side ("multi"), one ABC behaviour at a time ("abc"), or no behaviour control. */
export function behaviorFilterKind(method: unknown): BehaviorFilterKind {
  const id = resolveMethodAlias(method);
  if (typeof id !== 'string') return null;
  if (MULTI_METHODS.has(id)) return 'multi';
  return id === 'ABC' ? 'abc' : null;
}

// Wording of the activity filter

export interface FilterWording {
  /** The row's label in the wide layout. */
  key: string;
  /** The choice that clears the filter. */
  all: string;
  /** The control's accessible label. */
  label: string;
  /** The title of a behaviour that has nothing under the filter; "{behavior}" is replaced by its name. */
  notPresent: string;
}

export const SESSION_ACTIVITY_WORDING: FilterWording = {
  key: 'Activity',
  all: 'All activities',
  label: 'Filter by activity',
  notPresent: 'No {behavior} during this activity',
};

export const notPresentTitle = (wording: FilterWording, behavior: string) => wording.notPresent.replace('{behavior}', behavior);

export const SHOW_BEHAVIORS_LABEL = 'Show behaviors';
export const SELECT_BEHAVIOR_LABEL = 'Select behavior';
export const SHOW_ALL_BEHAVIORS = 'Show all behaviors';
export const BEHAVIORS_ROW = 'Behaviors';
export const ALL_CHOICE = 'All';

// Visible behaviours

/**
 * Turning a shown behaviour off hides it, except that the last one shown
 * never goes dark: turning it off shows every behaviour again. Turning a
 * hidden behaviour on shows it.
 */
export function toggleVisible(visible: ReadonlySet<number>, index: number, all: readonly number[]): Set<number> {
  if (!visible.has(index)) return new Set([...visible, index]);
  if (visible.size === 1) return new Set(all);
  const next = new Set(visible);
  next.delete(index);
  return next;
}

/** The toggle's title: only the last shown behaviour says what pressing it does. */
export const toggleTitle = (visible: ReadonlySet<number>, index: number): string | undefined =>
  visible.size === 1 && visible.has(index) ? SHOW_ALL_BEHAVIORS : undefined;

// Activities

/** The activity an ABC entry was recorded in: its own filing, else the log's activity at its time. */
export function entryActivity(entry: unknown, activityLog: unknown): string | null {
  if (!isObject(entry)) return null;
  if (entry.activity === OTHER_ID && isText(entry.activityText) && entry.activityText.trim() !== '') return entry.activityText;
  if (isText(entry.activity) && entry.activity !== '') return entry.activity;
  return typeof entry.elapsed === 'number' && Number.isFinite(entry.elapsed) ? activityAt(activityLog, entry.elapsed) : null;
}

/** The entries inside the activity; all of them without a filter. */
export function entriesInActivity<T>(entries: readonly T[], activity: string | null, activityLog: unknown): T[] {
  if (activity === null) return [...entries];
  return entries.filter((e) => entryActivity(e, activityLog) === activity);
}

export interface ActivityChoice {
  /** The activity as the log and the statistics know it. */
  key: string;
  label: string;
}

/** An activity's name in the session's set, with a capital first letter when the first word has none of its own. */
export function activityChoiceLabel(set: Pick<ActivitySet, 'activities'> | null, key: string): string {
  return typedActivity(activityDisplay(set, key, 'label'));
}

/** One choice per activity of the session's log, in log order. */
export function activityChoices(activityLog: unknown, set: Pick<ActivitySet, 'activities'> | null): ActivityChoice[] {
  return activityLabels(activityLog).map((key) => ({ key, label: activityChoiceLabel(set, key) }));
}

/** Choosing "All activities" (or nothing) clears the filter; an activity the log no longer has clears it too. */
export function chooseActivity(choice: string | null | undefined, choices: readonly ActivityChoice[]): string | null {
  if (!choice) return null;
  return choices.some((c) => c.key === choice) ? choice : null;
}

// The ABC behaviour

/** How many of the entries name each behaviour. */
export function abcCounts(entries: readonly unknown[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const entry of entries) {
    if (!isObject(entry) || !Array.isArray(entry.behaviors)) continue;
    for (const name of new Set(entry.behaviors.filter(isText))) counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  return counts;
}

/** The configured behaviours, in their order, that at least one of the entries names. */
export function behaviorsWithEntries(behaviorNames: readonly string[], entries: readonly unknown[]): string[] {
  const counts = abcCounts(entries);
  return behaviorNames.filter((name) => (counts.get(name) ?? 0) > 0);
}

/**
 * The behaviour an ABC session is read for, from the chosen one (null: all
 * behaviours) and the behaviours that have entries under the activity filter.
 * Null stands for all behaviours; it is also the answer when no behaviour
 * has entries, where "all" and "none" show the same empty list. Beside a
 * write-up one behaviour is always read: all becomes the first with entries.
 */
export function effectiveAbcBehavior(active: string | null, behaviorsWithEntries: readonly string[], options: { besideWriteUp?: boolean } = {}): string | null {
  const several = behaviorsWithEntries.length > 1;
  let effective: string | null;
  if (active === null && several) effective = null;
  else if (active !== null && behaviorsWithEntries.includes(active)) effective = active;
  else if (several) effective = null;
  else effective = behaviorsWithEntries[0] ?? null;
  if (effective === null && options.besideWriteUp) return behaviorsWithEntries[0] ?? null;
  return effective;
}

/** The entries read for the effective behaviour: all of them for all behaviours. */
export function entriesForBehavior<T>(entries: readonly T[], effective: string | null): T[] {
  if (effective === null) return [...entries];
  return entries.filter((e) => isObject(e) && Array.isArray(e.behaviors) && e.behaviors.includes(effective));
}

export interface AbcChoice {
  /** Null for all behaviours. */
  value: string | null;
  label: string;
  /** Entries naming the behaviour under the activity filter; null for "All". */
  count: number | null;
  disabled: boolean;
  title?: string;
}

/**
 * "All" (left out beside a write-up) and one choice per behaviour that has
 * ABC entries in the session, counted under the activity filter; a behaviour
 * with none there cannot be chosen and says why.
 */
export function abcChoices(
  behaviorNames: readonly string[],
  allEntries: readonly unknown[],
  filteredEntries: readonly unknown[],
  options: { wording?: FilterWording; besideWriteUp?: boolean } = {},
): AbcChoice[] {
  const wording = options.wording ?? SESSION_ACTIVITY_WORDING;
  const counts = abcCounts(filteredEntries);
  const choices: AbcChoice[] = options.besideWriteUp ? [] : [{ value: null, label: ALL_CHOICE, count: null, disabled: false }];
  for (const name of behaviorsWithEntries(behaviorNames, allEntries)) {
    const count = counts.get(name) ?? 0;
    choices.push(count > 0 ? { value: name, label: name, count, disabled: false } : { value: name, label: name, count, disabled: true, title: notPresentTitle(wording, name) });
  }
  return choices;
}

/** What a choice makes the active behaviour: all, or a behaviour only when it has entries under the filter. */
export function chooseAbc(current: string | null, choice: string | null, choices: readonly AbcChoice[]): string | null {
  if (choice === null) return null;
  const found = choices.find((c) => c.value === choice);
  return found && !found.disabled ? choice : current;
}

// Which controls show

export interface ControlsShown {
  toggle: boolean;
  selector: boolean;
  activity: boolean;
  row: boolean;
}

export function controlsShown(input: { kind: BehaviorFilterKind; behaviorCount: number; abcBehaviorsWithEntries: number; activityCount: number }): ControlsShown {
  const toggle = input.kind === 'multi' && input.behaviorCount > 1;
  const selector = input.kind === 'abc' && input.abcBehaviorsWithEntries > 1;
  const activity = input.activityCount >= 1;
  return { toggle, selector, activity, row: toggle || selector || activity };
}

// Compact layout

/** Below this width of the results area the controls become menu buttons. */
export const COMPACT_BELOW_PX = 600;

export const isCompactWidth = (width: number) => width > 0 && width < COMPACT_BELOW_PX;

/** "2 of 3 behaviors" while some are hidden, else "3 behaviors" ("1 behavior"). */
export function behaviorToggleText(visibleCount: number, total: number): string {
  const word = (n: number) => (n === 1 ? 'behavior' : 'behaviors');
  return visibleCount < total ? `${visibleCount} of ${total} ${word(total)}` : `${total} ${word(total)}`;
}

export const abcSelectorText = (effective: string | null) => `Behavior: ${effective ?? ALL_CHOICE}`;

export const activityFilterText = (activity: string | null, choices: readonly ActivityChoice[], wording: FilterWording = SESSION_ACTIVITY_WORDING) =>
  (activity !== null && choices.find((c) => c.key === activity)?.label) || wording.all;

/** Gap kept between the legend and what follows it in the compact row. */
const LEGEND_GAP_PX = 24;

/**
 * What the compact behaviour button carries in front: the full legend when
 * it fits beside the trailing control, else the swatches alone, else the
 * legend when it fits once the trailing control wraps, else nothing.
 */
export function compactLegend(rowWidth: number, widths: { legend: number; swatches: number; trailing: number }): 'legend' | 'swatches' | 'none' {
  const room = rowWidth - LEGEND_GAP_PX;
  if (room - widths.trailing >= widths.legend) return 'legend';
  if (room - widths.trailing >= widths.swatches) return 'swatches';
  if (room >= widths.legend) return 'legend';
  return 'none';
}
