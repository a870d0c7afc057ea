// The page's side of the launch gate: whether this installation can be
// updated where it is, word for the next start that an update waits for a
// copy into the home Applications folder, and the note a hand-off left.
import { z } from 'zod';
import { invokeValidated } from '../../ipc';

export { requestCopyOnRestart } from './exitCommands';

const relocatable = z.object({ needsCopy: z.boolean() });

export const relocationNoteSchema = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('copied') }),
  z.object({ kind: z.literal('oldCopyOpened') }),
  z.object({ kind: z.literal('updatedFromIt'), version: z.string() }),
]);
export type RelocationNote = z.infer<typeof relocationNoteSchema>;

const lockStatus = z.object({ enforced: z.boolean() });

export const INSTANCE_LOCK_WARNING =
  'Corvane could not make sure that it is the only copy using your data. Quit any other copy of Corvane before you go on, or changes may be lost.';

export const instanceLockStatus = () => invokeValidated('instance_lock_status', undefined, lockStatus);
export const checkAppRelocatable = () => invokeValidated('check_app_relocatable', undefined, relocatable);
export const recordPendingUpdate = (version: string) => invokeValidated('record_pending_update', { version });
export const takeRelocationNote = () => invokeValidated('take_relocation_note', undefined, relocationNoteSchema.nullable());

/**
 * Asked by the update check when it found `version`: true when this
 * installation must be copied before it can take the update. Never fails:
 * a probe that cannot answer counts as no copy needed.
 */
export async function checkUpdateNeedsCopy(version: string): Promise<boolean> {
  let reply: { needsCopy: boolean } | null;
  try {
    reply = await checkAppRelocatable();
  } catch (error) {
    console.error('[updater] could not check whether this installation needs a copy:', error);
    return false;
  }
  if (!reply?.needsCopy) return false;
  try {
    await recordPendingUpdate(version);
  } catch (error) {
    // The copy request at restart records the version again.
    console.error('[updater] could not record the waiting update for the launch gate:', error);
  }
  return true;
}

export function relocationNoteText(note: RelocationNote): string {
  switch (note.kind) {
    case 'copied':
      return 'Corvane now runs from the Applications folder in your home folder. Start it from there from now on.';
    case 'oldCopyOpened':
      return 'You opened the old copy of Corvane. Corvane opened your own copy instead, from the Applications folder in your home folder. Start that copy from now on.';
    case 'updatedFromIt':
      return `Corvane updated your copy to version ${note.version} using the newer version installed by IT.`;
  }
}
