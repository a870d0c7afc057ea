// The shapes the companion bridge answers and emits, as the page checks them.
// An exact shape accepts no further keys; the others drop keys they do not name.
import { z } from 'zod';

/** A whole number the bridge counts with: 0 to 2^53 − 1. */
const counter = z.number().int().min(0).max(Number.MAX_SAFE_INTEGER);

export const voiceTransportSchema = z.strictObject({
  state: z.enum(['disconnected', 'recovering', 'unavailable', 'ready']),
  retrying: z.boolean(),
  revision: counter,
  outage_id: counter,
});
export type VoiceTransport = z.infer<typeof voiceTransportSchema>;

/** "companion:l2cap_audio": one voice clip's audio, the announced clip of the live session. */
export const l2capAudioSchema = z.object({
  clip_id: z.number().int().min(0).max(0xffff_ffff),
  data: z.string().min(1),
  gatt_ms: z.number().optional(),
});
export type L2capAudio = z.infer<typeof l2capAudioSchema>;

export const PAIRING_FAILURE_REASONS = ['cancelled', 'timeout', 'window_closed', 'already_paired', 'bond_refused', 'connection_refused'] as const;
export type PairingFailureReason = (typeof PAIRING_FAILURE_REASONS)[number];

export const pairingPhaseSchema = z.discriminatedUnion('phase', [
  z.strictObject({ phase: z.literal('scanning') }),
  z.strictObject({ phase: z.literal('code'), code: z.string().regex(/^[0-9]{6}$/) }),
  z.strictObject({ phase: z.literal('waiting') }),
  z.strictObject({ phase: z.literal('paired'), deviceName: z.string() }),
  z.strictObject({ phase: z.literal('committed'), deviceName: z.string() }),
  z.strictObject({ phase: z.literal('failed'), reason: z.enum(PAIRING_FAILURE_REASONS) }),
  z.strictObject({ phase: z.literal('incomplete') }),
]);
export type PairingPhase = z.infer<typeof pairingPhaseSchema>;

export const pairingStatusSchema = z.strictObject({
  revision: counter,
  changed_at_ms: counter,
  phase: pairingPhaseSchema.nullable(),
});
export type PairingStatus = z.infer<typeof pairingStatusSchema>;

export const companionStatusSchema = z.object({
  connected: z.boolean(),
  session_established: z.boolean(),
  device_id: z.string().nullable(),
  bridge_running: z.boolean(),
  helper_state: z.string(),
  checkout_capable: z.boolean(),
  transfer_capable: z.boolean(),
  data_plane: z.enum(['pending', 'gatt', 'unavailable']).optional(),
  voice_transport: voiceTransportSchema,
  phone_capabilities: z.array(z.string()).nullable().optional(),
  pairing: pairingStatusSchema,
});
export type CompanionStatus = z.infer<typeof companionStatusSchema>;

export const pairedDeviceSchema = z.object({ id: z.string(), name: z.string(), confirmed: z.boolean() });
export type PairedDevice = z.infer<typeof pairedDeviceSchema>;
export const pairedListSchema = z.array(pairedDeviceSchema);

/** What the helper's supervisor reports as it starts, runs and backs off. */
export const driverStatusSchema = z.discriminatedUnion('phase', [
  z.object({ phase: z.enum(['idle', 'spawning', 'running', 'shutting_down']) }),
  z.object({ phase: z.literal('backing_off'), attempt: counter, wait_ms: counter }),
]);
export type DriverStatus = z.infer<typeof driverStatusSchema>;

/** One landed bundle of the inbox, as the listing answers it. */
export const landedBundleEntrySchema = z.object({ token: z.string(), landedAtMs: z.number().nullable() });
export type LandedBundleEntry = z.infer<typeof landedBundleEntrySchema>;
export const landedBundleListSchema = z.array(landedBundleEntrySchema);

/** A landed bundle as read back: its manifest, the manifest file's digest and the journal text. */
export const landedBundleContentSchema = z.object({
  manifest: z.record(z.string(), z.unknown()),
  manifestSha256: z.string(),
  journal: z.string(),
});
export type LandedBundleContent = z.infer<typeof landedBundleContentSchema>;
