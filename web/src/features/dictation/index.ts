// Dictation: push-to-talk into any text field or editor of the application.
export { DictationHost, DICTATION_SETTINGS_CHANGED } from './DictationHost';
export { describeDictationKey, dictationPlatform, validateDictationKey, KEY_REJECTION_TEXT, KEY_WARNING_TEXT, MODIFIER_CODES } from './dictationKeys';
export type { DictationKeySpec, DictationPlatform, KeyVerdict } from './dictationKeys';
export { setRecordingShortcut } from './keyboardHook';
export { installRecorderFactory, getVoiceModelDir } from './dictationServices';
export { recordShortcutKey, START_RECORDING, type ShortcutRecording } from './shortcutRecorder';
export { localCleanupModel } from './cleanUpDictation';
export { createVoiceClipTracker, clipKey, type VoiceClipTracker, type VoiceNote, type ClipStatus } from './voiceClips';
export { transcribeCompanionClip, type CompanionClipRequest } from './voiceClipCommands';
