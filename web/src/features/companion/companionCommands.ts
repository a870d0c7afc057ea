// The companion commands, one wrapper each. Checked replies go through the
// command layer's schema check: outside the desktop application they answer
// null without calling, and a reply of another shape is logged as schema
// drift and thrown. A command the bridge refuses rejects with its own text.
import { inDesktopShell, invokeValidated } from '../../ipc';
import { companionStatusSchema, pairedListSchema, type CompanionStatus, type PairedDevice } from './companionSchemas';

export const VOICE_RETRY_DESKTOP_ONLY = 'Voice connection recovery is desktop-only';

/** The bridge's status, checked; null outside the desktop application. */
export const companionStatus = (): Promise<CompanionStatus | null> => invokeValidated('companion_status', {}, companionStatusSchema);

/** The bridge's status as it came, for screens that read single members of it. */
export const companionStatusRaw = (): Promise<unknown> => invokeValidated('companion_status', {});

/** Starts the Bluetooth helper when it is not running. */
export async function companionEnsureBridge(): Promise<void> {
  await invokeValidated('companion_ensure_bridge', {});
}

/** The paired phone, checked: no element or one. Null outside the desktop application. */
export const companionListPaired = (): Promise<PairedDevice[] | null> => invokeValidated('companion_list_paired', {}, pairedListSchema);

export async function companionConfirmPairing(): Promise<void> {
  await invokeValidated('companion_confirm_pairing', {});
}

export async function companionCancelPairing(): Promise<void> {
  await invokeValidated('companion_cancel_pairing', {});
}

export async function companionRetryVoiceConnection(): Promise<void> {
  if (!inDesktopShell()) throw new Error(VOICE_RETRY_DESKTOP_ONLY);
  await invokeValidated('companion_retry_voice_connection', {});
}

// The pairing screen's own calls, whose replies it reads as they come: a
// start answers null or the bridge's refusal, a forget the same.

export const startPairingCall = (): Promise<unknown> => invokeValidated('companion_start_pairing', {});

export const listPairedCall = (): Promise<unknown> => invokeValidated('companion_list_paired', {});

export const forgetCall = (deviceId: string): Promise<unknown> => invokeValidated('companion_forget', { deviceId });
