// The Settings handlers of the records transfer: the file name and folder of
// an export, and what the user reads after each way an import can end.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { buildRawDataExport, serializeRawDataExport } from './rawDataExport';
import {
  exportRawDataToFile,
  IMPORT_EMPTY_FILE,
  IMPORT_NOT_VALID,
  IMPORT_UNDONE,
  importRawDataFromFile,
  RAW_EXPORT_DIRECTORY_KEY,
  rawExportFileName,
  type RawDataTransferDeps,
  writeInParts,
} from './rawDataFlows';
import { describeRawExportFailure, RAW_EXPORT_FAILED, RAW_EXPORT_SAVED } from './rawDataMessages';
import { inMemoryStorage, seedCaseload } from './rawData.fixture';
import { subscribeCache } from '../../../data/dataCache';
import { createStorage } from '../../../data/storage';
import { handleInMemoryCommand } from '../../../data/inMemoryBackend';

const store = inMemoryStorage();
const AT = new Date(Date.UTC(2026, 11, 17, 9, 5, 7));

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

function deps(overrides: Partial<RawDataTransferDeps> = {}): RawDataTransferDeps & { invoke: ReturnType<typeof vi.fn> } {
  return {
    storage: store,
    saveDialog: vi.fn(async () => '/home/me/Records/out.json'),
    openDialog: vi.fn(async () => '/home/me/Records/in.json'),
    invoke: vi.fn(async () => null),
    now: () => AT,
    ...overrides,
  } as RawDataTransferDeps & { invoke: ReturnType<typeof vi.fn> };
}

describe('exporting', () => {
  test('names the file by scope and UTC time and starts in the last folder, which it then remembers', async () => {
    expect(rawExportFileName(null, AT)).toBe('corvane-raw-data-20261217-090507.json');
    expect(rawExportFileName('st-0', AT)).toBe('corvane-student-raw-data-20261217-090507.json');
    await seedCaseload(store);
    const notify = vi.fn();
    const first = deps();
    await expect(exportRawDataToFile({ studentId: 'st-0', demoActive: false, notify }, first)).resolves.toBe(true);
    expect(first.saveDialog).toHaveBeenCalledWith('corvane-student-raw-data-20261217-090507.json');
    const [command, body, headers] = first.invoke.mock.calls[0] as [string, Uint8Array, Record<string, string>];
    expect(command).toBe('write_raw_data_export');
    // One student's file is small: one part, which is also the last.
    expect(first.invoke).toHaveBeenCalledTimes(1);
    expect(headers).toEqual({ 'x-export-path': Buffer.from('/home/me/Records/out.json').toString('base64'), 'x-export-part': '0', 'x-export-last': '1' });
    const payload = new TextDecoder().decode(body);
    expect(JSON.parse(payload)).toMatchObject({ app: 'corvane', scope: { type: 'student', studentId: 'st-0' } });
    expect(payload.startsWith('{\n  "app": "corvane",\n  "exportFormatVersion": 1,')).toBe(true);
    expect(notify).toHaveBeenCalledWith(RAW_EXPORT_SAVED);
    expect(await store.realAdapter.get(RAW_EXPORT_DIRECTORY_KEY)).toBe('/home/me/Records');

    const second = deps();
    await exportRawDataToFile({ studentId: null, demoActive: false, notify }, second);
    expect(second.saveDialog).toHaveBeenCalledWith('/home/me/Records/corvane-raw-data-20261217-090507.json');
  });

  const PATH = Buffer.from('/home/me/Records/out.json').toString('base64');
  const bytesOf = (text: string) => new TextEncoder().encode(text);
  const partsInvoke = (answer: () => Promise<unknown> = async () => null) => vi.fn<RawDataTransferDeps['invoke']>(answer);

  test('a file in parts goes numbered in order, only the last one marked', async () => {
    const invoke = partsInvoke();
    await writeInParts([bytesOf('{'), bytesOf('"a": 1'), bytesOf('}')][Symbol.iterator](), '/home/me/Records/out.json', invoke);
    expect(invoke.mock.calls.map(([, body, headers]) => [new TextDecoder().decode(body as Uint8Array), headers])).toEqual([
      ['{', { 'x-export-path': PATH, 'x-export-part': '0' }],
      ['"a": 1', { 'x-export-path': PATH, 'x-export-part': '1' }],
      ['}', { 'x-export-path': PATH, 'x-export-part': '2', 'x-export-last': '1' }],
    ]);
  });

  test.each([
    ['a part the native side refuses', 1, 'Failed to write raw data export: No space left on device (os error 28)'],
    ['the first part refused', 0, 'That folder is where Corvane keeps its own records and backups. Choose a different folder.'],
  ])('%s ends the export with that failure, and what was sent is dropped', async (_name, failingPart, failure) => {
    let calls = 0;
    const invoke = partsInvoke(async () => {
      if (calls++ === failingPart) throw failure;
      return null;
    });
    const sending = writeInParts([bytesOf('{'), bytesOf('"a": 1'), bytesOf('}')][Symbol.iterator](), '/home/me/Records/out.json', invoke);
    await expect(sending).rejects.toBe(failure);
    const headers = invoke.mock.calls.map(([, , sent]) => sent as Record<string, string>);
    expect(headers.slice(0, failingPart + 1).map((sent) => sent['x-export-part'])).toEqual(['0', '1'].slice(0, failingPart + 1));
    expect(headers.some((sent) => sent['x-export-last'] === '1')).toBe(false);
    expect(headers.slice(failingPart + 1)).toEqual(failingPart > 0 ? [{ 'x-export-path': PATH, 'x-export-abort': '1' }] : []);
  });

  test('a failure of the page between parts drops what was sent', async () => {
    const invoke = partsInvoke();
    function* failing() {
      yield bytesOf('{');
      yield bytesOf('"a": 1');
      throw new Error('could not make the next part');
    }
    await expect(writeInParts(failing(), '/home/me/Records/out.json', invoke)).rejects.toThrow('could not make the next part');
    // A part goes once the one after it is made: the first went, then the drop.
    expect(invoke.mock.calls.map(([, , sent]) => sent)).toEqual([
      { 'x-export-path': PATH, 'x-export-part': '0' },
      { 'x-export-path': PATH, 'x-export-abort': '1' },
    ]);
  });

  test('a cancelled save panel writes nothing and keeps the dialog open; demo mode does nothing at all', async () => {
    const cancelled = deps({ saveDialog: vi.fn(async () => null) });
    await expect(exportRawDataToFile({ studentId: null, demoActive: false, notify: vi.fn() }, cancelled)).resolves.toBe(false);
    expect(cancelled.invoke).not.toHaveBeenCalled();
    const demo = deps();
    await expect(exportRawDataToFile({ studentId: null, demoActive: true, notify: vi.fn() }, demo)).resolves.toBe(false);
    expect(demo.saveDialog).not.toHaveBeenCalled();
  });

  test.each([
    ['That folder is where Corvane keeps its own records and backups. Choose a different folder.', 'That folder is where Corvane keeps its own records and backups. Choose a different folder.'],
    ['Failed to write raw data export: No space left on device (os error 28)', RAW_EXPORT_FAILED],
    [new Error('Student not found: st-9'), RAW_EXPORT_FAILED],
  ])('a failure %s reads %s', (failure, shown) => {
    expect(describeRawExportFailure(failure)).toBe(shown);
  });
});

describe('importing', () => {
  async function validText() {
    await seedCaseload(store);
    const text = serializeRawDataExport(await buildRawDataExport({ studentId: null }, store));
    localStorage.clear();
    return text;
  }

  type Case = [name: string, read: () => Promise<unknown>, shown: string];
  test.each<Case>([
    ['an empty file', async () => Promise.reject('Raw data import file is empty.'), IMPORT_EMPTY_FILE],
    [
      'a file that is not UTF-8',
      async () => Promise.reject('Failed to read raw data import: stream did not contain valid UTF-8'),
      "Import failed: Corvane couldn't read that file (Failed to read raw data import: stream did not contain valid UTF-8). Nothing was imported.",
    ],
    ['text that is not JSON', async () => '{"app": "corvane",', IMPORT_NOT_VALID],
    ['JSON that is not a records file', async () => '{"app": "corvane"}', IMPORT_NOT_VALID],
  ])('%s is told as such and nothing is asked or written', async (_name, read, shown) => {
    const notify = vi.fn();
    const askConfirm = vi.fn(async () => true);
    await importRawDataFromFile({ demoActive: false, askConfirm, notify }, deps({ invoke: vi.fn(read) }));
    expect(notify).toHaveBeenCalledWith(shown);
    expect(askConfirm).not.toHaveBeenCalled();
    expect(localStorage.length).toBe(0);
  });

  /** The page's database as it stands: every entry of the in-memory backend. */
  const snapshot = () => Object.fromEntries(Object.keys(localStorage).map((key) => [key, localStorage.getItem(key)]));

  /**
   * The native side of an import over the in-memory database: the file's
   * text, and a transaction that a rollback undoes; every command in order.
   */
  function nativeSide(text: string, { beginRefusal }: { beginRefusal?: string } = {}) {
    const commands: string[] = [];
    let before: Record<string, string | null> | null = null;
    const invoke = vi.fn(async (command: string, args: Record<string, unknown> | Uint8Array) => {
      commands.push(command);
      if (command === 'read_raw_data_import') return text;
      if (command === 'begin_raw_data_import') {
        if (beginRefusal) throw beginRefusal;
        before = snapshot();
        return 'token-1';
      }
      expect(args).toEqual({ token: 'token-1' });
      if (command === 'cancel_raw_data_import' && before) {
        localStorage.clear();
        for (const [key, value] of Object.entries(before)) localStorage.setItem(key, value as string);
      }
      before = null;
      return null;
    });
    return { invoke, commands };
  }

  test('a confirmed import says first what it adds and replaces, then writes every record in one transaction', async () => {
    const text = await validText();
    const notify = vi.fn();
    const askConfirm = vi.fn(async () => true);
    const native = nativeSide(text);
    const changed: string[] = [];
    const stop = subscribeCache('students', (notice) => notice === 'changed' && changed.push('students'));
    await importRawDataFromFile({ demoActive: false, askConfirm, notify }, deps({ invoke: native.invoke }));
    stop();
    expect(native.commands).toEqual(['read_raw_data_import', 'begin_raw_data_import', 'finish_raw_data_import']);
    expect(askConfirm).toHaveBeenCalledWith({
      title: 'Import raw data?',
      message:
        'This raw export contains 3 student(s) and 12 session(s). Importing adds 78 new record(s) to the current database and replaces 0 existing record(s) with the file\'s version. If anything fails, nothing is imported.',
      confirmLabel: 'Import',
      danger: true,
    });
    expect(notify).toHaveBeenCalledWith('Raw data imported: 3 student(s), 12 session(s).');
    expect(await store.students.list({ includeArchived: true })).toHaveLength(3);
    // The roster reads the students again: no restart needed to see them.
    expect(changed.length).toBeGreaterThan(0);
  });

  test('every call of the import carries its token and marks nothing for reload until the import has ended', async () => {
    const text = await validText();
    const native = nativeSide(text);
    let phase = 'before' as 'before' | 'import' | 'after';
    const calls: { phase: typeof phase; command: string; headers?: Record<string, string> }[] = [];
    const recording = createStorage({
      callInvoke: <T,>(command: string, args: Record<string, unknown> = {}, headers?: Record<string, string>) => {
        calls.push({ phase, command, headers });
        return handleInMemoryCommand(command, args) as Promise<T>;
      },
      getIsDemo: () => false,
    });
    const invoke = vi.fn(async (command: string, args: Record<string, unknown> | Uint8Array) => {
      const answer = await native.invoke(command, args);
      if (command === 'begin_raw_data_import') phase = 'import';
      if (command === 'finish_raw_data_import') phase = 'after';
      return answer;
    });
    const reloads: string[] = [];
    const stop = subscribeCache('students', (notice) => notice === 'changed' && reloads.push(phase));
    const notify = vi.fn();
    await importRawDataFromFile({ demoActive: false, askConfirm: async () => true, notify }, deps({ storage: recording, invoke }));
    stop();
    expect(notify).toHaveBeenCalledWith('Raw data imported: 3 student(s), 12 session(s).');
    const during = calls.filter((call) => call.phase === 'import');
    expect(during.map((call) => call.command)).toEqual(expect.arrayContaining(['import_student', 'import_session', 'set_setting', 'get_db_schema_version']));
    for (const call of during) expect(call.headers, call.command).toEqual({ 'x-records-import': 'token-1' });
    // The plan, read before the import began, is not the import's.
    expect(calls.filter((call) => call.phase === 'before').every((call) => call.headers === undefined)).toBe(true);
    expect(reloads).toEqual(['after']);
  });

  test('the confirmation counts what the import replaces, and a second import changes nothing', async () => {
    const text = await validText();
    const run = async (fileText: string) => {
      const askConfirm = vi.fn(async (_question: { message: string }) => true);
      const notify = vi.fn();
      await importRawDataFromFile({ demoActive: false, askConfirm, notify }, deps({ invoke: nativeSide(fileText).invoke }));
      expect(notify.mock.calls[0][0]).toMatch(/^Raw data imported: /);
      return askConfirm.mock.calls[0][0].message.replace(/^.*?session\(s\)\. /, '');
    };
    await run(text);
    const imported = snapshot();
    expect(await run(text)).toBe(
      "Importing adds 0 new record(s) to the current database and replaces 0 existing record(s) with the file's version. If anything fails, nothing is imported.",
    );
    expect(snapshot()).toEqual(imported);

    const changed = JSON.parse(text);
    changed.data.students[0].name = 'Renamed elsewhere';
    changed.data.sessions[0].sessionNotes = 'Edited elsewhere';
    changed.data.groups.push({ ...changed.data.groups[0], id: 'g-new', name: 'New group', order: 2 });
    expect(await run(JSON.stringify(changed))).toBe(
      "Importing adds 1 new record(s) to the current database and replaces 2 existing record(s) with the file's version. If anything fails, nothing is imported.",
    );
    expect((await store.students.get('st-0'))?.name).toBe('Renamed elsewhere');
  });

  test('a failure after writing began undoes every record the import wrote and says so', async () => {
    const text = await validText();
    const empty = snapshot();
    const notify = vi.fn();
    const native = nativeSide(text);
    // Students and groups are written by then; the sessions fail.
    const failing = { ...store, sessions: { ...store.sessions, importRecord: vi.fn(async () => Promise.reject(new Error('disk I/O error'))) } };
    await importRawDataFromFile(
      { demoActive: false, askConfirm: async () => true, notify },
      deps({ storage: failing as unknown as RawDataTransferDeps['storage'], importing: () => failing, invoke: native.invoke }),
    );
    expect(native.commands).toEqual(['read_raw_data_import', 'begin_raw_data_import', 'cancel_raw_data_import']);
    expect(notify).toHaveBeenCalledWith(IMPORT_UNDONE);
    expect(snapshot()).toEqual(empty);
  });

  type Refusal = [name: string, edit: (file: { schemaVersion: number; data: Record<string, Record<string, unknown>[]> }) => void, shown: string | RegExp];
  test.each<Refusal>([
    [
      'a file from a newer version',
      (file) => void (file.schemaVersion = 999),
      /^Raw data export is from a newer version of Corvane \(schema v999, this app supports up to v\d+\)\.$/,
    ],
    [
      'a student listed twice',
      (file) => void file.data.students.push({ ...file.data.students[0], name: 'Someone else' }),
      'Import failed: the file lists the student "st-0" more than once, so it is not clear which to keep. Nothing was imported. Export the records again and import the new file.',
    ],
    [
      'a session listed twice',
      (file) => void file.data.sessions.push(file.data.sessions.find((session) => session.id === 'se-1-2')!),
      `Import failed: the file lists the session "se-1-2" more than once, so it is not clear which to keep. Nothing was imported. Export the records again and import the new file.`,
    ],
  ])('%s is refused before anything is asked or written', async (_name, edit, shown) => {
    const file = JSON.parse(await validText());
    edit(file);
    const notify = vi.fn();
    const askConfirm = vi.fn(async () => true);
    const native = nativeSide(JSON.stringify(file));
    await importRawDataFromFile({ demoActive: false, askConfirm, notify }, deps({ invoke: native.invoke }));
    expect(askConfirm).not.toHaveBeenCalled();
    expect(native.commands).toEqual(['read_raw_data_import']);
    if (typeof shown === 'string') expect(notify).toHaveBeenCalledWith(shown);
    else expect(notify.mock.calls[0][0]).toMatch(shown);
    expect(localStorage.length).toBe(0);
  });

  test('an import that cannot begin is told in the native words, and nothing is written', async () => {
    const text = await validText();
    const notify = vi.fn();
    const native = nativeSide(text, { beginRefusal: 'Another records import is still running. Wait for it to finish, then try again.' });
    await importRawDataFromFile({ demoActive: false, askConfirm: async () => true, notify }, deps({ invoke: native.invoke }));
    expect(notify).toHaveBeenCalledWith('Another records import is still running. Wait for it to finish, then try again.');
    expect(native.commands).toEqual(['read_raw_data_import', 'begin_raw_data_import']);
    expect(localStorage.length).toBe(0);
  });

  test('declining the confirmation, or cancelling the open panel, writes nothing and says nothing', async () => {
    const text = await validText();
    const notify = vi.fn();
    await importRawDataFromFile({ demoActive: false, askConfirm: async () => false, notify }, deps({ invoke: vi.fn(async () => text) }));
    const cancelled = deps({ openDialog: vi.fn(async () => null) });
    await importRawDataFromFile({ demoActive: false, askConfirm: async () => true, notify }, cancelled);
    expect(cancelled.invoke).not.toHaveBeenCalled();
    expect(notify).not.toHaveBeenCalled();
    expect(localStorage.length).toBe(0);
  });

});
