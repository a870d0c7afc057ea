// The recovery window's calls to the native side and the checks of their
// replies. The window exists only when the data could not be opened, so
// nothing here may depend on a database.
import { invokeValidated } from '../ipc';
import type { PreviewResult, RestorePreview, RestoreRefusal } from '../features/backups/backupCommands';

// The preview and unlock replies and their refusals are the same records as
// in the restore from Settings; their checks load with their first use.
export type { PreviewResult, RestorePreview, RestoreRefusal as RestorePreviewRefusal };

export { RESTORE_FAILURE_OUTCOMES, STARTUP_FAILURE_KINDS } from './recoveryOutcomes';
import { RESTORE_FAILURE_OUTCOMES, STARTUP_FAILURE_KINDS } from './recoveryOutcomes';

export interface StartupFailureRecord {
  kind: (typeof STARTUP_FAILURE_KINDS)[number];
  title: string;
  message: string;
  restoreMayHelp: boolean;
  snapshotsDir: string;
}

/** Why a confirmed restore did not finish, with the start-up failure it leaves. */
export interface RestoreFailure {
  outcome: (typeof RESTORE_FAILURE_OUTCOMES)[number];
  message: string;
  restoreMayHelp: boolean;
  startup: StartupFailureRecord | null;
}

export type ConfirmResult = { ok: true } | { ok: false; failure: RestoreFailure };

/** Shown when the native side cannot say why the start failed. */
export const FALLBACK_STARTUP_FAILURE: StartupFailureRecord = {
  kind: 'dataDir',
  title: "Corvane can't start",
  message: 'Corvane could not read why it failed to start. Please quit and try again.',
  restoreMayHelp: false,
  snapshotsDir: '',
};

const schemas = () => import('./recoverySchemas');
const restoreCalls = () => import('../features/backups/backupCommands');

/** The failure of this start; null outside the desktop shell. */
export async function getStartupFailure(): Promise<StartupFailureRecord | null> {
  const { startupFailureRecord } = await schemas();
  return invokeValidated('startup_failure', {}, startupFailureRecord);
}

/** Stages the chosen file and reads what it holds. */
export async function startupPreviewRestore(path: string): Promise<PreviewResult> {
  const { toPreviewResult, restorePreviewSchema } = await restoreCalls();
  return toPreviewResult(() => invokeValidated('startup_preview_restore', { path }, restorePreviewSchema.nullable()));
}

/** Opens the pending backup of `token` with the passphrase it was saved with. */
export async function startupUnlockRestore(token: string, passphrase: string): Promise<PreviewResult> {
  const { toPreviewResult, restorePreviewSchema } = await restoreCalls();
  return toPreviewResult(() => invokeValidated('startup_unlock_restore', { token, passphrase }, restorePreviewSchema.nullable()));
}

/** Installs the previewed backup; on success the native side opens the main window. */
export async function startupConfirmRestore(token: string): Promise<ConfirmResult> {
  const { restoreFailure } = await schemas();
  try {
    await invokeValidated('startup_confirm_restore', { token });
    return { ok: true };
  } catch (thrown) {
    const failure = restoreFailure.safeParse(thrown);
    if (failure.success) return { ok: false, failure: failure.data };
    throw thrown;
  }
}

/** Drops the pending restore of `token`; a token that is already gone is no failure. */
export async function cancelRestore(token: string): Promise<void> {
  const calls = await restoreCalls();
  await calls.cancelRestore(token);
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
