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
export { subscribeCapabilities, subscribeL2capAudio, CAPABILITIES_EVENT, L2CAP_AUDIO_EVENT } from './companionPhoneEvents';
export type { PhoneCapabilities, L2capAudio } from './companionSchemas';
export { subscribePairing, subscribeVoiceTransport, subscribeDriverStatus, PAIRING_EVENT, VOICE_TRANSPORT_EVENT, DRIVER_STATUS_EVENT } from './companionBridge';
export { isCompanionConfigured, markCompanionConfigured, clearCompanionConfigured, COMPANION_CONFIGURED_KEY } from './companionConfigured';
export { wakeCompanionBridgeAtLaunch } from './companionStartup';
export type { CompanionStatus, PairedDevice, PairingPhase, PairingStatus, PairingFailureReason, VoiceTransport, DriverStatus } from './companionSchemas';
