import { generateUUID, type CallOptions, type Row, type StorageRuntime } from '../runtime';
import { boundCall } from './boundCall';

export function createPlannedObservationsRepository(runtime: StorageRuntime) {
  const call = boundCall(runtime);
  return {
    save: async (plan: Row): Promise<string> => {
      const id = (plan.id as string | undefined) || generateUUID();
      await call('create_planned_observation', { ...plan, id });
      return id;
    },
    importRecord: (observation: Row) => call<void>('import_planned_observation', { observation }),
    listForStudent: (studentId: string) => call<Row[]>('list_planned_observations_for_student', { studentId }),
    update: (id: string, updates: Row) => call<void>('update_planned_observation', { id, updates }),
    listAll: () => call<Row[]>('list_planned_observations_all'),
    delete: (id: string) => call<void>('delete_planned_observation', { id }),
  };
}

export interface CheckoutRecordInput {
  token: string;
  studentId: string;
  label: string;
  manifest: unknown;
  issuedPacketSha?: string | null;
}

export function createCheckedOutObservationsRepository(runtime: StorageRuntime) {
  const call = boundCall(runtime);
  return {
    create: async ({ token, studentId, label, manifest, issuedPacketSha }: CheckoutRecordInput, options?: CallOptions) => {
      await call('create_checked_out_observation', { token, studentId, label, manifest, issuedPacketSha }, options);
    },
    listForStudent: (studentId: string) => call<Row[]>('list_checked_out_for_student', { studentId }),
    listAll: () => call<Row[]>('list_all_checked_out_observations'),
    /** A record handed to the phone is found whichever mode the page is in. */
    getByToken: async (token: string): Promise<{ record: Row; isDemo: boolean } | null> => {
      for (const isDemo of [false, true]) {
        const record = await runtime.callInvoke<Row | null>('get_checked_out_observation', { token, isDemo });
        if (record != null) return { record, isDemo };
      }
      return null;
    },
    updateStatus: (
      token: string,
      status: string,
      { returnedManifestSha, returnedSessionId, isDemo }: { returnedManifestSha?: string; returnedSessionId?: string; isDemo?: boolean } = {},
    ) => call<void>('update_checked_out_status', { token, status, returnedManifestSha, returnedSessionId }, { isDemo }),
    markReviewedBySessionId: (sessionId: string) => call<void>('mark_checkout_reviewed_by_session', { sessionId }),
  };
}
