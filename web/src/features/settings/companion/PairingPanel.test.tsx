// The pairing panel in a page with a stand-in bridge: pairing statuses that
// arrive late or out of order, the committed pairing that never finishes, the
// cancelled round that goes on, and what Forget leaves behind.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../../../ipc/testing/fakeShell';
import { COMPANION_CONFIGURED_KEY, type PairingStatus } from '../../companion';
import { companionStatusReply, pairingStatus } from '../../companion/testing';
import { voiceModelStore } from '../../speechModels';
import { audioModelsStatus } from '../../speechModels/testing/statusFixture';
import { CompanionSettingsPage } from './CompanionSettingsPage';
import { PairingPanel } from './PairingPanel';
import { VOICE_OFFER_DISMISSED_KEY } from './VoiceNotesOffer';

interface Bridge {
  status: Record<string, unknown>;
  paired: unknown;
  /** Replaces a command's answer; may return a promise the test settles. */
  answer: Record<string, (args: unknown) => unknown>;
}
let bridge: Bridge;
let shell: FakeShell;

beforeAll(() => {
  shell = installFakeShell((command, args) => {
    const own = bridge.answer[command];
    if (own) return own(args);
    if (command === 'companion_status') return bridge.status;
    if (command === 'companion_list_paired') return bridge.paired;
    if (command === 'plugin:path|resolve_directory') return '/home/ada/.local/share/com.corvane.app';
    if (command === 'check_audio_models') return audioModelsStatus({ voice_ready: true });
    return null;
  });
});
beforeEach(() => {
  localStorage.clear();
  bridge = { status: companionStatusReply() as never, paired: [], answer: {} };
  shell.calls.length = 0;
  shell.listeners.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const phone = { id: 'phone-1', name: 'Ada’s iPhone', confirmed: true };
const emitPairing = (status: PairingStatus) => act(() => shell.emit('companion:pairing', status));
const listening = () => waitFor(() => expect(shell.listeners.get('companion:pairing')?.size).toBe(1));
const calls = (command: string) => shell.calls.filter((c) => c.command === command);
const button = (name: string) => screen.queryByRole('button', { name });

async function openPanel() {
  render(<PairingPanel desktop />);
  await listening();
  await waitFor(() => expect(calls('companion_list_paired').length).toBeGreaterThan(0));
}

describe('following the pairing', () => {
  test('a status with a revision not above the last one changes nothing', async () => {
    await openPanel();
    await emitPairing(pairingStatus(5, { phase: 'code', code: '042917' }));
    expect(await screen.findByText('042')).toBeTruthy();
    await emitPairing(pairingStatus(5, { phase: 'scanning' }));
    await emitPairing(pairingStatus(4, { phase: 'failed', reason: 'timeout' }));
    expect(screen.queryByText('Looking for your phone…')).toBeNull();
    expect(screen.queryByText('Pairing timed out')).toBeNull();
    expect(screen.getByText('Check that your iPhone shows this code')).toBeTruthy();
  });

  test('waiting shows the code remembered from the code phase, and Pair gives way to the wait', async () => {
    await openPanel();
    await emitPairing(pairingStatus(1, { phase: 'code', code: '042917' }));
    fireEvent.click(button('Pair')!);
    await waitFor(() => expect(calls('companion_confirm_pairing')).toHaveLength(1));
    await emitPairing(pairingStatus(2, { phase: 'waiting' }));
    expect(screen.getByText('Waiting for your iPhone…')).toBeTruthy();
    expect(screen.getByText('042').textContent + screen.getByText('917').textContent).toBe('042917');
    expect(button('Pair')).toBeNull();
  });

  test('a page opened while the bridge waits shows the prompt without a code', async () => {
    bridge.status = companionStatusReply({ pairing: pairingStatus(9, { phase: 'waiting' }) }) as never;
    await openPanel();
    expect(await screen.findByText('Waiting for your iPhone…')).toBeTruthy();
    expect(document.querySelector('.cv-pairing-code')).toBeNull();
  });

  test('"cancelled" keeps Cancel and counts as busy: no Pair a different phone', async () => {
    bridge.paired = [phone];
    await openPanel();
    expect(await screen.findByRole('button', { name: 'Pair a different phone' })).toBeTruthy();
    await emitPairing(pairingStatus(3, { phase: 'failed', reason: 'cancelled' }));
    expect(screen.getByText('Still looking for your phone. You can cancel this attempt and pair again.')).toBeTruthy();
    fireEvent.click(button('Cancel')!);
    await waitFor(() => expect(calls('companion_cancel_pairing')).toHaveLength(1));
    expect(button('Pair a phone')).toBeNull();
    expect(button('Pair a different phone')).toBeNull();
  });

  test('a cancelled round disables Re-pair of an incomplete pairing', async () => {
    bridge.paired = [{ ...phone, confirmed: false }];
    await openPanel();
    const rePair = await screen.findByRole('button', { name: 'Re-pair' });
    expect((rePair as HTMLButtonElement).disabled).toBe(false);
    await emitPairing(pairingStatus(3, { phase: 'failed', reason: 'cancelled' }));
    expect((button('Re-pair') as HTMLButtonElement).disabled).toBe(true);
  });

  test('Bluetooth off with the phone connected shows the phone connected', async () => {
    bridge.paired = [phone];
    bridge.status = companionStatusReply({ connected: true, session_established: true, device_id: 'phone-1', bridge_running: true, helper_state: 'bt_powered_off' }) as never;
    await openPanel();
    expect(await screen.findByText('Phone connected')).toBeTruthy();
    expect(screen.queryByText('Bluetooth is off')).toBeNull();
    expect(screen.getByText('Connected')).toBeTruthy();
  });

  test('a read that finishes after a newer pairing status is dropped', async () => {
    await openPanel();
    let answer!: (value: unknown) => void;
    bridge.answer.companion_status = () => new Promise((resolve) => (answer = resolve));
    // The next periodic read starts and hangs on the status.
    await waitFor(() => expect(answer).toBeTypeOf('function'));
    const slow = answer;
    delete bridge.answer.companion_status;
    await emitPairing(pairingStatus(2, { phase: 'scanning' }));
    await act(async () => slow(companionStatusReply({ bridge_running: true, helper_state: 'bt_unsupported' })));
    expect(screen.getByText('Looking for your phone…')).toBeTruthy();
    expect(screen.queryByText('No Bluetooth on this computer')).toBeNull();
  });
});

describe('a committed pairing that never finishes', () => {
  const flush = () => act(async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  });

  async function committedAt(changedAt: number) {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(100_000);
    bridge.paired = [{ ...phone, confirmed: false }];
    render(<PairingPanel desktop />);
    await flush();
    await act(() => shell.emit('companion:pairing', pairingStatus(1, { phase: 'code', code: '042917' })));
    await act(() => shell.emit('companion:pairing', pairingStatus(2, { phase: 'committed', deviceName: 'Ada’s iPhone' }, changedAt)));
    await flush();
  }

  test('turns into "Pairing incomplete" with Re-pair exactly 15 s after it began', async () => {
    await committedAt(100_000);
    expect(screen.getByText('Finishing pairing…')).toBeTruthy();
    expect(screen.getByText('042')).toBeTruthy();
    await act(() => vi.advanceTimersByTime(14_999));
    expect(screen.queryByText('Pairing incomplete')).toBeNull();
    await act(() => vi.advanceTimersByTime(1));
    expect(screen.getByText('Pairing incomplete')).toBeTruthy();
    expect(screen.getByText('This phone did not finish pairing. Pair again to reconnect it.')).toBeTruthy();
    expect((button('Re-pair') as HTMLButtonElement).disabled).toBe(false);
    expect(screen.queryByText('Finishing pairing…')).toBeNull();
    expect(screen.queryByText('042')).toBeNull();
  });

  test('one that began more than 15 s ago turns at once', async () => {
    await committedAt(80_000);
    await act(() => vi.advanceTimersByTime(0));
    expect(screen.getByText('Pairing incomplete')).toBeTruthy();
  });

  test('"paired" before the 15 s never shows incomplete', async () => {
    await committedAt(100_000);
    await act(() => vi.advanceTimersByTime(10_000));
    bridge.paired = [phone];
    await act(() => shell.emit('companion:pairing', pairingStatus(3, { phase: 'paired', deviceName: 'Ada’s iPhone' })));
    await act(() => vi.advanceTimersByTime(10_000));
    await flush();
    expect(screen.queryByText('Pairing incomplete')).toBeNull();
    expect(screen.getByText('Ada’s iPhone')).toBeTruthy();
  });
});

describe('buttons', () => {
  test('Pair a phone marks the computer configured, clears the last failure and starts', async () => {
    bridge.answer.companion_start_pairing = () => Promise.reject('BLE driver not running');
    await openPanel();
    fireEvent.click(await screen.findByRole('button', { name: 'Pair a phone' }));
    expect(localStorage.getItem(COMPANION_CONFIGURED_KEY)).toBe('1');
    expect((await screen.findByRole('alert')).textContent).toBe('BLE driver not running');
    delete bridge.answer.companion_start_pairing;
    fireEvent.click(button('Pair a phone')!);
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(calls('companion_start_pairing')).toHaveLength(2);
  });

  test('while a cancel runs, the row’s buttons are disabled and a second cancel is not sent', async () => {
    let finish!: () => void;
    bridge.answer.companion_cancel_pairing = () => new Promise<null>((resolve) => (finish = () => resolve(null)));
    await openPanel();
    await emitPairing(pairingStatus(1, { phase: 'code', code: '042917' }));
    fireEvent.click(button('Cancel')!);
    await waitFor(() => expect((button('Cancel') as HTMLButtonElement).disabled).toBe(true));
    expect((button('Pair') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(button('Cancel')!);
    await act(async () => finish());
    await waitFor(() => expect((button('Cancel') as HTMLButtonElement).disabled).toBe(false));
    expect(calls('companion_cancel_pairing')).toHaveLength(1);
  });

  test.each([
    ['the only phone', 'removed', [phone], null],
    ['one of two (not made by the bridge)', 'kept', [phone, { ...phone, id: 'phone-2' }], '1'],
  ])('forgetting %s: the configured flag is %s', async (_name, _outcome, paired, flag) => {
    localStorage.setItem(COMPANION_CONFIGURED_KEY, '1');
    bridge.paired = paired;
    await openPanel();
    fireEvent.click(await screen.findByRole('button', { name: 'Forget' }));
    await waitFor(() => expect(calls('companion_forget')).toHaveLength(1));
    expect(calls('companion_forget')[0].args).toEqual({ deviceId: 'phone-1' });
    await waitFor(() => expect(localStorage.getItem(COMPANION_CONFIGURED_KEY)).toBe(flag));
  });

  test('outside the desktop application nothing is called and the controls are disabled', async () => {
    render(<PairingPanel desktop={false} />);
    const start = screen.getByRole('button', { name: 'Pair a phone' }) as HTMLButtonElement;
    expect(start.disabled).toBe(true);
    fireEvent.click(start);
    expect(calls('companion_start_pairing')).toHaveLength(0);
    expect(localStorage.getItem(COMPANION_CONFIGURED_KEY)).toBeNull();
  });
});

describe('the page', () => {
  test('a build without the companion shows only that it is not there and the setup note', () => {
    render(<CompanionSettingsPage enabled={false} guideUrl="https://example.org/companion-setup" />);
    expect(screen.getByText('Phone companion isn’t available in this build')).toBeTruthy();
    expect(screen.getByText('setup guide')).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
    expect(shell.calls).toHaveLength(0);
  });

  test('the setup note links the guide only when the build names its address', () => {
    const { container, unmount } = render(<CompanionSettingsPage enabled={false} guideUrl="  " />);
    expect(container.querySelector('.cv-companion-setup')!.textContent).toBe('Companion is a separate install. Ask your IT admin.');
    expect(screen.queryByRole('link')).toBeNull();
    unmount();
    render(<CompanionSettingsPage enabled={false} guideUrl="https://example.org/companion-setup" />);
    expect(screen.getByRole('link', { name: 'setup guide' }).getAttribute('href')).toBe('https://example.org/companion-setup');
  });

  test('the voice-notes offer: its size, Later hides it for good', async () => {
    bridge.paired = [phone];
    bridge.answer.check_audio_models = () => audioModelsStatus();
    await openPanel();
    await act(() => voiceModelStore.refresh());
    const offer = await screen.findByRole('region', { name: 'Voice notes' });
    expect(within(offer).getByText(/^Voice notes from Companion need a one-time transcription download\. ~488 MB\.$/)).toBeTruthy();
    fireEvent.click(within(offer).getByRole('button', { name: 'Later' }));
    expect(screen.queryByRole('region', { name: 'Voice notes' })).toBeNull();
    expect(localStorage.getItem(VOICE_OFFER_DISMISSED_KEY)).toBe('1');
  });
});
