// The recovery window's calls to the native side and the checks of their
// replies. The window exists only when the data could not be opened, so
// nothing here may depend on a database.
import { invokeValidated } from '../ipc';

export const STARTUP_FAILURE_KINDS = [
  'dataDir',
  'anotherInstance',
  'openLive',
  'migration',
  'alertPublication',
  'demo',
  'locked',
  'keyStore',
  'unencrypted',
  'newerData',
  'versionMarker',
] as const;

export interface StartupFailureRecord {
  kind: (typeof STARTUP_FAILURE_KINDS)[number];
  title: string;
  message: string;
  restoreMayHelp: boolean;
  snapshotsDir: string;
}

/** Shown when the native side cannot say why the start failed. */
export const FALLBACK_STARTUP_FAILURE: StartupFailureRecord = {
  kind: 'dataDir',
  title: "Corvane can't start",
  message: 'Corvane could not read why it failed to start. Please quit and try again.',
  restoreMayHelp: false,
  snapshotsDir: '',
};

/** The failure of this start; null outside the desktop shell. */
export async function getStartupFailure(): Promise<StartupFailureRecord | null> {
  const { startupFailureRecord } = await import('./recoverySchemas');
  return invokeValidated('startup_failure', {}, startupFailureRecord);
}

/** Ends the process with status 0 (refused natively while a restore runs). */
export async function startupQuit(): Promise<void> {
  await invokeValidated('startup_quit', {});
}

/** What the page shows for a failed call. */
export function recoveryFailureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return 'Something went wrong.';
}
