// The check-out half of the companion client against a stand-in shell: the
// phone's answers checked by name, capabilities checked, and reclaim notices
// passed on. The connected state's seeding is tested with the live relay.
import { beforeEach, expect, test, vi } from 'vitest';
import type { FakeShell } from '../../ipc/testing/fakeShell';
import { withReplyShell } from './testing';
import { IpcSchemaValidationError } from '../../ipc';
import { companionRevokeCheckout, companionSendCheckout, subscribeCapabilities, subscribeCheckoutReclaimed } from '.';

const { shell: currentShell, replies } = withReplyShell();
let shell: FakeShell;
beforeEach(() => {
  shell = currentShell();
});
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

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
