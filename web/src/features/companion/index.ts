// The companion client: the commands of the phone companion with their reply
// checks, the subscriptions to its events, and the configured flag.
export {
  companionStatus,
  companionStatusRaw,
  companionEnsureBridge,
  companionListPaired,
  companionConfirmPairing,
  companionCancelPairing,
  companionRetryVoiceConnection,
  startPairingCall,
  listPairedCall,
  forgetCall,
  VOICE_RETRY_DESKTOP_ONLY,
} from './companionCommands';
export { subscribePairing, subscribeVoiceTransport, subscribeDriverStatus, PAIRING_EVENT, VOICE_TRANSPORT_EVENT, DRIVER_STATUS_EVENT } from './companionBridge';
export { isCompanionConfigured, markCompanionConfigured, clearCompanionConfigured, COMPANION_CONFIGURED_KEY } from './companionConfigured';
export { wakeCompanionBridgeAtLaunch } from './companionStartup';
export type { CompanionStatus, PairedDevice, PairingPhase, PairingStatus, PairingFailureReason, VoiceTransport, DriverStatus } from './companionSchemas';
// The live session: its events, its channel, the phone's manifests and state, and the relay of a recording screen.
export {
  subscribeCompanionBridge,
  subscribeMtsAnswerDropped,
  subscribeConnected,
  subscribeSleepGuard,
  PHONE_COMMAND_EVENT,
  MTS_ANSWER_DROPPED_EVENT,
  CONNECTED_EVENT,
  SLEEP_GUARD_EVENT,
} from './companionBridge';
export { openCompanionSession, updateCompanionState, closeCompanionSession } from './companionSession';
export {
  buildIntervalManifest,
  buildTimedManifest,
  buildNarrativeVoiceManifest,
  buildFrequencyIntervalState,
  buildTimedStateBody,
  runningStateBody,
  ActivityOptionsError,
} from './companionManifests';
export { useCompanionRelay, useIntervalCompanionRelay, PAUSED_RESEND_MS } from './useCompanionRelay';
export { buildAbcManifest, buildAbcStateBody, COMPANION_ABC_MAX_BEHAVIORS, COMPANION_ABC_MAX_ANTECEDENT_TAGS, COMPANION_ABC_MAX_CONSEQUENCE_TAGS } from './companionAbc';
