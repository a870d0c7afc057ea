// Writing a records file back, one record at a time: each record is read
// first, written only when it is missing or differs from the file, and
// counted either way, so that the same walk both tells the user beforehand
// how many records an import adds and how many it replaces, and writes them.
// A record stored exactly as the file has it is not written again, so a
// second import changes nothing, not even a change time. The flow runs the
// writes inside one native transaction (rawDataFlows.ts): all or nothing.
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

/** What an import would do to the records it carries. */
export interface RawDataImportPlan {
  added: number;
  replaced: number;
  unchanged: number;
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

/** A file from a newer build: refused before anything is asked or written. */
export function newerVersionRefusal(fileVersion: number, supported: number): string | null {
  return fileVersion > supported
    ? `Raw data export is from a newer version of Corvane (schema v${fileVersion}, this app supports up to v${supported}).`
    : null;
}

/** What one command may carry: the JSON arguments' limit less room for the command's own members. */
export const MAX_IMPORT_RECORD_BYTES = 63 * 1024 * 1024;

const utf8Length = (value: unknown) => new TextEncoder().encode(JSON.stringify(value ?? null)).length;
const idText = (value: unknown) => (typeof value === 'string' || typeof value === 'number' ? String(value) : '');

/** Every settings row of the file, in the order the import writes them. */
const settingsOf = (data: ParsedRawDataExport['data']) => [
  ...data.definitionSettings,
  ...data.abcTagSettings,
  ...data.abcTagVocabSettings,
  ...data.librarySettings,
  ...(data.functionOverrides ?? []),
  ...data.studentSettings,
];

/** Each list of the file whose members have an identity, with the identity and how a person calls one. */
function identities(data: ParsedRawDataExport['data']): [kind: string, records: readonly Row[], key: (record: Row) => string][] {
  const byId = (record: Row) => idText(record.id);
  return [
    ['group', data.groups, byId],
    ['student', data.students, byId],
    ['intervention', data.interventions, byId],
    ['session', data.sessions, byId],
    ['portrait of the student', data.portraits, (record) => idText(record.studentId)],
    ['planned observation', data.plannedObservations, byId],
    ['indirect ABC round', data.indirectAbcSessions, byId],
    ['indirect ABC entry', data.indirectAbcEntries, byId],
    ['room', data.rooms, byId],
    ['consultation session', data.consultationSessions, byId],
    ['custom counter', data.customCounters, (record) => idText(record.key)],
    ['refine audit entry', data.refineAuditLogs, byId],
    ['setting', settingsOf(data), (record) => idText(record.key)],
    ['student definition', data.studentDefinitions, byId],
    ['ABC tag set', data.studentAbcTags, byId],
    ['FBA choices of the student', data.studentFbaClaims, (record) => idText(record.studentId)],
  ];
}

/**
 * Why the file cannot be imported as it is, before anything is asked or
 * written: a record listed twice (which of the two would win is not for an
 * import to guess), or one too large for one command to carry. Null when
 * it can be imported.
 */
export function refusalBeforeImport(file: ParsedRawDataExport, maxRecordBytes = MAX_IMPORT_RECORD_BYTES): string | null {
  for (const [kind, records, key] of identities(file.data)) {
    const seen = new Set<string>();
    for (const record of records) {
      const id = key(record);
      if (id === '') continue;
      if (seen.has(id)) {
        return `Import failed: the file lists the ${kind} "${id}" more than once, so it is not clear which to keep. Nothing was imported. Export the records again and import the new file.`;
      }
      seen.add(id);
    }
    for (const record of records) {
      const size = utf8Length(record);
      if (size > maxRecordBytes) {
        const megabytes = (n: number) => Math.ceil(n / (1024 * 1024));
        const which = key(record) === '' ? '' : ` "${key(record)}"`;
        return `Import failed: the ${kind}${which} in the file is ${megabytes(size)} MB, more than the ${megabytes(maxRecordBytes)} MB one record may have. Nothing was imported. Shorten that record where it was made, export again and import the new file.`;
      }
    }
  }
  return null;
}

/** One record of the file: how it is stored now, whether that is already the file's, and how to write it. */
interface Step {
  read: () => Promise<unknown>;
  alike?: (stored: Row) => boolean;
  write: () => Promise<unknown>;
}

/** What a room's update may change: never its identity or its stamps. */
const ROOM_STAMPS = ['id', 'createdAt', 'updatedAt'];
const INTERVENTION_MEMBERS = ['phase', 'startDate', 'endDate', 'notes', 'context'];

function pick(record: Row, keys: readonly string[]): Row {
  return Object.fromEntries(keys.filter((key) => key in record).map((key) => [key, record[key]]));
}

/** Reads once per key; later steps of the same key share the answer. */
function perKey<T>(load: (key: string) => Promise<T>): (key: string) => Promise<T> {
  const loaded = new Map<string, Promise<T>>();
  return (key) => {
    if (!loaded.has(key)) loaded.set(key, load(key));
    return loaded.get(key)!;
  };
}

const nothing = async () => null;

/** Records upserted by their id (upsertById), each read by it first. */
function upsertSteps(kind: string, records: readonly Row[], operations: UpsertOperations & Required<Pick<UpsertOperations, 'get'>>): Step[] {
  return records.map((record) => ({
    read: typeof record.id === 'string' && record.id !== '' ? () => operations.get(record.id as string) : nothing,
    alike: (stored: Row) => (operations.alike ?? storedAlike)(record, stored),
    write: () => upsertById(kind, record, operations),
  }));
}

/** Records kept per student, each found by its id among that student's. */
function perStudentSteps<R extends { id?: unknown; studentId?: unknown }>(
  records: readonly R[],
  listOf: (studentId: string) => Promise<readonly object[]>,
  save: (record: R) => Promise<unknown>,
): Step[] {
  const listed = perKey(listOf);
  return records.map((record) => ({
    read: async () =>
      typeof record.studentId === 'string' ? ((await listed(record.studentId)).find((stored) => (stored as Row).id === record.id) ?? null) : null,
    alike: (stored: Row) => storedAlike(record as Row, stored),
    write: () => save(record),
  }));
}

/** Every record of the file as a step, in the order the import writes them. */
function stepsOf(file: ParsedRawDataExport, storage: RawDataStorage, isDemo: boolean): Step[] {
  const data = file.data;
  const options = { isDemo };
  const steps: Step[] = [];
  const byId = (id: unknown, read: (id: string) => Promise<unknown>) => (typeof id === 'string' && id !== '' ? () => read(id) : nothing);

  steps.push(
    ...upsertSteps('group', data.groups, {
      get: (id) => storage.groups.get(id),
      update: (id, record) => storage.groups.update(id, { name: record.name, order: record.order }),
      create: (record) => storage.groups.save(record),
      alike: (record, stored) => storedAlike(pick(record, ['name', 'order']), stored),
    }),
  );

  for (const { interventions: _interventions, ...student } of data.students) {
    steps.push({
      read: byId(student.id, (id) => storage.students.get(id)),
      alike: (stored) => storedAlike(student, stored),
      write: () => storage.students.importRecord(student),
    });
  }

  // The student's interventions as they were before the import: the file
  // lists each intervention once, so none of them is met twice.
  const interventionsOf = perKey(async (studentId) => (await storage.students.get(studentId))?.interventions ?? []);
  for (const intervention of data.interventions) {
    // The schema has checked both as text.
    const studentId = intervention.studentId as string;
    const id = intervention.id as string;
    const changes = pick(intervention, INTERVENTION_MEMBERS);
    steps.push({
      read: async () => (await interventionsOf(studentId)).find((existing) => existing.id === id) ?? null,
      alike: (stored) => storedAlike(changes, stored),
      write: async () =>
        (await interventionsOf(studentId)).some((existing) => existing.id === id)
          ? storage.students.updateIntervention(studentId, id, changes)
          : storage.students.addIntervention(studentId, intervention),
    });
  }

  for (const session of data.sessions) {
    steps.push({
      read: byId(session.id, (id) => storage.sessions.get(id)),
      alike: (stored) => storedAlike(session, stored),
      write: () => storage.sessions.importRecord(session as SessionRecord, options),
    });
  }

  for (const { studentId, ...portrait } of data.portraits) {
    if (typeof studentId !== 'string' || studentId === '') continue;
    steps.push({ read: () => storage.portraits.get(studentId), alike: (stored) => same(stored, portrait), write: () => storage.portraits.save(studentId, portrait) });
  }

  steps.push(
    ...perStudentSteps(
      data.plannedObservations,
      (studentId) => storage.plannedObservations.listForStudent(studentId),
      (plan) => storage.plannedObservations.importRecord(plan),
    ),
  );

  steps.push(
    ...upsertSteps('indirectAbcSession', data.indirectAbcSessions, {
      get: (id) => storage.indirectAbc.getSession(id),
      update: (id, record) => storage.indirectAbc.updateSession(id, record, options),
      create: (record) => storage.indirectAbc.createSession(record, options),
    }),
    ...upsertSteps('indirectAbcEntry', data.indirectAbcEntries, {
      get: (id) => storage.indirectAbc.getEntry(id),
      update: (id, record) => storage.indirectAbc.updateEntry(id, record, options),
      create: (record) => storage.indirectAbc.createEntry(record, options),
    }),
  );

  for (const room of data.rooms) {
    const id = typeof room.id === 'string' && room.id !== '' ? room.id : null;
    steps.push({
      read: id === null ? nothing : () => storage.rooms.get(id),
      alike: (stored) => storedAlike(room, stored, ROOM_STAMPS),
      write: async () => (id !== null && (await storage.rooms.get(id)) != null ? storage.rooms.update(id, room) : storage.rooms.create(room)),
    });
  }
  for (const consultation of data.consultationSessions) {
    steps.push({
      read: consultation.id ? () => storage.consultationSessions.get(consultation.id as string) : nothing,
      alike: (stored) => same(stored, consultation),
      write: () => storage.consultationSessions.save(consultation),
    });
  }
  for (const counter of data.customCounters) {
    steps.push({ read: () => storage.customCounters.get(counter.key), alike: (stored) => same(stored, counter), write: () => storage.customCounters.save(counter) });
  }
  for (const entry of data.refineAuditLogs) {
    steps.push({ read: () => storage.refineAuditLog.get(entry.id), alike: (stored) => same(stored, entry), write: () => storage.refineAuditLog.append(entry) });
  }

  for (const { key, value } of settingsOf(data)) {
    steps.push({ read: () => storage.get(key), alike: (stored) => same(stored, value), write: () => storage.set(key, value) });
  }

  steps.push(
    ...perStudentSteps(
      data.studentDefinitions,
      (studentId) => storage.studentData.listDefinitionsForStudent(studentId),
      (definition) => storage.studentData.saveDefinition(definition),
    ),
    ...perStudentSteps(
      data.studentAbcTags,
      (studentId) => storage.studentData.listAbcTagsForStudent(studentId),
      (tags) => storage.studentData.saveAbcTags(tags),
    ),
  );
  const claimsOf = perKey((studentId) => storage.studentData.getStudentFbaClaims(studentId));
  for (const { studentId, fbaClaims } of data.studentFbaClaims) {
    for (const [behavior, chosen] of Object.entries(fbaClaims ?? {})) {
      steps.push({
        read: async () => {
          const claims = await claimsOf(studentId);
          return behavior in claims ? { chosen: claims[behavior] } : null;
        },
        alike: (stored) => same(stored.chosen, chosen),
        write: () => storage.studentData.setStudentFbaClaim(studentId, behavior, chosen),
      });
    }
  }
  return steps;
}

/** Validates the file and refuses one from a newer build. */
async function checkedFile(value: unknown, storage: RawDataStorage): Promise<ParsedRawDataExport> {
  const file = parseRawDataExport(value);
  const refusal = newerVersionRefusal(file.schemaVersion, await storage.metadata.schemaVersion());
  if (refusal) throw new Error(refusal);
  return file;
}

/** Reads every record of the file as it is stored and, with `write`, writes those that are missing or differ. */
async function walk(value: unknown, isDemo: boolean, storage: RawDataStorage, write: boolean) {
  const file = await checkedFile(value, storage);
  const plan: RawDataImportPlan = { added: 0, replaced: 0, unchanged: 0 };
  for (const step of stepsOf(file, storage, isDemo)) {
    const stored = (await step.read()) as Row | null | undefined;
    const outcome = stored == null ? 'added' : step.alike?.(stored) ? 'unchanged' : 'replaced';
    plan[outcome] += 1;
    if (write && outcome !== 'unchanged') await step.write();
  }
  return { file, plan };
}

/** How many of the file's records an import would add, replace, and find stored as they are. Writes nothing. */
export async function planRawDataImport(
  value: unknown,
  { isDemo }: { isDemo: boolean },
  storage: RawDataStorage = defaultStorage,
): Promise<RawDataImportPlan> {
  return (await walk(value, isDemo, storage, false)).plan;
}

export async function importRawData(
  value: unknown,
  { isDemo }: { isDemo: boolean },
  storage: RawDataStorage = defaultStorage,
): Promise<RawDataImportCounts> {
  const { file } = await walk(value, isDemo, storage, true);
  return { students: file.data.students.length, sessions: file.data.sessions.length };
}
