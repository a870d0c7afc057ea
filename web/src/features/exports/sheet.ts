// The sheet: the one form a session takes before it becomes a CSV file or a
// workbook. A list of titled tables whose cells keep their kind (text,
// number, recording time, clock time, date), so that the CSV can print them
// and the workbook can store them as numbers with a number format.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { elapsedAtWall, type StoredPause } from '../../domain/recording/clock';
import { clockDisplay, type SessionResults } from '../../domain/results/resultsRecord';
import { methodText } from '../../domain/sessions/history';
import { findMethod } from '../../data/records/methods';
import { clockAt, type ExportRecord, hms, instantOf, isNum, objects, sessionHasTimeOfDay, type SheetCell, textOf } from './exportCells';
import { exportDescriptorFor, tidySheets } from './exportDescriptors';

export type { SheetCell } from './exportCells';

export interface SheetTable {
  /** The worksheet's name. */
  tab: string;
  /** Column titles, or null for a table of label and value rows. */
  header: string[] | null;
  rows: SheetCell[][];
  /** Columns whose text wraps. */
  wrap: number[];
  /** Columns kept even when empty in every row. */
  keep: number[];
}

export interface Sheet {
  tables: SheetTable[];
}

/** The tables as they are written: the primary tab always, other tables only with rows, columns empty throughout dropped unless kept. */
export function buildSheet(tables: readonly SheetTable[], primaryTab: string): Sheet {
  return { tables: tidySheets(tables, primaryTab).tables.map((t) => ({ ...t, wrap: t.wrap ?? [] })) };
}

// Cells

const trimmed = (v: unknown): string => (isText(v) ? v.trim() : '');
const present = (v: unknown): string | null => (trimmed(v) === '' ? null : (v as string).trim());
const dateCell = (ms: number | null): SheetCell => (ms === null ? null : { kind: 'date', ms });
const timeCell = (ms: number | null, precision: 'minute' | 'second'): SheetCell => (ms === null ? null : { kind: 'time', ms, precision });

// The "Session" tab

const LIVE_SOURCES = new Set(['desktop', 'companion', 'companion-untethered', 'ingest']);

/** Sessions whose length came from the recording clock, not from what an observer typed. */
function timedByRecorder(record: SessionResults): boolean {
  const source = textOf(record.source);
  return record.dateOnly !== true && (source === '' || LIVE_SOURCES.has(source));
}

interface Pause {
  startMs: number;
  endMs: number;
  reason: string;
}

function pausesOf(record: SessionResults): Pause[] {
  return objects(record.wallClockPauses)
    .map((p) => ({ startMs: Date.parse(textOf(p.start)), endMs: Date.parse(textOf(p.end)), reason: textOf(p.reason) }))
    .filter((p) => Number.isFinite(p.startMs) && Number.isFinite(p.endMs) && p.endMs >= p.startMs)
    .sort((a, b) => a.startMs - b.startMs);
}

const PAUSE_LABELS: Readonly<Record<string, string>> = { observer: 'Paused', app_closed: 'App closed' };

function sessionRows(record: SessionResults, details: readonly [string, string | number][]): SheetCell[][] {
  const config = isObject(record.config) ? (record.config as Row) : {};
  const meta = isObject(record.meta) ? (record.meta as Row) : {};
  const rows: SheetCell[][] = [];
  const add = (label: string, value: SheetCell) => rows.push([label, value]);
  const startMs = instantOf(record.sessionDate);
  const withTime = startMs !== null && sessionHasTimeOfDay({ config: { date: record.sessionDate, dateOnly: record.dateOnly } } as ExportRecord);
  const observed = isNum(config.duration) && config.duration > 0 ? config.duration : null;
  const recorder = timedByRecorder(record);
  const pauses = recorder ? pausesOf(record) : [];
  const pausedSec = pauses.reduce((sum, p) => sum + (p.endMs - p.startMs) / 1000, 0);
  const lengthSec = observed === null ? null : observed + pausedSec;

  add('Student', present(record.studentName) ?? present(config.studentName) ?? present(meta.studentName) ?? 'Unknown student');
  add('Date', dateCell(startMs));
  if (withTime) {
    add('Start time', timeCell(startMs, 'minute'));
    if (lengthSec !== null) add('End time', timeCell((startMs as number) + lengthSec * 1000, 'minute'));
  }
  add('Method', methodText(record.method));
  const phase = present(record.phase);
  if (phase !== null && phase !== 'Unassigned') add('Phase', phase);
  for (const [label, value] of [
    ['Setting', config.context ?? meta.context],
    ['Teacher', config.teacher ?? meta.teacher],
    ['Observer', meta.observer],
  ] as const) {
    const text = present(value);
    if (text !== null) add(label, text);
  }
  if (lengthSec !== null) add(recorder ? 'Session length (min; pauses included)' : 'Session length (min)', Math.round((lengthSec / 60) * 10) / 10);
  if (recorder) {
    const prompted = pauses.some((p) => p.reason === 'check_prompt');
    add(
      'Timing',
      prompted
        ? 'Elapsed times count recording time only; paused time and open scoring prompts are not counted'
        : 'Elapsed times count recording time only; paused time is not counted',
    );
    const span =
      startMs !== null && observed !== null
        ? { recordedSec: observed, spanStartMs: startMs, spanEndMs: startMs + (lengthSec as number) * 1000, pauses: objects(record.wallClockPauses) as unknown as StoredPause[] }
        : null;
    for (const pause of pauses) {
      if (pause.reason === 'check_prompt') continue;
      const at = span ? elapsedAtWall(span, pause.startMs) : null;
      const when = `${clockDisplay(new Date(pause.startMs), true)}\u2013${clockDisplay(new Date(pause.endMs), true)}`;
      add(PAUSE_LABELS[pause.reason] ?? 'Paused', at === null ? when : `${when}, at ${hms(at)} elapsed`);
    }
  }
  for (const [label, value] of details) add(label, value);
  if (textOf(record.source) === 'manual') add('Source', 'Typed in from a paper record');
  const notes = present(record.sessionNotes);
  if (notes !== null) add('Context', notes);
  return rows;
}

// The "Behaviors" and "Notes" tabs

function behaviorsTable(config: Row): SheetTable {
  const rows = (Array.isArray(config.behaviors) ? config.behaviors : [])
    .map((b): SheetCell[] | null => {
      const name = isText(b) ? b.trim() : isObject(b) ? trimmed(b.name) : '';
      return name === '' ? null : [name, isObject(b) ? present(b.definition) : null];
    })
    .filter((row): row is SheetCell[] => row !== null);
  return { tab: 'Behaviors', header: ['Behavior', 'Definition'], rows, wrap: [1], keep: [0] };
}

function notesTable(record: SessionResults, exportRecord: ExportRecord): SheetTable {
  const interval = findMethod(record.method)?.usesIntervalGrid ?? false;
  const header = ['Note #', 'Elapsed', ...(interval ? ['Interval'] : []), 'Tags', 'Note', 'Clock time'];
  const notes = objects(record.logEntries).filter((e) => e.role === undefined || e.role === 'note');
  const rows = notes.map((e, i): SheetCell[] => {
    const known = e.timeEstimated !== true && isNum(e.elapsed) && e.elapsed >= 0;
    const clock = isNum(e.timestamp) ? e.timestamp : known ? clockAt(exportRecord, e.elapsed as number) : null;
    const tags = Array.isArray(e.tags) ? e.tags.filter((t): t is string => isText(t) && t.trim() !== '').join(', ') : '';
    return [
      i + 1,
      known ? { kind: 'elapsed', seconds: Math.floor(e.elapsed as number) } : null,
      ...(interval ? [isNum(e.interval) ? e.interval + 1 : null] : []),
      tags === '' ? null : tags,
      present(e.text),
      timeCell(clock, 'second'),
    ];
  });
  return { tab: 'Notes', header, rows, wrap: [header.indexOf('Note')], keep: [0] };
}

// Whole sheets

const SUMMARY_TYPES: Readonly<Record<string, string>> = {
  frequency: 'Count',
  duration: 'Duration (min)',
  percentage: 'Percent of intervals',
  rate: 'Rate per minute',
};

function manualSummarySheet(record: SessionResults): Sheet {
  const summary = isObject(record.summaryData) ? (record.summaryData as Row) : {};
  const minutes = isNum(summary.sessionDurationMin) && summary.sessionDurationMin > 0 ? summary.sessionDurationMin : null;
  const session: SheetCell[][] = [];
  const add = (label: string, value: SheetCell) => session.push([label, value]);
  add('Student', present(record.studentName) ?? 'Unknown student');
  add('Date', dateCell(instantOf(record.sessionDate)));
  add('Method', 'Manual summary');
  const phase = present(record.phase);
  if (phase !== null && phase !== 'Unassigned') add('Phase', phase);
  const setting = present(record.context);
  if (setting !== null) add('Setting', setting);
  if (minutes !== null) add('Session length (min)', Math.round(minutes * 10) / 10);
  const notes = present(record.sessionNotes);
  if (notes !== null) add('Context', notes);
  const rows = objects(summary.behaviors)
    .filter((b) => trimmed(b.name) !== '')
    .map((b): SheetCell[] => [trimmed(b.name), SUMMARY_TYPES[textOf(b.type)] ?? present(b.type), isNum(b.value) ? b.value : null]);
  return buildSheet(
    [
      { tab: 'Session', header: null, rows: session, wrap: [1], keep: [] },
      { tab: 'Summary', header: ['Behavior', 'Type', 'Value'], rows, wrap: [], keep: [0, 2] },
    ],
    'Summary',
  );
}

/** The sheet of one prepared session: its details, behaviours, the method's own tab and its notes. */
export function sessionSheet(record: SessionResults): Sheet {
  if (record.sessionKind === 'manual-summary') return manualSummarySheet(record);
  const exportRecord = record as unknown as ExportRecord;
  const config = isObject(record.config) ? (record.config as Row) : {};
  const descriptor = exportDescriptorFor(record.method);
  const method = descriptor.buildSheet(exportRecord);
  const details = descriptor.csvSessionDetails?.(exportRecord) ?? [];
  const anecdotal = descriptor.id === 'ANECDOTAL';
  return buildSheet(
    [
      { tab: 'Session', header: null, rows: sessionRows(record, details), wrap: [1], keep: [] },
      ...(anecdotal ? [] : [behaviorsTable(config)]),
      { ...method, wrap: method.wrap ?? [] },
      notesTable(record, exportRecord),
    ],
    method.tab,
  );
}
