// The calls of the backups screen and of the restore from a file, each with
// its reply check. Outside the desktop shell every call answers null without
// calling anything (the screen does not offer these there).
import { z } from 'zod';
import { invokeValidated } from '../../ipc';

const whole = z.number().int().nonnegative();

export const snapshotStatusSchema = z.object({
  lastDailyUnix: z.number().nullable(),
  schedulerEnabled: z.boolean(),
  automaticBackupFailure: z
    .strictObject({
      occurrenceId: z.string().min(1),
      atUnix: whole,
      reason: z.string().min(1),
    })
    .nullable(),
  migrationAlert: z
    .object({
      fromVersion: z.number(),
      toVersion: z.number(),
      appLatestMigration: z.number(),
      studentsBefore: z.number(),
      studentsAfter: z.number(),
      sessionsBefore: z.number(),
      sessionsAfter: z.number(),
      atUnix: z.number(),
      affectedTable: z.string().nullable().optional(),
      affectedInvariant: z.string().nullable().optional(),
    })
    .nullable(),
  unprotectedMigrationVersion: z.number().nullable(),
  migrationFailure: z.string().nullable(),
  totalBytes: z.number(),
  snapshotDir: z.string(),
});
export type SnapshotStatus = z.output<typeof snapshotStatusSchema>;
export type MigrationAlert = NonNullable<SnapshotStatus['migrationAlert']>;

export const snapshotEntrySchema = z.object({
  fileName: z.string(),
  class: z.enum(['daily', 'manual', 'preMigration', 'preRestore']),
  timestamp: z.string(),
  studentCount: z.number(),
  sessionCount: z.number(),
  schemaVersion: z.number(),
  sizeBytes: z.number(),
});
export type SnapshotEntry = z.output<typeof snapshotEntrySchema>;

const snapshotListSchema = z.array(snapshotEntrySchema).nullable();
const nothing = z.null();

/** The restorable snapshots, each checked first: waits for the check of every snapshot not checked before. */
export async function listSnapshots(): Promise<SnapshotEntry[]> {
  return (await invokeValidated('list_snapshots', {}, snapshotListSchema)) ?? [];
}

// An entry of the list that waits for nothing: a snapshot not yet checked
// comes without its counts and version.
const listedSnapshotSchema = z.discriminatedUnion('checked', [
  snapshotEntrySchema.extend({ checked: z.literal(true) }),
  snapshotEntrySchema.extend({
    checked: z.literal(false),
    studentCount: z.null(),
    sessionCount: z.null(),
    schemaVersion: z.null(),
  }),
]);
export type ListedSnapshot = z.output<typeof listedSnapshotSchema>;

/**
 * The snapshots at once, without waiting for any check: those checked before
 * with their counts, the others marked unchecked (a check that failed before
 * leaves a snapshot out, as the checked list does).
 */
export async function listSnapshotsAtOnce(): Promise<ListedSnapshot[]> {
  return (await invokeValidated('list_snapshots', { atOnce: true }, z.array(listedSnapshotSchema).nullable())) ?? [];
}

export async function createSnapshotNow(): Promise<void> {
  await invokeValidated('create_snapshot_now', {}, nothing);
}

export async function restoreManagedSnapshot(fileName: string): Promise<void> {
  await invokeValidated('restore_managed_snapshot', { fileName }, nothing);
}

export async function exportSnapshot(fileName: string, destPath: string, passphrase: string): Promise<void> {
  await invokeValidated('export_snapshot', { fileName, destPath, passphrase }, nothing);
}

export function getSnapshotStatus(): Promise<SnapshotStatus | null> {
  return invokeValidated('get_snapshot_status', {}, snapshotStatusSchema);
}

export async function setSnapshotsEnabled(enabled: boolean): Promise<void> {
  await invokeValidated('set_snapshots_enabled', { enabled }, nothing);
}

export async function backupDatabase(path: string, passphrase: string): Promise<void> {
  await invokeValidated('backup_database', { path, passphrase }, nothing);
}

// --- Restore from a file ---

export const restorePreviewSchema = z.object({
  studentCount: z.number(),
  sessionCount: z.number(),
  schemaVersion: z.number(),
  token: z.string().min(32),
});
export type RestorePreview = z.output<typeof restorePreviewSchema>;

export const restoreRefusalSchema = z.union([
  z.object({ kind: z.literal('passphraseRequired'), message: z.string(), token: z.string().min(32) }),
  z.object({ kind: z.enum(['cannotOpen', 'unencrypted', 'other']), message: z.string() }),
]);
export type RestoreRefusal = z.output<typeof restoreRefusalSchema>;

export type PreviewResult = { ok: true; preview: RestorePreview } | { ok: false; refusal: RestoreRefusal };

export const NO_PREVIEW_RETURNED = 'No preview was returned.';

/** Runs a preview call: a refusal the native side sent becomes a result; anything else thrown is thrown on. */
export async function toPreviewResult(call: () => Promise<RestorePreview | null>): Promise<PreviewResult> {
  let preview: RestorePreview | null;
  try {
    preview = await call();
  } catch (thrown) {
    const refusal = restoreRefusalSchema.safeParse(thrown);
    if (refusal.success) return { ok: false, refusal: refusal.data };
    throw thrown;
  }
  if (preview === null) throw new Error(NO_PREVIEW_RETURNED);
  return { ok: true, preview };
}

// A null reply passes the check and is reported by toPreviewResult as no preview.
const previewReply = restorePreviewSchema.nullable();

export function restoreDatabase(path: string): Promise<RestorePreview | null> {
  return invokeValidated('restore_database', { path }, previewReply);
}

export function unlockPendingRestore(token: string, passphrase: string): Promise<RestorePreview | null> {
  return invokeValidated('unlock_pending_restore', { token, passphrase }, previewReply);
}

export async function confirmRestore(token: string): Promise<void> {
  await invokeValidated('confirm_restore', { token }, nothing);
}

export async function cancelRestore(token: string): Promise<void> {
  await invokeValidated('cancel_restore', { token }, nothing);
}

// --- Copies set aside by a restore at start-up ---

export const recoveryFolderSchema = z.object({
  name: z.string().startsWith('damaged-'),
  sizeBytes: whole,
  modifiedUnix: z.number().int(),
});
export type RecoveryFolder = z.output<typeof recoveryFolderSchema>;

export async function listRecoveryFolders(): Promise<RecoveryFolder[]> {
  return (await invokeValidated('list_recovery_folders', {}, z.array(recoveryFolderSchema).nullable())) ?? [];
}

export async function removeRecoveryFolder(name: string): Promise<void> {
  await invokeValidated('remove_recovery_folder', { name }, nothing);
}
