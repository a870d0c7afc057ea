// The Settings handlers of the records transfer: the file name and folder of
// an export, and what the user reads after each way an import can end.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { buildRawDataExport, serializeRawDataExport } from './rawDataExport';
import {
  exportRawDataToFile,
  IMPORT_EMPTY_FILE,
  IMPORT_INCOMPLETE,
  IMPORT_NOT_VALID,
  importRawDataFromFile,
  RAW_EXPORT_DIRECTORY_KEY,
  rawExportFileName,
  type RawDataTransferDeps,
} from './rawDataFlows';
import { describeRawExportFailure, RAW_EXPORT_FAILED, RAW_EXPORT_SAVED } from './rawDataMessages';
import { inMemoryStorage, seedCaseload } from './rawData.fixture';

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
    const [command, args] = first.invoke.mock.calls[0] as [string, { path: string; payload: string }];
    expect(command).toBe('write_raw_data_export');
    expect(args.path).toBe('/home/me/Records/out.json');
    expect(JSON.parse(args.payload)).toMatchObject({ app: 'corvane', scope: { type: 'student', studentId: 'st-0' } });
    expect(args.payload.startsWith('{\n  "app": "corvane",\n  "exportFormatVersion": 1,')).toBe(true);
    expect(notify).toHaveBeenCalledWith(RAW_EXPORT_SAVED);
    expect(await store.realAdapter.get(RAW_EXPORT_DIRECTORY_KEY)).toBe('/home/me/Records');

    const second = deps();
    await exportRawDataToFile({ studentId: null, demoActive: false, notify }, second);
    expect(second.saveDialog).toHaveBeenCalledWith('/home/me/Records/corvane-raw-data-20261217-090507.json');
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

  test('a confirmed import writes the records and says how many', async () => {
    const text = await validText();
    const notify = vi.fn();
    const askConfirm = vi.fn(async () => true);
    const run = deps({ invoke: vi.fn(async () => text) });
    await importRawDataFromFile({ demoActive: false, askConfirm, notify }, run);
    expect(run.invoke).toHaveBeenCalledWith('read_raw_data_import', { path: '/home/me/Records/in.json' });
    expect(askConfirm).toHaveBeenCalledWith({
      title: 'Import raw data?',
      message:
        'This raw export contains 3 student(s) and 12 session(s). Importing will add or update matching records in the current database.',
      confirmLabel: 'Import',
      danger: true,
    });
    expect(notify).toHaveBeenCalledWith('Raw data imported: 3 student(s), 12 session(s).');
    expect(await store.students.list({ includeArchived: true })).toHaveLength(3);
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

  test('a failure after writing began says the import is incomplete and may be run again', async () => {
    const text = await validText();
    const notify = vi.fn();
    const failing = { ...store, sessions: { ...store.sessions, importRecord: vi.fn(async () => Promise.reject(new Error('disk I/O error'))) } };
    await importRawDataFromFile(
      { demoActive: false, askConfirm: async () => true, notify },
      deps({ storage: failing as unknown as RawDataTransferDeps['storage'], invoke: vi.fn(async () => text) }),
    );
    expect(notify).toHaveBeenCalledWith(IMPORT_INCOMPLETE);
  });

  test('a file from a newer version shows its own message', async () => {
    const file = JSON.parse(await validText());
    file.schemaVersion = 999;
    const notify = vi.fn();
    await importRawDataFromFile(
      { demoActive: false, askConfirm: async () => true, notify },
      deps({ invoke: vi.fn(async () => JSON.stringify(file)) }),
    );
    expect(notify.mock.calls[0][0]).toMatch(/^Raw data export is from a newer version of Corvane \(schema v999, this app supports up to v\d+\)\.$/);
  });
});
