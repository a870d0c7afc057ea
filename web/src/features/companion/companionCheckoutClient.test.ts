// The check-out half of the companion client against a stand-in shell: the
// phone's answers checked by name, the connected state seeded from the status
// unless an event came first, and reclaim notices passed on.
import { afterEach, beforeAll, beforeEach, expect, test, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../../ipc/testing/fakeShell';
import { IpcSchemaValidationError } from '../../ipc';
import { companionRevokeCheckout, companionSendCheckout, subscribeCapabilities, subscribeCheckoutReclaimed, subscribeConnected } from '.';
import { companionStatusReply } from './testing';

let shell: FakeShell;
let replies: Record<string, () => unknown>;
let statusGate: Promise<void>;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeAll(() => {
  shell = installFakeShell(async (command) => {
    if (command === 'companion_status') await statusGate;
    const reply = replies[command];
    return reply ? reply() : null;
  });
});
beforeEach(() => {
  replies = { companion_status: () => companionStatusReply({ session_established: true }) };
  statusGate = Promise.resolve();
  shell.calls.length = 0;
  shell.listeners.clear();
});
afterEach(() => vi.restoreAllMocks());

test('send and revoke pass their argument and the phone’s answer; a missing answer is "no_response"; another name is drift', async () => {
  replies.companion_send_checkout = () => 'accepted';
  replies.companion_revoke_checkout = () => null;
  expect(await companionSendCheckout('{"token":"t"}')).toBe('accepted');
  expect(await companionRevokeCheckout('tok-1')).toBe('no_response');
  expect(shell.calls.map((c) => [c.command, c.args])).toEqual([
    ['companion_send_checkout', { packetRaw: '{"token":"t"}' }],
    ['companion_revoke_checkout', { token: 'tok-1' }],
  ]);
  replies.companion_send_checkout = () => 'maybe';
  vi.spyOn(console, 'error').mockImplementation(() => {});
  await expect(companionSendCheckout('{}')).rejects.toBeInstanceOf(IpcSchemaValidationError);
});

test('connected: seeded from the status, unless an event came first', async () => {
  const seeded: boolean[] = [];
  subscribeConnected((c) => seeded.push(c));
  await settle();
  await settle();
  expect(seeded).toEqual([true]);

  let open!: () => void;
  statusGate = new Promise((resolve) => (open = resolve));
  const heard: boolean[] = [];
  subscribeConnected((c) => heard.push(c));
  await settle();
  shell.emit('companion:connected', { connected: false });
  open();
  await settle();
  await settle();
  expect(heard).toEqual([false]);
});

test('capabilities are checked; reclaim notices come as they are, or empty', async () => {
  const caps: unknown[] = [];
  const reclaims: unknown[] = [];
  subscribeCapabilities((p) => caps.push(p));
  subscribeCheckoutReclaimed((p) => reclaims.push(p));
  await settle();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  shell.emit('companion:capabilities', { capabilities: ['frequency_peer'] });
  shell.emit('companion:capabilities', { capabilities: 'frequency_peer' });
  shell.emit('companion:checkout-reclaimed', { token: 't', label: 'Math' });
  shell.emit('companion:checkout-reclaimed', null);
  expect(caps).toEqual([{ capabilities: ['frequency_peer'] }]);
  expect(reclaims).toEqual([{ token: 't', label: 'Math' }, {}]);
  expect(() => subscribeCheckoutReclaimed(null as never)).toThrow('subscribeCheckoutReclaimed: onReclaim must be a function');
});
