import { normalizeSessionForRead, normalizeSessionForWrite, type SessionRecord } from '../records/session';
import { generateUUID, skipDemoWrite, type CallOptions, type Row, type StorageRuntime } from '../runtime';
import { boundCall } from './roster';

/** Changing any of these rebuilds the entries, so all three travel together. */
const ENTRY_KEYS = ['observationEntries', 'narrativeEntries', 'logEntries', 'notes', 'currentNotes'];
const ENTRY_LISTS = ['observationEntries', 'narrativeEntries', 'logEntries'];

interface ListFilters {
  includeArchived?: boolean;
  archivedOnly?: boolean;
}

export function createSessionsRepository(runtime: StorageRuntime) {
  const call = boundCall(runtime);
  const readRows = (reply: unknown): unknown => (Array.isArray(reply) ? reply.map(readOne) : reply);

  return {
    /** How every session that a read returns is normalised. */
    readRows,
    save: async (session: SessionRecord, options?: CallOptions): Promise<string> => {
      const id = session.id || generateUUID();
      if (skipDemoWrite(runtime, options)) return id;
      await call('create_session', { ...normalizeSessionForWrite({ ...session, id }), id }, options);
      return id;
    },
    importRecord: async (session: SessionRecord, options?: CallOptions): Promise<void> => {
      if (skipDemoWrite(runtime, options)) return;
      await call('import_session', { session: normalizeSessionForWrite(session, { forImport: true }) }, options);
    },
    list: async ({ includeArchived = false, archivedOnly = false }: ListFilters = {}) =>
      readRows(await call('list_sessions', { includeArchived, archivedOnly })) as SessionRecord[],
    get: async (id: string) => {
      const reply = await call<Row | null>('get_session', { id });
      return reply == null ? null : readOne(reply);
    },
    update: async (id: string, changes: Row): Promise<unknown> => {
      const stored = await call<Row | null>('get_session', { id });
      if (stored == null) return undefined;
      const updates = buildSessionUpdate(stored, changes);
      return call('update_session', { id, updates });
    },
    updatePhaseForDateRange: (
      studentId: string,
      startDate: string,
      endDate: string | null,
      newPhase: string,
      oldPhase: string | null,
      context: string | null,
    ) => call<void>('update_session_phases', { studentId, startDate, endDate, newPhase, oldPhase, context }),
    archive: (id: string) => call<void>('archive_session', { id }),
    unarchive: (id: string) => call<void>('unarchive_session', { id }),
    listArchived: async (studentId?: string) =>
      readRows(
        studentId
          ? await call('list_sessions_for_student', { studentId, archivedOnly: true })
          : await call('list_sessions', { archivedOnly: true }),
      ) as SessionRecord[],
    delete: (id: string) => call<void>('delete_session', { id }),
  };
}

export type SessionsRepository = ReturnType<typeof createSessionsRepository>;

function readOne(row: unknown): SessionRecord {
  return normalizeSessionForRead(row as Row);
}

/**
 * Only the changed members travel, taken from the merged session; a session is
 * never rewritten whole from the page.
 */
export function buildSessionUpdate(stored: Row, changes: Row): Row {
  const base = normalizeSessionForRead(stored);
  const touchesEntries = ENTRY_KEYS.some((key) => key in changes);
  let merged: Row = { ...base, ...changes };
  if (Array.isArray(changes.observationEntries)) {
    merged.observationEntries = normalizeSessionForRead({ ...merged }).observationEntries;
  } else if (['narrativeEntries', 'logEntries', 'notes', 'currentNotes'].some((key) => Array.isArray(changes[key]))) {
    const { observationEntries: _old, ...rest } = { ...stored, ...changes };
    merged.observationEntries = normalizeSessionForRead(rest).observationEntries;
  } else {
    merged.observationEntries = base.observationEntries;
  }
  merged = normalizeSessionForWrite(merged as SessionRecord);

  const keys = new Set(Object.keys(changes).filter((key) => key !== 'id'));
  if (touchesEntries) for (const key of ENTRY_LISTS) keys.add(key);
  const updates: Row = {};
  for (const key of keys) {
    if (merged[key] !== undefined) updates[key] = merged[key];
  }
  if ('sessionDigest' in changes && !('sessionDigestKey' in changes)) updates.sessionDigestKey = null;
  return updates;
}
