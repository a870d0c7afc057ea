// The model manager's commands, each reply checked against the form the
// native side sends.
import { z } from 'zod';
import { invokeValidated, toCommandError } from '../ipc';

const samplingSchema = z.object({
  temperature: z.number(),
  top_p: z.number(),
  repeat_penalty: z.number(),
  num_predict: z.number(),
  num_ctx: z.number(),
});

export const modelListingSchema = z.object({
  name: z.string(),
  display_name: z.string(),
  size_mb: z.number(),
  context_size: z.number(),
  status: z.enum(['available', 'not_downloaded']),
  description: z.string(),
  stability: z.string(),
  template: z.string(),
  think_suppression: z.string(),
  sampling: samplingSchema,
  runtime: z.enum(['llama_cpp', 'mlx']),
  base_model: z.string().optional(),
  adapter_size_mb: z.number().optional(),
  base_installed: z.boolean().optional(),
  user_selectable: z.boolean(),
  // A file at the model's place that is not the model's: what differs, as a sentence.
  file_problem: z.string().optional(),
});
export type ModelListing = z.infer<typeof modelListingSchema>;

export const downloadProgressSchema = z.object({
  name: z.string(),
  downloaded_bytes: z.number(),
  total_bytes: z.number(),
  percent: z.number(),
  speed_mbps: z.number(),
  verifying: z.boolean(),
});
export type DownloadProgress = z.infer<typeof downloadProgressSchema>;

export const downloadStatusSchema = z.object({
  name: z.string(),
  status: z.string(),
  bytes_completed: z.number(),
});

export const aiGenerationStatusSchema = z.discriminatedUnion('state', [
  z.object({ state: z.literal('idle') }),
  z.object({ state: z.literal('downloading'), downloaded_bytes: z.number(), total_bytes: z.number() }),
  z.object({ state: z.literal('ready') }),
  z.object({ state: z.literal('failed'), message: z.string() }),
  z.object({ state: z.literal('stopped') }),
]);
export type AiGenerationStatus = z.infer<typeof aiGenerationStatusSchema>;

export const listModels = async (): Promise<ModelListing[]> =>
  (await invokeValidated('list_models', {}, z.array(modelListingSchema))) ?? [];

export const downloadModel = (name: string) => invokeValidated('download_model', { name }, z.null());
export const deleteModel = (name: string) => invokeValidated('delete_model', { name }, z.null());
export const cancelDownload = () => invokeValidated('cancel_download', {}, z.null());
export const checkDownloadProgress = async (name: string): Promise<number> =>
  (await invokeValidated('check_download_progress', { name }, z.number())) ?? 0;
export const queryActiveDownload = () => invokeValidated('query_active_download', {}, downloadProgressSchema.nullable());
export const getAiGenerationStatus = () => invokeValidated('get_ai_generation_status', {}, aiGenerationStatusSchema);
export const fetchAiGenerationNow = () => invokeValidated('fetch_ai_generation_now', {}, z.null());

const modelsFolderSchema = z.object({ path: z.string(), downloads: z.boolean() });
export type ModelsFolder = z.infer<typeof modelsFolderSchema>;

/** Where model files are put by hand, and whether this build downloads them itself. */
export const modelsFolder = () => invokeValidated('models_folder', {}, modelsFolderSchema);
export const openModelsFolder = () => invokeValidated('open_models_folder', {}, z.null());

/** The text of a failed command, as the native side worded it. */
export const failureText = (error: unknown): string => toCommandError(error).message;

export const isDownloadCancelled = (error: unknown) => failureText(error).includes('Download cancelled');

/** The first sentence of a download refused by a build without a model server. */
export const NO_MODEL_SERVER = 'This build of Corvane has no model server to download AI models from.';
export const isNoModelServer = (error: unknown) => failureText(error).startsWith(NO_MODEL_SERVER);
