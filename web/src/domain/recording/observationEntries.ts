// Observation entries: the notes written beside scoring and the anecdotal
// entries, in the one shape every recording screen writes and reads back.

export type EntryRole = 'primary' | 'note';

export interface ObservationEntry {
  id: string;
  text: string;
  tags: string[];
  /** Whole seconds of recording time, or null for a general note. */
  elapsed: number | null;
  interval: number | null;
  /** Wall-clock ms, or null. */
  timestamp: number | null;
  role: EntryRole;
  activity: string | null;
  activityText: string | null;
  _clipId?: string;
  _source?: string;
  timeEstimated?: boolean;
}

/** An entry's text on one line: each line break, with the blanks around it, becomes one space. */
export const oneLine = (text: string) => text.replace(/[ \t]*(?:\r\n|\r|\n)[ \t\r\n]*/g, ' ');

let counter = 0;
/** A fresh entry id, unique within the page. */
export function newEntryId(prefix = 'obs'): string {
  counter += 1;
  const random = globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(36)}-${counter}`;
  return `${prefix}-${random}`;
}

const finiteOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const textOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const part = (v: unknown) => (v === null || v === undefined || v === '' ? 'none' : String(v));

function readEntry(raw: Record<string, unknown>, member: string, role: EntryRole, position: number): ObservationEntry {
  const text = typeof raw.text === 'string' ? oneLine(raw.text) : '';
  const givenRole = raw.role === 'primary' || raw.role === 'note' ? raw.role : role;
  // An entry saved before entries had ids gets one made from what it holds,
  // so the same stored entry reads with the same id every time.
  const id =
    typeof raw.id === 'string' && raw.id !== ''
      ? raw.id
      : ['legacy', member, givenRole, position, part(raw.timestamp), part(raw.elapsed), part(raw.interval), text].join(':');
  const entry: ObservationEntry = {
    ...(raw as object),
    id,
    text,
    tags: Array.isArray(raw.tags) ? raw.tags.filter((t): t is string => typeof t === 'string') : [],
    elapsed: finiteOrNull(raw.elapsed),
    interval: finiteOrNull(raw.interval),
    timestamp: finiteOrNull(raw.timestamp),
    role: givenRole,
    activity: textOrNull(raw.activity),
    activityText: textOrNull(raw.activityText),
  };
  return entry;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * The observation entries of a saved session or a crash slot: its unified list
 * when it has one, else its anecdotal entries followed by its notes under each
 * name they were ever kept under.
 */
export function readObservationEntries(record: unknown): ObservationEntry[] {
  if (!isRecord(record)) return [];
  if (Array.isArray(record.observationEntries)) {
    return record.observationEntries.filter(isRecord).map((e, i) => readEntry(e, 'observationEntries', 'note', i));
  }
  const out: ObservationEntry[] = [];
  const members: [string, EntryRole][] = [
    ['narrativeEntries', 'primary'],
    ['logEntries', 'note'],
    ['notes', 'note'],
    ['currentNotes', 'note'],
  ];
  for (const [member, role] of members) {
    const list = record[member];
    if (!Array.isArray(list)) continue;
    list.forEach((e, i) => {
      if (isRecord(e)) out.push(readEntry(e, member, role, i));
    });
  }
  return out;
}

/** Entries of one role, as a screen keeps them. */
export const entriesOfRole = (record: unknown, role: EntryRole) => readObservationEntries(record).filter((e) => e.role === role);
