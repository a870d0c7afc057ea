// The agreement code: Observer A's setup sealed into a "CV-" text that
// Observer B pastes into their own setup, so that both record the same thing
// and both sessions carry the same code. The code is keyed from a pass phrase
// every installation holds, which keeps a setup intact and unaltered in
// transit; it is not a secret between the two observers and is never
// presented as one. It carries only the setup, never who is observed.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { openJson, sealJson } from './sealed';

export const CODE_PREFIX = 'CV-';
export const CODE_LIFETIME_MS = 86_400_000;

/** The settings row of the pass phrase, and the value every copy of the application ships with. */
export const PASSPHRASE_SETTING = 'ioaCodePassphrase';
export const DEFAULT_PASSPHRASE = 'corvane-ioa-2026';

export const INVALID_CODE = 'Invalid session code format';
export const EXPIRED_CODE = 'Session code has expired (24-hour limit)';
export const MISSING_METHOD = 'Invalid session code: missing method';
export const MISSING_BEHAVIORS = 'Invalid session code: missing behaviors';

export class SessionCodeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'SessionCodeError';
  }
}

export interface CodeSetup {
  method?: string | null;
  behaviors?: unknown[] | null;
  intervalSec?: number | null;
  totalMin?: number | null;
  peerEnabled?: boolean | null;
  peerEveryN?: number | null;
}

export interface CodeOptions {
  /** The pass phrase; `loadPassphrase` gives the installation's. */
  passphrase: string;
}

/** The pass phrase setting, or the built-in value while none is stored. */
export async function loadPassphrase(settings: { get: <T>(key: string) => Promise<T | null> }): Promise<string> {
  const value = await settings.get<unknown>(PASSPHRASE_SETTING);
  return isText(value) && value !== '' ? value : DEFAULT_PASSPHRASE;
}

/** The members of a setup behaviour; whatever else a behaviour picked up on this computer stays here. */
const BEHAVIOR_MEMBERS = ['name', 'definition', 'definitionId', 'key'] as const;

function namedBehaviors(behaviors: unknown[]): unknown[] {
  const out: unknown[] = [];
  for (const behavior of behaviors) {
    if (isText(behavior)) {
      if (behavior.trim() !== '') out.push(behavior);
      continue;
    }
    if (!isObject(behavior) || !isText(behavior.name) || behavior.name.trim() === '') continue;
    const copy: Row = {};
    for (const member of BEHAVIOR_MEMBERS) if (behavior[member] !== undefined) copy[member] = behavior[member];
    out.push(copy);
  }
  return out;
}

/** The payload of a setup, in written order, with its creation time. */
export function sessionCodePayload(setup: CodeSetup, now: number = Date.now()): Row {
  const payload: Row = {};
  if (setup.method !== undefined) payload.method = setup.method;
  if (setup.behaviors !== undefined) payload.behaviors = Array.isArray(setup.behaviors) ? namedBehaviors(setup.behaviors) : setup.behaviors;
  if (setup.intervalSec !== undefined) payload.intervalSec = setup.intervalSec;
  if (setup.totalMin !== undefined) payload.totalMin = setup.totalMin;
  if (setup.peerEnabled !== undefined) payload.peerEnabled = setup.peerEnabled;
  // FREQUENCY counts target and peer side by side; it has no peer sampling to share.
  if (setup.peerEveryN !== undefined && setup.method !== 'FREQUENCY') payload.peerEveryN = setup.peerEveryN;
  payload.ts = now;
  return payload;
}

export async function generateSessionCode(setup: CodeSetup, options: CodeOptions): Promise<string> {
  return CODE_PREFIX + (await sealJson(sessionCodePayload(setup), options.passphrase));
}

/** The setup a code carries, without its creation time. */
export async function readSessionCode(code: string, options: CodeOptions): Promise<Row> {
  if (!isText(code) || code === '' || !code.startsWith(CODE_PREFIX)) throw new SessionCodeError(INVALID_CODE);
  let payload: unknown;
  try {
    payload = await openJson(code.slice(CODE_PREFIX.length), options.passphrase);
  } catch {
    // Bad Base64, another pass phrase, a changed character or text that is not JSON: all one failure to the user.
    throw new SessionCodeError(INVALID_CODE);
  }
  if (!isObject(payload)) throw new SessionCodeError(INVALID_CODE);
  const { ts, ...setup } = payload;
  if (ts !== undefined && (typeof ts !== 'number' || !Number.isFinite(ts))) throw new SessionCodeError(INVALID_CODE);
  if (typeof ts === 'number' && Date.now() - ts > CODE_LIFETIME_MS) throw new SessionCodeError(EXPIRED_CODE);
  if (setup.method === undefined || setup.method === null || setup.method === '') throw new SessionCodeError(MISSING_METHOD);
  if (!Array.isArray(setup.behaviors) || setup.behaviors.length === 0) throw new SessionCodeError(MISSING_BEHAVIORS);
  return setup;
}

/** Six characters two observers can read to each other to see that they hold the same code. */
export function sessionCodeReference(code: string): string {
  const body = code.startsWith(CODE_PREFIX) ? code.slice(CODE_PREFIX.length) : code;
  let hash = 0;
  for (let i = 0; i < body.length; i++) hash = (Math.imul(hash, 31) + body.charCodeAt(i)) | 0;
  return Math.abs(hash).toString(36).toUpperCase().padStart(6, '0').slice(0, 6);
}

export interface AgreementSetup {
  method?: unknown;
  behaviors?: unknown;
  peerEnabled?: unknown;
  peerEveryN?: unknown;
  totalMin?: unknown;
  intervalSec?: unknown;
  promptEachInterval?: unknown;
  sessionCode?: string | null;
}

/**
 * Observer B's setup after applying a code's payload: the shared members
 * replace B's own where the code has them (lengths only when not zero), and
 * the trimmed code becomes the setup's code.
 */
export function applySessionCode<T extends AgreementSetup>(setup: T, payload: Row, trimmedCode: string): T {
  const next: T = { ...setup };
  if (payload.behaviors !== undefined) next.behaviors = payload.behaviors;
  if (payload.method !== undefined) next.method = payload.method;
  if (payload.peerEnabled !== undefined) next.peerEnabled = payload.peerEnabled;
  if (payload.peerEveryN !== undefined) next.peerEveryN = payload.peerEveryN;
  if (isNonZero(payload.totalMin)) next.totalMin = payload.totalMin;
  if (isNonZero(payload.intervalSec)) next.intervalSec = payload.intervalSec;
  if (typeof payload.promptEachInterval === 'boolean') next.promptEachInterval = payload.promptEachInterval;
  next.sessionCode = trimmedCode;
  return next;
}

const isNonZero = (value: unknown) => value !== undefined && value !== null && value !== 0;

/** Observer B's Apply: the pasted text is trimmed, read and laid over the setup; a failure leaves the setup as it was. */
export async function joinWithCode<T extends AgreementSetup>(setup: T, pasted: string, options: CodeOptions): Promise<T> {
  const code = pasted.trim();
  return applySessionCode(setup, await readSessionCode(code, options), code);
}
