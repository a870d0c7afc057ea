// Where the page's managed files live: the folder "corvane-data" inside the
// application data folder that the desktop shell reports. The native side
// keeps interview audio, audio models and the like there; the page passes
// the folder's text to the commands that work on them.
import { z } from 'zod';
import { invokeValidated } from '../ipc';

export const MANAGED_DATA_FOLDER = 'corvane-data';

/** The shell's operation that names one of its base folders. */
export const RESOLVE_DIRECTORY = 'plugin:path|resolve_directory';

/** The managed data folder inside `base`, with a separator only where `base` has none. */
export function managedDataFolder(base: string): string {
  const separator = base.endsWith('/') || base.endsWith('\\') ? '' : '/';
  return `${base}${separator}${MANAGED_DATA_FOLDER}`;
}

/** The application data folder as the desktop shell reports it. */
export async function appLocalDataDir(): Promise<string> {
  const folder = await invokeValidated(RESOLVE_DIRECTORY, { directory: 'AppLocalData' }, z.string().min(1));
  if (folder == null) throw new Error('The data folder is only available in the Corvane desktop application.');
  return folder;
}

let dataDir: Promise<string> | null = null;

/**
 * The managed data folder, asked for once per page; a failed question is
 * asked again on the next call.
 */
export function getDataDir(): Promise<string> {
  dataDir ??= appLocalDataDir().then(managedDataFolder, (error: unknown) => {
    dataDir = null;
    throw error;
  });
  return dataDir;
}
