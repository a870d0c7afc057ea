// What a failed send tells the practitioner: one entry per way a send can
// fail, the sentence shown for its kind, and whether its support code is
// shown. Every failure shown is also kept for the diagnostics report.
import { recordSendToPhoneFailure } from '../diagnostics';

export type SendStage = 'student' | 'manifest' | 'hash' | 'storage' | 'native' | 'phone' | 'unknown';
export type FailureKind = 'general' | 'rejected' | 'duplicate' | 'activities' | 'full' | 'timeout';

export interface FailureEntry {
  stage: SendStage;
  code: string;
  kind: FailureKind;
}

const entry = (stage: SendStage, code: string, kind: FailureKind = 'general'): FailureEntry => ({ stage, code, kind });

export const FAILURES = {
  student: entry('student', 'CVP-STUDENT'),
  manifest: entry('manifest', 'CVP-MANIFEST'),
  activities: entry('manifest', 'CVP-ACTIVITIES', 'activities'),
  hash: entry('hash', 'CVP-HASH'),
  storage: entry('storage', 'CVP-STORAGE'),
  native: entry('native', 'CVP-NATIVE'),
  validation: entry('native', 'CVP-VALIDATION'),
  connection: entry('native', 'CVP-CONNECTION'),
  capability: entry('native', 'CVP-CAPABILITY'),
  serialization: entry('native', 'CVP-SERIALIZATION'),
  authentication: entry('native', 'CVP-AUTH'),
  driver: entry('native', 'CVP-DRIVER'),
  send: entry('native', 'CVP-SEND'),
  acknowledgement: entry('native', 'CVP-ACK'),
  rejected: entry('phone', 'CVP-PHONE-INVALID', 'rejected'),
  duplicate: entry('phone', 'CVP-PHONE-DUPLICATE', 'duplicate'),
  full: entry('phone', 'CVP-PHONE-FULL', 'full'),
  timeout: entry('phone', 'CVP-TIMEOUT', 'timeout'),
  unknown: entry('unknown', 'CVP-UNKNOWN'),
} as const satisfies Record<string, FailureEntry>;

/** The bridge's refusal texts, each with its entry. */
const NATIVE_CODES: Readonly<Record<string, FailureEntry>> = {
  'checkout:packet-invalid': FAILURES.validation,
  'checkout:not-connected': FAILURES.connection,
  'checkout:not-capable': FAILURES.capability,
  'checkout:peer-unsupported': FAILURES.capability,
  'checkout:serialization': FAILURES.serialization,
  'checkout:session-missing': FAILURES.authentication,
  'checkout:driver-unavailable': FAILURES.driver,
  'checkout:send-failed': FAILURES.send,
  'checkout:ack-failed': FAILURES.acknowledgement,
};

/**
 * The refusals raised before the offer was handed to the helper: the phone
 * cannot have the observation. Only a failed wait for the answer
 * ("checkout:ack-failed") comes after the offer went out.
 */
export const refusedBeforeLeaving = (error: unknown): boolean =>
  typeof error === 'string' && error in NATIVE_CODES && error !== 'checkout:ack-failed';

/** A refusal of the bridge as its entry; anything else the bridge throws is the native default. */
export const nativeFailure = (error: unknown): FailureEntry => (typeof error === 'string' ? NATIVE_CODES[error] : undefined) ?? FAILURES.native;

/** The phone's refusals, by the name it answered with. */
export const PHONE_OUTCOME_FAILURES: Readonly<Record<string, FailureEntry>> = {
  invalid_packet: FAILURES.rejected,
  duplicate_token: FAILURES.duplicate,
  cap_full: FAILURES.full,
  no_response: FAILURES.timeout,
};

const MESSAGES: Readonly<Record<FailureKind, { message: string; showCode: boolean }>> = {
  general: { message: "Couldn't send to the phone. Try again.", showCode: true },
  rejected: {
    message: "The phone couldn't use this observation. Check that Corvane and Companion are up to date, and contact support if this keeps happening.",
    showCode: true,
  },
  duplicate: { message: "The phone already has a different version of this observation. Check the phone's observation list before sending again.", showCode: true },
  activities: { message: 'Check the activities in Setup. Each needs a name and abbreviation, and the list must have 10 or fewer activities.', showCode: true },
  full: {
    message: 'The phone already has 8 observations. Remove an unused observation from the phone or return a completed observation to Corvane before sending another.',
    showCode: false,
  },
  timeout: { message: 'No response from the phone.', showCode: false },
};

/** The sentence shown for an entry, and its support line when the kind shows one. */
export function failureText(failure: FailureEntry): { message: string; supportCode: string | null } {
  const { message, showCode } = MESSAGES[failure.kind];
  return { message, supportCode: showCode ? `Support code: ${failure.code}` : null };
}

/** Keeps a failure that was shown, for the diagnostics report (the last 20). */
export const rememberFailure = (failure: FailureEntry) => recordSendToPhoneFailure(failure.stage, failure.code);
