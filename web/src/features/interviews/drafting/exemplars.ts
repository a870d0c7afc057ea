// The practitioner's example write-ups for interview drafts, read by the
// native side from its one fixed file in the managed data folder. Outside the
// desktop application there is none.
import { z } from 'zod';
import { inDesktopShell, invokeValidated } from '../../../ipc';

/** The trimmed exemplar text, or null when there is none to use. */
export async function loadInterviewExemplars(): Promise<string | null> {
  if (!inDesktopShell()) return null;
  const text = await invokeValidated('load_interview_exemplars', {}, z.string().nullable());
  return text?.trim() ? text.trim() : null;
}
