// The desktop's open panel, for files the user hands to Corvane (a backup to
// restore, a file to import).
import { invokeValidated } from './invoke';

export interface OpenFileFilter {
  name: string;
  extensions: string[];
}

export interface OpenFileDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  /** A folder to start in, or a file to start at; empty or absent: the desktop's choice. */
  defaultPath?: string;
  filters?: OpenFileFilter[];
}

/**
 * The chosen path, the chosen paths when `multiple` is set, or null when the
 * user cancelled. Outside the desktop shell nothing can be chosen: null.
 */
export async function openFileDialog(options: OpenFileDialogOptions = {}): Promise<string | string[] | null> {
  const { multiple = false, directory = false, defaultPath, filters = [] } = options;
  const chosen = await invokeValidated('plugin:dialog|open', {
    multiple,
    directory,
    defaultPath: defaultPath ? defaultPath : undefined,
    filters,
  });
  if (typeof chosen === 'string') return chosen === '' ? null : chosen;
  if (Array.isArray(chosen)) {
    const paths = chosen.filter((path): path is string => typeof path === 'string' && path !== '');
    return paths.length > 0 ? paths : null;
  }
  return null;
}
