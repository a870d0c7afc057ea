// The live relay against a stand-in shell: the session channel keeps the
// order of its calls, the state pusher sends only the newest picture, the
// fence drops what comes after the phone's "end", and a frequency screen is
// scored from the phone and mirrored back to it.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, resetFakeShell, type FakeShell } from '../../ipc/testing/fakeShell';
import FrequencyRecordingScreen from '../recording/FrequencyRecordingScreen';
import IntervalRecordingScreen from '../recording/IntervalRecordingScreen';
import TimedRecordingScreen from '../recording/TimedRecordingScreen';
import type { SessionConfig } from '../../domain/recording/recordingScreen';
import type { SessionCommand } from '../../domain/recording/input';
import {
  closeCompanionSession, markCompanionConfigured, openCompanionSession, subscribeCompanionBridge, subscribeConnected, subscribeMtsAnswerDropped, subscribeSleepGuard,
  updateCompanionState, PAUSED_RESEND_MS,
} from '.';
import { createInputGate, createStatePusher } from './liveRelay';

let shell: FakeShell;
let refuse: Set<string>;
let status: Record<string, unknown> | null;
let statusGate: Promise<void>;
/** Lets every answer already given by the stand-in reach the page (the channel's chain is a few promises long). */
const settle = () =>
  act(async () => {
    for (let i = 0; i < 50; i++) await Promise.resolve();
  });

beforeAll(() => {
  shell = installFakeShell(async (command) => {
    if (refuse.has(command)) throw new Error(`no established companion session`);
    if (command !== 'companion_status') return null;
    await statusGate;
    return status;
  });
});
beforeEach(() => {
  localStorage.clear();
  markCompanionConfigured();
  refuse = new Set();
  status = null;
  statusGate = Promise.resolve();
  resetFakeShell(shell);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const sent = (command?: string) => shell.calls.filter((c) => !command || c.command === command);
const names = () => shell.calls.map((c) => c.command).filter((n) => n.startsWith('companion_'));

describe('the session channel', () => {
  test('calls reach the desktop in order; a refused one does not hold up the next', async () => {
    refuse.add('companion_open_session');
    const body = { state: 'running', elapsed_s: 1 };
    const open = openCompanionSession({ v: 2, session_token: 't1' });
    const update = updateCompanionState(body);
    body.elapsed_s = 99; // a later change is not what was sent
    const close = closeCompanionSession();
    await expect(open).rejects.toThrow('no established companion session');
    await update;
    await close;
    expect(names()).toEqual(['companion_open_session', 'companion_update_state', 'companion_close_session']);
    expect(sent('companion_update_state')[0].args).toEqual({ body: { state: 'running', elapsed_s: 1 } });
    expect(sent('companion_open_session')[0].args).toEqual({ manifest: { v: 2, session_token: 't1' } });
  });

  test('nothing is sent before a phone was set up, and a close asked not to close skips its call', async () => {
    localStorage.clear();
    await openCompanionSession({ v: 2 });
    await updateCompanionState({ state: 'idle' });
    await closeCompanionSession();
    expect(names()).toEqual([]);
    markCompanionConfigured();
    let keep = true;
    const close = closeCompanionSession({ shouldClose: () => !keep });
    keep = true;
    await close;
    expect(names()).toEqual([]);
  });
});

describe('the phone events', () => {
  test('only version-2 commands reach the input, marked as from the phone', async () => {
    const got: SessionCommand[] = [];
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const end = subscribeCompanionBridge((c) => got.push(c));
    await settle();
    shell.emit('companion:cmd', { v: 1, cmd: 'mark', target: 1 });
    shell.emit('companion:cmd', { v: 2, target: 1 });
    shell.emit('companion:cmd', { v: 2, seq: 3, cmd: 'mark', target: 2 });
    end();
    shell.emit('companion:cmd', { v: 2, seq: 4, cmd: 'mark', target: 1 });
    expect(got).toEqual([{ v: 2, seq: 3, cmd: 'mark', target: 2, _source: 'companion' }]);
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      '[companionBridge] dropped malformed or wrong-version event payload:',
      '[companionBridge] dropped malformed or wrong-version event payload:',
    ]);
    expect(() => subscribeCompanionBridge(undefined as never)).toThrow('subscribeCompanionBridge: dispatchInput must be a function');
  });

  test('a dropped answer hands on its interval; a malformed one is warned and dropped', async () => {
    const got: number[] = [];
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const end = subscribeMtsAnswerDropped((i) => got.push(i));
    await settle();
    for (const payload of [{ interval: 3 }, { interval: -1 }, { interval: 1.5 }, {}, null, { interval: 0 }]) shell.emit('companion:mts-answer-dropped', payload);
    end();
    expect(got).toEqual([3, 0]);
    expect(warn).toHaveBeenCalledTimes(4);
    expect(warn.mock.calls[0][0]).toBe('[companionBridge] dropped malformed mts-answer-dropped payload:');
  });
});

test('the connection and sleep-guard flags are seeded from the status unless an event came first', async () => {
  status = { session_established: true, sleep_guard: 'failed' };
  const connected: boolean[] = [];
  const guard: boolean[] = [];
  const ends = [subscribeConnected((c) => connected.push(c)), subscribeSleepGuard((f) => guard.push(f))];
  await settle();
  expect(connected).toEqual([true]);
  expect(guard).toEqual([true]);
  act(() => shell.emit('companion:sleep_guard', { status: 'held' }));
  act(() => shell.emit('companion:connected', { connected: false }));
  expect(connected).toEqual([true, false]);
  expect(guard).toEqual([true, false]);
  ends.forEach((end) => end());

  // An event that comes while the status is still on its way wins over the seed.
  let answer!: () => void;
  statusGate = new Promise((resolve) => (answer = resolve));
  const lateConnected: boolean[] = [];
  const lateGuard: boolean[] = [];
  const lateEnds = [subscribeConnected((c) => lateConnected.push(c)), subscribeSleepGuard((f) => lateGuard.push(f))];
  await settle();
  expect(shell.calls.filter((c) => c.command === 'companion_status')).toHaveLength(4);
  act(() => shell.emit('companion:connected', { connected: false }));
  act(() => shell.emit('companion:sleep_guard', { status: 'held' }));
  answer();
  await settle();
  lateEnds.forEach((end) => end());
  expect(lateConnected).toEqual([false]);
  expect(lateGuard).toEqual([false]);

  // Ended before anything came, neither hears the seed.
  const silent: boolean[] = [];
  const endsEarly = [subscribeConnected((c) => silent.push(c)), subscribeSleepGuard((f) => silent.push(f))];
  endsEarly.forEach((end) => end());
  await settle();
  expect(silent).toEqual([]);
});

describe('the state pusher', () => {
  test('one update travels at a time; the newest waiting replaces the others; an unchanged picture is not sent again', async () => {
    const delivered: unknown[] = [];
    const releases: (() => void)[] = [];
    const failures: unknown[] = [];
    const pusher = createStatePusher(
      (body) =>
        new Promise<void>((resolve, reject) => {
          delivered.push(body);
          releases.push(() => (body.fail ? reject(new Error('gone')) : resolve()));
        }),
      (e) => failures.push(e),
    );
    pusher.push({ elapsed_s: 1 });
    pusher.push({ elapsed_s: 2 });
    pusher.push({ elapsed_s: 3 });
    pusher.push({ elapsed_s: 3 });
    expect(delivered).toEqual([{ elapsed_s: 1 }]);
    releases.shift()!();
    await settle();
    expect(delivered).toEqual([{ elapsed_s: 1 }, { elapsed_s: 3 }]);
    releases.shift()!();
    await settle();
    pusher.push({ elapsed_s: 3 });
    expect(delivered).toHaveLength(2);
    pusher.push({ elapsed_s: 3 }, { force: true });
    pusher.push({ elapsed_s: 4, fail: true });
    releases.shift()!();
    await settle();
    releases.shift()!();
    await settle();
    pusher.push({ elapsed_s: 5, fail: true });
    releases.shift()!();
    await settle();
    expect(delivered.map((b) => (b as { elapsed_s: number }).elapsed_s)).toEqual([1, 3, 3, 4, 5]);
    expect(failures).toHaveLength(1);
    pusher.stop();
    pusher.push({ elapsed_s: 6 });
    expect(delivered).toHaveLength(5);
  });
});

describe('the fence', () => {
  test('the phone\'s end finishes the run once; later commands are dropped; a failed end lets commands through again', () => {
    const input: string[] = [];
    let ends = 0;
    let failEnd = true;
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const gate = createInputGate({
      dispatchInput: (c) => input.push(c.cmd),
      onRemoteEnd: () => {
        ends++;
        if (failEnd) throw new Error('not now');
      },
      logTag: 'RecordingScreen',
    });
    gate.dispatch({ v: 2, cmd: 'mark' });
    gate.dispatch({ v: 2, cmd: 'end' });
    expect(gate.fenced).toBe(false);
    expect(error.mock.calls[0][0]).toBe('[RecordingScreen] remote End failed:');
    failEnd = false;
    gate.dispatch({ v: 2, cmd: 'pause' });
    gate.dispatch({ v: 2, cmd: 'end' });
    gate.dispatch({ v: 2, cmd: 'end' });
    gate.dispatch({ v: 2, cmd: 'mark' });
    expect(input).toEqual(['mark', 'pause']);
    expect(ends).toBe(2);
  });
});

describe('a frequency screen driven from the phone', () => {
  const T0 = Date.UTC(2026, 11, 19, 9);
  const config: SessionConfig = {
    studentName: 'Robin Example', studentId: 's1', method: 'FREQUENCY', totalMin: 5, intervalSec: null, totalIntervals: null,
    behaviors: [{ name: 'Calling out', definition: 'Speaks without being called on' }, { name: 'Out of seat' }],
  };
  const phone = (cmd: Record<string, unknown>) => act(() => shell.emit('companion:cmd', { v: 2, ...cmd }));
  const updates = () => sent('companion_update_state').map((c) => (c.args as { body: Record<string, unknown> }).body);

  test('opens with its manifest, counts the phone\'s taps, mirrors them back, re-sends while paused and closes on the phone\'s end', async () => {
    vi.useFakeTimers({ now: T0, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    const onRunFinished = vi.fn();
    render(<FrequencyRecordingScreen config={config} initialState={null} onRunFinished={onRunFinished} onDiscard={() => {}} />);
    await settle();
    const manifest = (sent('companion_open_session')[0].args as { manifest: Record<string, unknown> }).manifest;
    expect(manifest).toMatchObject({
      v: 2, observer_role: 'primary', kind: 'interval', method: 'FREQUENCY', total_duration_s: 300, interval_s: 15, allow_flag: false, voice_notes: true,
      buttons: [{ id: 1, label: 'Calling out', definition: 'Speaks without being called on' }, { id: 2, label: 'Out of seat' }],
    });
    expect(manifest.session_token).toMatch(/^[0-9a-z]{8}$/);
    expect(updates()).toEqual([]); // nothing before the run starts

    phone({ seq: 1, cmd: 'resume', ts_ms: T0 });
    await act(async () => void vi.advanceTimersByTime(2_000));
    phone({ seq: 2, cmd: 'mark', target: 1, ts_ms: T0 + 1_500 });
    phone({ seq: 3, cmd: 'mark', target: 2, ts_ms: T0 + 1_900 });
    await settle();
    expect(screen.getByTestId('count-target-0').textContent).toBe('1');
    expect(screen.getByTestId('count-target-1').textContent).toBe('1');
    const last = updates().at(-1)!;
    expect(last).toMatchObject({
      state: 'running', elapsed_s: 2, interval: 0, interval_remaining_s: 13, total: 20, frequency_counts: { '1': 1, '2': 1 }, frequency_total: 2,
      frequency_undo_target_id: 2, frequency_undo_subject: 'target',
    });
    expect(last).not.toHaveProperty('paused');
    // Without peer recording the phone's peer tap is refused, and the phone is sent the desktop's counts again.
    const sentBefore = updates().length;
    phone({ seq: 4, cmd: 'mark', target: 2, ts_ms: T0 + 1_950, subject: 'peer' });
    await settle();
    expect(updates().slice(sentBefore)).toEqual([last]);

    phone({ seq: 5, cmd: 'pause' });
    await settle();
    const pausedCount = updates().filter((b) => b.paused === true).length;
    expect(pausedCount).toBe(1);
    await act(async () => void vi.advanceTimersByTime(PAUSED_RESEND_MS));
    await settle();
    expect(updates().filter((b) => b.paused === true).length).toBe(2);

    phone({ seq: 6, cmd: 'end' });
    await settle();
    phone({ seq: 7, cmd: 'mark', target: 1 });
    await settle();
    expect(onRunFinished).toHaveBeenCalledTimes(1);
    expect(onRunFinished.mock.calls[0][0].frequencyEvents).toHaveLength(2);
    expect(names().at(-1)).toBe('companion_close_session');
    expect(sent('companion_close_session')).toHaveLength(1);
    const before = names().length;
    await act(async () => void vi.advanceTimersByTime(3 * PAUSED_RESEND_MS));
    await settle();
    expect(names().length).toBe(before);
  });
});

test('a phone that goes away mid-recording is said on the screen until it is back or the notice is dismissed', async () => {
  const config: SessionConfig = {
    studentName: 'Robin Example', studentId: 's1', method: 'FREQUENCY', totalMin: 5, intervalSec: null, totalIntervals: null, behaviors: [{ name: 'Calling out' }],
  };
  const LOST = 'Phone connection lost. Taps from your phone are not being recorded.';
  const link = (connected: boolean) => act(() => shell.emit('companion:connected', { connected }));
  const shown = () => screen.queryByText(LOST) !== null;
  render(<FrequencyRecordingScreen config={config} initialState={null} onRunFinished={() => {}} onDiscard={() => {}} />);
  await settle();
  // A phone that was never connected here has not gone anywhere.
  await link(false);
  expect(shown()).toBe(false);
  await link(true);
  expect(shown()).toBe(false);
  await link(false);
  expect(screen.getByRole('alert').textContent).toContain(LOST);
  await link(true);
  expect(shown()).toBe(false);
  await link(false);
  expect(shown()).toBe(true);
  act(() => screen.getByRole('button', { name: 'Dismiss' }).click());
  expect(shown()).toBe(false);
  // The next outage is said again.
  await link(true);
  await link(false);
  expect(shown()).toBe(true);
});

describe('a momentary-time-sample screen answered from the phone', () => {
  const T0 = Date.UTC(2026, 11, 19, 10);
  const cell = (name: string, n: number) => screen.getByRole('list', { name: `${name} intervals` }).children[n - 1].getAttribute('aria-label');
  const updates = () => sent('companion_update_state').map((c) => (c.args as { body: Record<string, unknown> }).body);
  const phone = (cmd: Record<string, unknown>) => act(() => shell.emit('companion:cmd', { v: 2, ...cmd }));
  const openMts = (initialState: Record<string, unknown> | null) =>
    render(
      <IntervalRecordingScreen
        config={{ method: 'MOMENTARY_TIME', behaviors: [{ name: 'On task' }, { name: 'Talking' }], intervalSec: 15, totalMin: 1, studentName: 'Robin Example' } as never}
        initialState={initialState}
        onRunFinished={() => {}}
        onDiscard={() => {}}
      />,
    );
  const tick = async (ms: number) => {
    await act(async () => void vi.advanceTimersByTime(ms));
    await settle();
  };

  test('the phone sees the prompt, its answer scores the interval, and a dropped answer marks the interval for review', async () => {
    vi.useFakeTimers({ now: T0, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    openMts(null);
    await settle();
    const manifest = (sent('companion_open_session')[0].args as { manifest: Record<string, unknown> }).manifest;
    expect(manifest).toMatchObject({ kind: 'interval', method: 'MOMENTARY_TIME', interval_s: 15, total_duration_s: 60, buttons: [{ id: 1, label: 'On task' }, { id: 2, label: 'Talking' }] });

    phone({ seq: 1, cmd: 'resume' });
    await tick(5_000);
    expect(updates().at(-1)).toMatchObject({ state: 'running', elapsed_s: 5, interval: 0, total: 4, interval_remaining_s: 10, marked_targets: [] });
    await tick(10_200);
    expect(updates().at(-1)).toEqual({ state: 'mts_pause', prompt: true, interval: 0 });

    phone({ seq: 2, cmd: 'mark_mts', value: 'yes', interval: 0 });
    await settle();
    expect([cell('On task', 1), cell('Talking', 1)]).toEqual(['Interval 1 occurred', 'Interval 1 occurred']);
    expect(updates().at(-1)).toMatchObject({ state: 'running', interval: 1 });

  });

  test('an answer the bridge dropped marks a defaulted interval for review', async () => {
    const recovered = { elapsed: 31, startTime: T0 - 31_000, data: [['defaulted_no', true], ['defaulted_no', 'defaulted_no'], [null, null], [null, null]] };
    openMts(recovered);
    await settle();
    expect(sent('companion_open_session')[0].args).toMatchObject({ manifest: { session_token: expect.stringMatching(/^[0-9a-z]{8}$/) } });
    act(() => shell.emit('companion:mts-answer-dropped', { interval: 0 }));
    act(() => shell.emit('companion:mts-answer-dropped', { interval: 40 }));
    await settle();
    expect([cell('On task', 1), cell('Talking', 1)]).toEqual(['Interval 1 needs review', 'Interval 1 occurred']);
    expect(cell('On task', 2)).toBe('Interval 2 did not occur');
  });
});

test('a latency screen tells the phone its trials', async () => {
  const T0 = Date.UTC(2026, 11, 19, 11);
  vi.useFakeTimers({ now: T0, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  render(
    <TimedRecordingScreen
      config={{ method: 'LATENCY', behaviors: [{ name: 'Complies' }, { name: 'Refuses' }], totalMin: null, intervalSec: null, totalIntervals: null, studentName: 'Robin Example', studentId: 's1' }}
      initialState={null}
      onRunFinished={() => {}}
      onDiscard={() => {}}
    />,
  );
  await settle();
  expect((sent('companion_open_session')[0].args as { manifest: unknown }).manifest).toMatchObject({
    v: 2, kind: 'timed', method: 'LATENCY', allow_flag: false, buttons: [{ id: 1, label: 'Complies' }, { id: 2, label: 'Refuses' }],
  });
  const body = () => (sent('companion_update_state').at(-1)?.args as { body: Record<string, unknown> } | undefined)?.body;
  act(() => shell.emit('companion:cmd', { v: 2, seq: 1, cmd: 'resume' }));
  act(() => shell.emit('companion:cmd', { v: 2, seq: 2, cmd: 'latency_present' }));
  await settle();
  expect(body()).toMatchObject({ state: 'running', kind: 'timed', trial_active: true, latency_entries: [] });
  await act(async () => void vi.advanceTimersByTime(3_000));
  act(() => shell.emit('companion:cmd', { v: 2, seq: 3, cmd: 'latency_response', target: 2 }));
  await settle();
  expect(body()).toMatchObject({ trial_active: false, latency_entries: [{ start_elapsed_s: 0, behavior_id: 2, end_elapsed_s: 3 }] });
});
