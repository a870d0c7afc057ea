// The observation session as the page handles it. The recording features own
// the field-by-field rules; what every reader relies on already is that the
// entry lists are lists, whether the row stored them as lists or JSON text.
import type { Row } from '../runtime';

export interface SessionRecord extends Row {
  id?: string;
  studentId?: string;
  date?: string;
  observationEntries?: unknown[];
  narrativeEntries?: unknown[];
  logEntries?: unknown[];
}

const ENTRY_LISTS = ['observationEntries', 'narrativeEntries', 'logEntries'] as const;

function asEntryList(value: unknown): unknown[] {
  if (Array.isArray(value)) return value;
  if (typeof value === 'string' && value.trim().startsWith('[')) {
    try {
      const parsed: unknown = JSON.parse(value);
      if (Array.isArray(parsed)) return parsed;
    } catch {
      // A damaged list reads as empty rather than breaking every screen that shows the session.
    }
  }
  return [];
}

export function normalizeSessionForRead(row: Row): SessionRecord {
  const session: SessionRecord = { ...row };
  for (const key of ENTRY_LISTS) session[key] = asEntryList(row[key]);
  return session;
}

export function normalizeSessionForWrite(session: SessionRecord, _options: { forImport?: boolean } = {}): SessionRecord {
  return { ...session };
}
