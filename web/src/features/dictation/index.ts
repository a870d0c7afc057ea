// Dictation: the microphone recorder and its worklet, the 16 kHz resampler,
// the WAV writer and the native commands of dictation and the voice engine;
// push-to-talk into any text field or editor of the application; the phone's
// voice notes during a live session.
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
export { DictationHost, DICTATION_SETTINGS_CHANGED } from './DictationHost';
export { describeDictationKey, dictationPlatform, validateDictationKey, KEY_REJECTION_TEXT, KEY_WARNING_TEXT, MODIFIER_CODES } from './dictationKeys';
export type { DictationKeySpec, DictationPlatform, KeyVerdict } from './dictationKeys';
export { setRecordingShortcut } from './keyboardHook';
export { recordShortcutKey, START_RECORDING, type ShortcutRecording } from './shortcutRecorder';
export { localCleanupModel } from './cleanUpDictation';
export { createVoiceClipTracker, clipKey, voiceClipClaims, type VoiceClipTracker, type VoiceNote, type ClipStatus } from './voiceClips';
export { transcribeCompanionClip, type CompanionClipRequest } from './voiceClipCommands';
export { startCompanionVoiceCapture, type CompanionVoiceCapture, type VoiceCaptureScreen } from './companionVoiceCapture';
