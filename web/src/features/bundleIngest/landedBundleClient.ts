// The bundle events the ingest follows, each carrying the bundle's token, and
// the refusal of a bundle the phone offered, carrying why too.
import { z } from 'zod';
import { checkedPayload, subscribeAccepted, type Unsubscribe } from '../companion';

export const BUNDLE_LANDED_EVENT = 'companion:bundle_landed';
export const BUNDLE_ENVELOPE_INVALID_EVENT = 'companion:bundle-envelope-invalid';
export const BUNDLE_SUPERSEDED_EVENT = 'companion:bundle-superseded';
export const BUNDLE_REFUSED_EVENT = 'companion:bundle-refused';
const tokenPayload = z.object({ token: z.string() });
const refusedPayload = z.object({ token: z.string(), reason: z.string() });

/** Follows one of the bundle events, each carrying the bundle's token. */
export function subscribeBundleEvent(event: string, handler: (token: string) => void): Unsubscribe {
  return subscribeAccepted(event, checkedPayload(event, tokenPayload), ({ token }) => handler(token), (error) =>
    console.warn(`[useBundleIngest] ${event} subscription failed:`, error),
  );
}

/** Follows the bundles this computer would not take: over a size cap, or no room on its disk. */
export function subscribeBundleRefused(handler: (token: string, reason: string) => void): Unsubscribe {
  return subscribeAccepted(BUNDLE_REFUSED_EVENT, checkedPayload(BUNDLE_REFUSED_EVENT, refusedPayload), ({ token, reason }) => handler(token, reason), (error) =>
    console.warn(`[useBundleIngest] ${BUNDLE_REFUSED_EVENT} subscription failed:`, error),
  );
}
