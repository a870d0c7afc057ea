// The speech-model commands, each reply checked against the form the native
// side sends, and the folders the page names to them.
import { z } from 'zod';
import { invokeValidated } from '../../ipc';
import { getDataDir } from '../../data/dataFolder';

export const audioModelEntrySchema = z.object({
  id: z.string(),
  label: z.string(),
  description: z.string(),
  size_bytes: z.number(),
  ready: z.boolean(),
  role: z.enum(['long_form', 'voice_notes', 'diarization']),
  /** False for a model this computer's engine cannot run: listed, never offered, never ready. */
  available: z.boolean().default(true),
  unavailable_reason: z.string().nullable().default(null),
});
export type AudioModelEntry = z.infer<typeof audioModelEntrySchema>;

export const audioModelsStatusSchema = z.object({
  whisper: z.boolean(),
  whisper_small_en: z.boolean(),
  sortformer: z.boolean(),
  parakeet: z.boolean(),
  voice_ready: z.boolean(),
  voice_engine: z.enum(['whisper', 'parakeet']).nullable(),
  voice_model_id: z.string().nullable(),
  long_form_ready: z.boolean(),
  all_required_ready: z.boolean(),
  models: z.array(audioModelEntrySchema),
  download_total_bytes: z.number(),
  platform_supported: z.boolean(),
  diarization_supported: z.boolean(),
  /** False in a build that names no download address: models are put in place by hand. */
  download_source: z.boolean().default(true),
});
export type AudioModelsStatus = z.infer<typeof audioModelsStatusSchema>;

export const audioModelProgressSchema = z.object({
  file: z.string(),
  downloaded_bytes: z.number(),
  total_bytes: z.number(),
  percent: z.number(),
  speed_mbps: z.number(),
});
export type AudioModelProgress = z.infer<typeof audioModelProgressSchema>;

export const AUDIO_MODEL_PROGRESS_EVENT = 'audio-model://progress';
export const DOWNLOAD_CANCELLED = 'cancelled';
export const DOWNLOAD_ALREADY_RUNNING = 'audio model download already in progress';

const joined = (folder: string, name: string) =>
  `${folder}${folder.endsWith('/') || folder.endsWith('\\') ? '' : '/'}${name}`;

/** The speech-model folder inside the managed data folder. */
export const getAudioModelsDir = async (): Promise<string> => joined(await getDataDir(), 'audio-models');

/** The folder the voice engine loads its Whisper model from. */
export const getVoiceModelDir = async (): Promise<string> => joined(await getAudioModelsDir(), 'whisper');

export const checkAudioModels = (audioModelsDir: string) =>
  invokeValidated('check_audio_models', { audioModelsDir }, audioModelsStatusSchema);

export const downloadAudioModels = (audioModelsDir: string, modelIds?: string[]) =>
  invokeValidated('download_audio_models', { audioModelsDir, modelIds: modelIds ?? null }, z.null());

export const cancelAudioDownload = () => invokeValidated('cancel_audio_download', {}, z.null());

/** Shows the folder a model's file goes in, in the desktop's file manager (made when missing). */
export const openSpeechModelFolder = async (modelId: string) =>
  invokeValidated('open_speech_model_folder', { audioModelsDir: await getAudioModelsDir(), modelId }, z.null());
