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
export type { L2capAudio } from './companionSchemas';
export { subscribePairing, subscribeVoiceTransport, subscribeDriverStatus, PAIRING_EVENT, VOICE_TRANSPORT_EVENT, DRIVER_STATUS_EVENT } from './companionBridge';
export { isCompanionConfigured, markCompanionConfigured, clearCompanionConfigured, COMPANION_CONFIGURED_KEY } from './companionConfigured';
export { wakeCompanionBridgeAtLaunch } from './companionStartup';
export type { CompanionStatus, PairedDevice, PairingPhase, PairingStatus, PairingFailureReason, VoiceTransport, DriverStatus } from './companionSchemas';
export { companionSendCheckout, companionRevokeCheckout, type CheckoutSendResult, type RevokeResult } from './companionCheckout';
export { subscribeConnected, subscribeCapabilities, subscribeCheckoutReclaimed, CONNECTED_EVENT, CAPABILITIES_EVENT, CHECKOUT_RECLAIMED_EVENT, type CapabilitiesPayload, type CheckoutReclaimed } from './companionLinkEvents';
export {
  buildIntervalManifest,
  buildTimedManifest,
  buildAbcManifest,
  buildNarrativeVoiceManifest,
  ActivityOptionsError,
  ABC_MULTI_BEHAVIOR_CAPABILITY,
  COMPANION_ABC_MAX_BEHAVIORS,
  type Manifest,
} from './companionManifests';
