// Pure helpers of the Library's activity sets: which set counts as the
// default, how a card's scope reads, which activities another set could lend,
// and moving one button within a set.
import { OTHER_ID, type ActivitySet, type ActivitySetEntry } from '../../domain/abc/activitySets';

const GENERAL_ID = 'set-general';

/** The set a new observation starts with, as the Library shows it. */
export function effectiveDefaultId(sets: readonly ActivitySet[], studentId: string | null, defaultId: string | null, selectedId: string | null): string {
  const named = (id: string | null) => (id ? (sets.find((s) => s._source === 'student-customized' && s.customizedFrom === id) ?? sets.find((s) => s.id === id)) : undefined);
  const wanted = studentId ? (named(selectedId) ?? named(GENERAL_ID)) : (named(defaultId) ?? named(GENERAL_ID));
  return wanted?.id ?? GENERAL_ID;
}

/** The default first, the others in their order. */
export const defaultFirst = (sets: readonly ActivitySet[], id: string) => [...sets.filter((s) => s.id === id), ...sets.filter((s) => s.id !== id)];

export function activityScopeLabel(set: ActivitySet, studentId: string | null, firstName: string | null): string | null {
  if (studentId === null) return set.builtin ? (set.isOverridden ? 'Built-in, edited' : 'Built-in') : null;
  if (set._source === 'student-customized') return firstName ? `Customized for ${firstName}` : 'Customized for this student';
  if (set._source === 'student-only') return firstName ? `${firstName} only` : 'This student only';
  return 'All students';
}

export const isStudentOwn = (set: ActivitySet) => set._source === 'student-only' || set._source === 'student-customized';

/** Activities of the other sets that this set lacks, each short name once, alphabetical. */
export function copyCandidates(set: ActivitySet, others: readonly ActivitySet[]): ActivitySetEntry[] {
  const have = new Set(set.activities.map((a) => a.label.trim().toLowerCase()));
  const haveIds = new Set(set.activities.map((a) => a.id));
  const seen = new Set<string>();
  const out: ActivitySetEntry[] = [];
  for (const other of others) {
    if (other.id === set.id) continue;
    for (const a of other.activities) {
      const key = a.label.trim().toLowerCase();
      if (a.id === OTHER_ID || have.has(key) || haveIds.has(a.id) || seen.has(key)) continue;
      seen.add(key);
      out.push(a);
    }
  }
  return out.sort((a, b) => a.label.localeCompare(b.label, undefined, { sensitivity: 'base' }));
}

/** The activities with the one at `from` moved one place; "Other" stays last. */
export function moveActivity(activities: readonly ActivitySetEntry[], from: number, by: -1 | 1): ActivitySetEntry[] | null {
  const to = from + by;
  const lastMovable = activities.length - 1 - (activities.at(-1)?.id === OTHER_ID ? 1 : 0);
  if (activities[from]?.id === OTHER_ID || to < 0 || to > lastMovable) return null;
  const next = [...activities];
  [next[from], next[to]] = [next[to], next[from]];
  return next;
}

/** The activities with the one at `from` placed at `to`; "Other" neither moves nor gets passed. */
export function placeActivity(activities: readonly ActivitySetEntry[], from: number, to: number): ActivitySetEntry[] | null {
  const lastMovable = activities.length - 1 - (activities.at(-1)?.id === OTHER_ID ? 1 : 0);
  if (from === to || activities[from]?.id === OTHER_ID || from < 0 || from > lastMovable) return null;
  const target = Math.max(0, Math.min(lastMovable, to));
  if (target === from) return null;
  const next = [...activities];
  const [moved] = next.splice(from, 1);
  next.splice(target, 0, moved);
  return next;
}
