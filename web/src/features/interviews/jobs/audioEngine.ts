// What the interview pipeline needs of the audio engine: conversion,
// long-form transcription with its events, the model check and the sweep of
// unreferenced audio files.
import { z } from 'zod';
import { invokeValidated } from '../../../ipc';
import { sweepInterviewWavs } from '../interviewAudio';
import { convertInterviewAudio } from '../transcriptionCommands';
import { shellTranscriptionBridge, type TranscriptionBridge } from '../transcriptionRunner';

export interface AudioModelsCheck {
  platform_supported: boolean;
  diarization_supported: boolean;
  whisper: boolean;
  sortformer: boolean;
}

export interface AudioEngine {
  convertInterviewAudio(srcPath: string, interviewId: string, appDataDir: string): Promise<string>;
  checkAudioModels(modelDir: string): Promise<AudioModelsCheck>;
  sweepInterviewWavs(appDataDir: string): Promise<number>;
  transcription: TranscriptionBridge;
}

const modelsCheckSchema = z.object({ platform_supported: z.boolean(), diarization_supported: z.boolean(), whisper: z.boolean(), sortformer: z.boolean() });

async function checkAudioModels(audioModelsDir: string): Promise<AudioModelsCheck> {
  const check = await invokeValidated('check_audio_models', { audioModelsDir }, modelsCheckSchema.passthrough());
  if (!check) throw new Error('The speech models can only be checked in the Corvane desktop application.');
  return check;
}

/** The audio engine of the desktop application. */
export function desktopAudioEngine(): AudioEngine {
  return { convertInterviewAudio, checkAudioModels, sweepInterviewWavs, transcription: shellTranscriptionBridge() };
}
