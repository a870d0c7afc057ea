// The check of the start-up failure record, loaded with its first use so
// that the validator library stays out of the chunk both pages preload.
import { z } from 'zod';
import { STARTUP_FAILURE_KINDS } from './recoveryCommands';

export const startupFailureRecord = z.object({
  kind: z.enum(STARTUP_FAILURE_KINDS),
  title: z.string(),
  message: z.string(),
  restoreMayHelp: z.boolean(),
  snapshotsDir: z.string(),
});
