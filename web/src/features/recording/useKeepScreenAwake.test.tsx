import { act, cleanup, render } from '@testing-library/react';
import { afterAll, afterEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell, type FakeShell } from '../../ipc/testing/fakeShell';
import { createScreenAwakeHolder, KEEP_AWAKE_COMMAND, useKeepScreenAwake } from './useKeepScreenAwake';

const flush = () => act(async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
});

// A web view's wake lock: grants or refuses, and drops its sentinels when the page is hidden.
function fakeWakeLock(grant: boolean) {
  const sentinels: { released: boolean; release: () => Promise<void> }[] = [];
  return {
    sentinels,
    held: () => sentinels.filter((s) => !s.released).length,
    request: vi.fn(async () => {
      if (!grant) throw new DOMException('Permission was denied', 'NotAllowedError');
      const sentinel = { released: false, release: async () => void (sentinel.released = true) };
      sentinels.push(sentinel);
      return sentinel;
    }),
  };
}

function Screen({ running }: { running: boolean }) {
  useKeepScreenAwake(running);
  return null;
}

// The page finds its shell once per load: one fake shell serves every test.
let keepScreenAwake = false;
const shell: FakeShell = installFakeShell((command, args) =>
  command === 'get_setting' && (args as { key: string }).key === 'corvane:settings' ? { keepScreenAwake } : null,
);
function withSetting(on: boolean) {
  keepScreenAwake = on;
  shell.calls.length = 0;
}
const shellAsks = () => shell.calls.filter((c) => c.command === KEEP_AWAKE_COMMAND).map((c) => (c.args as { awake: boolean }).awake);

afterAll(() => removeFakeShell());
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('keeping the screen awake while the clock runs', () => {
  test('the web view lock is held only while running, taken again after the page was hidden, and the shell is not asked', async () => {
    withSetting(true);
    const lock = fakeWakeLock(true);
    vi.stubGlobal('navigator', { ...navigator, wakeLock: lock });
    const view = render(<Screen running={false} />);
    await flush();
    expect(lock.request).not.toHaveBeenCalled();
    view.rerender(<Screen running />);
    await flush();
    expect(lock.held()).toBe(1);
    // Hidden: the web view lets go by itself; visible again: taken again.
    lock.sentinels[0].released = true;
    document.dispatchEvent(new Event('visibilitychange'));
    await flush();
    expect(lock.held()).toBe(1);
    expect(lock.request).toHaveBeenCalledTimes(2);
    view.rerender(<Screen running={false} />); // paused
    await flush();
    expect(lock.held()).toBe(0);
    expect(shellAsks()).toEqual([]);
  });

  test.each([
    ['refused by the web view (WebKitGTK)', fakeWakeLock(false)],
    ['missing from the web view', undefined],
  ])('%s: the shell holds it until the screen closes', async (_, lock) => {
    withSetting(true);
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.stubGlobal('navigator', { ...navigator, wakeLock: lock });
    const view = render(<Screen running />);
    await flush();
    expect(shellAsks()).toEqual([true]);
    document.dispatchEvent(new Event('visibilitychange')); // the shell's hold does not lapse
    await flush();
    expect(shellAsks()).toEqual([true]);
    view.unmount();
    await flush();
    expect(shellAsks()).toEqual([true, false]);
  });

  test('with the setting off nothing is held', async () => {
    withSetting(false);
    const lock = fakeWakeLock(true);
    vi.stubGlobal('navigator', { ...navigator, wakeLock: lock });
    render(<Screen running />);
    await flush();
    expect(lock.request).not.toHaveBeenCalled();
    expect(shellAsks()).toEqual([]);
  });
});

describe('one hold', () => {
  test('a lock that arrives after the release is given back at once', async () => {
    let grant: (s: { released: boolean; release: () => Promise<void> }) => void = () => {};
    const sentinel = { released: false, release: vi.fn(async () => void (sentinel.released = true)) };
    const holder = createScreenAwakeHolder({ request: () => new Promise((resolve) => (grant = resolve)) }, vi.fn());
    holder.acquire();
    holder.release();
    grant(sentinel);
    await flush();
    expect(sentinel.release).toHaveBeenCalledTimes(1);
  });

  test('a shell that fails is only logged, and the release still follows the hold in order', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const order: boolean[] = [];
    const askShell = vi.fn(async (awake: boolean) => {
      order.push(awake);
      if (awake) throw new Error("Corvane couldn't keep the screen awake");
    });
    const holder = createScreenAwakeHolder(undefined, askShell);
    expect(() => {
      holder.acquire();
      holder.acquire();
      holder.release();
      holder.acquire(); // a finished hold takes nothing again
    }).not.toThrow();
    await flush();
    expect(order).toEqual([true, false]);
    expect(warn).toHaveBeenCalledTimes(1);
  });

  test('a wake lock that throws instead of rejecting falls back to the shell', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const askShell = vi.fn(async () => null);
    const holder = createScreenAwakeHolder({ request: () => { throw new TypeError('not supported'); } }, askShell);
    holder.acquire();
    await flush();
    expect(askShell).toHaveBeenCalledWith(true);
  });
});
