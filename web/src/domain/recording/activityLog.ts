// The activity tracker: what the class was doing, as a log of runs in
// recording time. The observer changes it with Shift and a digit or a tap; an
// "other" activity carries the observer's own words. Everything here is pure.
import { OTHER_ID, type ActivitySet } from '../abc/activitySets';

export interface ActivityLogEntry {
  activity: string;
  /** For "other": the observer's words; otherwise null. */
  text: string | null;
  startElapsed: number;
  endElapsed: number | null;
  /** ISO texts, present once the clock has started. */
  startedAt?: string;
  endedAt?: string;
}

/** The current activity: the last entry while it is still open. */
export function currentActivity(log: readonly ActivityLogEntry[]): ActivityLogEntry | null {
  const last = log[log.length - 1];
  return last && last.endElapsed === null ? last : null;
}

/** Typed activity words as kept: trimmed, inner blanks collapsed. */
export const cleanActivityText = (text: string) => text.replace(/\s+/g, ' ').trim();

const iso = (ms: number) => new Date(ms).toISOString();

/**
 * One change of activity at `elapsed`. `nowMs` is the wall-clock time, or null
 * while the clock has not started (those entries get their times at the start).
 * A null `id` only closes the current activity.
 */
export function updateActivityLog(
  log: readonly ActivityLogEntry[],
  id: string | null,
  text: string | null,
  elapsed: number,
  nowMs: number | null,
): ActivityLogEntry[] {
  let words: string | null = null;
  if (id === OTHER_ID) {
    const cleaned = cleanActivityText(text ?? '');
    // The spelling the observer used first for the same words is kept, so runs read alike.
    const earlier = log.find((e) => e.activity === OTHER_ID && e.text !== null && e.text.toLowerCase() === cleaned.toLowerCase());
    words = earlier ? earlier.text : cleaned;
  }
  const open = currentActivity(log);
  if (open && id !== null && open.activity === id) {
    if (open.text === words) return log as ActivityLogEntry[];
    if (id !== OTHER_ID) return [...log.slice(0, -1), { ...open, text: words }];
  }
  const out = [...log];
  if (open) {
    const closed: ActivityLogEntry = { ...open, endElapsed: Math.max(elapsed, open.startElapsed) };
    if (nowMs !== null) closed.endedAt = iso(nowMs);
    out[out.length - 1] = closed;
  }
  if (id !== null) {
    const opened: ActivityLogEntry = { activity: id, text: words, startElapsed: elapsed, endElapsed: null };
    if (nowMs !== null) opened.startedAt = iso(nowMs);
    out.push(opened);
  }
  return out;
}

/** Entries made before the clock first started get their wall-clock times at the start. */
export function stampActivityStart(log: readonly ActivityLogEntry[], nowMs: number): ActivityLogEntry[] {
  if (log.every((e) => e.startedAt !== undefined && (e.endElapsed === null || e.endedAt !== undefined))) return log as ActivityLogEntry[];
  return log.map((e) => {
    const stamped = { ...e };
    if (stamped.startedAt === undefined) stamped.startedAt = iso(nowMs);
    if (stamped.endElapsed !== null && stamped.endedAt === undefined) stamped.endedAt = iso(nowMs);
    return stamped;
  });
}

/** The log as the completion view receives it: the open entry closed at the final time. */
export function closeActivityLog(log: readonly ActivityLogEntry[], finalElapsed: number, nowMs: number | null): ActivityLogEntry[] {
  return currentActivity(log) ? updateActivityLog(log, null, null, finalElapsed, nowMs) : [...log];
}

/** A stored or recovered activity log, without elements that lack an entry's shape. */
export function readActivityLog(value: unknown): ActivityLogEntry[] {
  if (!Array.isArray(value)) return [];
  const out: ActivityLogEntry[] = [];
  for (const raw of value) {
    if (!raw || typeof raw !== 'object') continue;
    const e = raw as Record<string, unknown>;
    if (typeof e.activity !== 'string' || typeof e.startElapsed !== 'number' || !Number.isFinite(e.startElapsed)) continue;
    const end = typeof e.endElapsed === 'number' && Number.isFinite(e.endElapsed) ? e.endElapsed : null;
    const entry: ActivityLogEntry = { activity: e.activity, text: typeof e.text === 'string' ? e.text : null, startElapsed: e.startElapsed, endElapsed: end };
    if (typeof e.startedAt === 'string') entry.startedAt = e.startedAt;
    if (typeof e.endedAt === 'string') entry.endedAt = e.endedAt;
    out.push(entry);
  }
  // Only the last entry may be open: an earlier open one is closed where the next begins.
  return out.map((e, i) => (e.endElapsed === null && i < out.length - 1 ? { ...e, endElapsed: Math.max(e.startElapsed, out[i + 1].startElapsed) } : e));
}

/** What the crash slot keeps of the tracker. */
export function activitySlotContent(log: readonly ActivityLogEntry[]) {
  const open = currentActivity(log);
  return {
    currentActivity: open?.activity ?? null,
    currentActivityText: open && open.activity === OTHER_ID ? open.text : null,
    activityLog: [...log],
  };
}

/** What Shift with digit `n` (1 to 9) means for the set and the current activity. */
export type ActivityKeyChoice = { kind: 'set'; id: string } | { kind: 'clear' } | { kind: 'pickOther' } | null;

export function activityKeyChoice(set: Pick<ActivitySet, 'activities'> | null, current: ActivityLogEntry | null, n: number): ActivityKeyChoice {
  const entry = set?.activities[n - 1];
  if (!entry) return null;
  if (entry.id === OTHER_ID) return { kind: 'pickOther' };
  if (current?.activity === entry.id) return { kind: 'clear' };
  return { kind: 'set', id: entry.id };
}

/** The activity set a session carries, when it has a usable one. */
export function sessionActivitySet(value: unknown): ActivitySet | null {
  if (!value || typeof value !== 'object') return null;
  const set = value as Partial<ActivitySet>;
  if (!Array.isArray(set.activities)) return null;
  const activities = set.activities.filter((a) => a && typeof a.id === 'string' && typeof a.label === 'string');
  return activities.length > 0 ? { id: String(set.id ?? ''), name: String(set.name ?? ''), activities } : null;
}

// --- remembered custom activities (browser storage, per student) ----------------

export const ACTIVITY_HISTORY_PREFIX = 'cv.activityHistory.';
export const ACTIVITY_HISTORY_LIMIT = 10;

export const activityHistoryKey = (studentId: string | null | undefined) => ACTIVITY_HISTORY_PREFIX + (studentId || 'global');

/** The remembered texts with one more: most recent first, once each ignoring case, at most 10. */
export function rememberActivityText(history: readonly string[], text: string): string[] {
  const cleaned = cleanActivityText(text);
  if (cleaned === '') return [...history];
  const rest = history.filter((h) => h.toLowerCase() !== cleaned.toLowerCase());
  return [cleaned, ...rest].slice(0, ACTIVITY_HISTORY_LIMIT);
}

type BrowserStore = Pick<Storage, 'getItem' | 'setItem'>;
const browserStore = (): BrowserStore | null => {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
};

export function loadActivityHistory(studentId: string | null | undefined, store: BrowserStore | null = browserStore()): string[] {
  try {
    const parsed: unknown = JSON.parse(store?.getItem(activityHistoryKey(studentId)) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((t): t is string => typeof t === 'string').slice(0, ACTIVITY_HISTORY_LIMIT) : [];
  } catch {
    return [];
  }
}

export function saveActivityHistory(studentId: string | null | undefined, history: readonly string[], store: BrowserStore | null = browserStore()): void {
  try {
    store?.setItem(activityHistoryKey(studentId), JSON.stringify(history));
  } catch (error) {
    // A full or blocked browser store only loses the suggestions, never the log.
    console.warn('[activity] could not remember the custom activity:', error);
  }
}
