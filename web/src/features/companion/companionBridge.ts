// The companion bridge's events as the page follows them. Each subscription
// returns the function that ends it; outside the desktop application it
// subscribes to nothing. Payloads are checked before a handler sees them, and
// revisioned state (pairing, voice transport) only moves forward: a value
// whose revision is not above the last one delivered is dropped.
import type { z } from 'zod';
import { inDesktopShell, parseEventPayload } from '../../ipc';
import { shellObject } from '../../ipc/shell';
import { acceptDroppedAnswer, acceptPhoneCommand, type SessionCommand } from '../../domain/recording/input';
import { companionStatus } from './companionCommands';
import {
  driverStatusSchema,
  pairingStatusSchema,
  voiceTransportSchema,
  type CompanionStatus,
  type DriverStatus,
  type PairingStatus,
  type VoiceTransport,
} from './companionSchemas';

export const PAIRING_EVENT = 'companion:pairing';
export const VOICE_TRANSPORT_EVENT = 'companion:voice_transport';
export const DRIVER_STATUS_EVENT = 'companion:driver_status';

export type Unsubscribe = () => void;
export const nothing: Unsubscribe = () => {};

/**
 * Listens for one event until the returned function is called. Ended before
 * the shell confirmed the listener, the listener is removed as soon as it is
 * in place, and no payload reaches the handler after the end.
 */
export function listenWhileActive(
  event: string,
  onPayload: (payload: unknown) => void,
  onListening: () => void,
  onFailure: (error: unknown) => void,
): Unsubscribe {
  const shell = shellObject();
  if (!shell) return nothing;
  let active = true;
  let unlisten: Unsubscribe | null = null;
  shell
    .listen(event, ({ payload }) => {
      if (active) onPayload(payload);
    })
    .then(
      (remove) => {
        if (!active) return remove();
        unlisten = remove;
        onListening();
      },
      (error: unknown) => onFailure(error),
    );
  return () => {
    active = false;
    unlisten?.();
    unlisten = null;
  };
}

/**
 * A revisioned value: delivered from its event and, once the listener is in
 * place, seeded from a fresh `companion_status`, each only when its revision
 * is above the last one delivered.
 */
function subscribeRevisioned<S extends z.ZodType<{ revision: number }>>(
  event: string,
  schema: S,
  seedOf: (status: CompanionStatus) => z.output<S>,
  failureTag: string,
  withIssueCodes: boolean,
  handler: (value: z.output<S>) => void,
): Unsubscribe {
  if (!inDesktopShell()) return nothing;
  let lastRevision = -1;
  let active = true;
  const deliver = (value: z.output<S>) => {
    if (!active || value.revision <= lastRevision) return;
    lastRevision = value.revision;
    handler(value);
  };
  const failed = (error: unknown) => console.warn(`[ipc] ${failureTag} subscription or status seed failed:`, error);
  const end = listenWhileActive(
    event,
    (payload) => {
      const value = parseEventPayload(event, schema, payload, { withIssueCodes });
      if (value !== undefined) deliver(value);
    },
    () => {
      companionStatus().then((status) => status && deliver(seedOf(status)), failed);
    },
    failed,
  );
  return () => {
    active = false;
    end();
  };
}

/** Follows the pairing status: every "companion:pairing" and once the status seed. */
export function subscribePairing(handler: (status: PairingStatus) => void): Unsubscribe {
  return subscribeRevisioned(PAIRING_EVENT, pairingStatusSchema, (status) => status.pairing, 'pairing', true, handler);
}

/** Follows the voice connection's state: every "companion:voice_transport" and once the status seed. */
export function subscribeVoiceTransport(handler: (transport: VoiceTransport) => void): Unsubscribe {
  return subscribeRevisioned(VOICE_TRANSPORT_EVENT, voiceTransportSchema, (status) => status.voice_transport, 'voice transport', false, handler);
}

export function requireFunction(value: unknown, message: string): void {
  if (typeof value !== 'function') throw new TypeError(message);
}

/**
 * Every payload of `event` that `accept` takes (anything but null) goes to
 * `deliver`; `onFailure` hears of a subscription the shell refused.
 */
export function subscribeAccepted<T>(event: string, accept: (payload: unknown) => T | null, deliver: (value: T) => void, onFailure?: (error: unknown) => void): Unsubscribe {
  if (!inDesktopShell()) return nothing;
  return listenWhileActive(
    event,
    (payload) => {
      const value = accept(payload);
      if (value !== null) deliver(value);
    },
    () => {},
    (error) => onFailure?.(error),
  );
}

/** Takes a payload that has the schema's shape; another is logged as drift and dropped. */
export const checkedPayload =
  <S extends z.ZodType>(event: string, schema: S) =>
  (payload: unknown): z.output<S> | null =>
    parseEventPayload(event, schema, payload) ?? null;

/** Follows the helper supervisor's phase (spawning, running, backing off with its attempt and wait). */
export function subscribeDriverStatus(handler: (status: DriverStatus) => void): Unsubscribe {
  return subscribeAccepted(DRIVER_STATUS_EVENT, checkedPayload(DRIVER_STATUS_EVENT, driverStatusSchema), handler, (error) =>
    console.warn('[ipc] driver status subscription failed:', error),
  );
}

// --- the live session's events -------------------------------------------------------

export const PHONE_COMMAND_EVENT = 'companion:cmd';
export const MTS_ANSWER_DROPPED_EVENT = 'companion:mts-answer-dropped';

/**
 * Hands every phone command relayed by the bridge to `dispatchInput`, marked
 * as coming from the companion. A payload of another protocol version, or one
 * without a command, never reaches it.
 */
export function subscribeCompanionBridge(dispatchInput: (command: SessionCommand) => void, onFailure?: (error: unknown) => void): Unsubscribe {
  requireFunction(dispatchInput, 'subscribeCompanionBridge: dispatchInput must be a function');
  return subscribeAccepted(PHONE_COMMAND_EVENT, (p) => acceptPhoneCommand(p), dispatchInput, onFailure);
}

/** Hands on the interval of every momentary-time-sample answer the bridge dropped. */
export function subscribeMtsAnswerDropped(onDropped: (interval: number) => void, onFailure?: (error: unknown) => void): Unsubscribe {
  requireFunction(onDropped, 'subscribeMtsAnswerDropped: onDropped must be a function');
  return subscribeAccepted(MTS_ANSWER_DROPPED_EVENT, (p) => acceptDroppedAnswer(p), onDropped, onFailure);
}
