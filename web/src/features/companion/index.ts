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
export { subscribeL2capAudio, L2CAP_AUDIO_EVENT } from './companionPhoneEvents';
export type { L2capAudio, VoiceClipStatus } from './companionSchemas';
export { VOICE_CLIP_STATUSES } from './companionSchemas';
export { isCompanionConfigured, markCompanionConfigured, clearCompanionConfigured, COMPANION_CONFIGURED_KEY } from './companionConfigured';
export { wakeCompanionBridgeAtLaunch } from './companionStartup';
export type { CompanionStatus, PairedDevice, PairingPhase, PairingStatus, PairingFailureReason, VoiceTransport, DriverStatus } from './companionSchemas';
export {
  subscribePairing,
  subscribeVoiceTransport,
  subscribeDriverStatus,
  subscribeCompanionBridge,
  subscribeMtsAnswerDropped,
  PAIRING_EVENT,
  VOICE_TRANSPORT_EVENT,
  DRIVER_STATUS_EVENT,
  PHONE_COMMAND_EVENT,
  MTS_ANSWER_DROPPED_EVENT,
} from './companionBridge';
export {
  subscribeConnected,
  subscribeSleepGuard,
  subscribeCapabilities,
  subscribeCheckoutReclaimed,
  CONNECTED_EVENT,
  SLEEP_GUARD_EVENT,
  CAPABILITIES_EVENT,
  CHECKOUT_RECLAIMED_EVENT,
  type CapabilitiesPayload,
  type CheckoutReclaimed,
} from './companionLinkEvents';
export { companionSendCheckout, companionRevokeCheckout, type CheckoutSendResult, type RevokeResult } from './companionCheckout';
// The live session: its channel, the phone's manifests and state, and the relay of a recording screen.
export { openCompanionSession, updateCompanionState, updateCompanionVoiceStatus, closeCompanionSession } from './companionSession';
export {
  buildIntervalManifest,
  buildTimedManifest,
  buildNarrativeVoiceManifest,
  buildFrequencyIntervalState,
  buildTimedStateBody,
  runningStateBody,
  ActivityOptionsError,
  type Manifest,
} from './companionManifests';
export {
  buildAbcManifest,
  buildAbcStateBody,
  ABC_MULTI_BEHAVIOR_CAPABILITY,
  COMPANION_ABC_MAX_BEHAVIORS,
  COMPANION_ABC_MAX_ANTECEDENT_TAGS,
  COMPANION_ABC_MAX_CONSEQUENCE_TAGS,
} from './companionAbc';
export { useCompanionRelay, useIntervalCompanionRelay, PAUSED_RESEND_MS } from './useCompanionRelay';
export {
  companionListLandedBundles,
  companionReadLandedBundle,
  companionReadLandedClip,
  companionDeleteLandedBundle,
  companionAckBundle,
  companionDiscardRetainedBundle,
  companionExportRetainedBundle,
  isValidBundleToken,
  READ_LANDED_BUNDLE_DESKTOP_ONLY,
  READ_LANDED_CLIP_DESKTOP_ONLY,
} from './companionBundles';
export type { LandedBundleEntry, LandedBundleContent } from './companionSchemas';

export { checkedPayload, subscribeAccepted } from './companionBridge';
export type { Unsubscribe } from './companionBridge';
export { checkJournal, IngestError, journalSummary } from './journal/journalCheck';
export type { JournalSummary } from './journal/journalCheck';
export { replayCommands } from './journal/replay';
export type { JournalCommand, ReplayConfig } from './journal/replay';
