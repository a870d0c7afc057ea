// The page's side of interview audio: converting an imported recording,
// transcribing it with the audio engine, and the checks every payload of the
// transcription events passes before it is used.
import { z } from 'zod';
import { inDesktopShell, invokeValidated } from '../../ipc';

export const TRANSCRIPTION_PROGRESS_EVENT = 'audio-sidecar://progress';
export const TRANSCRIPTION_COMPLETE_EVENT = 'audio-sidecar://complete';
export const TRANSCRIPTION_ERROR_EVENT = 'audio-sidecar://error';

/** The speaker-separation model's file inside the speech-model folder. */
export const SORTFORMER_MODEL_FILE = 'sortformer/diar_streaming_sortformer_4spk-v2.1.onnx';

export const transcriptSegmentSchema = z.object({
  speaker_id: z.number(),
  label: z.string(),
  text: z.string(),
  start_sec: z.number(),
  end_sec: z.number(),
});
export const talkTimeSchema = z.object({
  speaker_id: z.number(),
  label: z.string().nullable(),
  total_seconds: z.number(),
  percentage: z.number(),
});
export const transcriptionCompleteSchema = z.object({
  segments: z.array(transcriptSegmentSchema),
  talk_time: z.array(talkTimeSchema),
  full_transcript: z.string(),
  total_duration_sec: z.number(),
});
export const transcriptionErrorSchema = z.object({ message: z.string() });

export type TranscriptSegment = z.infer<typeof transcriptSegmentSchema>;
export type TalkTime = z.infer<typeof talkTimeSchema>;
export type TranscriptionResult = z.infer<typeof transcriptionCompleteSchema>;

export interface TranscriptionProgress {
  done: number;
  total: number;
}

const NEEDS_DESKTOP =
  'Interview audio can only be converted and transcribed in the Corvane desktop application. Open Corvane and import the recording there.';

function requireDesktop(): void {
  if (!inDesktopShell()) throw new Error(NEEDS_DESKTOP);
}

/** Converts the picked recording into the interview's WAV file; its path. */
export async function convertInterviewAudio(srcPath: string, interviewId: string, appDataDir: string): Promise<string> {
  requireDesktop();
  const path = await invokeValidated('convert_interview_audio', { srcPath, interviewId, appDataDir }, z.string());
  if (path === null) throw new Error(NEEDS_DESKTOP);
  return path;
}

export interface TranscribeArgs {
  audioPath: string;
  modelDir: string;
  sortformerPath: string | null;
}

/** Runs one transcription; its result comes as the complete event. */
export async function transcribeAudio(args: TranscribeArgs): Promise<void> {
  requireDesktop();
  await invokeValidated('transcribe_audio', { ...args }, z.null());
}

export async function cancelTranscription(): Promise<void> {
  requireDesktop();
  await invokeValidated('cancel_transcription', {}, z.null());
}

/** The speaker-separation model to use: only when it is supported and installed. */
export function sortformerPathFor(
  modelDir: string,
  status: { diarization_supported: boolean; sortformer: boolean },
): string | null {
  if (!status.diarization_supported || !status.sortformer) return null;
  return /[/\\]$/.test(modelDir) ? `${modelDir}${SORTFORMER_MODEL_FILE}` : `${modelDir}/${SORTFORMER_MODEL_FILE}`;
}

/** The progress of one payload, or null when its counts are not numbers. */
export function readTranscriptionProgress(payload: unknown): TranscriptionProgress | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { chunks_done: done, chunks_total: total } = payload as Record<string, unknown>;
  return typeof done === 'number' && typeof total === 'number' ? { done, total } : null;
}

export type PayloadCheck<T> = { ok: true; value: T } | { ok: false; message: string };

/** The transcript of a complete payload, or the checker's message. */
export function checkCompletePayload(payload: unknown): PayloadCheck<TranscriptionResult> {
  const parsed = transcriptionCompleteSchema.safeParse(payload);
  if (parsed.success) return { ok: true, value: parsed.data };
  const issue = parsed.error.issues[0];
  const where = issue && issue.path.length > 0 ? ` at ${issue.path.join('.')}` : '';
  return { ok: false, message: `${issue?.message ?? 'invalid payload'}${where}` };
}

/** The message of an error payload, or "transcription failed" for one that fails its check. */
export function errorPayloadMessage(payload: unknown): string {
  const parsed = transcriptionErrorSchema.safeParse(payload);
  return parsed.success ? parsed.data.message : 'transcription failed';
}
