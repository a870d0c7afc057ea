// The checks of the recovery commands' replies and refusals, loaded with
// their first use so that the validator library stays out of the chunk both
// pages preload.
import { z } from 'zod';
import { RESTORE_FAILURE_OUTCOMES, STARTUP_FAILURE_KINDS } from './recoveryCommands';

export const startupFailureRecord = z.object({
  kind: z.enum(STARTUP_FAILURE_KINDS),
  title: z.string(),
  message: z.string(),
  restoreMayHelp: z.boolean(),
  snapshotsDir: z.string(),
});

// A pending restore's token is 32 hex digits; anything shorter is not one.
const token = z.string().min(32);

export const restorePreview = z.object({
  studentCount: z.number(),
  sessionCount: z.number(),
  schemaVersion: z.number(),
  token,
});

export const restorePreviewRefusal = z.union([
  z.object({ kind: z.literal('passphraseRequired'), message: z.string(), token }),
  z.object({ kind: z.enum(['cannotOpen', 'unencrypted', 'other']), message: z.string() }),
]);

export const restoreFailure = z.object({
  outcome: z.enum(RESTORE_FAILURE_OUTCOMES),
  message: z.string(),
  restoreMayHelp: z.boolean(),
  startup: startupFailureRecord.nullable(),
});
