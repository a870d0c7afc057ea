// The two file flows of Privacy & Data: a passphrase backup of the live
// database to a file the user picks, and a restore from such a file. Both
// report failures through one error text that the screen shows until it is
// dismissed; cancelling any of their dialogs shows nothing and changes nothing.
import { storage } from '../../data/storage';
import type { SettingsAdapter } from '../../shared/telemetry/analytics';
import { appLog } from '../../shared/telemetry/appLog';
import {
  NO_PREVIEW_RETURNED,
  backupDatabase,
  cancelRestore,
  confirmRestore,
  restoreDatabase,
  toPreviewResult,
  unlockPendingRestore,
  type PreviewResult,
} from './backupCommands';
import { defaultBackupFileName, failureText, formatCount, parentDirectory } from './backupFormat';
import { DATABASE_FILTERS, openFileDialog, saveFileDialog } from './fileDialogs';
import type { AskPassphrase } from './PassphraseDialog';
import type { AskConfirm } from './useConfirmAsk';
import { RESTORED_MESSAGE, dropRestoreNotice, expectRestoreNotice } from './restoreNotice';

export const BACKUP_FOLDER_KEY = 'settings:backup_last_directory';
export const BACKUP_SAVED_MESSAGE =
  'Backup saved. It is encrypted with your passphrase. Keep the passphrase somewhere safe; Corvane cannot recover it.';
export { RESTORED_MESSAGE };

export interface FileFlowContext {
  demoActive: boolean;
  askPassphrase: AskPassphrase;
  askConfirm: AskConfirm;
  showMessage: (message: string) => void;
  /** The screen's shared error text: null clears it. */
  setError: (text: string | null) => void;
  /** Called with true while the native side works, false when it is done. */
  setWorking?: (working: boolean) => void;
  /** The live database's settings, whatever database the screen shows. */
  settings?: SettingsAdapter;
  now?: () => Date;
}

async function working<T>(context: FileFlowContext, work: () => Promise<T>): Promise<T> {
  context.setWorking?.(true);
  try {
    return await work();
  } finally {
    context.setWorking?.(false);
  }
}

export async function backUpToFile(context: FileFlowContext): Promise<void> {
  if (context.demoActive) return;
  const settings = context.settings ?? storage.realAdapter;
  context.setError(null);
  try {
    const folder = await settings.get<string>(BACKUP_FOLDER_KEY);
    const name = defaultBackupFileName(context.now?.() ?? new Date());
    const path = await saveFileDialog({
      defaultPath: typeof folder === 'string' && folder !== '' ? `${folder}/${name}` : name,
      filters: DATABASE_FILTERS,
    });
    if (!path) return;
    const passphrase = await context.askPassphrase({ mode: 'set' });
    if (passphrase === null) return;
    await working(context, () => backupDatabase(path, passphrase));
    // The backup is on disk now: a folder that could not be remembered only
    // costs the next proposal its folder, so it must not read as a failure.
    const parent = parentDirectory(path);
    if (parent !== '') {
      try {
        await settings.set(BACKUP_FOLDER_KEY, parent);
      } catch (failure) {
        appLog.warn('[settings] Could not remember the backup folder:', failure);
      }
    }
    context.showMessage(BACKUP_SAVED_MESSAGE);
  } catch (failure) {
    console.error('[settings] Backup failed:', failure);
    context.setError(failureText(failure));
  }
}

export async function restoreFromFile(context: FileFlowContext): Promise<void> {
  if (context.demoActive) return;
  context.setError(null);
  let heldToken: string | null = null;
  try {
    const chosen = await openFileDialog({ multiple: false, directory: false, filters: DATABASE_FILTERS });
    if (typeof chosen !== 'string') return;
    let result: PreviewResult | null = await working(context, () => toPreviewResult(() => restoreDatabase(chosen)));
    if (!result.ok && result.refusal.kind === 'passphraseRequired') {
      const token = result.refusal.token;
      heldToken = token;
      const unlocked: { result: PreviewResult | null } = { result: null };
      const passphrase = await context.askPassphrase({
        mode: 'enter',
        verify: async (typed) => {
          const attempt = await working(context, () => toPreviewResult(() => unlockPendingRestore(token, typed)));
          if (attempt.ok) {
            unlocked.result = attempt;
            return undefined;
          }
          if (attempt.refusal.kind === 'cannotOpen') return attempt.refusal.message;
          throw new Error(attempt.refusal.message);
        },
      });
      if (passphrase === null) {
        heldToken = null;
        await cancelRestore(token).catch(() => {});
        return;
      }
      result = unlocked.result;
    }
    if (!result) throw new Error(NO_PREVIEW_RETURNED);
    if (!result.ok) throw new Error(result.refusal.message);
    const preview = result.preview;
    heldToken = preview.token;
    const confirmed = await context.askConfirm({
      title: 'Restore from backup?',
      message: `This backup contains ${formatCount(preview.studentCount, 'student')} and ${formatCount(preview.sessionCount, 'session')}. Restoring will replace all current data. This cannot be undone.`,
      confirmLabel: 'Restore',
      danger: true,
    });
    if (!confirmed) {
      heldToken = null;
      await cancelRestore(preview.token).catch(() => {});
      return;
    }
    heldToken = null;
    expectRestoreNotice(RESTORED_MESSAGE);
    try {
      await working(context, () => confirmRestore(preview.token));
    } finally {
      dropRestoreNotice();
    }
    context.showMessage(RESTORED_MESSAGE);
  } catch (failure) {
    if (heldToken !== null) await cancelRestore(heldToken).catch(() => {});
    console.error('[settings] Restore failed:', failure);
    context.setError(failureText(failure));
  }
}
