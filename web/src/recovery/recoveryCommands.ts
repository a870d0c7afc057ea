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

export const RESTORE_FAILURE_OUTCOMES = [
  'liveUntouched',
  'beforeSwap',
  'reopenFailed',
  'durabilityUnconfirmed',
  'sidecarsRemain',
  'unknown',
] as const;

export interface StartupFailureRecord {
  kind: (typeof STARTUP_FAILURE_KINDS)[number];
  title: string;
  message: string;
  restoreMayHelp: boolean;
  snapshotsDir: string;
}

/** What a chosen backup holds; its token names the pending restore natively. */
export interface RestorePreview {
  studentCount: number;
  sessionCount: number;
  schemaVersion: number;
  token: string;
}

/** Why a backup could not be previewed or unlocked. */
export type RestorePreviewRefusal =
  | { kind: 'passphraseRequired'; message: string; token: string }
  | { kind: 'cannotOpen' | 'unencrypted' | 'other'; message: string };

export type PreviewResult = { ok: true; preview: RestorePreview } | { ok: false; refusal: RestorePreviewRefusal };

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

export const NO_PREVIEW_RETURNED = 'No preview was returned.';

const schemas = () => import('./recoverySchemas');

/** The failure of this start; null outside the desktop shell. */
export async function getStartupFailure(): Promise<StartupFailureRecord | null> {
  const { startupFailureRecord } = await schemas();
  return invokeValidated('startup_failure', {}, startupFailureRecord);
}

/**
 * Runs a preview or unlock call: a preview, or the native refusal as a value.
 * Anything else that goes wrong is thrown on.
 */
export async function toPreviewResult(call: () => Promise<RestorePreview | null>): Promise<PreviewResult> {
  let preview: RestorePreview | null;
  try {
    preview = await call();
  } catch (thrown) {
    const { restorePreviewRefusal } = await schemas();
    const refusal = restorePreviewRefusal.safeParse(thrown);
    if (refusal.success) return { ok: false, refusal: refusal.data };
    throw thrown;
  }
  if (preview == null) throw new Error(NO_PREVIEW_RETURNED);
  return { ok: true, preview };
}

/** Stages the chosen file and reads what it holds. */
export async function startupPreviewRestore(path: string): Promise<PreviewResult> {
  const { restorePreview } = await schemas();
  return toPreviewResult(() => invokeValidated('startup_preview_restore', { path }, restorePreview.nullable()));
}

/** Opens the pending backup of `token` with the passphrase it was saved with. */
export async function startupUnlockRestore(token: string, passphrase: string): Promise<PreviewResult> {
  const { restorePreview } = await schemas();
  return toPreviewResult(() => invokeValidated('startup_unlock_restore', { token, passphrase }, restorePreview.nullable()));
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
  await invokeValidated('cancel_restore', { token });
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
