import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { settingsRows } from '../../data/settingsRows';
import { storageRuntime } from '../../data/runtime';
import { GENERAL_SET } from '../../domain/abc/activitySets';
import { activityHistoryKey } from '../../domain/recording/activityLog';
import { clearCrashSlot, loadCrashSlot, saveCrashSlot } from './crashSlot';
import { RECORDER_LOADERS, recorderFor } from './recorders';
import type { SessionConfig } from '../../domain/recording/recordingScreen';
import {
  SET_ASIDE_SLOT_KEY,
  clearCrashSlotForStudent,
  clearRecordingSlot,
  currentRecoveryOffer,
  discardRecoveryOffer,
  isOfferable,
  loadRecoveryOffer,
  resetRecoveryForTests,
  resumeRecoveryOffer,
  saveRecordingSlot,
  withdrawRecoveryOffer,
} from './recovery';

const T0 = Date.UTC(2026, 2, 3, 9);
const rows = () => settingsRows(storageRuntime);
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
const flush = () => act(async () => {});
const key = (k: string) => fireEvent.keyDown(window, { key: k });

const base = { studentName: 'Robin Example', studentId: 's1', totalMin: 1, intervalSec: null, totalIntervals: null, activitySet: GENERAL_SET as never };
const CONFIGS: Record<string, SessionConfig> = {
  FREQUENCY: { ...base, method: 'FREQUENCY', behaviors: [{ name: 'Off task', key: 'o' }] },
  DURATION: { ...base, method: 'DURATION', totalMin: null, behaviors: [{ name: 'Crying', key: 'c' }] },
  LATENCY: { ...base, method: 'LATENCY', totalMin: null, behaviors: [{ name: 'Starts work' }], latencyStimulus: 'An adult finishes a direction' },
  ABC: { ...base, method: 'ABC', totalMin: null, behaviors: [{ name: 'Aggression' }] },
  ANECDOTAL: { ...base, method: 'ANECDOTAL', behaviors: [] },
  PARTIAL_INTERVAL: { ...base, method: 'PARTIAL_INTERVAL', intervalSec: 20, totalIntervals: 3, behaviors: [{ name: 'Off task', key: 'o' }] },
};

/** Opens the method's screen as the recording route does, lets the slot save run, and closes it again. */
async function leaveScreen(method: string, act_: () => void = () => {}) {
  const Screen = (await RECORDER_LOADERS[method]()).default;
  render(<Screen config={CONFIGS[method]} initialState={null} onRunFinished={() => {}} onDiscard={() => {}} />);
  await flush();
  act_();
  await advance(1_000);
  await flush();
  cleanup();
}

/** The application starting over: the offer is read afresh. */
async function restart() {
  resetRecoveryForTests();
  return loadRecoveryOffer();
}

beforeEach(async () => {
  vi.useFakeTimers({ now: T0, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  localStorage.clear();
  resetRecoveryForTests();
  await clearCrashSlot();
  await rows().remove(SET_ASIDE_SLOT_KEY);
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
});

describe('the recording route', () => {
  test.each([
    ['WHOLE_INTERVAL', 'IntervalRecordingScreen'],
    ['PARTIAL_INTERVAL', 'IntervalRecordingScreen'],
    ['MOMENTARY_TIME', 'IntervalRecordingScreen'],
    ['MOMENTARY_TIME_SAMPLING', 'IntervalRecordingScreen'],
    ['FREQUENCY', 'FrequencyRecordingScreen'],
    ['DURATION', 'TimedRecordingScreen'],
    ['LATENCY', 'TimedRecordingScreen'],
    ['ABC', 'AbcRecordingScreen'],
    ['ANECDOTAL', 'NarrativeRecordingScreen'],
  ])('%s opens %s', async (method, name) => {
    const loader = RECORDER_LOADERS[method === 'MOMENTARY_TIME_SAMPLING' ? 'MOMENTARY_TIME' : method];
    expect((await loader()).default.name).toBe(name);
    expect(recorderFor(method)).not.toBeNull();
    // The first load of a screen module compiles it: slow on a busy machine.
  }, 30_000);

  test('a method no screen records has no recorder', () => {
    expect(recorderFor('MANUAL_SUMMARY')).toBeNull();
    expect(recorderFor('CLASSROOM')).toBeNull();
  });
});

describe('which leftover slot is offered at start', () => {
  test.each([
    ['FREQUENCY', false],
    ['DURATION', false],
    ['LATENCY', false],
    ['ABC', false],
    ['ANECDOTAL', false],
    // A bounded interval grid has its unscored rows from the first moment.
    ['PARTIAL_INTERVAL', true],
  ])('%s screen opened and left without input: offered %s', async (method, offered) => {
    await leaveScreen(method);
    expect(await loadCrashSlot()).not.toBeNull();
    expect((await restart()) !== null).toBe(offered);
  });

  test('a frequency session counted only in its first second is offered', async () => {
    await leaveScreen('FREQUENCY', () => {
      key('o');
      key(' ');
    });
    const slot = await loadCrashSlot();
    expect(slot?.elapsed).toBe(0);
    const offer = await restart();
    expect(offer?.slot.frequencyEvents).toHaveLength(1);
  });

  test.each([
    [{ elapsed: 3 }, true],
    [{ elapsed: 0, abcEntries: [{ id: 'e' }] }, true],
    [{ elapsed: 0, observationEntries: [{ id: 'n' }] }, true],
    [{ elapsed: 0, durationEntries: [{ id: 'd' }] }, true],
    [{ elapsed: 0, latencyEntries: [{ id: 'l' }] }, true],
    [{ elapsed: 0, narrativeEntries: [{ id: 'a' }] }, true],
    [{ elapsed: 0, data: [] }, false],
    [{ elapsed: 0 }, false],
  ])('slot %j with a configuration: offered %s', (slot, offered) => {
    expect(isOfferable({ ...slot, config: CONFIGS.ABC })).toBe(offered);
  });

  test('a slot without a configuration is never offered', () => {
    expect(isOfferable({ elapsed: 40 })).toBe(false);
  });

  test('a slot that cannot be read is logged and not offered', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const spy = vi.spyOn(storageRuntime, 'callInvoke').mockRejectedValueOnce(new Error('locked'));
    expect(await restart()).toBeNull();
    expect(error).toHaveBeenCalledWith('Failed to load crash recovery session:', expect.any(Error));
    spy.mockRestore();
    error.mockRestore();
  });
});

describe('the slot guard', () => {
  const leftover = { config: CONFIGS.FREQUENCY, elapsed: 95, startTime: T0 - 200_000, timestamp: T0 - 100_000, frequencyEvents: [{ id: 'e1', subject: 'target', behaviorIndex: 0, elapsed: 4 }] };

  test('a new recording that holds nothing never overwrites an unanswered leftover', async () => {
    await saveCrashSlot(leftover);
    await restart();
    await leaveScreen('ABC');
    await leaveScreen('PARTIAL_INTERVAL');
    expect((await loadCrashSlot())?.elapsed).toBe(95);
    // Its discard does not remove the leftover either.
    await clearRecordingSlot();
    expect((await loadCrashSlot())?.elapsed).toBe(95);
    expect((await restart())?.slot.elapsed).toBe(95);
  });

  test('once the new recording holds data, the leftover is set aside and offered at the next start', async () => {
    await saveCrashSlot(leftover);
    await restart();
    withdrawRecoveryOffer();
    expect(currentRecoveryOffer()).toBeNull();
    await leaveScreen('FREQUENCY', () => key('o'));
    const slot = await loadCrashSlot();
    expect(slot?.frequencyEvents).toHaveLength(1);
    expect((slot?.config as SessionConfig).method).toBe('FREQUENCY');
    expect(((await rows().get(SET_ASIDE_SLOT_KEY)) as { elapsed: number }).elapsed).toBe(95);

    // The new recording is saved and its slot cleared: the set-aside one comes back.
    await clearRecordingSlot();
    const offer = await restart();
    expect(offer).toMatchObject({ from: 'aside', slot: { elapsed: 95 } });
    // Resumed, it is written to the slot and the set-aside copy goes.
    const resumed = resumeRecoveryOffer()!;
    await saveRecordingSlot({ ...resumed, elapsed: 96 });
    expect((await loadCrashSlot())?.elapsed).toBe(96);
    expect(await rows().get(SET_ASIDE_SLOT_KEY)).toBeNull();
  });

  test('resuming lets the recording write its own slot from the first save', async () => {
    await saveCrashSlot(leftover);
    await restart();
    const slot = resumeRecoveryOffer()!;
    expect(currentRecoveryOffer()).toBeNull();
    await saveRecordingSlot({ ...slot, elapsed: 95, timestamp: T0 });
    expect((await loadCrashSlot())?.timestamp).toBe(T0);
    await clearRecordingSlot();
    expect(await loadCrashSlot()).toBeNull();
  });

  test('discarding the offer removes the slot; a failure is logged', async () => {
    await saveCrashSlot(leftover);
    await restart();
    await discardRecoveryOffer();
    expect(currentRecoveryOffer()).toBeNull();
    expect(await loadCrashSlot()).toBeNull();

    await saveCrashSlot(leftover);
    await restart();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const spy = vi.spyOn(storageRuntime, 'callInvoke').mockRejectedValueOnce(new Error('disk full'));
    await discardRecoveryOffer();
    expect(error).toHaveBeenCalledWith('[recovery] failed to clear the session slot:', expect.any(Error));
    spy.mockRestore();
    error.mockRestore();
  });

  test('a deleted student’s slot is removed; another student’s stays', async () => {
    await saveCrashSlot(leftover);
    expect(await clearCrashSlotForStudent('someone-else')).toBe(false);
    expect(await loadCrashSlot()).not.toBeNull();
    localStorage.setItem(activityHistoryKey('s1'), '["Recess"]');
    expect(await clearCrashSlotForStudent('s1')).toBe(true);
    expect(await loadCrashSlot()).toBeNull();
    expect(localStorage.getItem(activityHistoryKey('s1'))).toBeNull();
  });
});

describe('the save cadence', () => {
  test('a change is saved a second later, a running session at least every 30 seconds, and the finish at once', async () => {
    const Screen = (await RECORDER_LOADERS.FREQUENCY()).default;
    const config = { ...CONFIGS.FREQUENCY, totalMin: 5 };
    render(<Screen config={config} initialState={null} onRunFinished={() => {}} onDiscard={() => {}} />);
    key('o');
    await advance(900);
    await flush();
    expect((await loadCrashSlot())?.frequencyEvents ?? []).toHaveLength(0);
    await advance(200);
    await flush();
    expect((await loadCrashSlot())?.frequencyEvents).toHaveLength(1);
    // No input: the slot still follows the clock into each new 30-second block.
    await advance(29_000);
    await advance(1_100);
    await flush();
    const at30 = await loadCrashSlot();
    expect(at30?.elapsed).toBeGreaterThanOrEqual(30);
    expect(at30?.timestamp).toBeGreaterThanOrEqual(T0 + 30_000);
    // A mark followed at once by the end: the finish writes it without waiting for the scheduled save.
    key('o');
    fireEvent.keyDown(window, { key: 'e', ctrlKey: true });
    fireEvent.click(screen.getByText('End Session'));
    await flush();
    expect((await loadCrashSlot())?.frequencyEvents).toHaveLength(2);
  });
});
