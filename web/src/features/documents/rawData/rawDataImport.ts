// Writing a records file back: one record at a time, each an upsert by id or
// a save that lands on the same key, so running an import again (after a
// failure half way, or by mistake) completes it without duplicates. A record
// that is stored exactly as the file has it is not written again, so a
// second import changes nothing, not even a change time.
import { storage as defaultStorage } from '../../../data/storage';
import { canonicalJson } from '../../../data/records/fields';
import type { SessionRecord } from '../../../data/records/session';
import type { RawDataStorage } from './rawDataExport';
import { parseRawDataExport, type ParsedRawDataExport } from './rawDataSchema';

type Row = Record<string, unknown>;

export interface RawDataImportCounts {
  students: number;
  sessions: number;
}

const same = (a: unknown, b: unknown) => JSON.stringify(canonicalJson(a ?? null)) === JSON.stringify(canonicalJson(b ?? null));

/** Whether every member of `record` (bar `ignored`) is stored with the same value; absent and null count as one. */
export function storedAlike(record: Row, stored: Row, ignored: readonly string[] = []): boolean {
  return Object.keys(record).every((key) => ignored.includes(key) || same(record[key], stored[key]));
}

interface UpsertOperations {
  get?: (id: string) => Promise<unknown>;
  update?: (id: string, record: Row) => Promise<unknown>;
  create: (record: Row) => Promise<unknown>;
  /** Whether the stored record already is the file's; default: every member alike. */
  alike?: (record: Row, stored: Row) => boolean;
}

/** An existing record (by its id) is updated unless it already matches; anything else is created. */
export async function upsertById(kind: string, record: Row, operations: UpsertOperations): Promise<void> {
  const id = record.id;
  if (typeof id === 'string' && id !== '') {
    const { get, update } = operations;
    if (!get || !update) throw new Error(`upsertById(${kind}): id-bearing record requires get+update for idempotent import`);
    const stored = (await get(id)) as Row | null | undefined;
    if (stored != null) {
      const alike = operations.alike ?? ((a: Row, b: Row) => storedAlike(a, b));
      if (!alike(record, stored)) await update(id, record);
      return;
    }
  }
  await operations.create(record);
}

/** What a room's update may change: never its identity or its stamps. */
const ROOM_STAMPS = ['id', 'createdAt', 'updatedAt'];
const INTERVENTION_MEMBERS = ['phase', 'startDate', 'endDate', 'notes', 'context'];

function pick(record: Row, keys: readonly string[]): Row {
  return Object.fromEntries(keys.filter((key) => key in record).map((key) => [key, record[key]]));
}

export async function importRawData(
  value: unknown,
  { isDemo }: { isDemo: boolean },
  storage: RawDataStorage = defaultStorage,
): Promise<RawDataImportCounts> {
  const file: ParsedRawDataExport = parseRawDataExport(value);
  const supported = await storage.metadata.schemaVersion();
  if (file.schemaVersion > supported) {
    throw new Error(
      `Raw data export is from a newer version of Corvane (schema v${file.schemaVersion}, this app supports up to v${supported}).`,
    );
  }
  const data = file.data;
  const options = { isDemo };

  for (const group of data.groups) {
    await upsertById('group', group, {
      get: (id) => storage.groups.get(id),
      update: (id, record) => storage.groups.update(id, { name: record.name, order: record.order }),
      create: (record) => storage.groups.save(record),
      alike: (record, stored) => storedAlike(pick(record, ['name', 'order']), stored),
    });
  }

  let students = 0;
  for (const { interventions: _interventions, ...student } of data.students) {
    await storage.students.importRecord(student);
    students += 1;
  }

  const interventionsOf = new Map<string, Row[]>();
  for (const intervention of data.interventions) {
    // The schema has checked both as text.
    const studentId = intervention.studentId as string;
    const id = intervention.id as string;
    if (!interventionsOf.has(studentId)) interventionsOf.set(studentId, (await storage.students.get(studentId))?.interventions ?? []);
    const stored = interventionsOf.get(studentId)!.find((existing) => existing.id === id);
    const changes = pick(intervention, INTERVENTION_MEMBERS);
    if (stored === undefined) await storage.students.addIntervention(studentId, intervention);
    else if (!storedAlike(changes, stored)) await storage.students.updateIntervention(studentId, id, changes);
  }

  let sessions = 0;
  for (const session of data.sessions) {
    await storage.sessions.importRecord(session as SessionRecord, options);
    sessions += 1;
  }

  for (const { studentId, ...portrait } of data.portraits) {
    if (typeof studentId !== 'string' || studentId === '') continue;
    await saveUnlessStored(() => storage.portraits.get(studentId), portrait, () => storage.portraits.save(studentId, portrait));
  }

  for (const plan of data.plannedObservations) await storage.plannedObservations.importRecord(plan);

  for (const round of data.indirectAbcSessions) {
    await upsertById('indirectAbcSession', round, {
      get: (id) => storage.indirectAbc.getSession(id),
      update: (id, record) => storage.indirectAbc.updateSession(id, record, options),
      create: (record) => storage.indirectAbc.createSession(record, options),
    });
  }
  for (const entry of data.indirectAbcEntries) {
    await upsertById('indirectAbcEntry', entry, {
      get: (id) => storage.indirectAbc.getEntry(id),
      update: (id, record) => storage.indirectAbc.updateEntry(id, record, options),
      create: (record) => storage.indirectAbc.createEntry(record, options),
    });
  }

  for (const room of data.rooms) {
    const id = typeof room.id === 'string' && room.id !== '' ? room.id : null;
    const stored = id === null ? null : ((await storage.rooms.get(id)) as Row | null);
    if (id !== null && stored != null) {
      if (!storedAlike(room, stored, ROOM_STAMPS)) await storage.rooms.update(id, room);
    } else {
      await storage.rooms.create(room);
    }
  }
  for (const consultation of data.consultationSessions) {
    await saveUnlessStored(() => (consultation.id ? storage.consultationSessions.get(consultation.id) : null), consultation, () =>
      storage.consultationSessions.save(consultation),
    );
  }
  for (const counter of data.customCounters) {
    await saveUnlessStored(() => storage.customCounters.get(counter.key), counter, () => storage.customCounters.save(counter));
  }
  for (const entry of data.refineAuditLogs) await storage.refineAuditLog.append(entry);

  const settings = [
    ...data.definitionSettings,
    ...data.abcTagSettings,
    ...data.abcTagVocabSettings,
    ...data.librarySettings,
    ...(data.functionOverrides ?? []),
  ];
  for (const { key, value: setting } of settings) {
    await saveUnlessStored(() => storage.get(key), setting, () => storage.set(key, setting));
  }

  for (const definition of data.studentDefinitions) await storage.studentData.saveDefinition(definition);
  for (const tags of data.studentAbcTags) await storage.studentData.saveAbcTags(tags);
  for (const { studentId, fbaClaims } of data.studentFbaClaims) {
    for (const [behavior, chosen] of Object.entries(fbaClaims ?? {})) {
      await storage.studentData.setStudentFbaClaim(studentId, behavior, chosen);
    }
  }
  return { students, sessions };
}

/** Saves a record kept under a key unless the key already holds exactly it. */
async function saveUnlessStored(read: () => Promise<unknown> | null, value: unknown, save: () => Promise<unknown>): Promise<void> {
  const stored = await read();
  if (stored != null && same(stored, value)) return;
  await save();
}
