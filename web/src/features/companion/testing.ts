// Bridge replies as the native side sends them, changed as a test needs.
import type { CompanionStatus, PairingStatus } from './companionSchemas';

export const pairingStatus = (revision: number, phase: PairingStatus['phase'] = null, changed_at_ms = 1_000): PairingStatus => ({
  revision,
  changed_at_ms,
  phase,
});

export function companionStatusReply(changes: Partial<CompanionStatus> = {}): CompanionStatus {
  return {
    connected: false,
    session_established: false,
    device_id: null,
    bridge_running: false,
    helper_state: '',
    checkout_capable: false,
    transfer_capable: false,
    voice_transport: { state: 'disconnected', retrying: false, revision: 0, outage_id: 0 },
    phone_capabilities: null,
    sleep_guard: 'none',
    pairing: pairingStatus(0, null, 0),
    ...changes,
  } as CompanionStatus;
}
