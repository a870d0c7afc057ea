// The records transfer of Privacy & Data: saving the records file through the
// desktop's save panel and the native write, and importing one picked in the
// open panel after the user confirmed what it holds and what it changes. An
// import is all or nothing: its writes run inside one native transaction,
// which a failure rolls back.
import { exportPathHeaders, resolveShellInvoke, NATIVE_FILE_SAVING_UNAVAILABLE } from '../../../ipc';
import { storage as defaultStorage, storageForImport, type Storage } from '../../../data/storage';
import { cacheKeys, invalidateCache } from '../../../data/dataCache';
import { type AskConfirm, openFileDialog, saveFileDialog } from '../../backups';
import { exportFileFilters } from '../../../shared/exportSaving';
import { appLog } from '../../../shared/telemetry/appLog';
import { buildRawDataExport, type RawDataStorage } from './rawDataExport';
import { rawDataExportParts } from './rawDataWireBody';
import { importRawData, newerVersionRefusal, planRawDataImport, refusalBeforeImport, type RawDataImportPlan } from './rawDataImport';
import { parseRawDataExport, VALIDATION_FAILURE_PREFIX } from './rawDataSchema';
import { messageOf, RAW_EXPORT_SAVED } from './rawDataMessages';

export const RAW_EXPORT_DIRECTORY_KEY = 'settings:raw_export_last_directory';

export const IMPORT_NOT_VALID = 'Import failed: the file is not a valid Corvane raw export.';
export const IMPORT_UNDONE =
  'Import failed and was undone: nothing from the file was imported. Try the import again; if it fails again, export the records anew and import that file.';
export const IMPORT_EMPTY_FILE = 'Import failed: the file is empty. Nothing was imported.';
export const NATIVE_EMPTY_FILE = 'Raw data import file is empty.';

/** A failure found while reading the file: nothing had been written yet. */
class UnreadableImportFile extends Error {}
/** A refusal, in its own words, before anything was asked or written. */
class RefusedImport extends Error {}

/** The native side, the panels, the clock and the facade; replaced in tests. */
export interface RawDataTransferDeps {
  storage: RawDataStorage & { realAdapter: { get: (key: string) => Promise<unknown>; set: (key: string, value: unknown) => Promise<void> } };
  saveDialog: (defaultPath: string) => Promise<string | null>;
  openDialog: () => Promise<string | null>;
  /** A command call: JSON arguments, or bytes with the request headers that go with them. */
  invoke: (command: string, args: Record<string, unknown> | Uint8Array, headers?: Record<string, string>) => Promise<unknown>;
  now: () => Date;
  /** The facade whose calls belong to the open import `token`; by default `storage`'s, carrying the token. */
  importing?: (token: string) => RawDataStorage;
}

async function nativeInvoke(command: string, args: Record<string, unknown> | Uint8Array, headers?: Record<string, string>): Promise<unknown> {
  const invoke = await resolveShellInvoke();
  if (!invoke) throw new Error(NATIVE_FILE_SAVING_UNAVAILABLE);
  return args instanceof Uint8Array ? invoke(command, args, { headers: { ...headers, 'Content-Type': 'application/octet-stream' } }) : invoke(command, args);
}

const JSON_FILTERS = exportFileFilters('json');

export const defaultTransferDeps: RawDataTransferDeps = {
  storage: defaultStorage,
  saveDialog: (defaultPath) => saveFileDialog({ defaultPath, filters: JSON_FILTERS }),
  openDialog: async () => {
    const chosen = await openFileDialog({ multiple: false, filters: JSON_FILTERS });
    return Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
  },
  invoke: nativeInvoke,
  now: () => new Date(),
};

const pad = (n: number) => String(n).padStart(2, '0');

/** The current UTC time as "YYYYMMDD-HHMMSS". */
export function rawExportStamp(at: Date): string {
  return (
    `${at.getUTCFullYear()}${pad(at.getUTCMonth() + 1)}${pad(at.getUTCDate())}-` +
    `${pad(at.getUTCHours())}${pad(at.getUTCMinutes())}${pad(at.getUTCSeconds())}`
  );
}

export function rawExportFileName(studentId: string | null, at: Date): string {
  const stamp = rawExportStamp(at);
  return studentId === null ? `corvane-raw-data-${stamp}.json` : `corvane-student-raw-data-${stamp}.json`;
}

/** The folder part of a chosen path, or null for a bare name. */
export function folderOf(path: string): string | null {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut < 0) return null;
  return cut === 0 ? path.slice(0, 1) : path.slice(0, cut);
}

/**
 * Sends a file's parts one after another, numbered, the last one marked: the
 * native side renames the file into place with the last part, and drops it
 * when a part fails. A failure of the page's own between parts drops it too.
 */
export async function writeInParts(parts: Iterator<Uint8Array>, path: string, invoke: RawDataTransferDeps['invoke']): Promise<void> {
  const destination = exportPathHeaders(path);
  let index = 0;
  try {
    let current = parts.next();
    while (!current.done) {
      const following = parts.next();
      const last: Record<string, string> = following.done ? { 'x-export-last': '1' } : {};
      await invoke('write_raw_data_export', current.value, { ...destination, 'x-export-part': String(index), ...last });
      index += 1;
      current = following;
    }
  } catch (failure) {
    if (index > 0) {
      await invoke('write_raw_data_export', new Uint8Array(0), { ...destination, 'x-export-abort': '1' }).catch((error: unknown) => {
        appLog.warn('[settings] could not drop the unfinished raw export:', error);
      });
    }
    throw failure;
  }
}

/**
 * Saves the records of one student (or of everyone for null). Answers false
 * when the user cancelled the save panel (the dialog stays open), true once
 * the file is written; a failure is thrown for the dialog to show.
 */
export async function exportRawDataToFile(
  { studentId, demoActive, notify }: { studentId: string | null; demoActive: boolean; notify: (message: string) => void },
  deps: RawDataTransferDeps = defaultTransferDeps,
): Promise<boolean> {
  if (demoActive) return false;
  const name = rawExportFileName(studentId, deps.now());
  const lastFolder = await deps.storage.realAdapter.get(RAW_EXPORT_DIRECTORY_KEY).catch(() => null);
  const defaultPath = typeof lastFolder === 'string' && lastFolder !== '' ? `${lastFolder}/${name}` : name;
  const path = await deps.saveDialog(defaultPath);
  if (path === null) return false;
  // The file goes as its own bytes, made record by record, the destination in
  // a header: its text is never held whole, nor carried inside a JSON string,
  // and its bytes go in parts, each let go once it is written.
  const file = await buildRawDataExport({ studentId }, deps.storage);
  await writeInParts(rawDataExportParts(file, { releaseRecords: true }), path, deps.invoke);
  const folder = folderOf(path);
  if (folder !== null) {
    await deps.storage.realAdapter.set(RAW_EXPORT_DIRECTORY_KEY, folder).catch((error: unknown) => {
      appLog.warn('[settings] could not remember the raw export folder:', error);
    });
  }
  notify(RAW_EXPORT_SAVED);
  return true;
}

/** What the user reads about a failed import. */
export function describeRawImportFailure(failure: unknown): string {
  const text = messageOf(failure);
  if (failure instanceof UnreadableImportFile) {
    return text === NATIVE_EMPTY_FILE ? IMPORT_EMPTY_FILE : `Import failed: Corvane couldn't read that file (${text}). Nothing was imported.`;
  }
  if (failure instanceof RefusedImport) return text;
  if (text.startsWith(VALIDATION_FAILURE_PREFIX)) return IMPORT_NOT_VALID;
  if (text.includes('newer version of Corvane')) return text;
  return IMPORT_UNDONE;
}

export function importQuestion(students: number, sessions: number, plan: RawDataImportPlan) {
  return {
    title: 'Import raw data?',
    message:
      `This raw export contains ${students} student(s) and ${sessions} session(s). ` +
      `Importing adds ${plan.added} new record(s) to the current database and replaces ${plan.replaced} existing record(s) with the file's version. ` +
      'If anything fails, nothing is imported.',
    confirmLabel: 'Import',
    danger: true,
  };
}

/** The record families an import writes: screens showing them read again once it has ended. */
const IMPORTED_FAMILIES = [
  cacheKeys.students,
  cacheKeys.archivedStudents,
  cacheKeys.groups,
  cacheKeys.sessions,
  cacheKeys.sessionSummaries,
  cacheKeys.plannedObservations,
];

/** Runs the import's writes in one native transaction: committed when all are written, rolled back otherwise. */
async function importAllOrNothing(file: unknown, deps: RawDataTransferDeps) {
  let token: unknown;
  try {
    token = await deps.invoke('begin_raw_data_import', {});
  } catch (failure) {
    throw new RefusedImport(messageOf(failure));
  }
  let committed = false;
  try {
    // Only calls that carry the import's token reach the database while it runs.
    const importing = deps.importing ? deps.importing(String(token)) : storageForImport(deps.storage as unknown as Storage, String(token));
    const counts = await importRawData(file, { isDemo: false }, importing);
    await deps.invoke('finish_raw_data_import', { token });
    committed = true;
    return counts;
  } finally {
    if (!committed) {
      await deps.invoke('cancel_raw_data_import', { token }).catch((error: unknown) => {
        appLog.error('[settings] could not undo the raw data import:', error);
      });
    }
    // What screens read while the import ran may be gone again.
    invalidateCache(IMPORTED_FAMILIES);
  }
}

/** Picks, reads, checks, confirms and imports a records file; every outcome is told through `notify`. */
export async function importRawDataFromFile(
  { demoActive, askConfirm, notify }: { demoActive: boolean; askConfirm: AskConfirm; notify: (message: string) => void },
  deps: RawDataTransferDeps = defaultTransferDeps,
): Promise<void> {
  if (demoActive) return;
  try {
    const path = await deps.openDialog();
    if (path === null) return;
    let text: unknown;
    try {
      text = await deps.invoke('read_raw_data_import', { path });
    } catch (failure) {
      throw new UnreadableImportFile(messageOf(failure));
    }
    if (typeof text !== 'string' || text === '') return;
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      throw new Error(`${VALIDATION_FAILURE_PREFIX}: file is not valid JSON`);
    }
    const file = parseRawDataExport(value);
    // Everything that would refuse the file is found before the user is asked.
    const newer = newerVersionRefusal(file.schemaVersion, await deps.storage.metadata.schemaVersion());
    if (newer) throw new RefusedImport(newer);
    const refusal = refusalBeforeImport(file);
    if (refusal) throw new RefusedImport(refusal);
    const plan = await planRawDataImport(file, { isDemo: false }, deps.storage);
    const confirmed = await askConfirm(importQuestion(file.data.students.length, file.data.sessions.length, plan));
    if (!confirmed) return;
    const counts = await importAllOrNothing(file, deps);
    notify(`Raw data imported: ${counts.students} student(s), ${counts.sessions} session(s).`);
  } catch (failure) {
    appLog.error('[settings] Raw data import failed:', failure);
    notify(describeRawImportFailure(failure));
  }
}
