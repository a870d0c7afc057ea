// The phone menu of the recording screens, its "Needs attention" list, and
// the window-wide voice-outage notice with the recording mark it listens to.
export { CompanionConnectedIndicator } from './CompanionConnectedIndicator';
export { NeedsAttentionList } from './NeedsAttentionList';
export { AttachOrphanDialog } from './AttachOrphanDialog';
export { checkOrphanBinding, type OrphanBinding } from './orphanBinding';
export { useVoiceOutageNotice } from './useVoiceOutageNotice';
export { useRecordingActiveMark } from './recordingMark';
