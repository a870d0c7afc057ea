// The two ways out of "Needs attention" that need no dialog of the page's own:
// export the decrypted files into a folder the practitioner picks, and the
// discard once it is confirmed (the phone is told to delete its copy too).
import { openFileDialog } from '../backups';
import { companionAckBundle, companionDiscardRetainedBundle, companionExportRetainedBundle } from '../companion';
import { dropRetainedBundle, retainedBundles } from './retainedList';

export const EXPORT_TITLE = 'Export observation files';
export const EXPORT_FAILED_TEXT = 'Observation files couldn’t be exported. Try again.';
export const DISCARD_FAILED_TEXT = 'This observation couldn’t be discarded. Try again.';
export const exportedText = (path: string) => `Observation files exported to ${path}`;

type Notify = (message: string) => void;
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export async function exportRetainedBundle(token: string, notify: Notify): Promise<void> {
  try {
    const chosen = await openFileDialog({ directory: true, multiple: false, title: EXPORT_TITLE });
    const folder = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!folder) return;
    const path = await companionExportRetainedBundle(token, folder);
    notify(exportedText(typeof path === 'string' && path !== '' ? path : folder));
  } catch (error) {
    console.warn('[companion] observation file export failed', error);
    notify(EXPORT_FAILED_TEXT);
  }
}

/** Discards a bundle still in the list; answers whether it left the list. */
export async function discardRetainedBundle(token: string, notify: Notify): Promise<boolean> {
  if (!retainedBundles().some((b) => b.token === token)) return false;
  let digest: unknown;
  try {
    digest = await companionDiscardRetainedBundle(token);
  } catch (error) {
    console.error('[companion] observation discard failed', error);
    notify(DISCARD_FAILED_TEXT);
    return false;
  }
  if (typeof digest === 'string' && digest !== '') {
    await companionAckBundle(token, digest).catch((error: unknown) => console.warn('[companion] discarded bundle acknowledgement failed', token, errorText(error)));
  }
  dropRetainedBundle(token);
  return true;
}
