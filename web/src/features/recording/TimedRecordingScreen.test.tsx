import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import { installFakeShell } from '../../ipc/testing/fakeShell';
import { loadCrashSlot } from './crashSlot';
import { advance, flush, key, withScreenTestClock } from './screenTestClock';
import type { FinishedRecording, SessionConfig } from '../../domain/recording/recordingScreen';
import TimedRecordingScreen from './TimedRecordingScreen';

const T0 = Date.UTC(2026, 2, 3, 9);

function open(extra: Partial<SessionConfig> = {}, initialState: Record<string, unknown> | null = null) {
  const onRunFinished = vi.fn<(r: FinishedRecording) => void>();
  const onDiscard = vi.fn();
  const config: SessionConfig = {
    studentName: 'Robin Example', studentId: 's1', method: 'DURATION', totalMin: null, intervalSec: null, totalIntervals: null,
    behaviors: [{ name: 'Crying', key: 'c' }, { name: 'Out of seat' }], ...extra,
  };
  render(<TimedRecordingScreen config={config} initialState={initialState} onRunFinished={onRunFinished} onDiscard={onDiscard} />);
  return { onRunFinished, onDiscard };
}

const toggle = (name: string) => screen.getByRole('button', { name: new RegExp(name) });
const rows = (list: string) => within(screen.getByRole('list', { name: list })).getAllByRole('listitem').map((li) => li.textContent);

withScreenTestClock(T0);

describe('duration recording', () => {
  test('a key starts an episode and the clock; a click stops it; undo of the stop runs it on', () => {
    open();
    expect(screen.getByText('READY')).toBeTruthy();
    key('c');
    expect(screen.getByText('● RECORDING')).toBeTruthy();
    expect(toggle('Crying').getAttribute('aria-pressed')).toBe('true');
    advance(10_000);
    expect(toggle('Crying').textContent).toContain('Episode 1 recording 0:10');
    fireEvent.click(toggle('Crying'));
    expect(toggle('Crying').textContent).toContain('1 episode · 0:10 total');
    expect(rows('Episodes')).toEqual(['1Crying0:100:00 – 0:10']);
    advance(5_000);
    key('z', { ctrlKey: true });
    expect(toggle('Crying').getAttribute('aria-pressed')).toBe('true');
    advance(1_000);
    // The five seconds between the stop and the undo do not count.
    expect(toggle('Crying').textContent).toContain('1 episode · 0:11 total');
  });

  test('End warns that running timers stop, then hands on closed episodes', () => {
    const { onRunFinished } = open();
    key('2');
    advance(3_000);
    key('e', { ctrlKey: true });
    expect(screen.getByText('Any running timers will be stopped. Are you sure?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'End Session' }));
    const recording = onRunFinished.mock.calls[0][0];
    expect(recording).toMatchObject({ elapsed: 3, startTime: T0, endTime: T0 + 3_000, latencyEntries: [], logEntries: [], sessionNotes: '' });
    expect(recording.durationEntries).toEqual([
      { behaviorIndex: 1, behaviorName: 'Out of seat', startElapsed: 0, endElapsed: 3, duration: 3, timestamp: new Date(T0).toISOString(), endTimestamp: new Date(T0 + 3_000).toISOString() },
    ]);
  });

  test('a screen opened from the slot closes the episodes the crash interrupted and says so for five seconds', async () => {
    open();
    key('c');
    // A running episode changes nothing until it stops: the slot catches up as each 30-second block begins.
    advance(30_000);
    advance(1_000);
    await flush();
    const slot = (await loadCrashSlot()) as Record<string, unknown>;
    expect(slot).toMatchObject({ elapsed: 31, latencyEntries: [], logEntries: [], sessionNotes: '' });
    expect(slot.durationEntries).toEqual([expect.objectContaining({ startElapsed: 0, endElapsed: null })]);
    cleanup();

    open({}, slot);
    expect(screen.getByText('Recovered session. Closed 1 interrupted episode.')).toBeTruthy();
    expect(rows('Episodes')).toEqual(['1Crying0:310:00 – 0:31']);
    expect(screen.getByRole('button', { name: 'Resume' })).toBeTruthy();
    advance(5_000);
    expect(screen.queryByText(/Recovered session/)).toBeNull();
  });

  test('Discard leaves without a finish', () => {
    const { onRunFinished, onDiscard } = open();
    key('c');
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    expect(onDiscard).toHaveBeenCalledTimes(1);
    expect(onRunFinished).not.toHaveBeenCalled();
  });
});

describe('latency recording', () => {
  const latency = (extra: Partial<SessionConfig> = {}) =>
    open({ method: 'LATENCY', behaviors: [{ name: 'Begins work', key: 'b' }, { name: 'Asks for help' }], latencyStimulus: 'Teacher says "start your worksheet"', ...extra });

  test('Enter marks the prompt, a behaviour key records the response; pausing waits while a trial runs', () => {
    latency();
    expect(screen.getByText('Trial 1')).toBeTruthy();
    expect(screen.getByText('Clock starts when')).toBeTruthy();
    expect(screen.getByText('Teacher says "start your worksheet"')).toBeTruthy();
    key('Enter');
    expect(screen.getByText('● TIMING')).toBeTruthy();
    const pause = screen.getByRole('button', { name: 'Pause' }) as HTMLButtonElement;
    expect(pause.disabled).toBe(true);
    advance(2_700);
    expect(screen.getByLabelText('Seconds since prompt').textContent).toMatch(/^2\.[67]s$/);
    key(' ');
    expect(screen.queryByText('Paused')).toBeNull();
    key('b');
    expect(screen.getByText('Trial 2')).toBeTruthy();
    expect(rows('Completed trials')).toEqual(['1Begins work2.7s']);
    expect((screen.getByRole('button', { name: 'Pause' }) as HTMLButtonElement).disabled).toBe(false);
    key(' ');
    expect(screen.getByText('Paused')).toBeTruthy();
  });

  test('Escape cancels a trial, 0 records no response, and the response buttons work by mouse', () => {
    latency();
    fireEvent.click(screen.getByRole('button', { name: /Mark prompt/ }));
    key('Escape');
    expect(screen.getByText('READY')).toBeTruthy();
    key('Enter');
    advance(1_000);
    key('0');
    key('Enter');
    advance(1_500);
    fireEvent.click(screen.getByRole('button', { name: /Asks for help/ }));
    expect(rows('Completed trials').map((t) => t?.replace(/Details.*/, ''))).toEqual(['2Asks for help1.5s', '1No response—']);
    key('z', { ctrlKey: true });
    expect(screen.getByText('Trial 2')).toBeTruthy();
  });

  test('the last trial takes a detail: Enter keeps it, Escape puts back what was there', () => {
    latency({ behaviors: [{ name: 'Begins work' }] });
    key('Enter');
    advance(2_000);
    key('1');
    expect(rows('Completed trials')[0]).toContain('Responded');
    const field = screen.getByLabelText('Details for trial 1') as HTMLInputElement;
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: '  Open your book  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.blur(field);
    expect(field.value).toBe('Open your book');
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: 'typo' } });
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(field.value).toBe('Open your book');
    // Keys typed in the field are text, not shortcuts.
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByText('READY')).toBeTruthy();
  });

  test('ending during a trial asks, and confirming records it as no response', () => {
    const { onRunFinished } = latency();
    key('Enter');
    advance(1_200);
    key('e', { ctrlKey: true });
    expect(screen.getByText('Active trial in progress')).toBeTruthy();
    expect(screen.getByText("Record the current trial as 'No Response' and end the session?")).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Continue Session' }));
    expect(screen.getByText('● TIMING')).toBeTruthy();
    key('e', { ctrlKey: true });
    fireEvent.click(screen.getByRole('button', { name: 'End as No Response' }));
    const recording = onRunFinished.mock.calls[0][0];
    expect(recording.durationEntries).toEqual([]);
    expect(recording.latencyEntries).toEqual([
      { behaviorIndex: 0, behaviorName: '', trialNumber: 1, promptElapsed: 0, responseElapsed: null, latency: null, noResponse: true, timestamp: new Date(T0).toISOString() },
    ]);
  });

  test('phone commands go through the same interpretation', async () => {
    const shell = installFakeShell();
    latency();
    await flush();
    act(() => shell.emit('companion:cmd', { v: 2, cmd: 'latency_present' }));
    advance(900);
    act(() => shell.emit('companion:cmd', { v: 2, cmd: 'latency_response', target: 2 }));
    expect(rows('Completed trials')[0]).toContain('Asks for help0.9s');
  });
});
