// What the dictation controller uses of the rest of the application: the
// voice engine's commands, the voice model's readiness and the recorder.
import { z } from 'zod';
import { invokeValidated } from '../../ipc';
import { getDataDir } from '../../data/dataFolder';
import { DictationRecorder, type DictationRecording } from './DictationRecorder';
import { prepareDictationAudio } from './audioContext';
import { preloadVoiceModel, transcribeDictation, type DictationReply } from './dictationCommands';
import { dictationWavToBase64 } from './dictationWav';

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
  await preloadVoiceModel(await getVoiceModelDir());
}

export async function transcribeRecording(recording: DictationRecording): Promise<DictationReply> {
  return transcribeDictation({ ...recording, data: await dictationWavToBase64(recording.wav), modelDir: await getVoiceModelDir() });
}

/** Opens the page's audio context ahead of the first dictation, so that one starts quickly. */
export function prepareAudioAhead(): void {
  prepareDictationAudio().catch(() => {});
}

export const createRecorder = () => new DictationRecorder();
