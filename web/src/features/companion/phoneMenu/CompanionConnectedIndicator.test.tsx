// The phone menu against a stand-in shell: what its button says, reconnect
// and voice retry with their busy and failed states, and the returned
// observations under "Needs attention" exported and discarded.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { ToastHost } from '../../../app/toasts';
import { installFakeShell, resetFakeShell, type FakeShell } from '../../../ipc/testing/fakeShell';
import { companionStatusReply } from '../testing';
import type { VoiceTransport } from '../companionSchemas';
import { CompanionConnectedIndicator } from './CompanionConnectedIndicator';
import { provideRetainedBundles, type RetainedBundle } from './retainedList';

let shell: FakeShell;
let replies: Record<string, (args: Record<string, unknown>) => unknown>;
beforeAll(() => {
  shell = installFakeShell((command, args) => {
    const reply = replies[command];
    return reply ? reply((args ?? {}) as Record<string, unknown>) : null;
  });
});

const transport = (state: VoiceTransport['state'], outage_id: number, revision: number): VoiceTransport => ({ state, retrying: false, revision, outage_id });
const VOICE_MODEL_READY = {
  whisper: false, whisper_small_en: false, sortformer: false, parakeet: false, voice_ready: true, voice_engine: null, voice_model_id: null,
  long_form_ready: false, all_required_ready: false, models: [], download_total_bytes: 0, platform_supported: true, diarization_supported: true,
};
let retained: RetainedBundle[];
let retried: string[];
let stopProviding: () => void;
const changed = new Set<() => void>();
const setRetained = (next: RetainedBundle[]) => {
  retained = next;
  changed.forEach((l) => l());
};

beforeEach(() => {
  resetFakeShell(shell);
  localStorage.clear();
  replies = { companion_status: () => companionStatusReply(), 'plugin:path|resolve_directory': () => '/data/corvane', check_audio_models: () => VOICE_MODEL_READY };
  retained = [];
  retried = [];
  stopProviding = provideRetainedBundles({
    retainedBundles: () => retained,
    dropRetainedBundle: (token) => setRetained(retained.filter((b) => b.token !== token)),
    retryRetainedBundle: (token) => retried.push(token),
    subscribe: (listener) => {
      changed.add(listener);
      return () => changed.delete(listener);
    },
  });
});
afterEach(() => {
  cleanup();
  stopProviding();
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

describe('returned observations that need attention', () => {
  const orphan: RetainedBundle = { token: 'tok-orphan-0001', classification: 'orphaned', label: 'Recess, Pushing', manifest: { kind: 'abc' }, landedAtMs: Date.UTC(2026, 11, 19, 15) };
  const unreadable: RetainedBundle = { token: 'tok-broken-0001', classification: 'malformed', landedAtMs: Date.UTC(2026, 11, 20, 15) };

  test('show the badge without a phone set up, and are exported into the chosen folder', async () => {
    setRetained([orphan, unreadable]);
    replies['plugin:dialog|open'] = () => '/home/me/Support';
    replies.companion_export_retained_bundle = ({ destDir }) => `${String(destDir)}/Corvane observation tok-broken-0001`;
    mount();
    const menu = await openMenu('2 observations need attention');
    const rows = within(menu).getAllByRole('listitem');
    expect(rows.map((r) => r.getAttribute('aria-label'))).toEqual(['Unreadable observation', 'Recess, Pushing']);
    expect(within(rows[1]).getByText('ABC · Dec 19')).toBeTruthy();
    fireEvent.click(within(rows[0]).getByRole('button', { name: 'Export for support…' }));
    await screen.findByText('Observation files exported to /home/me/Support/Corvane observation tok-broken-0001');
    const asked = shell.calls.find((c) => c.command === 'plugin:dialog|open');
    expect(asked?.args).toMatchObject({ directory: true, title: 'Export observation files' });
    expect(shell.calls.find((c) => c.command === 'companion_export_retained_bundle')?.args).toEqual({ token: 'tok-broken-0001', destDir: '/home/me/Support' });
  });

  test.each([
    { name: 'answers a digest: the phone is told', digest: 'ab'.repeat(32), acked: true },
    { name: 'answers null: removed without telling the phone', digest: null, acked: false },
  ])('a confirmed discard that $name', async ({ digest, acked }) => {
    setRetained([unreadable]);
    replies.companion_discard_retained_bundle = () => digest;
    mount();
    const menu = await openMenu('1 observation needs attention');
    fireEvent.click(within(menu).getByRole('button', { name: 'Discard…' }));
    const confirm = await screen.findByRole('alertdialog', { name: 'Discard this observation?' });
    fireEvent.click(within(confirm).getByRole('button', { name: 'Discard' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: /need/ })).toBeNull());
    expect(shell.calls.filter((c) => c.command === 'companion_ack_bundle').map((c) => c.args)).toEqual(acked ? [{ token: unreadable.token, manifestSha256: digest }] : []);
  });

  test('a failed discard keeps the row and says to try again; a discard of a row that has gone does nothing', async () => {
    setRetained([unreadable]);
    replies.companion_discard_retained_bundle = () => {
      throw 'the inbox is locked';
    };
    vi.spyOn(console, 'error').mockImplementation(() => {});
    mount();
    let menu = await openMenu('1 observation needs attention');
    fireEvent.click(within(menu).getByRole('button', { name: 'Discard…' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Discard' }));
    await screen.findByText('This observation couldn’t be discarded. Try again.');
    menu = await openMenu('1 observation needs attention');
    fireEvent.click(within(menu).getByRole('button', { name: 'Discard…' }));
    const confirm = await screen.findByRole('alertdialog');
    act(() => setRetained([]));
    const before = shell.calls.length;
    fireEvent.click(within(confirm).getByRole('button', { name: 'Discard' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(shell.calls.slice(before).some((c) => c.command === 'companion_discard_retained_bundle')).toBe(false);
  });

  test('attach: students that fail to load can be loaded again; the picked student gets a checkout record and the observation is taken in again', async () => {
    setRetained([orphan]);
    const packet = JSON.stringify({ token: orphan.token, label: 'Recess, Pushing', manifest: { session_token: orphan.token } });
    const journal = [
      JSON.stringify({ cmd: 'journal_header', seq: 1, session_token: orphan.token, packet_raw: btoa(packet) }),
      JSON.stringify({ cmd: 'journal_footer', session_token: orphan.token }),
    ].join('\n');
    let studentsFail = true;
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    replies.list_students = () => {
      if (studentsFail) throw 'database is locked';
      return [{ id: 'st-9', name: 'Robin Example', archivedAt: null }];
    };
    replies.companion_read_landed_bundle = () => ({ manifest: { token: orphan.token }, manifestSha256: 'cd'.repeat(32), journal });
    mount();
    const menu = await openMenu('1 observation needs attention');
    fireEvent.click(within(menu).getByRole('button', { name: 'Attach to student…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Attach “Recess, Pushing” to a student' });
    await within(dialog).findByText("Couldn't load students.");
    studentsFail = false;
    fireEvent.click(within(dialog).getByRole('button', { name: 'Retry' }));
    fireEvent.click(await within(dialog).findByRole('option', { name: 'Robin Example' }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Attach' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: /Attach/ })).toBeNull());
    const digest = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(packet))), (b) => b.toString(16).padStart(2, '0')).join('');
    expect(shell.calls.filter((c) => c.command === 'create_checked_out_observation').map((c) => c.args)).toEqual([
      expect.objectContaining({ token: orphan.token, studentId: 'st-9', label: 'Recess, Pushing', manifest: { kind: 'abc' }, issuedPacketSha: digest }),
    ]);
    expect(retried).toEqual([orphan.token]);
  });
});
