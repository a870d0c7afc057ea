// The inference engine's control commands and the state-change event, each
// reply and payload checked against the form the native side sends.
import { z } from 'zod';
import { invokeValidated, parseEventPayload } from '../../ipc';

const running = z.object({ running: z.boolean() });

export const startSidecar = () => invokeValidated('start_sidecar', {}, running);
export const stopSidecar = async (): Promise<void> => {
  await invokeValidated('stop_sidecar');
};
export const restartSidecar = () => invokeValidated('restart_sidecar', {}, running);
export const sidecarStatus = () => invokeValidated('sidecar_status', {}, running);

export const SIDECAR_STATES = ['stopped', 'starting', 'running', 'crashed', 'cooldown'] as const;
export type SidecarState = (typeof SIDECAR_STATES)[number];

const sidecarState = z.enum(SIDECAR_STATES);
export const sidecarStateChangeSchema = z.object({
  state: sidecarState,
  previous_state: sidecarState,
  message: z.string().nullable(),
  can_restart: z.boolean(),
  tokens_per_sec: z.number().nullable(),
});
export type SidecarStateChange = z.infer<typeof sidecarStateChangeSchema>;

/** The payload of "sidecar-state-change", or nothing when it has another shape. */
export function readSidecarStateChange(payload: unknown): SidecarStateChange | undefined {
  return parseEventPayload('sidecar-state-change', sidecarStateChangeSchema, payload);
}
