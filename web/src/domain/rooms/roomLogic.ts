// The rules of the room screens that need no screen: dates, layouts, the
// facts line, durations, month bands and what a details save sends.
import type { Row } from '../../data/runtime';
import { daysBetween, todayKey } from '../plans/schedule';

const text = (value: unknown) => (typeof value === 'string' ? value : value == null ? '' : String(value));

/** The leading YYYY-MM-DD of a stored date text when it is a real calendar date. */
export function leadingDay(value: unknown): string | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(text(value));
  if (!match) return null;
  const [, y, m, d] = match.map(Number);
  const date = new Date(y, m - 1, d);
  return date.getFullYear() === y && date.getMonth() === m - 1 && date.getDate() === d ? match[0] : null;
}

const monthDay = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });
const localDate = (day: string) => new Date(`${day}T00:00:00`);

/**
 * "Today", "Yesterday", "3 days ago", "2 weeks ago", or the short month and day.
 * Days are counted on the calendar, so a clock change in between moves no date
 * across a boundary.
 */
export function relativeDate(value: unknown, now: Date = new Date()): string {
  const day = leadingDay(value);
  if (!day) return text(value);
  const days = daysBetween(todayKey(now), day);
  if (days < 0 || days >= 30) return monthDay.format(localDate(day));
  if (days === 0) return 'Today';
  if (days === 1) return 'Yesterday';
  if (days < 7) return `${days} days ago`;
  const weeks = Math.floor(days / 7);
  return `${weeks} week${weeks === 1 ? '' : 's'} ago`;
}

export type TableLayout = 'full' | 'compact' | 'minimal';

export const LAYOUT_WIDTH: Record<TableLayout, number> = { full: 740, compact: 632, minimal: 0 };
const ORDER: TableLayout[] = ['minimal', 'compact', 'full'];
const HYSTERESIS = 12;

export const layoutForWidth = (width: number): TableLayout => (width <= 0 || width >= 740 ? 'full' : width >= 632 ? 'compact' : 'minimal');

/**
 * The layout a width change leads to from the current one: wider layouts wait
 * for 12 px beyond their threshold, narrower ones for 12 px below the current
 * one's, so a width at a threshold does not flicker between two.
 */
export function nextLayout(current: TableLayout, width: number): TableLayout {
  if (width <= 0) return 'full';
  const wanted = layoutForWidth(width);
  const [from, to] = [ORDER.indexOf(current), ORDER.indexOf(wanted)];
  if (to > from) {
    for (let i = to; i > from; i--) if (width >= LAYOUT_WIDTH[ORDER[i]] + HYSTERESIS) return ORDER[i];
    return current;
  }
  if (to < from) return width <= LAYOUT_WIDTH[current] - HYSTERESIS ? wanted : current;
  return current;
}

export interface RoomEntry {
  room: Row;
  count: number;
  lastObserved: string | null;
}

export function roomSubtitle(entry: RoomEntry, layout: TableLayout, now?: Date): string {
  const parts: string[] = [];
  if (text(entry.room.teacher)) parts.push(text(entry.room.teacher));
  if (layout === 'minimal') parts.push(entry.lastObserved ? relativeDate(entry.lastObserved, now) : 'Not yet observed');
  if (layout !== 'full') parts.push(entry.count === 1 ? '1 observation' : `${entry.count} observations`);
  return parts.join(' · ');
}

export interface RoomForm {
  label: string;
  teacher: string;
  gradeLevel: string;
  school: string;
  classSize: string;
}

export const EMPTY_ROOM_FORM: RoomForm = { label: '', teacher: '', gradeLevel: '', school: '', classSize: '' };
export const ROOM_NAME_REQUIRED = "Room name can't be empty.";

const finiteNumber = (value: string): number | null => {
  if (value.trim() === '') return null;
  const n = Number(value.trim());
  return Number.isFinite(n) ? n : null;
};

export function newRoomFromForm(form: RoomForm): { error: string } | { room: Row } {
  const label = form.label.trim();
  if (!label) return { error: ROOM_NAME_REQUIRED };
  const room: Row = { label, teacher: form.teacher.trim(), gradeLevel: form.gradeLevel.trim(), school: form.school.trim() };
  const size = finiteNumber(form.classSize);
  if (size !== null) room.classSize = size;
  return { room };
}

export const roomFormFromRoom = (room: Row): RoomForm => ({
  label: text(room.label),
  teacher: text(room.teacher),
  gradeLevel: text(room.gradeLevel),
  school: text(room.school),
  classSize: typeof room.classSize === 'number' ? String(room.classSize) : '',
});

/** What a details save sends: an error, nothing (null), or the changed members. */
export function roomDetailsChanges(form: RoomForm, room: Row): { error: string } | { changes: Row } | null {
  if (!form.label.trim()) return { error: ROOM_NAME_REQUIRED };
  const stored = roomFormFromRoom(room);
  const changes: Row = {};
  for (const key of ['label', 'teacher', 'gradeLevel', 'school'] as const) {
    if (form[key].trim() !== stored[key]) changes[key] = form[key].trim();
  }
  const size = form.classSize.trim();
  if (size !== stored.classSize) {
    if (size === '') changes.classSize = null;
    else if (finiteNumber(size) !== null) changes.classSize = finiteNumber(size);
  }
  return Object.keys(changes).length > 0 ? { changes } : null;
}

export function roomFacts(room: Row, newest: Row | null | undefined): string[] {
  const facts: string[] = [];
  if (text(room.teacher)) facts.push(text(room.teacher));
  if (text(room.gradeLevel)) facts.push(`Grade ${text(room.gradeLevel)}`);
  if (text(room.school)) facts.push(text(room.school));
  if (typeof room.classSize === 'number') facts.push(`${room.classSize} students`);
  if (newest && typeof newest.sweepIntervalSeconds === 'number') facts.push(`Sweep every ${Math.round(newest.sweepIntervalSeconds / 60)} min`);
  return facts;
}

const validTime = (value: unknown): number | null => {
  if (!text(value)) return null;
  const t = Date.parse(text(value));
  return Number.isNaN(t) ? null : t;
};

/** Minutes a session row shows, or null for "—". */
export function durationMinutes(observation: Row): number | null {
  const seconds = typeof observation.durationSeconds === 'number' ? observation.durationSeconds : null;
  const fallback = seconds === null ? null : Math.round(seconds / 60);
  const [start, end] = [validTime(observation.startTime), validTime(observation.endTime)];
  if (start === null || end === null) return fallback;
  if (seconds !== null && (end - start) / 1000 < seconds) return fallback;
  const boundaries = Math.floor(end / 60_000) - Math.floor(start / 60_000);
  return end > start ? Math.max(1, boundaries) : boundaries;
}

const monthYear = new Intl.DateTimeFormat('en-US', { month: 'long', year: 'numeric' });

export interface MonthBand {
  key: string;
  label: string;
  observations: Row[];
}

/** Consecutive observations of one month under one band; a date without a calendar day goes under "Unknown". */
export function monthBands(observations: readonly Row[]): MonthBand[] {
  const bands: MonthBand[] = [];
  for (const observation of observations) {
    const day = leadingDay(observation.date);
    const key = day ? day.slice(0, 7) : 'unknown';
    const last = bands[bands.length - 1];
    if (last && last.key === key) last.observations.push(observation);
    else bands.push({ key, label: day ? monthYear.format(localDate(day)) : 'Unknown', observations: [observation] });
  }
  return bands;
}

export const countLabel = (n: number, noun: string) => `${n} ${noun}${n === 1 ? '' : 's'}`;

export const shortDate = (value: unknown) => {
  const day = leadingDay(value);
  return day ? monthDay.format(localDate(day)) : text(value);
};

const clock = new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit' });
export const startTimeLabel = (value: unknown) => {
  const t = validTime(value);
  return t === null ? '' : clock.format(new Date(t));
};

export function bulkDeleteMessage(deleted: number, failed: number): string {
  return failed > 0 ? `${deleted} deleted, ${failed} failed` : `${deleted} session${deleted === 1 ? '' : 's'} deleted`;
}

export const bulkDeleteTitle = (n: number) => (n === 1 ? 'Permanently delete this session?' : `Permanently delete ${n} sessions?`);

export const deleteRoomMessage = (label: string, n: number) =>
  `${label} and its ${n} session${n === 1 ? '' : 's'} will be permanently deleted. This cannot be undone.`;

const schoolCollator = new Intl.Collator(undefined, { sensitivity: 'base' });

/** Schools named on students, trimmed, one per spelling regardless of case, in collation order. */
export function schoolChoices(students: readonly Row[]): string[] {
  const seen = new Map<string, string>();
  for (const student of students) {
    const school = text(student.school).trim();
    if (school && !seen.has(school.toLowerCase())) seen.set(school.toLowerCase(), school);
  }
  return [...seen.values()].sort(schoolCollator.compare);
}

export const GRADES = ['Pre-K', 'K', '1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11', '12'];
