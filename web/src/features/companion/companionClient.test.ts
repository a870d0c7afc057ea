// The companion client against a stand-in shell: replies checked before they
// are used, pairing and voice-transport states that only move forward, and
// the configured flag.
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell, type FakeShell } from '../../ipc/testing/fakeShell';
import { IpcSchemaValidationError } from '../../ipc';
import {
  clearCompanionConfigured,
  companionListPaired,
  companionStatus,
  isCompanionConfigured,
  markCompanionConfigured,
  subscribeCapabilities,
  subscribeDriverStatus,
  subscribeL2capAudio,
  subscribePairing,
  subscribeVoiceTransport,
  wakeCompanionBridgeAtLaunch,
  COMPANION_CONFIGURED_KEY,
  VOICE_RETRY_DESKTOP_ONLY,
} from '.';
import { companionStatusReply, pairingStatus } from './testing';

// One shell for the file, as a page has one for its life: the command layer
// keeps the first shell's call function.
let shell: FakeShell;
let replies: Record<string, () => unknown>;
let listenGate: () => Promise<void>;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeAll(() => {
  shell = installFakeShell(
    (command) => {
      const reply = replies[command];
      return reply ? reply() : null;
    },
    () => listenGate(),
  );
});
beforeEach(() => {
  localStorage.clear();
  replies = { companion_status: () => companionStatusReply() };
  listenGate = () => Promise.resolve();
  shell.calls.length = 0;
  shell.listeners.clear();
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('reply checks', () => {
  test.each([
    ['a status without its pairing member', () => {
      const { pairing: _gone, ...rest } = companionStatusReply();
      return rest;
    }],
    ['a status whose code is five digits', () => companionStatusReply({ pairing: pairingStatus(3, { phase: 'code', code: '12345' } as never) })],
    ['a status whose voice transport has another key', () => companionStatusReply({ voice_transport: { state: 'ready', retrying: false, revision: 1, outage_id: 0, extra: 1 } as never })],
    ['a status with an unknown failure reason', () => companionStatusReply({ pairing: pairingStatus(2, { phase: 'failed', reason: 'lost' } as never) })],
    ['a status whose revision is negative', () => companionStatusReply({ pairing: pairingStatus(-1) })],
  ])('%s is thrown as schema drift and logged', async (_name, reply) => {
    replies.companion_status = reply;
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(companionStatus()).rejects.toBeInstanceOf(IpcSchemaValidationError);
    expect(logged.mock.calls[0]?.[0]).toMatch(/^\[ipc\] schema drift on "companion_status" \[.+\]$/);
  });

  test('a well-formed status is passed on without keys it does not name', async () => {
    replies.companion_status = () => ({ ...companionStatusReply({ helper_state: 'bt_powered_off', data_plane: 'gatt' }), future: true });
    const status = await companionStatus();
    expect(status?.helper_state).toBe('bt_powered_off');
    expect(status?.data_plane).toBe('gatt');
    expect(status).not.toHaveProperty('future');
  });

  test('the paired list is checked element by element', async () => {
    replies.companion_list_paired = () => [{ id: 'phone-1', name: 'Ada’s iPhone', confirmed: true }];
    expect(await companionListPaired()).toEqual([{ id: 'phone-1', name: 'Ada’s iPhone', confirmed: true }]);
    replies.companion_list_paired = () => [{ id: 'phone-1', name: 'Ada’s iPhone' }];
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(companionListPaired()).rejects.toBeInstanceOf(IpcSchemaValidationError);
  });

  test('a refused command rejects with the bridge’s own text', async () => {
    replies.companion_list_paired = () => Promise.reject('BLE driver not running');
    await expect(companionListPaired()).rejects.toBe('BLE driver not running');
  });

  test('outside the desktop application nothing is called', async () => {
    removeFakeShell();
    vi.resetModules();
    try {
      const client = await import('.');
      expect(await client.companionStatus()).toBeNull();
      expect(await client.companionListPaired()).toBeNull();
      await expect(client.companionRetryVoiceConnection()).rejects.toThrow(VOICE_RETRY_DESKTOP_ONLY);
      client.subscribePairing(() => {})();
      expect(shell.calls).toEqual([]);
      expect(shell.listeners.size).toBe(0);
    } finally {
      window.__CORVANE_SHELL__ = shell;
    }
  });
});

describe('subscribePairing', () => {
  test('takes the status seed once the listener is in place, then only newer events', async () => {
    replies.companion_status = () => companionStatusReply({ pairing: pairingStatus(4, { phase: 'scanning' }) });
    const seen: number[] = [];
    subscribePairing((status) => seen.push(status.revision));
    await settle();
    expect(shell.calls.map((c) => c.command)).toEqual(['companion_status']);
    shell.emit('companion:pairing', pairingStatus(3, { phase: 'scanning' }));
    shell.emit('companion:pairing', pairingStatus(4, { phase: 'waiting' }));
    shell.emit('companion:pairing', pairingStatus(5, { phase: 'code', code: '042917' }));
    expect(seen).toEqual([4, 5]);
  });

  test('an event newer than the seed wins over the seed that answers after it', async () => {
    let answer!: (value: unknown) => void;
    replies.companion_status = () => new Promise((resolve) => (answer = resolve));
    const seen: number[] = [];
    subscribePairing((status) => seen.push(status.revision));
    await settle();
    shell.emit('companion:pairing', pairingStatus(7, { phase: 'waiting' }));
    answer(companionStatusReply({ pairing: pairingStatus(6, { phase: 'code', code: '111222' }) }));
    await settle();
    expect(seen).toEqual([7]);
  });

  test.each([
    ['an extra key', { ...pairingStatus(2), extra: 1 }],
    ['a code of letters', pairingStatus(2, { phase: 'code', code: 'abcdef' } as never)],
    ['a phase without its name', pairingStatus(2, { phase: 'paired' } as never)],
    ['no revision', { changed_at_ms: 1, phase: null }],
  ])('a payload with %s is dropped and logged with its issue codes', async (_name, payload) => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen = vi.fn();
    subscribePairing(seen);
    await settle();
    seen.mockClear();
    shell.emit('companion:pairing', payload);
    expect(seen).not.toHaveBeenCalled();
    expect(logged).toHaveBeenCalledWith(expect.stringMatching(/^\[ipc\] schema drift on "companion:pairing" event \[.+\]$/));
  });

  test('a failed seed is a warning and events still arrive', async () => {
    replies.companion_status = () => Promise.reject('BLE driver not running');
    const warned = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const seen: number[] = [];
    subscribePairing((status) => seen.push(status.revision));
    await settle();
    expect(warned).toHaveBeenCalledWith('[ipc] pairing subscription or status seed failed:', 'BLE driver not running');
    shell.emit('companion:pairing', pairingStatus(1, { phase: 'scanning' }));
    expect(seen).toEqual([1]);
  });

  test('ended before the shell confirmed the listener, it removes it and hears nothing', async () => {
    let open!: () => void;
    listenGate = () => new Promise<void>((resolve) => (open = resolve));
    const seen = vi.fn();
    const end = subscribePairing(seen);
    end();
    open();
    await settle();
    expect(shell.listeners.get('companion:pairing')?.size ?? 0).toBe(0);
    expect(shell.calls).toEqual([]);
    expect(seen).not.toHaveBeenCalled();
  });
});

describe('other events', () => {
  test('voice transport: an event at revision 5 then the seed at 4 delivers only the event; the shape is exact', async () => {
    let answer!: (value: unknown) => void;
    replies.companion_status = () => new Promise((resolve) => (answer = resolve));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: string[] = [];
    subscribeVoiceTransport((t) => seen.push(`${t.state}@${t.revision}`));
    await settle();
    shell.emit('companion:voice_transport', { state: 'ready', retrying: false, revision: 5, outage_id: 1 });
    answer(companionStatusReply({ voice_transport: { state: 'recovering', retrying: true, revision: 4, outage_id: 1 } }));
    await settle();
    shell.emit('companion:voice_transport', { state: 'ready', retrying: false, revision: 6, outage_id: 1, extra: true });
    expect(seen).toEqual(['ready@5']);
  });

  test('voice transport: the seed at revision 0 is delivered, a repeated or older revision never', async () => {
    const seen: string[] = [];
    const end = subscribeVoiceTransport((t) => seen.push(`${t.state}@${t.revision}`));
    await settle();
    shell.emit('companion:voice_transport', { state: 'unavailable', retrying: false, revision: 0, outage_id: 0 });
    shell.emit('companion:voice_transport', { state: 'unavailable', retrying: false, revision: 2, outage_id: 1 });
    shell.emit('companion:voice_transport', { state: 'unavailable', retrying: true, revision: 2, outage_id: 1 });
    shell.emit('companion:voice_transport', { state: 'recovering', retrying: true, revision: 1, outage_id: 1 });
    shell.emit('companion:voice_transport', { state: 'ready', retrying: false, revision: 3, outage_id: 1 });
    end();
    shell.emit('companion:voice_transport', { state: 'unavailable', retrying: false, revision: 4, outage_id: 2 });
    expect(seen).toEqual(['disconnected@0', 'unavailable@2', 'ready@3']);
  });

  test('capabilities: checked payloads only, an empty list when the phone is gone', async () => {
    const drift = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: string[][] = [];
    const end = subscribeCapabilities((p) => seen.push(p.capabilities));
    await settle();
    shell.emit('companion:capabilities', { capabilities: ['abc_multi_behavior'] });
    shell.emit('companion:capabilities', { capabilities: [7] });
    shell.emit('companion:capabilities', { capabilities: [] });
    end();
    shell.emit('companion:capabilities', { capabilities: ['late'] });
    expect(seen).toEqual([['abc_multi_behavior'], []]);
    expect(drift).toHaveBeenCalledWith('[ipc] schema drift on "companion:capabilities" event');
    expect(shell.calls.filter((c) => c.command === 'companion_status')).toEqual([]);
  });

  test('voice clips: the audio as the bridge hands it, a failed listen told to the caller', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const clips: unknown[] = [];
    const end = subscribeL2capAudio((clip) => clips.push(clip), () => {});
    await settle();
    shell.emit('companion:l2cap_audio', { clip_id: 41, data: 'AAAA', gatt_ms: 12, extra: 1 });
    shell.emit('companion:l2cap_audio', { clip_id: -1, data: 'AAAA' });
    shell.emit('companion:l2cap_audio', { clip_id: 42, data: 'BBBB' });
    end();
    expect(clips).toEqual([{ clip_id: 41, data: 'AAAA', gatt_ms: 12 }, { clip_id: 42, data: 'BBBB' }]);
    expect(() => subscribeL2capAudio(null as never, () => {})).toThrow(new TypeError('subscribeL2capAudio: onClip must be a function'));

    listenGate = () => Promise.reject(new Error('no listener'));
    const failures: unknown[] = [];
    subscribeL2capAudio(() => {}, (error) => failures.push(error));
    await settle();
    expect(failures).toEqual([new Error('no listener')]);
  });

  test('driver status: the supervisor’s phases, a back-off with its attempt and wait', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    const end = subscribeDriverStatus((s) => seen.push(s));
    await settle();
    shell.emit('companion:driver_status', { phase: 'spawning' });
    shell.emit('companion:driver_status', { phase: 'backing_off', attempt: 2, wait_ms: 2000 });
    shell.emit('companion:driver_status', { phase: 'backing_off' });
    shell.emit('companion:driver_status', { phase: 'exploded' });
    end();
    shell.emit('companion:driver_status', { phase: 'running' });
    expect(seen).toEqual([{ phase: 'spawning' }, { phase: 'backing_off', attempt: 2, wait_ms: 2000 }]);
  });
});

describe('configured flag and launch', () => {
  test('set, read and removed; storage that throws counts as not set up', () => {
    expect(isCompanionConfigured()).toBe(false);
    markCompanionConfigured();
    expect(localStorage.getItem(COMPANION_CONFIGURED_KEY)).toBe('1');
    expect(isCompanionConfigured()).toBe(true);
    localStorage.setItem(COMPANION_CONFIGURED_KEY, 'yes');
    expect(isCompanionConfigured()).toBe(false);
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(isCompanionConfigured()).toBe(false);
    expect(() => clearCompanionConfigured()).not.toThrow();
  });

  test.each([
    [[], ['companion_list_paired']],
    [[{ id: 'p', name: 'Phone', confirmed: true }], ['companion_list_paired', 'companion_ensure_bridge']],
  ])('at launch with %j paired the calls are %j', async (paired, calls) => {
    replies.companion_list_paired = () => paired;
    await wakeCompanionBridgeAtLaunch();
    expect(shell.calls.map((c) => c.command)).toEqual(calls);
  });

  test('a launch whose list fails says so and goes on', async () => {
    replies.companion_list_paired = () => Promise.reject('OS credential-vault task failed: locked');
    const warned = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await wakeCompanionBridgeAtLaunch();
    expect(warned).toHaveBeenCalledWith('[companion] startup bridge failed:', 'OS credential-vault task failed: locked');
  });
});
