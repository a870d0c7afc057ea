// The desktop's own file panels. The save panel is the export step's (the
// native side writes a backup only to a path its save panel offered); the open
// panel answers a path, a list of paths, or null when cancelled.
import { NATIVE_FILE_SAVING_UNAVAILABLE, resolveShellInvoke } from '../../ipc';
import { type FileFilter, showSaveDialog } from '../../shared/exportSaving';

export interface SaveFileDialogOptions {
  defaultPath: string;
  filters: FileFilter[];
}

export function saveFileDialog({ defaultPath, filters }: SaveFileDialogOptions): Promise<string | null> {
  return showSaveDialog(defaultPath, filters);
}

export interface OpenFileDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  /** The panel's title; the desktop says "Open" when none is given. */
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

export async function openFileDialog(options: OpenFileDialogOptions): Promise<string | string[] | null> {
  const invoke = await resolveShellInvoke();
  if (!invoke) throw new Error(NATIVE_FILE_SAVING_UNAVAILABLE);
  const chosen = await invoke('plugin:dialog|open', { ...options });
  if (typeof chosen === 'string') return chosen === '' ? null : chosen;
  if (Array.isArray(chosen)) return chosen.filter((path): path is string => typeof path === 'string');
  return null;
}

export const DATABASE_FILTERS: FileFilter[] = [{ name: 'SQLite Database', extensions: ['db'] }];
