// What the dictation controller uses of the rest of the application: the
// voice engine's commands, the voice model's readiness and the recorder.
import { getVoiceModelDir } from '../speechModels';
import { DictationRecorder, type DictationRecording } from './DictationRecorder';
import { prepareDictationAudio } from './audioContext';
import { preloadVoiceModel, transcribeDictation, type DictationReply } from './dictationCommands';
import { dictationWavToBase64 } from './dictationWav';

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
