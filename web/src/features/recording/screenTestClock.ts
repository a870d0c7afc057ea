// What the live-screen tests share: a page clock that moves only when a test
// advances it, an empty crash slot before each test, and window key presses.
import { act, cleanup, fireEvent } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { clearCrashSlot } from './crashSlot';

export function withScreenTestClock(now: number) {
  beforeEach(async () => {
    vi.useFakeTimers({ now, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    await clearCrashSlot();
  });
  afterEach(() => {
    cleanup();
    removeFakeShell();
    vi.useRealTimers();
  });
}

export const key = (k: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(window, { key: k, ...init });
export const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
export const flush = () => act(async () => {});
