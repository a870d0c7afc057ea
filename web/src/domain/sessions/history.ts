// What a student's list of observations shows and in which order: the row
// texts, the filters, the two sorts and the month groups, with the
// observations still out on the phone placed among them. Pure values; the
// list component only lays them out.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { parseSessionDate } from '../results/resultsRecord';
import { behaviorName } from '../results/statistics';
import { findMethod } from '../../data/records/methods';

const trimmed = (v: unknown): string => (isText(v) ? v.trim() : '');

/** The setting a row is filed under: its trimmed setting, "Other" without one, "Log totals" for a manual summary. */
export function settingLabel(session: Row): string {
  if (session.sessionKind === 'manual-summary') return 'Log totals';
  return trimmed(session.context) || 'Other';
}

/** A method's name for a row; a value that names no method (a manual summary's, say) is shown as stored. */
export function methodText(method: unknown): string {
  const found = findMethod(method);
  if (found) return found.name.replace(/ Recording$/, '');
  return trimmed(method) || 'Unknown method';
}

/** The behaviour names a session lists (a manual summary's from its totals). */
export function behaviorNames(session: Row): string[] {
  const list = session.sessionKind === 'manual-summary' && isObject(session.summaryData) ? session.summaryData.behaviors : session.behaviors;
  return (Array.isArray(list) ? list : []).map(behaviorName).filter((name) => name !== '');
}

/** The write-up chip of a row; null while the session has no write-up status. */
export function writeUpChip(status: unknown): string | null {
  if (status === 'complete') return 'Completed write-up';
  if (status === 'draft') return 'Unfinished write-up';
  return null;
}

const shortMonthDay = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });
const clock = new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit', hour12: true });
const monthYear = new Intl.DateTimeFormat('en-US', { month: 'long', year: 'numeric' });

/** "Mar 4, 9:05 AM"; a date-only session shows only its day; an unreadable date shows "Unknown date". */
export function rowDateText(session: Row): string {
  const date = parseSessionDate(session.date);
  if (!date) return 'Unknown date';
  const day = shortMonthDay.format(date);
  const dateOnly = session.dateOnly === true || /^\d{4}-\d{2}-\d{2}$/.test(trimmed(session.date));
  return dateOnly ? day : `${day}, ${clock.format(date)}`;
}

/** How long ago something happened: "5 min", "3 hr", "1 day", "4 days". */
export function relativeTime(thenMs: number, nowMs: number): string {
  const minutes = Math.max(0, nowMs - thenMs) / 60000;
  if (minutes < 60) return `${Math.max(1, Math.floor(minutes))} min`;
  const hours = minutes / 60;
  if (hours < 24) return `${Math.floor(hours)} hr`;
  const days = Math.floor(hours / 24);
  return days === 1 ? '1 day' : `${days} days`;
}

// Observations out on the phone

export interface PendingCheckout {
  token: string;
  label: string;
  setting: string;
  method: string | null;
  behaviors: string[];
  /** The checkout time as stored (UTC "YYYY-MM-DD HH:MM:SS" or ISO). */
  checkedOutAt: string;
  /** "checked-out" while on the phone, "lost" once the phone stopped reporting it. */
  status: string;
}

/** Stored checkout times are UTC without a zone mark; ISO texts keep theirs. */
export function parseCheckoutTime(value: unknown): Date | null {
  const text = trimmed(value);
  if (text === '') return null;
  const utc = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}(:\d{2})?$/.test(text) ? `${text.replace(' ', 'T')}Z` : text;
  const date = new Date(utc);
  return Number.isNaN(date.getTime()) ? null : date;
}

const manifestOf = (record: Row): Row => {
  if (isObject(record.manifest)) return record.manifest;
  if (isText(record.manifest)) {
    try {
      const parsed: unknown = JSON.parse(record.manifest);
      return isObject(parsed) ? parsed : {};
    } catch {
      return {};
    }
  }
  return {};
};

/** The checkouts on the phone or lost on the way, in the shape the list matches and dates them by. */
export function pendingCheckouts(records: readonly Row[]): PendingCheckout[] {
  return records
    .filter((r) => r.status === 'checked-out' || r.status === 'lost')
    .map((r) => {
      const manifest = manifestOf(r);
      const behaviors = (Array.isArray(manifest.desktop_behaviors) ? manifest.desktop_behaviors : Array.isArray(manifest.behaviors) ? manifest.behaviors : [])
        .map(behaviorName)
        .filter((name) => name !== '');
      const method = [manifest.desktop_method, manifest.method].find((m) => isText(m) && m !== '');
      return {
        token: String(r.token ?? ''),
        label: trimmed(r.label) || 'Observation',
        setting: trimmed(manifest.desktop_setting) || 'Other',
        method: isText(method) ? method : null,
        behaviors,
        checkedOutAt: trimmed(r.checkedOutAt),
        status: String(r.status),
      };
    });
}

/** Sessions that came back from the phone and have not been looked at yet. */
export function unreviewedReturns(records: readonly Row[]): Set<string> {
  const ids = new Set<string>();
  for (const r of records) if (r.status === 'returned' && !r.reviewedAt && isText(r.returnedSessionId)) ids.add(r.returnedSessionId);
  return ids;
}

// Filters and sort

export interface HistoryFilter {
  /** A setting label; empty for every setting. */
  setting: string;
  /** A stored method; empty for every method. */
  method: string;
  query: string;
}

export const NO_FILTER: HistoryFilter = { setting: '', method: '', query: '' };

export type HistorySort = 'date' | 'student';

const searchText = (query: string) => query.trim().toLowerCase();
const contains = (value: string, needle: string) => value.toLowerCase().includes(needle);

export function sessionMatches(session: Row, filter: HistoryFilter): boolean {
  const label = settingLabel(session);
  if (filter.setting && label.toLowerCase() !== filter.setting.toLowerCase()) return false;
  if (filter.method && session.method !== filter.method) return false;
  const needle = searchText(filter.query);
  if (!needle) return true;
  return contains(trimmed(session.studentName), needle) || contains(label, needle) || behaviorNames(session).some((b) => contains(b, needle));
}

export function checkoutMatches(checkout: PendingCheckout, filter: HistoryFilter): boolean {
  if (filter.setting && checkout.setting.toLowerCase() !== filter.setting.toLowerCase()) return false;
  if (filter.method && checkout.method !== filter.method) return false;
  const needle = searchText(filter.query);
  if (!needle) return true;
  return contains(checkout.setting, needle) || checkout.behaviors.some((b) => contains(b, needle));
}

/** The settings to filter by: each label once, whatever its case, in the order met. */
export function settingOptions(sessions: readonly Row[]): string[] {
  const seen = new Map<string, string>();
  for (const s of sessions) {
    const label = settingLabel(s);
    if (!seen.has(label.toLowerCase())) seen.set(label.toLowerCase(), label);
  }
  return [...seen.values()].sort((a, b) => a.localeCompare(b, 'en', { sensitivity: 'base' }));
}

/** The stored methods to filter by, each once. */
export const methodOptions = (sessions: readonly Row[]): string[] => [...new Set(sessions.map((s) => s.method).filter(isText))];

const dateText = (s: Row) => (isText(s.date) ? s.date : '');
const newestFirst = (a: Row, b: Row) => (dateText(a) < dateText(b) ? 1 : dateText(a) > dateText(b) ? -1 : 0);
const studentOrder = new Intl.Collator('en', { sensitivity: 'base' });

export function sortSessions<T extends Row>(sessions: readonly T[], sort: HistorySort): T[] {
  const out = [...sessions];
  if (sort === 'student') out.sort((a, b) => studentOrder.compare(trimmed(a.studentName), trimmed(b.studentName)) || newestFirst(a, b));
  else out.sort(newestFirst);
  return out;
}

/**
 * The ids of the sessions a list shows, top to bottom: sorted, and by date
 * in month groups (newest month first, undated last), as the rows are laid out.
 */
export function visibleSessionIds(sessions: readonly Row[], filter: HistoryFilter = NO_FILTER, sort: HistorySort = 'date'): string[] {
  const shown = sortSessions(sessions.filter((s) => sessionMatches(s, filter)), sort);
  const ordered = sort === 'date' ? monthGroups(shown).flatMap((g) => g.sessions) : shown;
  return ordered.map((s) => String(s.id));
}

// Month groups

export const UNKNOWN_MONTH = 'Unknown';

export interface MonthGroup<T> {
  key: string;
  title: string;
  sessions: T[];
  pending: PendingCheckout[];
  /** "3 observations · 1 on phone", and how many are no longer on it. */
  count: string;
}

const monthKey = (date: Date | null) => (date ? `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}` : UNKNOWN_MONTH);

export function monthCountText(sessions: number, pending: number, lost = 0): string {
  const parts: string[] = [];
  if (sessions > 0 || pending + lost === 0) parts.push(`${sessions} ${sessions === 1 ? 'observation' : 'observations'}`);
  if (pending > 0) parts.push(`${pending} on phone`);
  if (lost > 0) parts.push(`${lost} no longer on phone`);
  return parts.join(' · ');
}

/**
 * Sessions (already sorted newest first) in calendar months, newest month
 * first and undated ones last; the checkouts still on the phone head the
 * month they were checked out in, which gets a header of its own when it
 * holds nothing else.
 */
export function monthGroups<T extends Row>(sessions: readonly T[], pending: readonly PendingCheckout[] = []): MonthGroup<T>[] {
  const groups = new Map<string, MonthGroup<T>>();
  const group = (date: Date | null) => {
    const key = monthKey(date);
    let g = groups.get(key);
    if (!g) {
      g = { key, title: date ? monthYear.format(date) : UNKNOWN_MONTH, sessions: [], pending: [], count: '' };
      groups.set(key, g);
    }
    return g;
  };
  for (const s of sessions) group(parseSessionDate(s.date)).sessions.push(s);
  for (const p of [...pending].sort((a, b) => (a.checkedOutAt < b.checkedOutAt ? 1 : a.checkedOutAt > b.checkedOutAt ? -1 : 0)))
    group(parseCheckoutTime(p.checkedOutAt)).pending.push(p);
  const ordered = [...groups.values()].sort((a, b) => {
    if (a.key === b.key) return 0;
    if (a.key === UNKNOWN_MONTH) return 1;
    if (b.key === UNKNOWN_MONTH) return -1;
    return a.key < b.key ? 1 : -1;
  });
  for (const g of ordered) {
    const lost = g.pending.filter((p) => p.status === 'lost').length;
    g.count = monthCountText(g.sessions.length, g.pending.length - lost, lost);
  }
  return ordered;
}

export const emptyHistoryText = (filter: HistoryFilter): { message: string; action: string } =>
  filter.query.trim()
    ? { message: `No observations match “${filter.query.trim()}”.`, action: 'Clear search' }
    : { message: 'No sessions match the current filter.', action: 'Clear filter' };

export const archivedCountText = (n: number) => `${n} ${n === 1 ? 'observation' : 'observations'}`;

export const DELETE_CONFIRMATION = {
  title: 'Permanently delete this session?',
  message:
    'This will remove the observation data, narrative write-up, refinement history, and any audio recordings. If this session is cited in a report, those citations will break.\n\nThis cannot be undone.',
  confirm: 'Delete permanently',
  cancel: 'Cancel',
  danger: true,
} as const;
