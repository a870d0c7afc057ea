// The phone link as the recording and check-out screens follow it: whether a
// phone session is up, whether keeping the computer awake failed, what the
// phone says it can do, and the observations the practitioner deleted on the
// phone that this computer took back.
import { z } from 'zod';
import { inDesktopShell } from '../../ipc';
import { checkedPayload, listenWhileActive, nothing, requireFunction, subscribeAccepted, type Unsubscribe } from './companionBridge';
import { companionStatusRaw } from './companionCommands';

export const CONNECTED_EVENT = 'companion:connected';
export const SLEEP_GUARD_EVENT = 'companion:sleep_guard';
export const CAPABILITIES_EVENT = 'companion:capabilities';
export const CHECKOUT_RECLAIMED_EVENT = 'companion:checkout-reclaimed';

export const capabilitiesPayloadSchema = z.object({ capabilities: z.array(z.string()) });
export type CapabilitiesPayload = z.infer<typeof capabilitiesPayloadSchema>;

/** What a reclaim notice carries; members the bridge leaves out are absent. */
export interface CheckoutReclaimed {
  token?: unknown;
  label?: unknown;
}

const member = (value: unknown, key: string): unknown =>
  value && typeof value === 'object' ? (value as Record<string, unknown>)[key] : undefined;

interface FlagRule {
  event: string;
  /** The name the console lines carry. */
  name: string;
  tag: string;
  read: (payload: unknown) => boolean;
  seedOf: (status: unknown) => boolean;
  /** Read the status once the listener is in place, or at once beside it. */
  seedAfterListening: boolean;
}

/**
 * A yes/no state of the bridge: delivered from its event and seeded once from
 * the raw status, unless an event came first. No handler runs after the end.
 */
function subscribeFlag(rule: FlagRule, handler: (value: boolean) => void): Unsubscribe {
  if (!inDesktopShell()) return nothing;
  let active = true;
  let seen = false;
  const deliver = (value: boolean) => {
    if (!active) return;
    try {
      handler(value);
    } catch (error) {
      console.error(`[companionBridge] ${rule.tag} handler threw:`, error);
    }
  };
  const seed = () => {
    companionStatusRaw().then(
      (status) => {
        if (!seen && status !== null && status !== undefined) deliver(rule.seedOf(status));
      },
      (error: unknown) => console.warn(`[companionBridge] ${rule.name} seed failed:`, error),
    );
  };
  const end = listenWhileActive(
    rule.event,
    (payload) => {
      seen = true;
      deliver(rule.read(payload));
    },
    () => {
      if (rule.seedAfterListening) seed();
    },
    (error) => console.warn(`[companionBridge] ${rule.event} subscription failed:`, error),
  );
  if (!rule.seedAfterListening) seed();
  return () => {
    active = false;
    end();
  };
}

/**
 * Follows whether the phone's session is established: every
 * "companion:connected", and once the status's "session_established", read
 * after the listener is in place, unless an event came first.
 */
export const subscribeConnected = (handler: (connected: boolean) => void): Unsubscribe =>
  subscribeFlag(
    {
      event: CONNECTED_EVENT,
      name: 'subscribeConnected',
      tag: 'connected',
      read: (p) => member(p, 'connected') === true,
      seedOf: (s) => member(s, 'session_established') === true,
      seedAfterListening: true,
    },
    handler,
  );

/**
 * Whether keeping the computer awake failed for the live session: every
 * "companion:sleep_guard", and once the status's "sleep_guard", read at once,
 * unless an event came first.
 */
export const subscribeSleepGuard = (handler: (failed: boolean) => void): Unsubscribe =>
  subscribeFlag(
    {
      event: SLEEP_GUARD_EVENT,
      name: 'subscribeSleepGuard',
      tag: 'sleep-guard',
      read: (p) => member(p, 'status') === 'failed',
      seedOf: (s) => member(s, 'sleep_guard') === 'failed',
      seedAfterListening: false,
    },
    handler,
  );

/** Every "companion:capabilities" the phone's reconcile brings, checked. */
export const subscribeCapabilities = (handler: (payload: CapabilitiesPayload) => void): Unsubscribe =>
  subscribeAccepted(CAPABILITIES_EVENT, checkedPayload(CAPABILITIES_EVENT, capabilitiesPayloadSchema), handler, (error) =>
    console.warn('[ipc] capabilities subscription failed:', error),
  );

/** Every "companion:checkout-reclaimed": a checkout deleted on the phone and taken back here. */
export function subscribeCheckoutReclaimed(onReclaim: (payload: CheckoutReclaimed) => void): Unsubscribe {
  requireFunction(onReclaim, 'subscribeCheckoutReclaimed: onReclaim must be a function');
  return subscribeAccepted(
    CHECKOUT_RECLAIMED_EVENT,
    (payload): CheckoutReclaimed => (payload && typeof payload === 'object' ? (payload as CheckoutReclaimed) : {}),
    onReclaim,
    (error) => console.warn('[companionBridge] checkout-reclaimed subscription failed:', error),
  );
}
