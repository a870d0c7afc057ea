// The phone link as the check-out screens follow it: whether a phone session
// is up, what the phone says it can do, and the observations the
// practitioner deleted on the phone that this computer took back.
import { z } from 'zod';
import { inDesktopShell } from '../../ipc';
import { listenWhileActive, subscribeChecked } from './companionBridge';
import { companionStatusRaw } from './companionCommands';

export const CONNECTED_EVENT = 'companion:connected';
export const CAPABILITIES_EVENT = 'companion:capabilities';
export const CHECKOUT_RECLAIMED_EVENT = 'companion:checkout-reclaimed';

type Unsubscribe = () => void;
const nothing: Unsubscribe = () => {};

export const capabilitiesPayloadSchema = z.object({ capabilities: z.array(z.string()) });
export type CapabilitiesPayload = z.infer<typeof capabilitiesPayloadSchema>;

/** What a reclaim notice carries; members the bridge leaves out are absent. */
export interface CheckoutReclaimed {
  token?: unknown;
  label?: unknown;
}

const mustBeFunction = (value: unknown, message: string) => {
  if (typeof value !== 'function') throw new TypeError(message);
};

/**
 * Follows whether the phone's session is established: every
 * "companion:connected", and once the status's "session_established" unless
 * an event came first.
 */
export function subscribeConnected(handler: (connected: boolean) => void): Unsubscribe {
  if (!inDesktopShell()) return nothing;
  let active = true;
  let eventSeen = false;
  const deliver = (connected: boolean) => {
    if (!active) return;
    try {
      handler(connected);
    } catch (error) {
      console.error('[companionBridge] connected handler threw:', error);
    }
  };
  const end = listenWhileActive(
    CONNECTED_EVENT,
    (payload) => {
      eventSeen = true;
      deliver((payload as { connected?: unknown } | null)?.connected === true);
    },
    () => {
      companionStatusRaw().then(
        (status) => {
          if (!eventSeen && status && typeof status === 'object') deliver((status as { session_established?: unknown }).session_established === true);
        },
        (error: unknown) => console.warn('[companionBridge] subscribeConnected seed failed:', error),
      );
    },
    (error) => console.warn('[companionBridge] subscribeConnected seed failed:', error),
  );
  return () => {
    active = false;
    end();
  };
}

/** Every "companion:capabilities" the phone's reconcile brings, checked. */
export const subscribeCapabilities = (handler: (payload: CapabilitiesPayload) => void): Unsubscribe =>
  subscribeChecked(CAPABILITIES_EVENT, capabilitiesPayloadSchema, handler, '[ipc] capabilities subscription failed:');

/** Every "companion:checkout-reclaimed": a checkout deleted on the phone and taken back here. */
export function subscribeCheckoutReclaimed(onReclaim: (payload: CheckoutReclaimed) => void): Unsubscribe {
  mustBeFunction(onReclaim, 'subscribeCheckoutReclaimed: onReclaim must be a function');
  if (!inDesktopShell()) return nothing;
  return listenWhileActive(
    CHECKOUT_RECLAIMED_EVENT,
    (payload) => onReclaim(payload && typeof payload === 'object' ? (payload as CheckoutReclaimed) : {}),
    () => {},
    (error) => console.warn('[companionBridge] checkout-reclaimed subscription failed:', error),
  );
}
