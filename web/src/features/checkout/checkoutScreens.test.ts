// The check-out screens' rules without a page: the first reason the send is
// not ready, the phone link across connection changes (late status answers
// dropped, events winning over them), labels, removal answers and reclaim
// notices.
import { describe, expect, test } from 'vitest';
import { companionStatusReply } from '../companion/testing';
import { cutLabel, defaultLabel, packetText, phoneManifest, storedManifest, type SendSetup } from './checkoutPacket';
import { removeBlocker, removeEffect, removeQuestion } from './pendingCheckout';
import { reclaimToast } from './reclaimNotice';
import { PhoneLinkTracker } from './phoneLink';
import { sendBlocker, type PhoneLink } from './sendReadiness';

const ready: PhoneLink = { connected: true, checkoutCapable: true, peerSupport: 'capable' };

describe('the first reason "Send to phone" waits', () => {
  test.each<[string, PhoneLink, { method: string; peerEnabled: boolean }, string | null, string | null]>([
    ['no phone', { ...ready, connected: false }, { method: 'CLASSROOM', peerEnabled: false }, 'Add a behavior', 'Looking for your phone. Open the companion app.'],
    ['a method the phone lacks', ready, { method: 'CLASSROOM', peerEnabled: false }, null, "This method can't run phone-only yet"],
    ['an old companion', { ...ready, checkoutCapable: false }, { method: 'FREQUENCY', peerEnabled: true }, null, 'Update the companion app on your phone to use check-out'],
    ['peer support not known yet', { ...ready, peerSupport: 'unknown' }, { method: 'FREQUENCY', peerEnabled: true }, null, "Checking what this phone's Companion supports…"],
    ['no peer counting', { ...ready, peerSupport: 'notCapable' }, { method: 'FREQUENCY', peerEnabled: true }, null, "This phone's Companion can't count a peer yet. Update Companion, or turn off peer comparison to send this session."],
    ['no peer counting, peer comparison off', { ...ready, peerSupport: 'notCapable' }, { method: 'FREQUENCY', peerEnabled: false }, null, null],
    ['peer counting matters only for frequency', { ...ready, peerSupport: 'notCapable' }, { method: 'PARTIAL_INTERVAL', peerEnabled: true }, null, null],
    ['a length too short', ready, { method: 'PARTIAL_INTERVAL', peerEnabled: false }, 'Enter a length of at least 1 minute', 'Enter a length of at least 1 minute'],
    ['an interval too short', ready, { method: 'PARTIAL_INTERVAL', peerEnabled: false }, 'Enter an interval of at least 5 seconds', 'Enter an interval of at least 5 seconds'],
    ['latency without its clock start', ready, { method: 'LATENCY', peerEnabled: false }, 'Add when the clock starts', 'Add when the clock starts'],
    ['latency with two behaviours', ready, { method: 'LATENCY', peerEnabled: false }, 'Latency times one behavior. Remove 1 to begin.', 'Latency times one behavior per session.'],
    ['no behaviour', ready, { method: 'ABC', peerEnabled: false }, 'Add a behavior · select a tag set', 'Add a behavior before sending'],
  ])('%s', (_name, link, setup, setupProblem, expected) => expect(sendBlocker(link, setup, setupProblem)).toBe(expected));
});

describe('the phone link', () => {
  const track = () => {
    const seen: PhoneLink[] = [];
    return { tracker: new PhoneLinkTracker((link) => seen.push(link)), seen };
  };

  test('a status answer that comes after a newer connection change is dropped', () => {
    const { tracker } = track();
    const first = tracker.connection(true);
    const second = tracker.connection(true);
    tracker.status(first, companionStatusReply({ checkout_capable: true, phone_capabilities: ['frequency_peer'] }));
    expect(tracker.link).toEqual({ connected: true, checkoutCapable: false, peerSupport: 'unknown' });
    tracker.status(second, companionStatusReply({ checkout_capable: true, phone_capabilities: [] }));
    expect(tracker.link).toEqual({ connected: true, checkoutCapable: true, peerSupport: 'notCapable' });
  });

  test('a capabilities event during the connection wins over a later status answer; a new connection forgets both', () => {
    const { tracker } = track();
    const epoch = tracker.connection(true);
    tracker.capabilities(['frequency_peer']);
    tracker.status(epoch, companionStatusReply({ checkout_capable: true, phone_capabilities: [] }));
    expect(tracker.link).toEqual({ connected: true, checkoutCapable: true, peerSupport: 'capable' });
    tracker.connection(false);
    tracker.capabilities(['frequency_peer']);
    expect(tracker.link).toEqual({ connected: false, checkoutCapable: false, peerSupport: 'unknown' });
  });

  test('a phone that has not reported its capabilities stays "checking"', () => {
    const { tracker } = track();
    tracker.status(tracker.connection(true), companionStatusReply({ checkout_capable: true, phone_capabilities: null }));
    expect(tracker.link.peerSupport).toBe('unknown');
  });
});

describe('labels', () => {
  const setup = (setting: string, behaviors: string[], method = 'MOMENTARY_TIME') => ({ setting, method, behaviors: behaviors.map((name) => ({ name })) });
  test.each([
    [setup('Math block', ['Calling out', 'Out of seat']), 'Math block, Calling out'],
    [setup('  ', ['', 'Out of seat']), 'MTS, Out of seat'],
    [setup('', [], 'ANECDOTAL'), 'Anecdotal'],
    [setup('Independent reading at the back table with the aide', ['Off task']), 'Independent reading at the back table wi'],
  ])('%o proposes "%s"', (input, label) => expect(defaultLabel(input)).toBe(label));

  test('a label is cut to 40 code points, a letter outside the basic plane counting once', () => {
    expect(cutLabel('x'.repeat(41))).toBe('x'.repeat(40));
    expect(Array.from(cutLabel('𝒜'.repeat(41))).length).toBe(40);
  });
});

describe('manifests by method', () => {
  const base: SendSetup = {
    method: 'ABC', behaviors: [{ name: 'Hitting' }], totalMin: 15, intervalSec: 10, continuous: false, peerEnabled: true, peerEveryN: 3,
    abcTags: { antecedents: [{ label: 'Task demand' }], consequences: [{ label: 'Task ended or reduced', category: 'escape' }] },
    setting: '', teacher: '', latencyStimulus: ' Teacher gives a direction ',
  };
  test.each<[string, Partial<SendSetup>, Record<string, unknown>, string[]]>([
    ['ABC', {}, { kind: 'abc', capabilities: ['abc_multi_behavior'] }, ['desktop_behaviors', 'desktop_abc_tags']],
    ['frequency with a peer', { method: 'FREQUENCY' }, { kind: 'interval', method: 'FREQUENCY', interval_s: 15, peer_simultaneous: true }, ['desktop_behaviors']],
    ['partial interval with a peer every 3rd', { method: 'PARTIAL_INTERVAL' }, { kind: 'interval', interval_s: 10, total_duration_s: 900, peer_every_n: 3 }, ['desktop_behaviors']],
    ['latency', { method: 'LATENCY' }, { kind: 'timed', method: 'LATENCY' }, ['desktop_latency_stimulus', 'desktop_behaviors']],
    ['anecdotal', { method: 'ANECDOTAL', behaviors: [] }, { kind: 'narrative_voice' }, []],
  ])('%s', (_name, change, expected, desktopKeys) => {
    const setup = { ...base, ...change };
    const manifest = phoneManifest(setup, 'tok-1');
    expect(manifest).toMatchObject({ v: 2, session_token: 'tok-1', ...expected });
    const stored = storedManifest(manifest, setup);
    expect(Object.keys(stored).filter((k) => k.startsWith('desktop_'))).toEqual(desktopKeys);
    if (setup.method === 'LATENCY') expect(stored.desktop_latency_stimulus).toBe('Teacher gives a direction');
  });

  test('the packet text keeps its keys in order', () => {
    expect(packetText({ manifest: { v: 2 }, checked_out_at_ms: 5, label: 'L', token: 't' } as never)).toBe('{"token":"t","label":"L","checked_out_at_ms":5,"manifest":{"v":2}}');
  });
});

describe('removing from the phone', () => {
  test.each<[string, Parameters<typeof removeEffect>[0], ReturnType<typeof removeEffect>]>([
    ['revoked', { result: 'revoked' }, { revoke: true }],
    ['not found', { result: 'not_found' }, { revoke: true }],
    ['recorded data', { result: 'refused_run_exists' }, { revoke: false, toast: 'This observation has recorded data on the phone. Return it to Corvane before removing it.' }],
    ['no answer', { result: 'no_response' }, { revoke: false, toast: 'No response from the phone. Try again.' }],
    ['an old companion', { error: 'phone app does not support check-out — update the companion app' }, { revoke: false, toast: 'Update the companion app to remove observations from this phone.' }],
    ['not connected', { error: 'phone not connected' }, { revoke: false, toast: 'No response from the phone. Try again.' }],
  ])('%s', (_name, answer, effect) => expect(removeEffect(answer)).toEqual(effect));

  test('the button says why it waits, and the question names the observation', () => {
    expect(removeBlocker({ ...ready, connected: false })).toBe('Phone not in range');
    expect(removeBlocker({ ...ready, checkoutCapable: false })).toBe('Update the companion app to remove observations');
    expect(removeBlocker(ready)).toBeNull();
    expect(removeQuestion('Math block').message).toBe('"Math block" will be removed from the phone. You won’t be able to start this observation there.');
  });

  test.each([
    [{ token: 't', label: 'Math block' }, '“Math block” was deleted on the phone'],
    [{ token: 't', label: '' }, 'An observation was deleted on the phone'],
    [{}, 'An observation was deleted on the phone'],
  ])('a reclaim of %o says "%s"', (payload, text) => expect(reclaimToast(payload)).toBe(text));
});
