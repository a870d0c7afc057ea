// The records file: what an export holds, what an import refuses, and that an
// export imported into a fresh database gives back the same records, a second
// time changing nothing at all.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { buildRawDataExport, serializeRawDataExport } from './rawDataExport';
import { importRawData, refusalBeforeImport, upsertById } from './rawDataImport';
import { checkRawDataExport, parseRawDataExport, type RawDataExport } from './rawDataSchema';
import { inMemoryStorage, seedCaseload } from './rawData.fixture';

const store = inMemoryStorage();

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

/** The whole live database of the in-memory backend, key by key. */
function databaseDump(): Record<string, unknown> {
  const dump: Record<string, unknown> = {};
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i)!;
    if (key.startsWith('obs:')) dump[key] = JSON.parse(localStorage.getItem(key)!);
  }
  return dump;
}

/**
 * The dump without what a fresh database cannot take over: a group's,
 * intervention's and room's stamps are set by the database when it creates
 * them; a FREQUENCY session is stored without its derived matrices; and a
 * consultation's draft flag is written out when the file's schema defaulted it.
 */
function comparable(dump: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(dump)) {
    const record = { ...(value as Record<string, unknown>) };
    if (/^obs:(groups|interventions|rooms):/.test(key)) {
      delete record.createdAt;
      delete record.updatedAt;
    }
    // The file's schema fills in a consultation's draft flag (absent: not a draft).
    if (key.startsWith('obs:consultation-sessions:') && record._draft === false) delete record._draft;
    // Rebuilt from the events on every read.
    if (key.startsWith('obs:sessions:') && record.method === 'FREQUENCY' && record.peerData == null) delete record.peerData;
    out[key] = Array.isArray(value) || typeof value !== 'object' || value === null ? value : record;
  }
  return out;
}

const exportOf = (studentId: string | null) => buildRawDataExport({ studentId }, store);
const roundTrip = (file: RawDataExport) => JSON.parse(serializeRawDataExport(file)) as unknown;

describe('an export', () => {
  test('of an empty database has every list, empty, and the database scope', async () => {
    const file = await exportOf(null);
    expect(file.scope).toEqual({ type: 'database' });
    expect(file.app).toBe('corvane');
    expect(file.exportFormatVersion).toBe(1);
    expect(file.schemaVersion).toBe(await store.metadata.schemaVersion());
    expect(file.exportedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const lists = Object.entries(file.data);
    expect(lists.map(([name]) => name).sort()).toEqual(
      [
        'abcTagSettings', 'abcTagVocabSettings', 'consultationSessions', 'customCounters', 'definitionSettings',
        'functionOverrides', 'groups', 'indirectAbcEntries', 'indirectAbcSessions', 'interventions', 'librarySettings',
        'plannedObservations', 'portraits', 'refineAuditLogs', 'rooms', 'sessions', 'studentAbcTags', 'studentDefinitions',
        'studentFbaClaims', 'studentSettings', 'students',
      ].sort(),
    );
    for (const [name, list] of lists) expect(list, name).toEqual([]);
  });

  test('of one student in a group holds that group only, no rooms, and the shared families whole', async () => {
    await seedCaseload(store);
    const file = await exportOf('st-0');
    const data = file.data;
    expect(file.scope).toEqual({ type: 'student', studentId: 'st-0' });
    expect(data.groups.map((g) => g.id)).toEqual(['g-reading']);
    expect(data.students.map((s) => s.id)).toEqual(['st-0']);
    expect(data.students[0]).not.toHaveProperty('interventions');
    expect(data.interventions).toEqual([expect.objectContaining({ id: 'iv-0', studentId: 'st-0' })]);
    expect(data.sessions.map((s) => (s as { id: string }).id).sort()).toEqual(['se-0-0', 'se-0-1', 'se-0-2', 'se-0-3']);
    expect(data.rooms).toEqual([]);
    expect(data.consultationSessions).toEqual([]);
    expect(data.customCounters.map((c) => c.key)).toEqual(['custom_hand_raise']);
    expect(data.definitionSettings.map((e) => e.key)).toEqual(['definitions:global']);
    expect(data.abcTagSettings.map((e) => e.key).sort()).toEqual(['abcTagSets:global', 'abcTagSets:student:st-0']);
    expect(data.abcTagVocabSettings!.map((e) => e.key).sort()).toEqual(['abcTagVocab:global', 'abcTagVocab:student:st-0']);
    expect(data.librarySettings!.map((e) => e.key).sort()).toEqual(['library:overrides:st-0', 'library:quickPhrases:st-0']);
    expect(data.functionOverrides?.map((e) => e.key)).toEqual(['functionOverrides:student:st-0']);
    expect(data.refineAuditLogs.map((e) => e.id)).toEqual(['ra-0']);
    expect(data.studentFbaClaims).toEqual([{ studentId: 'st-0', fbaClaims: { 'Calling out': 'attention' } }]);
    // The student's records kept as settings rows, the case's target behaviours first among them.
    expect(Object.fromEntries(data.studentSettings!.map((e) => [e.key, e.value]))).toEqual({
      'caseBehaviors:st-0': [{ definitionId: 'def-0' }, { definitionId: 'off-task' }],
      'retagLog:student:st-0': [expect.objectContaining({ id: 'rt-0', mode: 'replace' })],
      'indirectAbc:formTemplate:st-0': expect.objectContaining({ studentId: 'st-0', templateVersion: 1 }),
      'activitySets:student:st-0': [expect.objectContaining({ id: 'set-0-mine' })],
      'activitySets:selected:st-0': 'set-0-mine',
    });
  });

  test('of the whole database keeps archived students and sessions, rooms and their consultations', async () => {
    await seedCaseload(store);
    const { data } = await exportOf(null);
    expect(data.students.map((s) => s.id).sort()).toEqual(['st-0', 'st-1', 'st-2']);
    expect(data.students.find((s) => s.id === 'st-2')?.archivedAt).toBeTruthy();
    expect(data.sessions).toHaveLength(12);
    expect(data.rooms.map((r) => r.id)).toEqual(['room-7']);
    expect(data.consultationSessions.map((c) => c.id)).toEqual(['cs-1']);
    expect(data.abcTagSettings.map((e) => e.key)).toContain('abcTagSets:selected:st-other');
    // Every row of the per-student families, that of a student no longer in the database included.
    expect(data.studentSettings!.map((e) => e.key).sort()).toEqual(
      ['st-0', 'st-1', 'st-2']
        .flatMap((id) => ['caseBehaviors:', 'retagLog:student:', 'indirectAbc:formTemplate:', 'activitySets:student:', 'activitySets:selected:'].map((p) => p + id))
        .concat('caseBehaviors:st-gone')
        .sort(),
    );
  });

  type Spoilable = { data: { sessions: Record<string, unknown>[]; groups: Record<string, unknown>[] } };
  test.each<[string, string | null, (file: Spoilable) => void, string | null]>([
    ['as built', null, () => {}, null],
    [
      'an ABC session without its entries',
      null,
      (file) => void delete file.data.sessions.find((session) => session.method === 'ABC')!.abcEntries,
      'abcEntries:',
    ],
    [
      "another student's session in one student's file",
      'st-0',
      (file) => void (file.data.sessions[2].studentId = 'st-1'),
      'data.sessions.2.studentId: student-scoped export must not contain records for another student (expected st-0, found st-1)',
    ],
    ['a group without a name', null, (file) => void delete file.data.groups[0].name, 'data.groups.0.name:'],
  ])('is checked before it is handed out: %s', async (_name, studentId, spoil, problem) => {
    await seedCaseload(store);
    const file = roundTrip(await exportOf(studentId)) as Spoilable;
    spoil(file);
    const found = checkRawDataExport(file as unknown as RawDataExport);
    if (problem === null) expect(found).toBeNull();
    else expect(found).toContain(problem);
  });

  test('of a student that is gone is refused', async () => {
    await expect(exportOf('nobody')).rejects.toThrow('Student not found: nobody');
  });
});

describe('a file that is refused, before anything is written', () => {
  const base = async () => {
    await seedCaseload(store);
    return roundTrip(await exportOf('st-0')) as { schemaVersion: number; data: Record<string, Record<string, unknown>[]> } & Record<string, unknown>;
  };
  type Case = [name: string, spoil: (file: Awaited<ReturnType<typeof base>>) => void, message: string];
  test.each<Case>([
    [
      'a student of another under a student scope',
      (file) => void (file.data.students[0].id = 'st-1'),
      'Raw data import failed validation: data.students.0.studentId: student-scoped export must not contain records for another student (expected st-0, found st-1)',
    ],
    [
      "a session of another student's under a student scope",
      (file) => void (file.data.sessions[2].studentId = 'st-9'),
      'expected st-0, found st-9',
    ],
    ['another application', (file) => void (file.app = 'other'), 'Raw data import failed validation: app:'],
    ['a list missing', (file) => void delete file.data.sessions, 'data.sessions'],
    [
      'a round whose behaviours read back as null',
      (file) => void (file.data.indirectAbcSessions[0].behaviors = null),
      'data.indirectAbcSessions.0.behaviors',
    ],
    [
      'an incident without behaviour ids',
      (file) => void (file.data.indirectAbcEntries[0].behaviorIds = null),
      'data.indirectAbcEntries.0.behaviorIds',
    ],
    ['a ".." free-form scope', (file) => void (file.scope = { type: 'class' }), 'Raw data import failed validation: scope'],
    [
      "another student's target behaviours under a student scope",
      (file) => void (file.data.studentSettings[0].key = 'caseBehaviors:st-1'),
      'data.studentSettings.0.key: student-scoped export must not contain records for another student (expected st-0, found st-1)',
    ],
    [
      "a setting of no student's among the student's records",
      (file) => void (file.data.studentSettings[0].key = 'prefs:llm'),
      "data.studentSettings.0.key: not a student's record",
    ],
  ])('%s', async (_name, spoil, message) => {
    const file = await base();
    spoil(file);
    localStorage.clear();
    await expect(importRawData(file, { isDemo: false }, store)).rejects.toThrow(message);
    expect(databaseDump()).toEqual({});
  });

  test('a consultation event of a counter the session does not have', async () => {
    await seedCaseload(store);
    const file = roundTrip(await exportOf(null)) as { data: { consultationSessions: { events: unknown[] }[] } };
    file.data.consultationSessions[0].events.push({ t: 9, counterKey: 'shout' });
    expect(() => parseRawDataExport(file)).toThrow(
      'data.consultationSessions.0.events.1.counterKey: Unknown counter key "shout" (not in this session\'s counters)',
    );
  });

  test('a file from a newer schema: the newer-version message and nothing written', async () => {
    const file = (await base()) as { schemaVersion: number };
    file.schemaVersion = (await store.metadata.schemaVersion()) + 1;
    localStorage.clear();
    await expect(importRawData(file, { isDemo: false }, store)).rejects.toThrow(
      `Raw data export is from a newer version of Corvane (schema v${file.schemaVersion}, this app supports up to v${file.schemaVersion - 1}).`,
    );
    expect(databaseDump()).toEqual({});
  });

  test('a record listed twice, or larger than one command may carry, is found before anything is asked', async () => {
    await seedCaseload(store);
    const exported = await exportOf(null);
    const parsed = () => parseRawDataExport(roundTrip(exported));
    expect(refusalBeforeImport(parsed())).toBeNull();
    type Case = [edit: (data: ReturnType<typeof parsed>['data']) => void, refusal: string];
    const cases: Case[] = [
      [(data) => void data.groups.push({ ...data.groups[1] }), 'the group "g-math" more than once'],
      [(data) => void data.interventions.push({ ...data.interventions[0], notes: 'other' }), 'the intervention "iv-0" more than once'],
      [(data) => void data.definitionSettings.push({ ...data.definitionSettings[0] }), `the setting "${parsed().data.definitionSettings[0].key}" more than once`],
      [(data) => void data.customCounters.push({ ...data.customCounters[0], label: 'other' }), `the custom counter "${parsed().data.customCounters[0].key}" more than once`],
      [(data) => void data.portraits.push({ ...data.portraits[0] }), 'the portrait of the student "st-0" more than once'],
    ];
    for (const [edit, refusal] of cases) {
      const file = parsed();
      edit(file.data);
      expect(refusalBeforeImport(file)).toBe(
        `Import failed: the file lists ${refusal}, so it is not clear which to keep. Nothing was imported. Export the records again and import the new file.`,
      );
    }
    const large = parsed();
    large.data.sessions.find((session) => session.id === 'se-2-1')!.sessionNotes = 'x'.repeat(3 * 1024 * 1024);
    expect(refusalBeforeImport(large, 2 * 1024 * 1024)).toBe(
      'Import failed: the session "se-2-1" in the file is 4 MB, more than the 2 MB one record may have. Nothing was imported. Shorten that record where it was made, export again and import the new file.',
    );
    expect(refusalBeforeImport(large)).toBeNull();
  });

  test('the lists a file may leave out default to empty', async () => {
    const file = roundTrip(await exportOf(null)) as { data: Record<string, unknown> };
    for (const name of ['librarySettings', 'abcTagVocabSettings', 'studentFbaClaims', 'functionOverrides']) delete file.data[name];
    const parsed = parseRawDataExport(file);
    expect([parsed.data.librarySettings, parsed.data.abcTagVocabSettings, parsed.data.studentFbaClaims]).toEqual([[], [], []]);
  });
});

describe('a round trip', () => {
  test('into a fresh database gives back every record; a second import changes nothing', async () => {
    await seedCaseload(store);
    const original = databaseDump();
    const text = serializeRawDataExport(await exportOf(null));
    expect(text.split('\n')[1]).toBe('  "app": "corvane",');

    localStorage.clear();
    const counts = await importRawData(JSON.parse(text), { isDemo: false }, store);
    expect(counts).toEqual({ students: 3, sessions: 12 });
    const imported = databaseDump();
    expect(comparable(imported)).toEqual(comparable(original));

    const again = await importRawData(JSON.parse(text), { isDemo: false }, store);
    expect(again).toEqual(counts);
    expect(databaseDump()).toEqual(imported);
  });

  test('of one student into a database that holds others leaves the others alone', async () => {
    await seedCaseload(store);
    const before = databaseDump();
    const file = roundTrip(await exportOf('st-1'));
    await importRawData(file, { isDemo: false }, store);
    expect(comparable(databaseDump())).toEqual(comparable(before));
  });

  test('an id-bearing record needs a get and an update to be imported', async () => {
    await expect(upsertById('room', { id: 'r1' }, { create: async () => {} })).rejects.toThrow(
      'upsertById(room): id-bearing record requires get+update for idempotent import',
    );
  });
});
