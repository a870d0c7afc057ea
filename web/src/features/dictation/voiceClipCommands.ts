// The phone's voice clips on the native side: process_voice_clip converts and
// transcribes one clip and answers its transcript.
import { z } from 'zod';
import { inDesktopShell, invokeValidated } from '../../ipc';

export interface CompanionClipRequest {
  clipId: number;
  data: string;
  modelDir: string;
  gattMs: number | null;
  /** The size the phone announced for the clip, when it did. */
  byteCount?: number | null;
}

export async function transcribeCompanionClip(request: CompanionClipRequest): Promise<string> {
  if (!inDesktopShell()) throw new Error('transcribeCompanionClip: voice notes from the phone are only transcribed in the Corvane desktop application.');
  const text = await invokeValidated('process_voice_clip', { ...request }, z.string());
  if (text === null) throw new Error('process_voice_clip returned no result');
  return text;
}
