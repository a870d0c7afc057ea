import {
  mergeSessionUpdate,
  normalizeSessionForRead,
  normalizeSessionForWrite,
  sessionUpdatePatch,
  withFrequencyMatrix,
  type SessionRecord,
} from '../records/session';
import { generateUUID, skipDemoWrite, type CallOptions, type Row, type StorageRuntime } from '../runtime';
import { boundCall } from './boundCall';

/** A student's sessions that are not archived, in one row: what the roster lists. */
export interface StudentSessionSummaryRow {
  studentId: string;
  count: number;
  /** Date, method, id and creation time of the newest session (newest date, then creation, then the larger id). */
  lastDate: string;
  lastMethod: string;
  lastSessionId: string;
  lastCreatedAt: string;
  /** The distinct methods, in text order. */
  methods: string[];
}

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
    /** One row per student with active sessions, from one grouped read instead of every session row. */
    studentSummaries: (options?: CallOptions) =>
      call<StudentSessionSummaryRow[]>('list_student_session_summaries', {}, options),
    get: async (id: string) => {
      const reply = await call<Row | null>('get_session', { id });
      return reply == null ? null : readOne(reply);
    },
    update: async (id: string, changes: Row): Promise<unknown> => {
      const current = await call<Row | null>('get_session', { id });
      if (current == null) return undefined;
      const merged = mergeSessionUpdate(current, changes);
      return call('update_session', { id, updates: sessionUpdatePatch(merged, changes) });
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

/**
 * A session as every read returns it: in read form, and for a FREQUENCY
 * session its count matrix derived from its events. A matrix that cannot be
 * built is logged and the session is returned as read, so one oversized
 * session never hides a student's other sessions.
 */
function readOne(row: unknown): SessionRecord {
  const session = normalizeSessionForRead(row as Row) as SessionRecord;
  try {
    return withFrequencyMatrix(session);
  } catch (error) {
    console.error(`[frequency/hydrate] cannot derive matrix for session ${String(session?.id)}`, error);
    return session;
  }
}
