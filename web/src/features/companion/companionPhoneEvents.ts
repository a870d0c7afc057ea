// What the connected phone says it can do, and its voice clips as the bridge
// hands them over. Payloads are checked before a handler sees them; outside
// the desktop application nothing is subscribed.
import type { z } from 'zod';
import { inDesktopShell, parseEventPayload } from '../../ipc';
import { listenWhileActive } from './companionBridge';
import { capabilitiesSchema, l2capAudioSchema, type L2capAudio, type PhoneCapabilities } from './companionSchemas';

export const CAPABILITIES_EVENT = 'companion:capabilities';
export const L2CAP_AUDIO_EVENT = 'companion:l2cap_audio';

type Unsubscribe = () => void;

/** Every payload of the right shape goes to the handler; there is no seed. */
function subscribeChecked<S extends z.ZodType>(event: string, schema: S, onFailure: (error: unknown) => void, handler: (value: z.output<S>) => void): Unsubscribe {
  if (!inDesktopShell()) return () => {};
  const checked = (payload: unknown) => {
    const value = parseEventPayload(event, schema, payload);
    if (value !== undefined) handler(value);
  };
  return listenWhileActive(event, checked, () => {}, onFailure);
}

/** Follows the phone's capabilities: every "companion:capabilities"; an empty list when the phone is gone. */
export function subscribeCapabilities(handler: (payload: PhoneCapabilities) => void): Unsubscribe {
  return subscribeChecked(CAPABILITIES_EVENT, capabilitiesSchema, (error) => console.warn('[ipc] capabilities subscription failed:', error), handler);
}

/**
 * The phone's voice clips: every "companion:l2cap_audio" (the announced clip
 * of the live session, its audio in standard base64). `onFailure` hears a
 * subscription that could not be made.
 */
export function subscribeL2capAudio(handler: (clip: L2capAudio) => void, onFailure: (error: unknown) => void): Unsubscribe {
  if (typeof handler !== 'function') throw new TypeError('subscribeL2capAudio: onClip must be a function');
  return subscribeChecked(L2CAP_AUDIO_EVENT, l2capAudioSchema, onFailure, handler);
}
