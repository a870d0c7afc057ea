// The three bundle events the ingest follows, each carrying the bundle's token.
import { z } from 'zod';
import { checkedPayload, subscribeAccepted, type Unsubscribe } from '../companion/companionBridge';

export const BUNDLE_LANDED_EVENT = 'companion:bundle_landed';
export const BUNDLE_ENVELOPE_INVALID_EVENT = 'companion:bundle-envelope-invalid';
export const BUNDLE_SUPERSEDED_EVENT = 'companion:bundle-superseded';
const tokenPayload = z.object({ token: z.string() });

/** Follows one of the bundle events, each carrying the bundle's token. */
export function subscribeBundleEvent(event: string, handler: (token: string) => void): Unsubscribe {
  return subscribeAccepted(event, checkedPayload(event, tokenPayload), ({ token }) => handler(token), (error) =>
    console.warn(`[useBundleIngest] ${event} subscription failed:`, error),
  );
}
