// Whether "Send to phone" can run, and the first reason it cannot: the link
// to the phone, what the phone supports, then the set-up's own checks.
import { isPhoneMethod } from './checkoutPacket';

export type PeerSupport = 'unknown' | 'capable' | 'notCapable';

export interface PhoneLink {
  connected: boolean;
  checkoutCapable: boolean;
  peerSupport: PeerSupport;
}

export const NOT_CONNECTED = 'Looking for your phone. Open the companion app.';
export const METHOD_NOT_ON_PHONE = "This method can't run phone-only yet";
export const NOT_CHECKOUT_CAPABLE = 'Update the companion app on your phone to use check-out';
export const PEER_CHECKING = "Checking what this phone's Companion supports…";
export const PEER_UNSUPPORTED = "This phone's Companion can't count a peer yet. Update Companion, or turn off peer comparison to send this session.";
export const ADD_BEHAVIOR = 'Add a behavior before sending';

/** The set-up's own reasons, as the send says them. */
const SETUP_REASONS: readonly [RegExp, string][] = [
  [/^Enter a length of at least 1 minute$/, 'Enter a length of at least 1 minute'],
  [/^Enter an interval of at least 5 seconds$/, 'Enter an interval of at least 5 seconds'],
  [/^Add when the clock starts$/, 'Add when the clock starts'],
  [/^Latency times one behavior/, 'Latency times one behavior per session.'],
];

/**
 * The reason the send is not ready, or null. `setupProblem` is the set-up's
 * reason Begin is not available (the student's name aside: the send asks for
 * it itself).
 */
export function sendBlocker(link: PhoneLink, setup: { method: string; peerEnabled: boolean }, setupProblem: string | null): string | null {
  if (!link.connected) return NOT_CONNECTED;
  if (!isPhoneMethod(setup.method)) return METHOD_NOT_ON_PHONE;
  if (!link.checkoutCapable) return NOT_CHECKOUT_CAPABLE;
  if (setup.method === 'FREQUENCY' && setup.peerEnabled && link.peerSupport !== 'capable') return link.peerSupport === 'unknown' ? PEER_CHECKING : PEER_UNSUPPORTED;
  if (setupProblem === null) return null;
  return SETUP_REASONS.find(([pattern]) => pattern.test(setupProblem))?.[1] ?? ADD_BEHAVIOR;
}

/** Peer support from a capability list: a phone that can count a peer says "frequency_peer". */
export const peerSupportOf = (capabilities: readonly string[]): PeerSupport => (capabilities.includes('frequency_peer') ? 'capable' : 'notCapable');
