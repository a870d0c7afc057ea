// One send of a prepared observation to the phone, step by step: the student,
// the packet and its record, then the offer. A send the phone did not answer
// stays prepared, so that Retry offers the same token and text again; a send
// the phone could never have received leaves nothing behind that would show
// the observation as on the phone.
import { ActivityOptionsError, type CheckoutSendResult } from '../companion';
import { newCheckoutToken, packetText, phoneManifest, sha256Hex, storedManifest, type CheckoutPacket, type SendSetup } from './checkoutPacket';
import { FAILURES, nativeFailure, refusedBeforeLeaving, type FailureEntry } from './sendFailures';

export interface PreparedSend {
  packet: CheckoutPacket;
  packetRaw: string;
  packetSha: string;
  studentId: string;
  /** The student made for this send, removed again when the send comes to nothing. */
  createdStudentId: string | null;
  isDemo: boolean;
}

export type SendResult =
  | { kind: 'aborted' }
  | { kind: 'outcome'; outcome: CheckoutSendResult; prepared: PreparedSend | null }
  | { kind: 'failed'; failure: FailureEntry };

export interface SendDeps {
  /** The chosen student, one matched by name, or a new one; null when no name was given. */
  resolveStudent: () => Promise<{ id: string; created: boolean } | null>;
  deleteStudent: (id: string) => Promise<unknown>;
  createRecord: (record: { token: string; studentId: string; label: string; manifest: unknown; issuedPacketSha: string }, isDemo: boolean) => Promise<unknown>;
  setStatus: (token: string, status: 'revoked', isDemo: boolean) => Promise<unknown>;
  send: (packetRaw: string) => Promise<CheckoutSendResult>;
  rememberAbcTagSet?: (studentId: string) => Promise<unknown>;
  now?: () => number;
  newToken?: () => string;
}

export interface SendRequest {
  setup: SendSetup;
  label: string;
  isDemo: boolean;
}

const quietly = (work: () => Promise<unknown>, what: string) =>
  work().then(
    () => undefined,
    (error: unknown) => console.warn(`[SetupScreen] ${what} failed:`, error),
  );

class StageFailure extends Error {
  constructor(readonly failure: FailureEntry) {
    super(failure.code);
  }
}

async function stage<T>(failure: FailureEntry, work: () => Promise<T> | T): Promise<T> {
  try {
    return await work();
  } catch (error) {
    if (error instanceof StageFailure) throw error;
    // A bad activity list is the practitioner's to mend, and says so.
    throw new StageFailure(error instanceof ActivityOptionsError ? FAILURES.activities : failure);
  }
}

async function prepare(request: SendRequest, student: { id: string; created: boolean }, deps: SendDeps): Promise<PreparedSend> {
  const token = (deps.newToken ?? newCheckoutToken)();
  const manifest = await stage(FAILURES.manifest, () => phoneManifest(request.setup, token));
  const packet: CheckoutPacket = { token, label: request.label, checked_out_at_ms: (deps.now ?? Date.now)(), manifest };
  const packetRaw = await stage(FAILURES.hash, () => packetText(packet));
  const packetSha = await stage(FAILURES.hash, () => sha256Hex(packetRaw));
  await stage(FAILURES.storage, () =>
    deps.createRecord({ token, studentId: student.id, label: request.label, manifest: storedManifest(manifest, request.setup), issuedPacketSha: packetSha }, request.isDemo),
  );
  return { packet, packetRaw, packetSha, studentId: student.id, createdStudentId: student.created ? student.id : null, isDemo: request.isDemo };
}

/** Withdraws a send that came to nothing: its record revoked, its new student removed. */
async function undo(prepared: PreparedSend, deps: SendDeps): Promise<void> {
  await quietly(() => deps.setStatus(prepared.packet.token, 'revoked', prepared.isDemo), 'Revoking the checkout record');
  if (prepared.createdStudentId) await quietly(() => deps.deleteStudent(prepared.createdStudentId!), 'Removing the student made for the send');
}

/**
 * Sends the observation; `held` is the send kept from an unanswered attempt,
 * offered again as it is (its token, text and student).
 */
export async function sendToPhone(request: SendRequest, held: PreparedSend | null, deps: SendDeps): Promise<SendResult> {
  let prepared = held;
  if (!prepared) {
    let student: { id: string; created: boolean } | null;
    try {
      student = await deps.resolveStudent();
    } catch {
      return { kind: 'failed', failure: FAILURES.student };
    }
    if (!student) return { kind: 'aborted' };
    try {
      prepared = await prepare(request, student, deps);
    } catch (error) {
      if (student.created) await quietly(() => deps.deleteStudent(student!.id), 'Removing the student made for the send');
      return { kind: 'failed', failure: error instanceof StageFailure ? error.failure : FAILURES.unknown };
    }
  }

  let outcome: CheckoutSendResult;
  try {
    outcome = await deps.send(prepared.packetRaw);
  } catch (error) {
    // Refused before the offer left this computer: nothing is on the phone.
    if (refusedBeforeLeaving(error)) await undo(prepared, deps);
    return { kind: 'failed', failure: nativeFailure(error) };
  }

  if (outcome === 'cap_full' || outcome === 'invalid_packet') {
    await undo(prepared, deps);
    return { kind: 'outcome', outcome, prepared: null };
  }
  if (outcome === 'accepted' && request.setup.method === 'ABC' && request.setup.abcTags && deps.rememberAbcTagSet) {
    const studentId = prepared.studentId;
    await deps.rememberAbcTagSet(studentId).catch((error: unknown) => console.error('[SetupScreen] Failed to remember the ABC tag set:', error));
  }
  return { kind: 'outcome', outcome, prepared: outcome === 'no_response' ? prepared : null };
}

/** Cancel after an unanswered send: the phone is asked to drop it (not waited for) and the record is revoked. */
export async function cancelHeldSend(held: PreparedSend, deps: Pick<SendDeps, 'setStatus'> & { revoke: (token: string) => Promise<unknown> }): Promise<void> {
  void deps.revoke(held.packet.token).catch(() => {});
  await quietly(() => deps.setStatus(held.packet.token, 'revoked', held.isDemo), 'Revoking the checkout record');
}
