// The bar over a session opened from a student's list: its date, and the
// pager through the neighbouring items of the list it was opened from.
// Pure values; the bar only lays them out.
import type { Row } from '../../data/runtime';
import { isManualSummary, parseSessionDate } from './resultsRecord';

export const BACK_TO_SESSIONS = 'Back to sessions';
export const NEWER_SESSION = 'Newer session';
export const OLDER_SESSION = 'Older session';

const weekday = new Intl.DateTimeFormat('en-US', { weekday: 'short' });
const monthDay = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });

/** "Wed, Mar 4", with ", 2025" when the session is not of the current year. */
export function detailDateLabel(date: unknown, now: Date = new Date()): string {
  const at = parseSessionDate(date);
  if (!at) return 'Unknown date';
  const label = `${weekday.format(at)}, ${monthDay.format(at)}`;
  return at.getFullYear() === now.getFullYear() ? label : `${label}, ${at.getFullYear()}`;
}

export type PagerItem = { kind: 'session'; id: string } | { kind: 'teacherLog'; id: string };

/**
 * The items the pager steps through: the session ids handed over when the
 * session was opened, in their order, without ids whose session is not
 * loaded and without manual summaries (their totals have no results to page
 * through); the student's finished teacher logs follow.
 */
export function pagerItems(ids: readonly string[], sessions: ReadonlyMap<string, Row>, teacherLogIds: readonly string[] = []): PagerItem[] {
  const items: PagerItem[] = [];
  const seen = new Set<string>();
  for (const id of ids) {
    const session = sessions.get(id);
    if (!session || isManualSummary(session) || seen.has(id)) continue;
    seen.add(id);
    items.push({ kind: 'session', id });
  }
  for (const id of teacherLogIds) items.push({ kind: 'teacherLog', id });
  return items;
}

export interface PagerState {
  /** "2 of 5". */
  position: string;
  newer: PagerItem | null;
  older: PagerItem | null;
}

/** Where the open item stands in the list; null when it is not in it or the list has one item. */
export function pagerState(items: readonly PagerItem[], open: PagerItem): PagerState | null {
  const at = items.findIndex((item) => item.kind === open.kind && item.id === open.id);
  if (at < 0 || items.length < 2) return null;
  return { position: `${at + 1} of ${items.length}`, newer: items[at - 1] ?? null, older: items[at + 1] ?? null };
}
