// The page's side of interview audio files on disk.
import { z } from 'zod';
import { inDesktopShell, invokeValidated } from '../../ipc';

/**
 * Removes the interview audio files that no interview of either database
 * names any more, and answers how many went. Outside the desktop application
 * there are no such files: it answers 0 without a call.
 */
export async function sweepInterviewWavs(appDataDir: string): Promise<number> {
  if (!inDesktopShell()) return 0;
  const removed = await invokeValidated('sweep_interview_wavs', { appDataDir }, z.number().int().nonnegative().nullable());
  return removed ?? 0;
}
