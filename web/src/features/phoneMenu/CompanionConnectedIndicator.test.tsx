// The phone menu against a stand-in shell: what its button says, reconnect
// and voice retry with their busy and failed states.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { ToastHost } from '../../shared/toasts';
import { installFakeShell, resetFakeShell, type FakeShell } from '../../ipc/testing/fakeShell';
import { companionStatusReply } from '../companion/testing';
import type { VoiceTransport } from '../companion/companionSchemas';
import { audioModelsStatus } from '../speechModels/testing/statusFixture';
import { CompanionConnectedIndicator } from './CompanionConnectedIndicator';

let shell: FakeShell;
let replies: Record<string, (args: Record<string, unknown>) => unknown>;
beforeAll(() => {
  shell = installFakeShell((command, args) => {
    const reply = replies[command];
    return reply ? reply((args ?? {}) as Record<string, unknown>) : null;
  });
});

const transport = (state: VoiceTransport['state'], outage_id: number, revision: number): VoiceTransport => ({ state, retrying: false, revision, outage_id });

beforeEach(() => {
  resetFakeShell(shell);
  localStorage.clear();
  replies = { companion_status: () => companionStatusReply(), 'plugin:path|resolve_directory': () => '/data/corvane', check_audio_models: () => audioModelsStatus({ voice_ready: true }) };
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const mount = (onOpenSettings?: () => void) => render(<ToastHost><CompanionConnectedIndicator onOpenSettings={onOpenSettings} /></ToastHost>);
const phoneButton = (name: string | RegExp) => screen.findByRole('button', { name });
const openMenu = async (name: string | RegExp) => {
  fireEvent.click(await phoneButton(name));
  return screen.findByRole('dialog', { name: 'Phone' });
};
const emit = (event: string, payload: unknown) => act(() => shell.emit(event, payload));

test('with no phone set up and nothing retained the menu shows nothing at all', async () => {
  mount();
  await waitFor(() => expect(shell.calls.some((c) => c.command === 'companion_status')).toBe(true));
  expect(screen.queryByRole('button')).toBeNull();
});

describe('a phone set up on this computer', () => {
  beforeEach(() => localStorage.setItem('cv.companion.configured', '1'));

  test('Reconnect opens the companion settings and stays busy until the phone connects', async () => {
    const onOpenSettings = vi.fn();
    mount(onOpenSettings);
    const menu = await openMenu('Phone not connected');
    fireEvent.click(within(menu).getByRole('button', { name: 'Reconnect' }));
    expect(onOpenSettings).toHaveBeenCalledOnce();
    const busy = await within(menu).findByRole('button', { name: 'Reconnecting…' });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole('button', { name: 'Reconnecting to phone…' }).getAttribute('data-pulse')).not.toBeNull();
    await waitFor(() => expect(shell.calls.filter((c) => c.command === 'companion_ensure_bridge')).toHaveLength(1));
    emit('companion:connected', { connected: true });
    await phoneButton('Phone connected');
    expect(within(menu).queryByRole('button', { name: /Reconnect/ })).toBeNull();
  });

  test('a failed voice retry says so, and a new outage forgets it', async () => {
    replies.companion_status = () => companionStatusReply({ connected: true, session_established: true, voice_transport: transport('unavailable', 1, 3) });
    replies.companion_retry_voice_connection = () => {
      throw 'Phone is not connected';
    };
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    mount();
    const menu = await openMenu('Phone connected. Voice notes unavailable.');
    expect(screen.getByRole('button', { name: 'Phone connected. Voice notes unavailable.' }).querySelector('[data-dot]')?.getAttribute('data-dot')).toBe('attention');
    fireEvent.click(within(menu).getByRole('button', { name: 'Retry voice connection' }));
    expect((await within(menu).findByRole('alert')).textContent).toBe("Couldn't retry the voice connection. Try again.");
    // The transport reports a retry of its own: the button is busy.
    emit('companion:voice_transport', { ...transport('unavailable', 1, 4), retrying: true });
    expect(((await within(menu).findByRole('button', { name: 'Retrying voice connection…' })) as HTMLButtonElement).disabled).toBe(true);
    emit('companion:voice_transport', transport('unavailable', 2, 5));
    await within(menu).findByRole('button', { name: 'Retry voice connection' });
    expect(within(menu).queryByRole('alert')).toBeNull();
    emit('companion:voice_transport', transport('ready', 2, 6));
    await phoneButton('Phone connected');
    expect(within(menu).queryByText('Voice notes unavailable.')).toBeNull();
  });
});
