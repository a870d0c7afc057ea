// The one save step of every export: the desktop's save panel, then the
// native write of the bytes to the path the user chose there (the native side
// writes nowhere else), then, for a PDF, the desktop's viewer. A file that is
// saved is a success even when no viewer opens it: the user is told where it
// is and may open its folder instead.
import { NATIVE_FILE_SAVING_UNAVAILABLE, resolveShellInvoke, saveExportFile } from '../ipc';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export type ExportFormat = 'pdf' | 'docx' | 'csv' | 'xlsx' | 'txt' | 'json' | 'corvane';

const FILTERS: Record<ExportFormat, FileFilter> = {
  pdf: { name: 'PDF', extensions: ['pdf'] },
  docx: { name: 'Word document', extensions: ['docx'] },
  csv: { name: 'CSV', extensions: ['csv'] },
  xlsx: { name: 'Excel', extensions: ['xlsx'] },
  txt: { name: 'Text', extensions: ['txt'] },
  json: { name: 'JSON', extensions: ['json'] },
  corvane: { name: 'Corvane file', extensions: ['corvane'] },
};

export function exportFileFilters(format: ExportFormat): FileFilter[] {
  const filter = FILTERS[format];
  return [{ name: filter.name, extensions: [...filter.extensions] }];
}

export interface SaveOutcome {
  cancelled: boolean;
  filePath?: string;
  /** Nothing was written. */
  error?: string;
  /** Written to `filePath`, but no application opened it: said quietly, beside a way to its folder. */
  notOpened?: string;
}

export const notOpenedText = (path: string) => `Saved to ${path}, but Corvane could not open the file. Open it from that folder.`;
export const OPEN_FOLDER = 'Open folder';

/** Opens the desktop's save panel; the chosen path, or null when the user cancelled. */
export async function showSaveDialog(defaultPath: string, filters: FileFilter[]): Promise<string | null> {
  const invoke = await resolveShellInvoke();
  if (!invoke) throw new Error(NATIVE_FILE_SAVING_UNAVAILABLE);
  const chosen = await invoke('plugin:dialog|save', { defaultPath, filters });
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}

/** Opens a PDF saved through the save step in the desktop's viewer. */
export async function openSavedPdf(path: string): Promise<void> {
  const invoke = await resolveShellInvoke();
  if (!invoke) throw new Error(NATIVE_FILE_SAVING_UNAVAILABLE);
  await invoke('open_saved_pdf', { path });
}

/** Shows the folder of a file saved through the save step in the desktop's file manager; a failure is thrown as its text. */
export async function openExportFolder(path: string): Promise<void> {
  const invoke = await resolveShellInvoke();
  if (!invoke) throw new Error(NATIVE_FILE_SAVING_UNAVAILABLE);
  try {
    await invoke('open_export_folder', { path });
  } catch (error) {
    console.warn('[export] opening the folder failed:', error);
    throw new Error(failureText(error) || 'Could not open the folder.');
  }
}

const ACCESS_DENIED = /\bos error (5|13)\b|access is denied|permission denied/i;
export const SAVE_ACCESS_DENIED =
  "Corvane couldn't save there. Choose a different folder, such as Documents. On Windows, Controlled Folder Access in Windows Security can also block saves.";
export const SAVE_FAILED = 'Could not write the file.';

function failureText(failure: unknown): string | undefined {
  if (typeof failure === 'string') return failure;
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : undefined;
}

/** What the user reads about a failed write; the native text itself goes to the log. */
export function describeSaveFailure(failure: unknown): string {
  const text = failureText(failure);
  console.warn('[export] write failed:', text ?? failure);
  if (text !== undefined && ACCESS_DENIED.test(text)) return SAVE_ACCESS_DENIED;
  if (typeof failure === 'string') return SAVE_FAILED;
  return text || SAVE_FAILED;
}

export async function saveBlobWithDialog(
  blob: Blob,
  defaultPath: string,
  filters: FileFilter[] = exportFileFilters('pdf'),
  openAfterSave = true,
): Promise<SaveOutcome> {
  let path: string | null;
  try {
    path = await showSaveDialog(defaultPath, filters);
  } catch (error) {
    return { cancelled: false, error: failureText(error) || 'Could not open save dialog.' };
  }
  if (!path) return { cancelled: true };
  try {
    await saveExportFile(path, new Uint8Array(await blob.arrayBuffer()));
  } catch (error) {
    return { cancelled: false, error: describeSaveFailure(error) };
  }
  if (!openAfterSave) return { cancelled: false, filePath: path };
  try {
    await openSavedPdf(path);
  } catch (error) {
    console.warn('[export] open after save failed:', error);
    return { cancelled: false, filePath: path, notOpened: notOpenedText(path) };
  }
  return { cancelled: false, filePath: path };
}

/** Saves an export under "<filename>.<format>"; only a PDF opens afterwards. */
export function saveExport(request: { blob: Blob; format: ExportFormat; filename: string }): Promise<SaveOutcome> {
  const { format, filename } = request;
  const blob = format === 'csv' ? new Blob(['\uFEFF', request.blob], { type: 'text/csv' }) : request.blob;
  return saveBlobWithDialog(blob, `${filename}.${format}`, exportFileFilters(format), format === 'pdf');
}
