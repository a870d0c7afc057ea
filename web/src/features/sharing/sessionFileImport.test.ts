import { beforeEach, describe, expect, test } from 'vitest';
import { handleInMemoryCommand } from '../../data/inMemoryBackend';
import type { StorageRuntime } from '../../data/runtime';
import { createStorage } from '../../data/storage';
import { sealJson } from './sealed';
import { importFailureText, sealSessions } from './sessionFile';
import { importNotice, importSessionFile, type ImportFile } from './sessionFileImport';

const PASSWORD = 'correct horse';

/** The page's storage facade over the in-memory backend, with an optional write that fails. */
function backend(failOn?: (command: string, args: Record<string, unknown>) => boolean) {
  const runtime: StorageRuntime = {
    callInvoke: async <T,>(command: string, args: Record<string, unknown> = {}) => {
      if (failOn?.(command, args)) throw new Error('database is locked');
      return (await handleInMemoryCommand(command, args)) as T;
    },
    getIsDemo: () => false,
  };
  return createStorage(runtime);
}

const fileOf = (text: string): ImportFile => ({ size: new TextEncoder().encode(text).length, text: async () => text });

const session = (studentName: string | undefined, date: string, extra: Record<string, unknown> = {}) => ({
  ...(studentName === undefined ? {} : { studentName }),
  date,
  method: 'PARTIAL_INTERVAL',
  behaviors: [{ name: 'Calling out' }],
  intervalSec: 10,
  data: [[true]],
  ...extra,
});

async function stored(storage: ReturnType<typeof backend>) {
  const students = (await storage.students.list()) as { id: string; name: string }[];
  const sessions = await storage.sessions.list({ includeArchived: true });
  return { students, sessions };
}

beforeEach(() => localStorage.clear());

describe('importing a session file', () => {
  test('sessions are filed under the student of that name, ignoring letter case; new names make students', async () => {
    const storage = backend();
    const ada = await storage.students.save({ name: 'Ada Lee' });
    const text = await sealSessions(
      [session('ADA LEE', '2026-03-01T09:00:00Z'), session('Ben', '2026-03-02T09:00:00Z'), session('Ben', '2026-03-03T09:00:00Z'), session(undefined, '2026-03-04T09:00:00Z'), session(undefined, '2026-03-05T09:00:00Z')],
      PASSWORD,
    );
    expect(await importSessionFile(fileOf(text), PASSWORD, { storage, isDemo: false })).toEqual({ imported: 5, alreadyPresent: 0, matchingObservation: false });
    const { students, sessions } = await stored(storage);
    expect(students.map((s) => s.name).sort()).toEqual(['Ada Lee', 'Ben', 'Imported Student', 'Imported Student']);
    const byDate = Object.fromEntries(sessions.map((s) => [s.date, students.find((st) => st.id === s.studentId)?.name]));
    expect(byDate['2026-03-01T09:00:00Z']).toBe('Ada Lee');
    expect(sessions.find((s) => s.date === '2026-03-01T09:00:00Z')?.studentId).toBe(ada);
    expect(new Set(sessions.filter((s) => byDate[s.date as string] === 'Ben').map((s) => s.studentId)).size).toBe(1);
  });

  test('a second import of the same file files nothing twice; a deleted session comes back', async () => {
    const storage = backend();
    const text = await sealSessions([session('Ada', '2026-03-01T09:00:00Z'), session('Ada', '2026-03-02T09:00:00Z')], PASSWORD);
    await importSessionFile(fileOf(text), PASSWORD, { storage, isDemo: false });
    // A new export of the same sessions (new salt and vector) is the same content.
    const again = await sealSessions([session('Ada', '2026-03-01T09:00:00Z'), session('Ada', '2026-03-02T09:00:00Z')], PASSWORD);
    expect(await importSessionFile(fileOf(again), PASSWORD, { storage, isDemo: false })).toMatchObject({ imported: 0, alreadyPresent: 2 });
    const { sessions } = await stored(storage);
    expect(sessions).toHaveLength(2);

    await storage.sessions.delete(sessions[0].id as string);
    expect(await importSessionFile(fileOf(text), PASSWORD, { storage, isDemo: false })).toMatchObject({ imported: 1, alreadyPresent: 1 });
    expect((await stored(storage)).sessions.map((s) => s.date).sort()).toEqual(['2026-03-01T09:00:00Z', '2026-03-02T09:00:00Z']);
  });

  test('a failed write removes every session and student the import had written', async () => {
    let creates = 0;
    const storage = backend((command) => command === 'create_session' && ++creates === 3);
    await storage.students.save({ name: 'Kept' });
    const text = await sealSessions(['Ada', 'Kept', 'Ben'].map((name, i) => session(name, `2026-03-0${i + 1}T09:00:00Z`)), PASSWORD);
    const failure = await importSessionFile(fileOf(text), PASSWORD, { storage, isDemo: false }).catch((e: unknown) => e);
    expect(importFailureText(failure)).toBe('Import failed: database is locked. Nothing from the file was kept.');
    const { students, sessions } = await stored(storage);
    expect(students.map((s) => s.name)).toEqual(['Kept']);
    expect(sessions).toEqual([]);
    expect(await storage.get('sessionFileImports')).toBeNull();
  });

  test('a session that fails the raw-data schema stops the import before anything is written', async () => {
    const storage = backend();
    const payload = {
      _format: 'corvane-bulk',
      sessions: [
        { _format: 'corvane-session', ...session('Ada', '2026-03-01T09:00:00Z') },
        { _format: 'corvane-session', ...session('Ada', '2026-03-02T09:00:00Z'), method: 'FREQUENCY', peerData: [[0.5]] },
      ],
    };
    const failure = await importSessionFile(fileOf(await sealJson(payload, PASSWORD)), PASSWORD, { storage, isDemo: false }).catch((e: unknown) => e);
    expect(importFailureText(failure)).toMatch(/^Import failed: session 2 of the file is not a valid session \(peerData\.0\.0: /);
    expect(await stored(storage)).toEqual({ students: [], sessions: [] });
  });

  test.each([
    ['demo mode', { size: 10, text: async () => '' }, true, 'Imports are disabled in demo mode. Turn demo off to import sessions.'],
    ['no file', null, false, 'Select a .corvane file'],
    ['a file over 64 MB', { size: 64 * 1024 * 1024 + 1, text: async () => { throw new Error('must not be read'); } }, false, 'This file is larger than 64 MB, so it is not a session file. Choose the .corvane file you were sent.'],
  ])('%s is refused with its own text', async (_case, file, isDemo, text) => {
    const storage = backend();
    const failure = await importSessionFile(file, PASSWORD, { storage, isDemo }).catch((e: unknown) => e);
    expect(importFailureText(failure)).toBe(text);
  });

  test('a shared agreement code with another stored session is reported when agreement is on', async () => {
    const storage = backend();
    const student = await storage.students.save({ name: 'Ada' });
    await storage.sessions.save({ ...session('Ada', '2026-03-01T09:00:00Z'), studentId: student, sessionCode: 'CV-abc' });
    const text = await sealSessions([session('Ada', '2026-03-01T09:00:05Z', { sessionCode: 'CV-abc' })], PASSWORD);
    expect(await importSessionFile(fileOf(text), PASSWORD, { storage, isDemo: false, agreementEnabled: true })).toMatchObject({ imported: 1, matchingObservation: true });
  });
});

test.each([
  [1, 0, '1 session imported'],
  [3, 0, '3 sessions imported'],
  [0, 1, 'Nothing new: this session was imported before.'],
  [0, 2, 'Nothing new: all 2 sessions were imported before.'],
  [2, 1, '2 sessions imported; 1 imported before was skipped.'],
])('%i new and %i earlier sessions read %j', (imported, alreadyPresent, text) => {
  expect(importNotice({ imported, alreadyPresent })).toBe(text);
});
