// What every method's export descriptor is built from: the export record the
// pipeline hands over, the shapes of data tables, worksheets and appendix
// logs, and the small helpers that turn recorded times, activities and user
// text into cells.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { activityDisplay } from '../../domain/abc/activitySets';
import { clockDisplay, clockTimeAt } from '../../domain/results/resultsRecord';
import type { Stat } from '../../domain/results/statistics';

// The record

export interface ExportConfig {
  studentName?: string | null;
  method?: unknown;
  behaviors?: unknown;
  /** The observed seconds. */
  duration?: number | null;
  intervalSec?: number | null;
  intervalSecSource?: string | null;
  peerEnabled?: boolean | null;
  peerEveryN?: number | null;
  dateOnly?: boolean | null;
  date?: string | null;
  activitySet?: unknown;
  latencyStimulus?: unknown;
  [member: string]: unknown;
}

/**
 * The wall-clock instants (ms) the recording clock passed through during one
 * recording second, in order; empty for a second the clock never showed.
 */
export interface RecordingSpan {
  instantsAt(second: number): readonly number[];
}

type StatList = readonly (Stat | null | undefined)[] | null | undefined;

/** What the pipeline passes to every descriptor operation, built from the session's results record. */
export interface ExportRecord {
  config: ExportConfig;
  /** Null for a session dated without a time of day. */
  sessionDate?: string | null;
  sessionData?: unknown;
  peerData?: unknown;
  frequencyEvents?: unknown;
  abcEntries?: unknown;
  narrativeEntries?: unknown;
  durationEntries?: unknown;
  latencyEntries?: unknown;
  logEntries?: unknown;
  activityLog?: unknown;
  activitySet?: unknown;
  wallClockPauses?: unknown;
  recordingSpan?: RecordingSpan | null;
  allStats?: StatList;
  targetStats?: StatList;
  peerStats?: StatList;
  abcStats?: unknown;
  durationStats?: unknown;
  latencyStats?: unknown;
  typedIn?: boolean;
}

// What a descriptor gives back

export interface DataColumn {
  key: string;
  label: string;
  format?: { print(value: unknown, row: DataRow): string };
}

export interface DataRow {
  cells: Record<string, unknown>;
  meta?: Record<string, unknown>;
}

export interface DataTable {
  kind: 'table';
  id: string;
  title: string;
  columns: DataColumn[];
  rows: DataRow[];
}

export type SheetCell =
  | number
  | string
  | null
  | { kind: 'elapsed'; seconds: number }
  | { kind: 'time'; ms: number; precision: 'minute' | 'second' }
  | { kind: 'date'; ms: number };

export interface Worksheet {
  tab: string;
  header: string[];
  rows: SheetCell[][];
  /** Column positions never dropped as empty. */
  keep: number[];
  /** Column positions whose text wraps. */
  wrap?: number[];
}

export interface MatrixBand {
  start: number;
  end: number;
  caption: string;
}

export interface MatrixRow {
  label: string;
  group?: string;
  cells: (boolean | null)[];
}

export interface AppendixMatrix {
  heading: string;
  bandSize: number;
  intervalCount: number;
  bands: MatrixBand[];
  rows: MatrixRow[];
  legend: { value: boolean | null; label: string }[];
}

export type AppendixLog = { heading: string; columns: string[]; rows: string[][] } | { heading: string; matrix: AppendixMatrix };

export interface OpeningOptions {
  [option: string]: unknown;
}

export interface DocumentProse {
  recordingClause(record: ExportRecord): string;
  openingBody(record: ExportRecord, options?: OpeningOptions): string[];
  appendixLog(record: ExportRecord): AppendixLog[];
}

export interface ExportDescriptor {
  id: string;
  buildDataTables(record: ExportRecord): DataTable[];
  buildSheet(record: ExportRecord): Worksheet;
  csvSessionDetails?(record: ExportRecord): [string, string | number][];
  documentProse: DocumentProse;
}

// Values

export const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
export const objects = (v: unknown): Row[] => (Array.isArray(v) ? v.filter(isObject) : []);
export const textOf = (v: unknown): string => (isText(v) ? v : '');

/**
 * User text bound for a sheet cell, as the user typed it; an empty text is an
 * empty cell. The workbook stores it as a string cell, which no spreadsheet
 * evaluates; only the CSV writer, whose fields a spreadsheet may read as
 * formulas, guards a text that begins like one (csvText.ts).
 */
export function sheetText(value: unknown): string | null {
  if (!isText(value) || value === '') return null;
  return value;
}

/** Recording time as m:ss, floored to whole seconds; a missing time reads 0:00. */
export function mss(seconds: unknown): string {
  const whole = isNum(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** Recording time as h:mm:ss, hours not padded, floored to whole seconds. */
export function hms(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 3600)}:${String(Math.floor((whole % 3600) / 60)).padStart(2, '0')}:${String(whole % 60).padStart(2, '0')}`;
}

export const elapsedCell = (seconds: unknown): SheetCell => (isNum(seconds) && seconds >= 0 ? { kind: 'elapsed', seconds: Math.floor(seconds) } : null);

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** A date-time as milliseconds; a bare "YYYY-MM-DD" is local midnight; null when it does not parse. */
export function instantOf(value: unknown): number | null {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value.getTime();
  if (isNum(value)) return value;
  if (!isText(value) || value.trim() === '') return null;
  const day = DATE_ONLY.exec(value.trim());
  if (day) return new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])).getTime();
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : null;
}

export function timeCell(value: unknown): SheetCell {
  const ms = instantOf(value);
  return ms === null ? null : { kind: 'time', ms, precision: 'second' };
}

// Times of day

const hasTimeOfDay = (value: unknown) => isText(value) && (value.includes('T') || value.includes(':'));

/** The session is dated with a time of day, so recording times can be read as clock times. */
export const sessionHasTimeOfDay = (record: ExportRecord): boolean => record.config.dateOnly !== true && hasTimeOfDay(record.config.date);

const clockSession = (record: ExportRecord): Row => ({ date: record.config.date, pauses: record.wallClockPauses });

/** The clock time of a recording time: the session start plus the time, pushed on by every pause before it. */
export function clockAt(record: ExportRecord, elapsedSec: number): number | null {
  if (!sessionHasTimeOfDay(record) || !isNum(elapsedSec)) return null;
  return clockTimeAt(clockSession(record), elapsedSec)?.getTime() ?? null;
}

/**
 * A time column of an appendix log. When the session has a time of day and
 * every listed entry has a stamp, the stamps (shifted by the offsets) are
 * shown as clock times; otherwise the recording times as m:ss.
 */
export function logTimes(
  record: ExportRecord,
  items: readonly { stamp: unknown; elapsed: unknown; offset?: number }[],
  withSeconds = false,
): string[] {
  const stamps = items.map((item) => instantOf(item.stamp));
  const useStamps = sessionHasTimeOfDay(record) && items.length > 0 && stamps.every((ms) => ms !== null);
  return items.map((item, i) => {
    const offset = item.offset ?? 0;
    if (useStamps) return clockDisplay(new Date((stamps[i] as number) + offset * 1000), withSeconds);
    return isNum(item.elapsed) ? mss(item.elapsed + offset) : '';
  });
}

// Activities

/** How an activity-log entry or a recorded entry's activity reads in a sheet: the typed text of "other", else the label. */
export function activityRaw(record: ExportRecord, id: unknown, typed: unknown): string {
  if (!isText(id) || id === '') return isText(typed) ? typed.trim() : '';
  const set = isObject(record.activitySet) ? record.activitySet : isObject(record.config.activitySet) ? record.config.activitySet : null;
  const activities = set && Array.isArray(set.activities) ? set.activities.filter(isObject) : null;
  return activityDisplay(activities ? ({ activities } as never) : null, id, 'label', isText(typed) ? typed : null);
}

/** The activity going on at a recording time; a time at the very end of the observation belongs to the entry ending there. */
export function activityAtTime(record: ExportRecord, t: unknown): string | null {
  if (!isNum(t)) return null;
  const log = objects(record.activityLog).filter((e) => isNum(e.startElapsed));
  const open = (e: Row) => !isNum(e.endElapsed);
  let found = log.find((e) => (e.startElapsed as number) <= t && (open(e) || t < (e.endElapsed as number)));
  if (!found && isNum(record.config.duration) && t === record.config.duration) {
    found = log.find((e) => (e.startElapsed as number) <= t && e.endElapsed === t);
  }
  return found ? activityRaw(record, found.activity, found.text) || null : null;
}

// Names

export function studentFullName(record: ExportRecord): string {
  return textOf(record.config.studentName).trim();
}
