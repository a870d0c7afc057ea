// The speech models: their commands, what their settings rows show, the
// download flow and the voice model's shared readiness.
export {
  checkAudioModels,
  downloadAudioModels,
  cancelAudioDownload,
  getAudioModelsDir,
  getVoiceModelDir,
  openSpeechModelFolder,
  type AudioModelsStatus,
} from './speechModelCommands';
export { formatModelSize, speechModelRows, type SpeechModelRow } from './speechModelRows';
export { useSpeechModelDownload, type SpeechModelDownload } from './useSpeechModelDownload';
export { voiceModelStore, offeredVoiceModel, offeredVoiceModelSize, type VoiceModelState } from './voiceModelStore';

