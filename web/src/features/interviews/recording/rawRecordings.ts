// The raw recording files of microphone interviews on disk: the native side
// names and writes each one; the page only keeps the path it is given.
import { z } from 'zod';
import { invokeValidated, resolveShellInvoke } from '../../../ipc';

export const RAW_RECORDINGS_NEED_DESKTOP = 'Recordings can only be saved in the Corvane desktop application.';

/** Stores the recording's bytes as a new raw recording; answers its path. */
export async function saveRawRecording(recording: Blob): Promise<string> {
  const invoke = await resolveShellInvoke();
  if (!invoke) throw new Error(RAW_RECORDINGS_NEED_DESKTOP);
  const bytes = new Uint8Array(await recording.arrayBuffer());
  return z.string().min(1).parse(await invoke('save_interview_recording', bytes));
}

/** Removes a raw recording once the interview made from it exists. */
export async function removeRawRecording(path: string): Promise<void> {
  await invokeValidated('remove_interview_recording', { path });
}
