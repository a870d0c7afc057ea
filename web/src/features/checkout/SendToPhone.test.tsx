// "Send to phone" on a page inside a stand-in shell whose phone is connected:
// the popover's states after each answer, what was typed kept across a
// failure and a closed popover, Retry offering the same text, and Cancel
// withdrawing it.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, test, vi } from 'vitest';
import { ToastHost } from '../../shared/toasts';
import { installFakeShell, type FakeShell } from '../../ipc/testing/fakeShell';
import type { CheckoutSendResult } from '../companion';
import { companionStatusReply } from '../companion/testing';
import type { SendSetup } from './checkoutPacket';
import SendToPhone from './SendToPhone';
import type { SendToPhoneDeps } from './useSendToPhone';

let shell: FakeShell;
beforeAll(() => {
  shell = installFakeShell((command) => (command === 'companion_status' ? companionStatusReply({ connected: true, session_established: true, checkout_capable: true, phone_capabilities: [] }) : null));
});
beforeEach(() => {
  shell.calls.length = 0;
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const SETUP: SendSetup = {
  method: 'PARTIAL_INTERVAL', behaviors: [{ name: 'Out of seat' }], totalMin: 10, intervalSec: 10, continuous: false,
  peerEnabled: false, peerEveryN: null, setting: 'Reading group', teacher: '',
};

function mount(answers: CheckoutSendResult[]) {
  const sent: string[] = [];
  const statuses: [string, string][] = [];
  const revoked: string[] = [];
  const deps: SendToPhoneDeps = {
    resolveStudent: async () => ({ id: 'st-1', created: false }),
    deleteStudent: async () => {},
    createRecord: async () => {},
    setStatus: async (token, status) => statuses.push([token, status]),
    send: async (raw) => (sent.push(raw), answers.shift() ?? 'no_response'),
    revoke: async (token) => revoked.push(token),
  };
  render(
    <ToastHost>
      <SendToPhone method="PARTIAL_INTERVAL" peerEnabled={false} setupProblem={null} getSetup={() => SETUP} isDemo={false} deps={deps} />
    </ToastHost>,
  );
  return { sent, statuses, revoked };
}

const trigger = () => screen.getByRole('button', { name: 'Send to phone' });
const label = () => screen.getByRole('textbox', { name: 'Label' }) as HTMLInputElement;
async function connect() {
  await waitFor(() => expect(shell.listeners.get('companion:connected')?.size).toBe(1));
  act(() => shell.emit('companion:connected', { connected: true }));
  await waitFor(() => expect(trigger().getAttribute('aria-disabled')).toBeNull());
}

test('waits with its reason until the phone is connected and can take check-outs', async () => {
  mount([]);
  expect(trigger().getAttribute('aria-disabled')).toBe('true');
  expect(trigger().title).toBe('Looking for your phone. Open the companion app.');
  fireEvent.click(trigger());
  expect(screen.queryByRole('dialog')).toBeNull();
  await connect();
  expect(shell.calls.some((c) => c.command === 'companion_ensure_bridge')).toBe(true);
});

test('a refused send keeps the label typed, also across closing the popover; an accepted one says so and closes', async () => {
  const phone = mount(['duplicate_token', 'accepted']);
  await connect();
  fireEvent.click(trigger());
  expect(label().value).toBe('Reading group, Out of seat');
  fireEvent.change(label(), { target: { value: 'A label typed here that runs past forty characters' } });
  expect(label().value).toBe('A label typed here that runs past forty ');
  fireEvent.change(label(), { target: { value: 'Reading, row 3' } });
  fireEvent.click(screen.getByRole('button', { name: 'Send' }));
  await screen.findByText("The phone already has a different version of this observation. Check the phone's observation list before sending again.");
  expect(screen.getByText('Support code: CVP-PHONE-DUPLICATE')).toBeTruthy();
  expect(label().value).toBe('Reading, row 3');
  // Escape at once, while the label may still be taking the focus back
  // after the failure: the button gets it all the same.
  fireEvent.keyDown(label(), { key: 'Escape' });
  expect(screen.queryByRole('dialog')).toBeNull();
  expect(document.activeElement).toBe(trigger());
  fireEvent.click(trigger());
  expect(label().value).toBe('Reading, row 3');
  fireEvent.keyDown(label(), { key: 'Enter' });
  await screen.findByText('Sent to phone: Reading, row 3');
  expect(screen.queryByRole('dialog')).toBeNull();
  expect(phone.sent.map((raw) => JSON.parse(raw).label)).toEqual(['Reading, row 3', 'Reading, row 3']);
  // Two sends, two tokens: the refused one was not kept for a retry.
  expect(new Set(phone.sent.map((raw) => JSON.parse(raw).token)).size).toBe(2);
});

test('no answer: the label is held, Retry sends the same text, Cancel withdraws it', async () => {
  const phone = mount(['no_response', 'no_response']);
  await connect();
  fireEvent.click(trigger());
  fireEvent.click(screen.getByRole('button', { name: 'Send' }));
  await screen.findByText('No response from the phone.');
  expect(screen.queryByText(/Support code/)).toBeNull();
  expect(label().readOnly).toBe(true);
  await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Retry' })));
  fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
  await waitFor(() => expect(phone.sent).toHaveLength(2));
  expect(phone.sent[1]).toBe(phone.sent[0]);
  await screen.findByRole('button', { name: 'Retry' });
  fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
  const token = JSON.parse(phone.sent[0]).token;
  await waitFor(() => expect(phone.statuses).toEqual([[token, 'revoked']]));
  expect(phone.revoked).toEqual([token]);
  expect(screen.queryByRole('dialog')).toBeNull();
});
