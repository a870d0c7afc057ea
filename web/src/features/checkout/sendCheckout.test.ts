// One send to the phone over the in-memory database: what the phone's answer,
// or the bridge's refusal, leaves in the checkout records and the roster, and
// what the practitioner is told.
import { createHash } from 'node:crypto';
import { beforeEach, describe, expect, test } from 'vitest';
import { memoryStorage } from '../../data/testing/memoryStorage';
import type { CheckoutSendResult } from '../companion';
import type { SendSetup } from './checkoutPacket';
import { cancelHeldSend, sendToPhone, type PreparedSend, type SendDeps } from './sendCheckout';
import { failureText, PHONE_OUTCOME_FAILURES } from './sendFailures';

const SETUP: SendSetup = {
  method: 'FREQUENCY',
  behaviors: [{ name: 'Calling out', definition: 'Speaks without being called on', definitionId: null }],
  totalMin: 20,
  intervalSec: null,
  continuous: false,
  peerEnabled: false,
  peerEveryN: null,
  setting: 'Math block',
  teacher: ' Ms. Ortiz ',
};

type Answer = CheckoutSendResult | { throws: unknown };

function harness(answers: Answer[], { studentName = 'Noor Haddad', setup = SETUP } = {}) {
  const { storage } = memoryStorage();
  const sent: string[] = [];
  const revoked: string[] = [];
  const deps: SendDeps = {
    resolveStudent: async () => {
      if (studentName === '') return null;
      const existing = ((await storage.students.list()) as { id: string; name: string }[]).find((s) => s.name === studentName);
      return existing ? { id: existing.id, created: false } : { id: String(await storage.students.save({ name: studentName })), created: true };
    },
    deleteStudent: (id) => storage.students.delete(id),
    createRecord: (record, isDemo) => storage.checkedOutObservations.create(record, { isDemo }),
    setStatus: (token, status, isDemo) => storage.checkedOutObservations.updateStatus(token, status, { isDemo }),
    send: async (packetRaw) => {
      sent.push(packetRaw);
      const answer = answers.shift() ?? 'no_response';
      if (typeof answer === 'object') throw answer.throws;
      return answer;
    },
    now: () => 1_766_000_000_000,
  };
  const request = { setup, label: 'Math block, Calling out', isDemo: false };
  const records = async () => (await storage.checkedOutObservations.listAll()) as { token: string; status: string; studentId: string; issuedPacketSha: string; manifest: unknown }[];
  const students = async () => (await storage.students.list()) as { id: string }[];
  return { storage, deps, request, sent, revoked, records, students };
}

beforeEach(() => localStorage.clear());

// A student made for the send goes again with its records when the send comes to nothing.
describe('what an answer leaves behind', () => {
  test.each<[string, Answer, { status: string | null; studentKept: boolean; shown: string | null; code: string | null }]>([
    ['accepted', 'accepted', { status: 'checked-out', studentKept: true, shown: null, code: null }],
    ['duplicate_token', 'duplicate_token', { status: 'checked-out', studentKept: true, shown: 'The phone already has a different version', code: 'Support code: CVP-PHONE-DUPLICATE' }],
    ['cap_full', 'cap_full', { status: null, studentKept: false, shown: 'The phone already has 8 observations', code: null }],
    ['invalid_packet', 'invalid_packet', { status: null, studentKept: false, shown: "The phone couldn't use this observation", code: 'Support code: CVP-PHONE-INVALID' }],
    // Refused before the offer left this computer: nothing may stay "on the phone".
    ['not connected', { throws: 'checkout:not-connected' }, { status: null, studentKept: false, shown: "Couldn't send to the phone. Try again.", code: 'Support code: CVP-CONNECTION' }],
    ['packet refused', { throws: 'checkout:packet-invalid' }, { status: null, studentKept: false, shown: "Couldn't send", code: 'Support code: CVP-VALIDATION' }],
    ['helper down', { throws: 'checkout:driver-unavailable' }, { status: null, studentKept: false, shown: "Couldn't send", code: 'Support code: CVP-DRIVER' }],
    // After the offer went out, or not known: the record stays for reconciliation.
    ['failed wait', { throws: 'checkout:ack-failed' }, { status: 'checked-out', studentKept: true, shown: "Couldn't send", code: 'Support code: CVP-ACK' }],
    ['an unknown text', { throws: 'the bridge went away' }, { status: 'checked-out', studentKept: true, shown: "Couldn't send", code: 'Support code: CVP-NATIVE' }],
    ['a non-text error', { throws: new Error('boom') }, { status: 'checked-out', studentKept: true, shown: "Couldn't send", code: 'Support code: CVP-NATIVE' }],
  ])('%s', async (_name, answer, expected) => {
    const h = harness([answer]);
    const result = await sendToPhone(h.request, null, h.deps);
    const [record] = await h.records();
    expect(record?.status ?? null).toBe(expected.status);
    expect((await h.students()).length).toBe(expected.studentKept ? 1 : 0);
    if (expected.shown === null) expect(result).toEqual({ kind: 'outcome', outcome: 'accepted', prepared: null });
    else {
      // What the popover shows: the thrown failure's entry, or the entry of the phone's answer.
      const failure = result.kind === 'failed' ? result.failure : PHONE_OUTCOME_FAILURES[(result as { outcome: string }).outcome];
      const text = failureText(failure);
      expect(text.message).toContain(expected.shown);
      expect(text.supportCode).toBe(expected.code);
    }
  });
});

test.each<[string, Answer]>([
  ['cap_full', 'cap_full'],
  ['invalid_packet', 'invalid_packet'],
  ['not connected', { throws: 'checkout:not-connected' }],
  ['session missing', { throws: 'checkout:session-missing' }],
])('%s for a student already on the roster revokes the record and keeps the student', async (_name, answer) => {
  const h = harness([answer]);
  await h.storage.students.save({ name: 'Noor Haddad' });
  await sendToPhone(h.request, null, h.deps);
  expect((await h.records()).map((r) => r.status)).toEqual(['revoked']);
  expect((await h.students()).length).toBe(1);
});

test('the packet is the stored record’s: its hash, its token in the manifest, the desktop keys kept at home', async () => {
  const h = harness(['accepted']);
  await sendToPhone(h.request, null, h.deps);
  const [raw] = h.sent;
  const packet = JSON.parse(raw);
  expect(Object.keys(packet)).toEqual(['token', 'label', 'checked_out_at_ms', 'manifest']);
  expect(packet.token).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
  expect(packet.manifest.session_token).toBe(packet.token);
  expect(packet.checked_out_at_ms).toBe(1_766_000_000_000);
  expect(Object.keys(packet.manifest).filter((k) => k.startsWith('desktop_'))).toEqual([]);
  const [record] = await h.records();
  expect(record.token).toBe(packet.token);
  expect(record.issuedPacketSha).toBe(createHash('sha256').update(raw, 'utf8').digest('hex'));
  const stored = typeof record.manifest === 'string' ? JSON.parse(record.manifest) : record.manifest;
  expect(stored).toMatchObject({
    ...packet.manifest,
    desktop_setting: 'Math block',
    desktop_teacher: 'Ms. Ortiz',
    desktop_behaviors: [{ name: 'Calling out', definition: 'Speaks without being called on', definitionId: null }],
  });
});

test('no answer keeps the send: Retry offers the same token and text, and makes no second record or student', async () => {
  const h = harness(['no_response', 'accepted']);
  const first = await sendToPhone(h.request, null, h.deps);
  expect(first.kind === 'outcome' && first.outcome).toBe('no_response');
  const held = (first as { prepared: PreparedSend }).prepared;
  expect(held).not.toBeNull();
  const second = await sendToPhone({ ...h.request, label: 'typed differently' }, held, h.deps);
  expect(second).toEqual({ kind: 'outcome', outcome: 'accepted', prepared: null });
  expect(h.sent[1]).toBe(h.sent[0]);
  expect((await h.records()).map((r) => r.status)).toEqual(['checked-out']);
  expect((await h.students()).length).toBe(1);
});

test('Cancel after no answer asks the phone to drop it and revokes the record', async () => {
  const h = harness(['no_response']);
  const first = await sendToPhone(h.request, null, h.deps);
  const held = (first as { prepared: PreparedSend }).prepared;
  await cancelHeldSend(held, { setStatus: h.deps.setStatus, revoke: async (token) => h.revoked.push(token) });
  expect(h.revoked).toEqual([held.packet.token]);
  expect((await h.records()).map((r) => r.status)).toEqual(['revoked']);
});

test('no student name ends the send before anything is made', async () => {
  const h = harness(['accepted'], { studentName: '' });
  expect(await sendToPhone(h.request, null, h.deps)).toEqual({ kind: 'aborted' });
  expect(h.sent).toEqual([]);
  expect(await h.records()).toEqual([]);
});

test.each([
  ['a bad activity list', { ...SETUP, activitySet: { activities: [{ id: 'a', label: '', abbr: 'A' }] } }, 'CVP-ACTIVITIES', 'Check the activities in Setup.'],
  ['an ABC set-up without tags', { ...SETUP, method: 'ABC', abcTags: null }, 'CVP-MANIFEST', "Couldn't send to the phone. Try again."],
])('%s fails before the record, and the student made for it goes again', async (_name, setup, code, message) => {
  const h = harness(['accepted'], { setup: setup as SendSetup });
  const result = await sendToPhone({ ...h.request, setup: setup as SendSetup }, null, h.deps);
  expect(result.kind === 'failed' && result.failure.code).toBe(code);
  expect(failureText((result as { failure: Parameters<typeof failureText>[0] }).failure).message).toContain(message);
  expect(h.sent).toEqual([]);
  expect(await h.records()).toEqual([]);
  expect(await h.students()).toEqual([]);
});

test('a record that cannot be stored is a storage failure and sends nothing', async () => {
  const h = harness(['accepted']);
  const result = await sendToPhone(h.request, null, { ...h.deps, createRecord: async () => Promise.reject(new Error('disk full')) });
  expect(result).toEqual({ kind: 'failed', failure: { stage: 'storage', code: 'CVP-STORAGE', kind: 'general' } });
  expect(h.sent).toEqual([]);
  expect(await h.students()).toEqual([]);
});
