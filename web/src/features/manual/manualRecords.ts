// What a session typed in from paper becomes: the entry header's checks, the
// ABC rows, the anecdotal observations and the interval grid turned into the
// stored session. The record itself is made by the recording's own builder,
// so a session entered by hand reads like a recorded one.
import type { SessionRecord } from '../../data/records/session';
import { ABC_CATALOG } from '../../domain/abc/catalogue';
import type { TagOption } from '../abc';
import { buildSessionRecord, type BuildSessionOptions } from '../../domain/recording/sessionRecord';
import type { FinishedRecording } from '../../domain/recording/recordingScreen';
import { gridRecordParts, type GridState } from './intervalGrid';
import type { TimeMode } from './entryTime';

// Methods

export interface ManualMethod {
  key: string;
  method: string;
  label: string;
  kind: 'abc' | 'narrative' | 'interval';
}

export const MANUAL_METHODS: readonly ManualMethod[] = [
  { key: 'abc', method: 'ABC', label: 'ABC', kind: 'abc' },
  { key: 'narrative', method: 'ANECDOTAL', label: 'Anecdotal', kind: 'narrative' },
  { key: 'partial', method: 'PARTIAL_INTERVAL', label: 'Partial interval', kind: 'interval' },
  { key: 'whole', method: 'WHOLE_INTERVAL', label: 'Whole interval', kind: 'interval' },
  { key: 'momentary', method: 'MOMENTARY_TIME', label: 'Momentary sampling', kind: 'interval' },
];

/** The method of a "Reconstruct session" key; any other key is refused. */
export function manualMethod(key: string): ManualMethod {
  const found = MANUAL_METHODS.find((m) => m.key === key);
  if (!found) throw new Error(`Unknown manual entry method: ${key}`);
  return found;
}

// The entry header

export interface EntryHeader {
  /** Local day, YYYY-MM-DD, or "" when cleared. */
  date: string;
  /** HH:MM, or "" for none. */
  start: string;
  /** Minutes as typed. */
  durationMin: string;
  setting: string;
  intervalSec: number;
  intervalCount: number;
  timeMode: TimeMode;
}

const pad = (n: number) => String(n).padStart(2, '0');
export const localDay = (d: Date = new Date()) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

export const defaultHeader = (today: Date = new Date()): EntryHeader => ({
  date: localDay(today),
  start: '',
  durationMin: '',
  setting: '',
  intervalSec: 20,
  intervalCount: 60,
  timeMode: 'into',
});

/** Whether any header field differs from its default. */
export function headerChanged(header: EntryHeader, defaults: EntryHeader): boolean {
  return (
    header.date !== defaults.date ||
    header.start !== defaults.start ||
    header.durationMin.trim() !== '' ||
    header.setting !== defaults.setting ||
    header.intervalSec !== defaults.intervalSec ||
    header.intervalCount !== defaults.intervalCount
  );
}

/** The minutes typed as a number above 0, else null. */
export function durationMinutes(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const value = Number(trimmed);
  return Number.isFinite(value) && value > 0 ? value : null;
}

/** The session's length in seconds from the header, or null when none is set. */
export const headerDurationSec = (header: EntryHeader): number | null => {
  const min = durationMinutes(header.durationMin);
  return min === null ? null : Math.round(min * 60);
};

/** The session's start in local time, in ms: the day at the start time, or at 12:00 with none. */
export function sessionStartMs(date: string, start: string): number | null {
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!day) return null;
  const time = /^(\d{1,2}):(\d{2})$/.exec(start.trim());
  const [h, m] = time ? [Number(time[1]), Number(time[2])] : [12, 0];
  return new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]), h, m, 0, 0).getTime();
}

/** The header's failures; interval methods take their length from the grid, not the duration field. */
export function headerErrors(header: EntryHeader, kind: ManualMethod['kind']): string[] {
  const errors: string[] = [];
  if (sessionStartMs(header.date, '') === null) errors.push('Date is required');
  if (kind !== 'interval' && durationMinutes(header.durationMin) === null) errors.push('Session duration must be greater than 0');
  return errors;
}

/** The header's save hint: "Add a date to save" or "Add a duration to save". */
export function headerHint(header: EntryHeader, kind: ManualMethod['kind']): string | null {
  const errors = headerErrors(header, kind);
  if (errors.includes('Date is required')) return 'Add a date to save';
  if (errors.length > 0) return 'Add a duration to save';
  return null;
}

// Notes and observations

export interface TypedNote {
  id: string;
  text: string;
  tags: string[];
}

/** Typed notes as stored entries; a draft that is not empty goes along under its own id. */
export function typedEntries(notes: readonly TypedNote[], draft: string, role: 'note' | 'primary'): Record<string, unknown>[] {
  const draftId = role === 'note' ? 'note-draft' : 'anecdotal-draft';
  const all = draft.trim() !== '' ? [...notes, { id: draftId, text: draft, tags: [] }] : notes;
  return all.map((n) => ({ id: n.id, text: n.text, tags: [...n.tags], role, elapsed: null, interval: null, timestamp: null }));
}

// The session record

export interface ManualStudent {
  id: string;
  name: string;
}

const trimmedOrNull = (text: string) => (text.trim() === '' ? null : text.trim());

/** What the header adds to every reconstructed session. */
interface HeaderParts {
  startMs: number;
  durationSec: number;
  dateOnly: boolean;
  context: string | null;
  sessionNotes: string | null;
  logEntries: Record<string, unknown>[];
}

function headerParts(header: EntryHeader, sessionNotes: string, notes: readonly TypedNote[], noteDraft: string, durationSec: number): HeaderParts {
  const startMs = sessionStartMs(header.date, header.start);
  if (startMs === null) throw new Error('Date is required');
  return {
    startMs,
    durationSec,
    dateOnly: !/^\d{1,2}:\d{2}$/.test(header.start.trim()),
    context: trimmedOrNull(header.setting),
    sessionNotes: trimmedOrNull(sessionNotes),
    logEntries: typedEntries(notes, noteDraft, 'note'),
  };
}

/** A session built by the recording's builder from a recording-shaped value, with the members manual entry fixes itself. */
function recordFrom(
  student: ManualStudent,
  method: string,
  parts: HeaderParts,
  recording: Partial<FinishedRecording> & { behaviors: { name: string }[]; intervalSec?: number | null },
  members: Partial<SessionRecord>,
): { recording: FinishedRecording; options: BuildSessionOptions } {
  const finished: FinishedRecording = {
    config: {
      studentName: student.name,
      studentId: student.id,
      behaviors: recording.behaviors,
      method,
      totalMin: parts.durationSec / 60,
      intervalSec: recording.intervalSec ?? null,
      totalIntervals: null,
    },
    elapsed: parts.durationSec,
    startTime: parts.startMs,
    endTime: parts.startMs + parts.durationSec * 1000,
    pauses: [],
    ...recording,
  };
  const options: BuildSessionOptions = {
    source: 'manual',
    dateOnly: parts.dateOnly,
    overrides: {
      context: parts.context,
      sessionNotes: parts.sessionNotes,
      logEntries: parts.logEntries,
      ...(parts.dateOnly ? { dateOnly: true } : {}),
      ...members,
    },
  };
  return { recording: finished, options };
}

export interface GridEntry {
  header: EntryHeader;
  sessionNotes: string;
  notes: readonly TypedNote[];
  noteDraft: string;
  grid: GridState;
}

/** A reconstructed interval session. Its length is the grid's, whatever the duration field says. */
export function gridSession(student: ManualStudent, method: string, entry: GridEntry) {
  const parts = gridRecordParts(entry.grid);
  const length = entry.header.intervalSec;
  const head = headerParts(entry.header, entry.sessionNotes, entry.notes, entry.noteDraft, length * parts.intervalCount);
  return recordFrom(
    student,
    method,
    head,
    { behaviors: parts.behaviors, intervalSec: length, data: parts.data, peerData: null },
    {
      sessionKind: 'manual-grid',
      behaviors: parts.behaviors,
      intervalSec: length,
      intervalCount: parts.intervalCount,
      data: parts.data,
      peerEnabled: parts.peerEnabled,
      peerEveryN: parts.peerEveryN,
    },
  );
}

export interface NarrativeEntry {
  header: EntryHeader;
  sessionNotes: string;
  observations: readonly TypedNote[];
  draft: string;
}

export function narrativeSession(student: ManualStudent, entry: NarrativeEntry) {
  const duration = headerDurationSec(entry.header);
  if (duration === null) throw new Error('Session duration must be greater than 0');
  const head = headerParts(entry.header, entry.sessionNotes, [], '', duration);
  const narrativeEntries = typedEntries(entry.observations, entry.draft, 'primary');
  return recordFrom(student, 'ANECDOTAL', head, { behaviors: [], narrativeEntries }, {
    sessionKind: 'recorded',
    behaviors: [],
    narrativeEntries,
    logEntries: [],
  });
}

export const narrativeSaveHint = (observations: readonly TypedNote[], draft: string) =>
  observations.length === 0 && draft.trim() === '' ? 'Add an observation to save' : null;

// ABC rows

export interface StagedSide {
  tags: string[];
  text: string;
  [member: string]: unknown;
}

export interface StagedRow {
  [member: string]: unknown;
  id: string;
  elapsed: number;
  behaviors: string[];
  behaviorDefinitionIds: (string | null)[];
  behaviorDescription: string;
  antecedent: StagedSide;
  consequence: StagedSide;
}

let stagedCounter = 0;
export const newStagedId = () => `manual-abc-${Date.now().toString(36)}-${++stagedCounter}`;

export const blankRow = (elapsed: number): StagedRow => ({
  id: newStagedId(),
  elapsed,
  behaviors: [],
  behaviorDefinitionIds: [],
  behaviorDescription: '',
  antecedent: { tags: [], text: '' },
  consequence: { tags: [], text: '' },
});

export const rowFilled = (row: StagedRow) =>
  row.antecedent.tags.length > 0 ||
  row.consequence.tags.length > 0 ||
  row.antecedent.text.trim() !== '' ||
  row.consequence.text.trim() !== '' ||
  row.behaviors.length > 0 ||
  row.behaviorDescription.trim() !== '';

/** The blank row's time: 0 with no filled rows, else the latest + 30 seconds, capped at the session's end. */
export function blankRowTime(filled: readonly StagedRow[], durationSec: number | null): number {
  if (filled.length === 0) return 0;
  const next = Math.max(...filled.map((r) => r.elapsed)) + 30;
  return durationSec === null ? next : Math.min(next, durationSec);
}

/**
 * The staged list in order: filled rows by time, then one blank row. A blank
 * row that became filled stays among the filled ones and a new blank row
 * follows. The blank row's time follows the filled rows unless it was set by hand.
 */
export function arrangeRows(rows: readonly StagedRow[], durationSec: number | null, blankTimeSetByHand: boolean): StagedRow[] {
  const filled = rows.filter(rowFilled).sort((a, b) => a.elapsed - b.elapsed);
  const blank = rows.find((r) => !rowFilled(r));
  const time = blankRowTime(filled, durationSec);
  const last = blank ? (blankTimeSetByHand ? blank : { ...blank, elapsed: time }) : blankRow(time);
  return [...filled, last];
}

/** Distinct behaviour names in order of first appearance across the rows sorted by time. */
export function abcBehaviorOrder(rows: readonly StagedRow[]): string[] {
  const seen = new Map<string, string>();
  for (const row of [...rows].filter(rowFilled).sort((a, b) => a.elapsed - b.elapsed)) {
    for (const raw of row.behaviors) {
      const name = raw.trim();
      if (name !== '' && !seen.has(name.toLowerCase())) seen.set(name.toLowerCase(), name);
    }
  }
  return [...seen.values()];
}

/** A row's names trimmed, each once (its first id kept), in the entry's behaviour order. */
export function orderedNames(row: Pick<StagedRow, 'behaviors' | 'behaviorDefinitionIds'>, order: readonly string[]): { behaviors: string[]; behaviorDefinitionIds: (string | null)[] } {
  const firsts = new Map<string, { name: string; id: string | null }>();
  row.behaviors.forEach((raw, i) => {
    const name = raw.trim();
    if (name === '' || firsts.has(name.toLowerCase())) return;
    firsts.set(name.toLowerCase(), { name, id: row.behaviorDefinitionIds[i] ?? null });
  });
  const rank = (name: string) => {
    const at = order.findIndex((o) => o.toLowerCase() === name.toLowerCase());
    return at < 0 ? Number.MAX_SAFE_INTEGER : at;
  };
  const list = [...firsts.values()].sort((a, b) => rank(a.name) - rank(b.name));
  return { behaviors: list.map((b) => b.name), behaviorDefinitionIds: list.map((b) => b.id) };
}

/** The stored entries of the filled rows, by time. */
export function abcEntriesFromRows(rows: readonly StagedRow[], startMs: number): Record<string, unknown>[] {
  const order = abcBehaviorOrder(rows);
  return [...rows]
    .filter(rowFilled)
    .sort((a, b) => a.elapsed - b.elapsed)
    .map((row) => ({
      id: row.id,
      elapsed: row.elapsed,
      timestamp: startMs + row.elapsed * 1000,
      antecedent: { tags: [...row.antecedent.tags], text: row.antecedent.text },
      consequence: { tags: [...row.consequence.tags], text: row.consequence.text },
      ...orderedNames(row, order),
      behaviorDescription: row.behaviorDescription,
      _source: 'manual',
      _isDraft: false,
    }));
}

/** Why the ABC rows cannot be saved yet, or null. */
export function abcSaveHint(rows: readonly StagedRow[], durationSec: number | null): string | null {
  const filled = rows.filter(rowFilled);
  if (filled.some((r) => r.behaviors.every((b) => b.trim() === ''))) return 'Add a behavior to every entry to save';
  if (durationSec !== null && filled.some((r) => r.elapsed > durationSec)) return 'Move entries past the session’s end to save';
  return null;
}

// Tags

export interface TagLike {
  id?: string;
  label: string;
  category?: string | null;
}

export interface TagSetLike {
  antecedents: readonly (TagLike | string)[];
  consequences: readonly (TagLike | string)[];
}

type Side = 'antecedent' | 'consequence';
const EXCLUSIVE: Record<Side, string> = { antecedent: 'No clear trigger', consequence: 'No consequence observed' };

const asTag = (t: TagLike | string): TagLike => (typeof t === 'string' ? { label: t } : t);
const sideOf = (set: TagSetLike | null | undefined, part: Side) => (set ? (part === 'antecedent' ? set.antecedents : set.consequences).map(asTag) : []);

/** Adding a tag to a side: nothing when it is there; an exclusive tag stands alone; any other tag pushes the exclusive one out. */
export function addTag(tags: readonly string[], label: string, part: Side): string[] {
  if (tags.includes(label)) return [...tags];
  if (label === EXCLUSIVE[part]) return [label];
  return [...tags.filter((t) => t !== EXCLUSIVE[part]), label];
}

/** Replacing the tag at a position: nothing when the new tag is already on the side. */
export function replaceTag(tags: readonly string[], index: number, label: string, part: Side): string[] {
  if (tags.includes(label) || index < 0 || index >= tags.length) return [...tags];
  if (label === EXCLUSIVE[part]) return [label];
  return tags.map((t, i) => (i === index ? label : t)).filter((t) => t !== EXCLUSIVE[part]);
}

const catalogueCategory = (label: string): string | null => {
  const tag = ABC_CATALOG.find((t) => t.label === label && t.column === 'consequence') as { category?: string | null } | undefined;
  return tag?.category ?? null;
};

/** The tags offered on a side: the base set's, then those the rows already use. */
export function offeredTags(base: TagSetLike | null, rows: readonly StagedRow[], part: Side): TagOption[] {
  const out: TagOption[] = [];
  const seen = new Set<string>();
  const baseTags = sideOf(base, part);
  const push = (label: string, id?: string) => {
    if (seen.has(label)) return;
    seen.add(label);
    const option: TagOption = { label, id: id ?? label.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '') };
    if (part === 'consequence') {
      const own = baseTags.find((t) => t.label === label);
      option.category = ((own?.category as string | null | undefined) ?? catalogueCategory(label)) as TagOption['category'];
    }
    out.push(option);
  };
  for (const tag of baseTags) push(tag.label, tag.id);
  for (const row of rows) for (const label of row[part].tags) push(label);
  return out;
}

/** The tag snapshot stored with the session: the base set's tags, each side followed by the library's tags the rows use that the base lacks. */
export function abcTagSnapshot(base: TagSetLike | null, library: readonly TagSetLike[] | null, rows: readonly StagedRow[]): { antecedents: TagLike[]; consequences: TagLike[] } | null {
  if (!base || !library) return null;
  const side = (part: Side) => {
    const own = sideOf(base, part);
    const used = new Set(rows.filter(rowFilled).flatMap((r) => r[part].tags));
    const extra: TagLike[] = [];
    for (const tag of library.flatMap((set) => sideOf(set, part))) {
      if (!used.has(tag.label) || own.some((t) => t.label === tag.label) || extra.some((t) => t.label === tag.label)) continue;
      extra.push(tag);
    }
    return [...own, ...extra];
  };
  return { antecedents: side('antecedent'), consequences: side('consequence') };
}

export interface AbcEntry {
  header: EntryHeader;
  sessionNotes: string;
  notes: readonly TypedNote[];
  noteDraft: string;
  rows: readonly StagedRow[];
  base: TagSetLike | null;
  library: readonly TagSetLike[] | null;
}

export function abcSession(student: ManualStudent, entry: AbcEntry) {
  const duration = headerDurationSec(entry.header);
  if (duration === null) throw new Error('Session duration must be greater than 0');
  const head = headerParts(entry.header, entry.sessionNotes, entry.notes, entry.noteDraft, duration);
  const abcEntries = abcEntriesFromRows(entry.rows, head.startMs);
  const behaviors = abcBehaviorOrder(entry.rows).map((name) => ({ name }));
  const abcTags = abcTagSnapshot(entry.base, entry.library, entry.rows);
  return recordFrom(student, 'ABC', head, { behaviors, abcEntries }, {
    sessionKind: 'recorded',
    behaviors,
    abcEntries,
    peerEnabled: false,
    peerEveryN: null,
    ...(abcTags ? { abcTags } : {}),
  });
}

/** The stored record of a built entry, without writing it (for checks and tests). */
export const storedRecord = (built: { recording: FinishedRecording; options: BuildSessionOptions }): SessionRecord => buildSessionRecord(built.recording, built.options);
