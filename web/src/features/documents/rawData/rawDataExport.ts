// Gathering the records file: every record of the database, or of one
// student, read through the storage facade and checked before it is handed
// out.
import { storage as defaultStorage, type Storage } from '../../../data/storage';
import type { StudentWithInterventions } from '../../../data/records/roster';
import { checkRawDataExport, STUDENT_SETTING_PREFIXES, studentOfSettingKey, type RawDataExport } from './rawDataSchema';

export type RawDataStorage = Pick<
  Storage,
  | 'get'
  | 'set'
  | 'list'
  | 'students'
  | 'groups'
  | 'sessions'
  | 'portraits'
  | 'plannedObservations'
  | 'indirectAbc'
  | 'rooms'
  | 'consultationSessions'
  | 'customCounters'
  | 'refineAuditLog'
  | 'studentData'
  | 'metadata'
>;

type Row = Record<string, unknown>;
interface SettingsEntry {
  key: string;
  value: unknown;
}

const text = (value: unknown) => (value == null ? '' : String(value));

/** The settings rows under `prefix` that hold a value. */
async function entriesUnder(storage: RawDataStorage, prefix: string): Promise<SettingsEntry[]> {
  return entriesOf(storage, await storage.list(prefix));
}

async function entriesOf(storage: RawDataStorage, keys: string[]): Promise<SettingsEntry[]> {
  const values = await Promise.all(keys.map((key) => storage.get(key)));
  return keys.flatMap((key, i) => (values[i] == null ? [] : [{ key, value: values[i] }]));
}

/** One entry per id, the first one kept. */
function oncePerId(entries: Row[]): Row[] {
  const seen = new Set<string>();
  return entries.filter((entry) => {
    const id = text(entry.id);
    if (seen.has(id)) return false;
    seen.add(id);
    return true;
  });
}

/** The settings of a one-student file: the shared families whole, the per-student ones for that student only. */
async function oneStudentSettings(storage: RawDataStorage, id: string) {
  const tagSets = (await entriesUnder(storage, 'abcTagSets:')).filter(
    ({ key }) => !key.startsWith('abcTagSets:student:') && !key.startsWith('abcTagSets:selected:'),
  );
  const own = await entriesOf(storage, [`abcTagSets:student:${id}`, `abcTagSets:selected:${id}`]);
  return {
    definitionSettings: await entriesUnder(storage, 'definitions:'),
    abcTagSettings: [...tagSets, ...own],
    abcTagVocabSettings: await entriesOf(storage, ['abcTagVocab:global', `abcTagVocab:student:${id}`]),
    librarySettings: await entriesOf(storage, [`library:overrides:${id}`, `library:custom:${id}`, `library:quickPhrases:${id}`]),
    functionOverrides: await entriesOf(storage, [`functionOverrides:student:${id}`]),
  };
}

async function databaseSettings(storage: RawDataStorage) {
  const [definitionSettings, abcTagSettings, abcTagVocabSettings, librarySettings, functionOverrides] = await Promise.all(
    ['definitions:', 'abcTagSets:', 'abcTagVocab:', 'library:', 'functionOverrides:'].map((prefix) => entriesUnder(storage, prefix)),
  );
  return { definitionSettings, abcTagSettings, abcTagVocabSettings, librarySettings, functionOverrides };
}

/**
 * The rows of the per-student families: every one of the database, or the
 * one student's.
 */
async function ownSettings(storage: RawDataStorage, studentId: string | null): Promise<SettingsEntry[]> {
  const keys = (await Promise.all(STUDENT_SETTING_PREFIXES.map((prefix) => storage.list(prefix)))).flat();
  return entriesOf(
    storage,
    keys.filter((key) => {
      const owner = studentOfSettingKey(key);
      return owner !== null && (studentId === null || owner === studentId);
    }),
  );
}

async function gatherStudents(storage: RawDataStorage, studentId: string | null): Promise<StudentWithInterventions[]> {
  if (studentId !== null) {
    const student = await storage.students.get(studentId);
    if (student == null) throw new Error(`Student not found: ${studentId}`);
    return [student];
  }
  const listed = await storage.students.list({ includeArchived: true });
  const full = await Promise.all(listed.map((student) => storage.students.get(student.id)));
  return full.filter((student): student is StudentWithInterventions => student != null);
}

const forEach = <T>(ids: string[], read: (id: string) => Promise<T[]>) => Promise.all(ids.map(read)).then((lists) => lists.flat());

/** Builds and checks the records file; `studentId` null exports the whole database. */
export async function buildRawDataExport(
  { studentId }: { studentId: string | null },
  storage: RawDataStorage = defaultStorage,
): Promise<RawDataExport> {
  const students = await gatherStudents(storage, studentId);
  const ids = students.map((student) => student.id);
  const wholeDatabase = studentId === null;

  const [groups, sessions, portraits, plannedObservations, indirectAbcSessions, indirectAbcEntries, refineAuditLogs] =
    await Promise.all([
      storage.groups.list(),
      storage.sessions.list({ includeArchived: true }),
      Promise.all(ids.map(async (id) => ({ id, portrait: await storage.portraits.get(id) }))),
      forEach(ids, (id) => storage.plannedObservations.listForStudent(id)),
      forEach(ids, (id) => storage.indirectAbc.listSessionsForStudent(id)),
      forEach(ids, (id) => storage.indirectAbc.listEntriesForStudent(id)),
      wholeDatabase ? storage.refineAuditLog.listAll() : forEach(ids, (id) => storage.refineAuditLog.listForStudent(id)),
    ]);
  const [studentDefinitions, studentAbcTags, claims] = await Promise.all([
    forEach(ids, (id) => storage.studentData.listDefinitionsForStudent(id)),
    forEach(ids, (id) => storage.studentData.listAbcTagsForStudent(id)),
    Promise.all(ids.map(async (id) => ({ studentId: id, fbaClaims: await storage.studentData.getStudentFbaClaims(id) }))),
  ]);

  let rooms: Row[] = [];
  let consultationSessions: Row[] = [];
  if (wholeDatabase) {
    rooms = (await storage.rooms.list()) as Row[];
    const perRoom = await Promise.all(
      rooms.map(async (room) => {
        const roomId = typeof room.id === 'string' ? room.id : '';
        const [done, drafts] = await Promise.all([
          storage.consultationSessions.listForRoom(roomId),
          storage.consultationSessions.listDraftsForRoom(roomId),
        ]);
        return [...done, ...drafts];
      }),
    );
    consultationSessions = perRoom.flat();
  }

  const customCounters = await storage.customCounters.list();
  const settings = wholeDatabase ? await databaseSettings(storage) : await oneStudentSettings(storage, studentId);
  const studentSettingRows = await ownSettings(storage, studentId);
  const groupIds = new Set(students.map((student) => student.groupId).filter((id): id is string => id != null));
  const own = (record: Row) => wholeDatabase || ids.includes(text(record.studentId));

  const file: RawDataExport = {
    app: 'corvane',
    exportFormatVersion: 1,
    schemaVersion: await storage.metadata.schemaVersion(),
    exportedAt: new Date().toISOString(),
    scope: wholeDatabase ? { type: 'database' } : { type: 'student', studentId },
    data: {
      groups: wholeDatabase ? groups : groups.filter((group) => groupIds.has(group.id)),
      students: students.map(({ interventions: _interventions, ...student }) => student),
      interventions: students.flatMap((student) =>
        (student.interventions ?? []).map((intervention) => ({ ...intervention, studentId: student.id })),
      ),
      sessions: sessions.filter((session) => own(session as Row)),
      portraits: portraits.flatMap(({ id, portrait }) => (portrait == null ? [] : [{ ...(portrait as Row), studentId: id }])),
      plannedObservations: plannedObservations.filter(own),
      indirectAbcSessions,
      indirectAbcEntries,
      rooms,
      consultationSessions,
      customCounters,
      refineAuditLogs: oncePerId(refineAuditLogs),
      ...settings,
      studentSettings: studentSettingRows,
      studentDefinitions,
      studentAbcTags,
      studentFbaClaims: claims.filter((entry) => Object.keys(entry.fbaClaims).length > 0),
    } as unknown as RawDataExport['data'],
  };
  const problems = checkRawDataExport(file);
  if (problems !== null) throw new Error(`Raw data export failed validation: ${problems}`);
  return file;
}

/** The file's text: the object with two-space indentation. */
export function serializeRawDataExport(file: RawDataExport): string {
  return JSON.stringify(file, null, 2);
}
