// Indirect ABC rounds and interviews: read, merge and write back whole records.
import { withKeyLock } from '../keyLock';
import { asList, demoFor, generateUUID, nowIso, skipDemoWrite, type CallOptions, type Row, type StorageRuntime } from '../runtime';
import { boundCall } from './boundCall';

const nonEmpty = (value: unknown) => Array.isArray(value) && value.length > 0;

/** The lock key of one teacher log's writes (the log row and its incidents). */
export const indirectAbcLogKey = (sessionId: string) => `indirectAbc:log:${sessionId}`;
const entryKey = (id: string) => `indirectAbc:entry:${id}`;

export function createIndirectAbcRepository(runtime: StorageRuntime) {
  const call = boundCall(runtime);
  const guarded = (options?: CallOptions) => skipDemoWrite(runtime, options);
  // A round is rewritten whole from what was read, so two changes of one round
  // made together (a status change and an added option, say) would otherwise
  // both read the old record and the later write would drop the earlier one.
  // Each read-merge-write of a round therefore waits for the one before it.
  const inLogQueue = <T>(id: string, options: CallOptions | undefined, change: () => Promise<T>) =>
    withKeyLock(demoFor(runtime, options), indirectAbcLogKey(id), change);
  const changeSession = (id: string, edit: (stored: Row) => Row | null, options?: CallOptions): Promise<Row | null> =>
    inLogQueue(id, options, async () => {
      const stored = await call<Row | null>('get_indirect_abc_session', { id }, options);
      if (stored == null) return null;
      const next = edit(stored);
      if (next == null) return stored;
      const written = { ...next, id };
      await call('update_indirect_abc_session', { session: written }, options);
      return written;
    });
  return {
    createSession: async (session: Row, options?: CallOptions): Promise<string> => {
      const id = (session.id as string | undefined) || generateUUID();
      if (!guarded(options)) await call('create_indirect_abc_session', { session: { ...session, id } }, options);
      return id;
    },
    setRoundStatus: async (id: string, status: string, options?: CallOptions): Promise<void> => {
      if (guarded(options)) return;
      const written = await changeSession(id, (stored) => ({ ...stored, roundStatus: status }), options);
      if (written == null) throw new Error(`setRoundStatus: no session ${id}`);
    },
    updateSession: async (id: string, changes: Row, options?: CallOptions): Promise<void> => {
      if (guarded(options)) return;
      await changeSession(id, (stored) => ({ ...stored, ...changes }), options);
    },
    /**
     * A change computed from the stored round, read afresh inside the round's
     * queue; `edit` answers the whole record to write, or null to write
     * nothing. Answers what was written (or the unchanged record), or null
     * when there is no such round. Writes nothing in demo mode.
     */
    changeSession: async (id: string, edit: (stored: Row) => Row | null, options?: CallOptions): Promise<Row | null> => {
      if (guarded(options)) return null;
      return changeSession(id, edit, options);
    },
    getSession: (id: string) => call<Row | null>('get_indirect_abc_session', { id }),
    listSessionsForStudent: async (studentId: string) => asList(await call('list_indirect_abc_sessions_for_student', { studentId })),
    listSessionCountsForStudent: async (studentId: string) => asList(await call('list_indirect_abc_session_counts', { studentId })),
    deleteSessionsForStudent: (studentId: string) => call<void>('delete_indirect_abc_sessions_for_student', { studentId }),
    deleteSession: async (id: string, options?: CallOptions): Promise<void> => {
      if (!guarded(options)) await inLogQueue(id, options, () => call('delete_indirect_abc_session', { id }, options));
    },
    createEntry: async (entry: Row, options?: CallOptions): Promise<string> => {
      if (!nonEmpty(entry.behaviorIds)) throw new Error('createEntry: behaviorIds must be non-empty');
      const id = (entry.id as string | undefined) || generateUUID();
      const now = nowIso();
      if (!guarded(options)) {
        const write = () => call('create_indirect_abc_entry', { entry: { createdAt: now, updatedAt: now, ...entry, id } }, options);
        // In its round's queue, so an incident saved together with a status
        // change of its round lands in the order the two were made.
        if (typeof entry.sessionId === 'string') await inLogQueue(entry.sessionId, options, write);
        else await write();
      }
      return id;
    },
    updateEntry: async (id: string, changes: Row, options?: CallOptions): Promise<void> => {
      if ('behaviorIds' in changes && !nonEmpty(changes.behaviorIds)) {
        throw new Error('updateEntry: behaviorIds must be non-empty when provided');
      }
      if (guarded(options)) return;
      await withKeyLock(demoFor(runtime, options), entryKey(id), async () => {
        const stored = await call<Row | null>('get_indirect_abc_entry', { id }, options);
        if (stored == null) return;
        await call('update_indirect_abc_entry', { entry: { ...stored, ...changes, id, updatedAt: nowIso() } }, options);
      });
    },
    getEntry: (id: string) => call<Row | null>('get_indirect_abc_entry', { id }),
    listEntriesForSession: async (sessionId: string) => asList(await call('list_indirect_abc_entries_for_session', { sessionId })),
    listEntriesForStudent: async (studentId: string) => asList(await call('list_indirect_abc_entries_for_student', { studentId })),
    deleteEntry: async (id: string, options?: CallOptions): Promise<void> => {
      if (!guarded(options)) await call('delete_indirect_abc_entry', { id }, options);
    },
  };
}

export function createInterviewsRepository(runtime: StorageRuntime) {
  const call = boundCall(runtime);
  return {
    create: async (interview: Row): Promise<string> => {
      const id = (interview.id as string | undefined) || generateUUID();
      const defaults = {
        status: 'imported',
        audioPath: null,
        error: null,
        segments: null,
        speakerRoles: null,
        evidence: null,
        chunkExtractions: null,
        proseRaw: null,
        document: null,
        createdAt: nowIso(),
      };
      await call('create_interview', { interview: { ...defaults, ...interview, id } });
      return id;
    },
    get: async (id: string) => (await call<Row | null>('get_interview', { id })) ?? null,
    listForStudent: async (studentId: string) => asList(await call('list_interviews_for_student', { studentId })),
    update: async (id: string, changes: Row): Promise<void> => {
      const stored = await call<Row | null>('get_interview', { id });
      if (stored == null) return;
      await call('update_interview', { interview: { ...stored, ...changes, id } });
    },
    delete: (id: string) => call<void>('delete_interview', { id }),
    deleteForStudent: (studentId: string) => call<void>('delete_interviews_for_student', { studentId }),
  };
}
