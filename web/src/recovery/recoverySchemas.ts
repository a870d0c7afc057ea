// The checks of the recovery commands' own records, loaded with
// their first use so that the validator library stays out of the chunk both
// pages preload.
import { z } from 'zod';
import { RESTORE_FAILURE_OUTCOMES, STARTUP_FAILURE_KINDS } from './recoveryOutcomes';

export const startupFailureRecord = z.object({
  kind: z.enum(STARTUP_FAILURE_KINDS),
  title: z.string(),
  message: z.string(),
  restoreMayHelp: z.boolean(),
  snapshotsDir: z.string(),
});

export const restoreFailure = z.object({
  outcome: z.enum(RESTORE_FAILURE_OUTCOMES),
  message: z.string(),
  restoreMayHelp: z.boolean(),
  startup: startupFailureRecord.nullable(),
});
