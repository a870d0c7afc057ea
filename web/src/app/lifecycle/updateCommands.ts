// The native commands around an update: the check, the download, and the
// relocation and exit commands the update notice calls on its way out.
import { z } from 'zod';
import { invokeValidated } from '../../ipc';

const checkReply = z
  .object({ available: z.boolean(), version: z.string().nullable(), body: z.string().nullable() })
  .refine((reply) => !reply.available || (reply.version !== null && reply.version !== ''), {
    message: 'an available update names its version',
  });
export type UpdateCheckReply = z.output<typeof checkReply>;

export const checkForUpdateNative = () => invokeValidated('check_for_update_native', undefined, checkReply);
export const downloadUpdate = (version: string) => invokeValidated('download_update', { version }, z.null());

export { quitApp, requestCopyOnRestart, restartApp } from './exitCommands';
export { checkAppRelocatable, recordPendingUpdate } from './relocation';
