import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { storage } from '../../data/storage';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { clearCrashSlot, loadCrashSlot } from './crashSlot';
import Recorder from './Recorder';
import type { SessionConfig } from '../../domain/recording/recordingScreen';
import { currentRecoveryOffer, loadRecoveryOffer, resetRecoveryForTests } from './recovery';
import { saveCrashSlot } from './crashSlot';
import { RECORDER_LOADERS } from './recorders';

const T0 = Date.UTC(2026, 2, 3, 9);
const config: SessionConfig = {
  studentName: 'Robin Example', studentId: 's-rec', method: 'FREQUENCY', behaviors: [{ name: 'Off task', key: 'o' }], totalMin: 5, intervalSec: null, totalIntervals: null,
};
const flush = () => act(async () => {});

function open(initialState: Record<string, unknown> | null = null) {
  const onLeave = vi.fn();
  const onViewResults = vi.fn();
  render(<Recorder config={config} initialState={initialState} demo={false} onLeave={onLeave} onViewResults={onViewResults} />);
  return { onLeave, onViewResults };
}

// The screen's module is loaded once, so the lazy route shows it within a few turns.
beforeAll(async () => {
  await RECORDER_LOADERS.FREQUENCY();
});
beforeEach(async () => {
  vi.useFakeTimers({ now: T0, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  resetRecoveryForTests();
  await clearCrashSlot();
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
});

describe('the recording route', () => {
  test.each([
    ['a method no screen records', 'NARRATIVE_V0', 'Unrecognized recording method "NARRATIVE_V0". Scoring controls are unavailable - reopen this session or check its method configuration.'],
    ['no method at all', '', 'Unrecognized recording method. Scoring controls are unavailable - reopen this session or check its method configuration.'],
  ])('%s: the alert stands in for the scoring controls, is logged, and Back leaves', (_what, method, text) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const onLeave = vi.fn();
    render(<Recorder config={{ ...config, method }} initialState={null} demo={false} onLeave={onLeave} onViewResults={vi.fn()} />);
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(error).toHaveBeenCalledWith('ScoringCard: unrecognized recording method, rendering alert instead of scoring card', method);
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(onLeave).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });

  test('a new recording withdraws the offer; ended, it shows the completion view; Review later saves, clears the slot and leaves', async () => {
    await saveCrashSlot({ config: { ...config, studentName: 'Someone Else' }, elapsed: 40 });
    await loadRecoveryOffer();
    expect(currentRecoveryOffer()).not.toBeNull();
    const { onLeave } = open();
    await vi.waitFor(async () => {
      await flush();
      expect(screen.getByRole('button', { name: 'Start' })).toBeTruthy();
    });
    expect(currentRecoveryOffer()).toBeNull();
    fireEvent.keyDown(window, { key: 'o' });
    await act(async () => void vi.advanceTimersByTime(5_200));
    fireEvent.keyDown(window, { key: 'o' });
    await act(async () => void vi.advanceTimersByTime(1_100));
    expect((await loadCrashSlot())?.frequencyEvents).toHaveLength(2);
    fireEvent.keyDown(window, { key: 'e', ctrlKey: true });
    fireEvent.click(screen.getByText('End Session'));
    await flush();
    expect(screen.getByRole('heading', { name: 'Session complete' })).toBeTruthy();
    expect(screen.getByText('Marks')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Review later' }));
    vi.useRealTimers();
    await vi.waitFor(() => expect(onLeave).toHaveBeenCalledTimes(1));
    expect(await loadCrashSlot()).toBeNull();
    const saved = (await storage.sessions.list()).filter((s) => s.studentId === 's-rec');
    expect(saved).toHaveLength(1);
    expect(saved[0].frequencyEvents).toHaveLength(2);
  });

  test('Discard clears the slot and leaves', async () => {
    const { onLeave } = open();
    await vi.waitFor(async () => {
      await flush();
      expect(screen.getByRole('button', { name: 'Start' })).toBeTruthy();
    });
    fireEvent.keyDown(window, { key: 'o' });
    await act(async () => void vi.advanceTimersByTime(1_100));
    expect(await loadCrashSlot()).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Discard' }).at(-1)!);
    vi.useRealTimers();
    await vi.waitFor(() => expect(onLeave).toHaveBeenCalledTimes(1));
    expect(await loadCrashSlot()).toBeNull();
  });
});
