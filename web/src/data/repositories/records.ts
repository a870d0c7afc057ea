// Indirect ABC rounds and interviews: read, merge and write back whole records.
import { asList, generateUUID, nowIso, skipDemoWrite, type CallOptions, type Row, type StorageRuntime } from '../runtime';
import { boundCall } from './roster';

const nonEmpty = (value: unknown) => Array.isArray(value) && value.length > 0;

export function createIndirectAbcRepository(runtime: StorageRuntime) {
  const call = boundCall(runtime);
  const guarded = (options?: CallOptions) => skipDemoWrite(runtime, options);
  return {
    createSession: async (session: Row, options?: CallOptions): Promise<string> => {
      const id = (session.id as string | undefined) || generateUUID();
      if (!guarded(options)) await call('create_indirect_abc_session', { session: { ...session, id } }, options);
      return id;
    },
    setRoundStatus: async (id: string, status: string, options?: CallOptions): Promise<void> => {
      if (guarded(options)) return;
      const stored = await call<Row | null>('get_indirect_abc_session', { id }, options);
      if (stored == null) throw new Error(`setRoundStatus: no session ${id}`);
      await call('update_indirect_abc_session', { session: { ...stored, roundStatus: status } }, options);
    },
    updateSession: async (id: string, changes: Row, options?: CallOptions): Promise<void> => {
      if (guarded(options)) return;
      const stored = await call<Row | null>('get_indirect_abc_session', { id }, options);
      if (stored == null) return;
      await call('update_indirect_abc_session', { session: { ...stored, ...changes, id } }, options);
    },
    getSession: (id: string) => call<Row | null>('get_indirect_abc_session', { id }),
    listSessionsForStudent: async (studentId: string) => asList(await call('list_indirect_abc_sessions_for_student', { studentId })),
    listSessionCountsForStudent: async (studentId: string) => asList(await call('list_indirect_abc_session_counts', { studentId })),
    deleteSessionsForStudent: (studentId: string) => call<void>('delete_indirect_abc_sessions_for_student', { studentId }),
    deleteSession: async (id: string, options?: CallOptions): Promise<void> => {
      if (!guarded(options)) await call('delete_indirect_abc_session', { id }, options);
    },
    createEntry: async (entry: Row, options?: CallOptions): Promise<string> => {
      if (!nonEmpty(entry.behaviorIds)) throw new Error('createEntry: behaviorIds must be non-empty');
      const id = (entry.id as string | undefined) || generateUUID();
      const now = nowIso();
      if (!guarded(options)) {
        await call('create_indirect_abc_entry', { entry: { createdAt: now, updatedAt: now, ...entry, id } }, options);
      }
      return id;
    },
    updateEntry: async (id: string, changes: Row, options?: CallOptions): Promise<void> => {
      if ('behaviorIds' in changes && !nonEmpty(changes.behaviorIds)) {
        throw new Error('updateEntry: behaviorIds must be non-empty when provided');
      }
      if (guarded(options)) return;
      const stored = await call<Row | null>('get_indirect_abc_entry', { id }, options);
      if (stored == null) return;
      await call('update_indirect_abc_entry', { entry: { ...stored, ...changes, id, updatedAt: nowIso() } }, options);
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
