// The phone's voice clips as the bridge hands them over, checked before a
// handler sees them; outside the desktop application nothing is subscribed.
import { checkedPayload, subscribeAccepted } from './companionBridge';
import { l2capAudioSchema, type L2capAudio } from './companionSchemas';

export const L2CAP_AUDIO_EVENT = 'companion:l2cap_audio';

/**
 * The phone's voice clips: every "companion:l2cap_audio" (the announced clip
 * of the live session, its audio in standard base64). `onFailure` hears a
 * subscription that could not be made.
 */
export function subscribeL2capAudio(handler: (clip: L2capAudio) => void, onFailure: (error: unknown) => void): () => void {
  if (typeof handler !== 'function') throw new TypeError('subscribeL2capAudio: onClip must be a function');
  return subscribeAccepted(L2CAP_AUDIO_EVENT, checkedPayload(L2CAP_AUDIO_EVENT, l2capAudioSchema), handler, onFailure);
}
