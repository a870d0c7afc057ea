// The inference engine's state changes as the frame shows them. Loaded with
// the first such event, so its validator stays off the first screen's path.
import { z } from 'zod';
import { parseEventPayload } from '../ipc';

const sidecarState = z.enum(['stopped', 'starting', 'running', 'crashed', 'cooldown']);
const sidecarStateChange = z.object({
  state: sidecarState,
  previous_state: sidecarState,
  message: z.string().nullable(),
  can_restart: z.boolean(),
  tokens_per_sec: z.number().nullable(),
});

export type SidecarStateChange = z.infer<typeof sidecarStateChange>;

export function readSidecarStateChange(payload: unknown): SidecarStateChange | undefined {
  return parseEventPayload('sidecar-state-change', sidecarStateChange, payload);
}
