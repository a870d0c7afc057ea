// What the interview pipeline needs of the audio engine: conversion,
// long-form transcription with its events, the model check and the sweep of
// unreferenced audio files.
import { z } from 'zod';
import type { InterviewSegment, SpeakerRoles } from '../record/interviewTypes';

export const PROGRESS_EVENT = 'audio-sidecar://progress';
export const COMPLETE_EVENT = 'audio-sidecar://complete';
export const ERROR_EVENT = 'audio-sidecar://error';

export interface AudioModelsCheck {
  platform_supported: boolean;
  diarization_supported: boolean;
  whisper: boolean;
  sortformer: boolean;
}

export interface AudioEngine {
  convertInterviewAudio(srcPath: string, interviewId: string, appDataDir: string): Promise<string>;
  transcribeAudio(args: { audioPath: string; modelDir: string; sortformerPath: string | null }): Promise<void>;
  cancelTranscription(): Promise<void>;
  checkAudioModels(modelDir: string): Promise<AudioModelsCheck>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  sweepInterviewWavs(appDataDir: string): Promise<number>;
}

const segmentSchema = z.object({ speaker_id: z.number(), label: z.string(), text: z.string(), start_sec: z.number(), end_sec: z.number() });
const talkTimeSchema = z.object({ speaker_id: z.number(), label: z.string().nullable(), total_seconds: z.number(), percentage: z.number() });
export const transcriptPayloadSchema = z.object({
  segments: z.array(segmentSchema),
  talk_time: z.array(talkTimeSchema),
  full_transcript: z.string(),
  total_duration_sec: z.number(),
});
export type TranscriptPayload = z.infer<typeof transcriptPayloadSchema>;
export const errorPayloadSchema = z.object({ message: z.string() });
export const progressPayloadSchema = z.object({ chunks_done: z.number(), chunks_total: z.number() });

/** A transcript as the interview keeps it: segments, and who the teacher probably is. */
export function interviewFieldsOf(payload: TranscriptPayload): { segments: InterviewSegment[]; speakerRoles: SpeakerRoles | null; requiresConfirm: boolean } {
  const segments = payload.segments.map((s) => ({ speaker: s.label === '' ? null : s.label, startSec: s.start_sec, endSec: s.end_sec, text: s.text }));
  const labelled = payload.talk_time
    .filter((t): t is typeof t & { label: string } => typeof t.label === 'string' && t.label !== '')
    .sort((a, b) => b.total_seconds - a.total_seconds);
  const speakerRoles = labelled.length === 0 ? null : { teacher: labelled[0].label, interviewer: labelled[1]?.label ?? null };
  return { segments, speakerRoles, requiresConfirm: Boolean(speakerRoles?.interviewer) };
}

export function speakerMarginLine(segments: readonly InterviewSegment[], roles: SpeakerRoles | null, requiresConfirm: boolean): string {
  const time = (s: InterviewSegment) => Math.max(0, s.endSec - s.startSec);
  const total = segments.filter((s) => s.speaker !== null).reduce((n, s) => n + time(s), 0);
  const teacher = roles ? segments.filter((s) => s.speaker === roles.teacher).reduce((n, s) => n + time(s), 0) : 0;
  const share = total > 0 ? (teacher / total).toFixed(3) : 'n/a';
  return `[interview] speaker-role margin: teacher=${roles?.teacher ?? 'none'} share=${share} requiresConfirm=${requiresConfirm}`;
}
