// The one storage facade: screens reach records and settings only through it.
import { getDbSchemaVersion, inDesktopShell } from '../ipc';
import { cacheKeys, invalidateCache, loadCached, type CacheKey } from './dataCache';
import { createRealAdapter, createSettingsRepository } from './repositories/settings';
import {
  createGroupsRepository,
  createPortraitsRepository,
  createRoomsRepository,
  createStudentDataRepository,
  createStudentsRepository,
} from './repositories/roster';
import { createSessionsRepository } from './repositories/sessions';
import { createFiguresRepository } from './repositories/figures';
import { createCheckedOutObservationsRepository, createPlannedObservationsRepository } from './repositories/plans';
import { createIndirectAbcRepository, createInterviewsRepository } from './repositories/records';
import { createConsultationSessions, createCustomCounters, createRefineAuditLog } from './repositories/settingsFamilies';
import { storageRuntime, type StorageRuntime } from './runtime';

export function createStorage(runtime: StorageRuntime, { invalidate = true }: { invalidate?: boolean } = {}) {
  const settings = createSettingsRepository(runtime);
  const sessions = createSessionsRepository(runtime);
  const figures = createFiguresRepository(runtime);
  const storage = {
    ...settings,
    sessions,
    students: createStudentsRepository(runtime, { settings, readSessions: sessions.readRows, figures }),
    groups: createGroupsRepository(runtime),
    portraits: createPortraitsRepository(runtime),
    figures,
    indirectAbc: createIndirectAbcRepository(runtime),
    interviews: createInterviewsRepository(runtime),
    plannedObservations: createPlannedObservationsRepository(runtime),
    checkedOutObservations: createCheckedOutObservationsRepository(runtime),
    rooms: createRoomsRepository(runtime),
    consultationSessions: createConsultationSessions(runtime),
    customCounters: createCustomCounters(runtime),
    refineAuditLog: createRefineAuditLog(runtime),
    studentData: createStudentDataRepository(runtime),
    metadata: {
      schemaVersion: async (): Promise<number> => {
        const version = await getDbSchemaVersion();
        return typeof version === 'number' ? version : 1;
      },
    },
    realAdapter: createRealAdapter(runtime),
  };
  if (invalidate) installInvalidations(storage);
  runtimes.set(storage, runtime);
  return storage;
}

export type Storage = ReturnType<typeof createStorage>;

const runtimes = new WeakMap<object, StorageRuntime>();

/**
 * The facade with its database chosen once: every call made through the copy
 * goes to that database whatever the page-wide demo flag says meanwhile, so
 * a long run of writes cannot straddle a mode switch.
 */
export function bindStorage(facade: Storage, isDemo: boolean): Storage {
  const runtime = runtimes.get(facade);
  if (!runtime) throw new Error('bindStorage: not a storage facade');
  return createStorage({ ...runtime, getIsDemo: () => isDemo });
}

/** The header by which a call says it belongs to the records import whose token it carries. */
export const RECORDS_IMPORT_HEADER = 'x-records-import';

/**
 * The facade of one open records import, on the live database: each of its
 * calls carries the import's token, which the native side asks of every call
 * that reaches the database while the import runs (a call without it is
 * refused, so that nothing written outside the import is undone with it).
 * Its writes mark no data for reload: the records may yet be rolled back,
 * and screens read again once the import has ended.
 */
export function storageForImport(facade: Storage, token: string): Storage {
  const runtime = runtimes.get(facade);
  if (!runtime) throw new Error('storageForImport: not a storage facade');
  const headers = { [RECORDS_IMPORT_HEADER]: token };
  const importing: StorageRuntime = {
    callInvoke: (command, args, more) => runtime.callInvoke(command, args, { ...more, ...headers }),
    getIsDemo: () => false,
  };
  const bound = createStorage(importing, { invalidate: false });
  bound.metadata = {
    schemaVersion: async (): Promise<number> => {
      const { schemaVersion } = await import('../ipc/replySchemas');
      const version = schemaVersion.parse(await importing.callInvoke('get_db_schema_version', {}));
      return typeof version === 'number' ? version : 1;
    },
  };
  return bound;
}

const STUDENT_KEYS: CacheKey[] = ['students', 'archivedStudents'];

const INVALIDATIONS: [repository: string, methods: string[], keys: CacheKey[]][] = [
  ['students', ['save', 'saveIn', 'importRecord', 'update', 'addIntervention', 'updateIntervention', 'removeIntervention'], STUDENT_KEYS],
  ['students', ['delete', 'archive', 'unarchive'], [...STUDENT_KEYS, 'sessions', 'sessionSummaries']],
  ['sessions', ['save', 'importRecord', 'update', 'delete', 'archive', 'unarchive', 'updatePhaseForDateRange'], ['sessions', 'sessionSummaries']],
  ['groups', ['save', 'update'], ['groups']],
  ['groups', ['delete'], ['groups', 'students']],
  ['plannedObservations', ['save', 'importRecord', 'update', 'delete'], ['plannedObservations']],
  ['checkedOutObservations', ['create', 'updateStatus'], ['checkedOutObservations']],
];

/** After a successful write the families it changed are marked for reload. */
function installInvalidations(storage: Record<string, unknown>): void {
  for (const [name, methods, keys] of INVALIDATIONS) {
    const repository = storage[name] as Record<string, (...args: unknown[]) => Promise<unknown>>;
    for (const method of methods) {
      const original = repository[method];
      repository[method] = async (...args: unknown[]) => {
        const result = await original(...args);
        invalidateCache(keys);
        return result;
      };
    }
  }
}

export const storage = createStorage(storageRuntime);

/**
 * Each student's session summary, read once for every screen that shows it
 * (the roster and the menu's recent students) and again after any change to
 * the sessions: the read walks every session row.
 */
export const loadSessionSummaries = () => loadCached(cacheKeys.sessionSummaries, () => storage.sessions.studentSummaries());

declare global {
  interface Window {
    __corvaneStorage?: Storage;
  }
}

// A desktop window driven by automation (the end-to-end tests) can reach the
// facade the screens use. Such a driver can already send every command through
// the shell's interface, so this gives it nothing it could not do before.
if (typeof navigator !== 'undefined' && navigator.webdriver && inDesktopShell()) window.__corvaneStorage = storage;
