// The native commands of dictation and the voice engine, each reply checked
// against the form the native side sends.
import { z } from 'zod';
import { inDesktopShell, invokeValidated } from '../../ipc';

export const dictationReplySchema = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('text'), text: z.string() }),
  z.object({ kind: z.literal('no_speech') }),
]);
export type DictationReply = z.infer<typeof dictationReplySchema>;

export interface DictationRequest {
  /** The WAV, standard base64. */
  data: string;
  durationMs: number;
  startDelayMs: number;
  micOpenMs: number;
  /** The voice model folder (`getVoiceModelDir`). */
  modelDir: string;
}

export const DICTATION_DESKTOP_ONLY = 'Dictation works only in the Corvane desktop app. Open Corvane to dictate.';

const wholeMs = (ms: number) => Math.max(0, Math.round(ms));

/** The spoken text, or no speech. Throws when the command fails. */
export async function transcribeDictation(request: DictationRequest): Promise<DictationReply> {
  if (!inDesktopShell()) throw new Error(DICTATION_DESKTOP_ONLY);
  const reply = await invokeValidated('transcribe_dictation', {
    data: request.data,
    modelDir: request.modelDir,
    durationMs: wholeMs(request.durationMs),
    startDelayMs: wholeMs(request.startDelayMs),
    micOpenMs: wholeMs(request.micOpenMs),
  });
  if (reply == null) throw new Error('transcribe_dictation returned no result');
  const checked = dictationReplySchema.safeParse(reply);
  if (!checked.success) throw new Error('transcribe_dictation returned a reply of an unknown form');
  return checked.data;
}

/** Starts the voice engine and loads its model ahead of the first dictation. */
export async function preloadVoiceModel(modelDir: string): Promise<void> {
  await invokeValidated('preload_voice_model', { modelDir }, z.number().nullable());
}
