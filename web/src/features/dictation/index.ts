// Dictation: the microphone recorder and its worklet, the 16 kHz resampler,
// the WAV writer and the native commands of dictation and the voice engine.
export { DictationRecorder, type DictationRecording, type RecorderStart } from './DictationRecorder';
export { prepareDictationAudio, audioCaptureSupported } from './audioContext';
export { CaptureResampler } from './captureResampler';
export { quantiseSample, quantiseSamples, CAPTURE_PROCESSOR_NAME } from './pcm';
export { encodeDictationWav, bytesToBase64, dictationWavToBase64, DICTATION_SAMPLE_RATE } from './dictationWav';
export {
  transcribeDictation,
  preloadVoiceModel,
  dictationReplySchema,
  DICTATION_DESKTOP_ONLY,
  type DictationReply,
  type DictationRequest,
} from './dictationCommands';
