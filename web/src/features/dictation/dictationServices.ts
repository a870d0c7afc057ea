// What the dictation controller uses of the rest of the application: the
// voice engine's commands, the voice model's readiness and the recorder.
import { z } from 'zod';
import { inDesktopShell, invokeValidated } from '../../ipc';
import { getDataDir } from '../../data/dataFolder';
import type { DictationRecording, DictationReply, Recorder } from './DictationController';

export async function getVoiceModelDir(): Promise<string> {
  return `${await getDataDir()}/audio-models/whisper`;
}

const readinessSchema = z.object({ voice_ready: z.boolean() }).passthrough();

/** Whether the voice model is installed; null when that cannot be read. */
export async function readVoiceModelReady(): Promise<boolean | null> {
  try {
    const reply = await invokeValidated('check_audio_models', { audioModelsDir: `${await getDataDir()}/audio-models` }, readinessSchema);
    return reply?.voice_ready ?? null;
  } catch {
    return null;
  }
}

export async function preloadVoiceEngine(): Promise<void> {
  await invokeValidated('preload_voice_model', { modelDir: await getVoiceModelDir() });
}

const replySchema = z.union([z.object({ kind: z.literal('text'), text: z.string() }), z.object({ kind: z.literal('no_speech') })]);

/** The standard base64 of a binary object, converted in slices so large recordings do not overflow the call stack. */
export async function blobToBase64(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let text = '';
  for (let at = 0; at < bytes.length; at += 32768) text += String.fromCharCode(...bytes.subarray(at, at + 32768));
  return btoa(text);
}

export async function transcribeRecording(recording: DictationRecording): Promise<DictationReply> {
  if (!inDesktopShell()) throw new Error('Dictation is only available in the Corvane desktop application.');
  const reply = await invokeValidated(
    'transcribe_dictation',
    {
      data: await blobToBase64(recording.wav),
      modelDir: await getVoiceModelDir(),
      durationMs: recording.durationMs,
      startDelayMs: recording.startDelayMs,
      micOpenMs: recording.micOpenMs,
    },
    replySchema,
  );
  if (!reply) throw new Error('transcribe_dictation returned no result');
  return reply;
}

/** Until a recorder is installed, a dictation says the microphone could not start. */
let recorderFactory: () => Recorder = () => ({
  start: async () => ({ kind: 'failed', message: 'audio capture unsupported' }),
  stop: async () => null,
  cancel: () => {},
});

export function installRecorderFactory(factory: () => Recorder): void {
  recorderFactory = factory;
}

export const createRecorder = (): Recorder => recorderFactory();
