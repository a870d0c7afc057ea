import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import { installFakeShell } from '../../ipc/testing/fakeShell';
import { loadCrashSlot } from './crashSlot';
import { advance, flush, key, withScreenTestClock } from './screenTestClock';
import FrequencyRecordingScreen from './FrequencyRecordingScreen';
import type { FinishedRecording, SessionConfig } from '../../domain/recording/recordingScreen';

const T0 = Date.UTC(2026, 2, 3, 9);
const behaviors = [
  { name: 'Off task', key: 'o' },
  { name: 'Calling out', key: '' },
];

function open(extra: Partial<SessionConfig> = {}, initialState: Record<string, unknown> | null = null) {
  const onRunFinished = vi.fn<(r: FinishedRecording) => void>();
  const onDiscard = vi.fn();
  const config: SessionConfig = {
    studentName: 'Robin Example', studentId: 's1', behaviors, method: 'FREQUENCY', totalMin: 10, intervalSec: null, totalIntervals: null, ...extra,
  };
  render(<FrequencyRecordingScreen config={config} initialState={initialState} onRunFinished={onRunFinished} onDiscard={onDiscard} />);
  return { onRunFinished, onDiscard, config };
}

const count = (subject: 'target' | 'peer', bIdx: number) => screen.getByTestId(`count-${subject}-${bIdx}`).textContent;
const marks = (name: string) => within(screen.getByRole('group', { name: `${name} marks` })).queryAllByRole('button').map((b) => b.getAttribute('aria-label'));

withScreenTestClock(T0);

describe('frequency recording screen', () => {
  test('keys and counter buttons count; the first count starts the clock; marks land on the track', () => {
    open();
    expect(screen.getByRole('button', { name: 'Start' })).toBeTruthy();
    key('o');
    expect(screen.getByRole('button', { name: 'Pause' })).toBeTruthy();
    advance(3_000);
    fireEvent.click(screen.getByRole('button', { name: 'Count Calling out' }));
    key('2');
    expect([count('target', 0), count('target', 1)]).toEqual(['1', '2']);
    expect(screen.getByLabelText('Total marks').textContent).toBe('3 marks');
    expect(marks('Off task')).toEqual(['Off task at 0:00']);
    // Two marks of the same second are one cluster.
    expect(marks('Calling out')).toEqual(['2 Calling out marks near 0:03']);
    expect(screen.getByLabelText('Elapsed time').textContent).toBe('0:03 / 10:00');
    expect(screen.getByRole('group', { name: 'Time ruler' }).textContent).toBe('0:001:002:003:004:005:00');
  });

  test('the peer is counted with Alt and its own button, apart from the student', () => {
    open({ peerEnabled: true });
    expect(screen.getByText('vs Peer')).toBeTruthy();
    key('o', { altKey: true });
    fireEvent.click(screen.getByRole('button', { name: 'Count Off task for the peer' }));
    key('o');
    expect([count('target', 0), count('peer', 0)]).toEqual(['1', '2']);
    expect(marks('Off task (peer)')).toEqual(['2 Off task (peer) marks near 0:00']);
  });

  test('a connected phone that cannot count a peer is named: the peer is counted here', async () => {
    const shell = installFakeShell();
    open({ peerEnabled: true });
    await flush();
    const notice = 'Count the peer here. Companion counts Robin Example only.';
    act(() => shell.emit('companion:connected', { connected: true }));
    expect(screen.queryByText(notice)).toBeNull();
    act(() => shell.emit('companion:capabilities', { capabilities: ['ordered_state'] }));
    expect(screen.getByText(notice)).toBeTruthy();
    act(() => shell.emit('companion:capabilities', { capabilities: ['ordered_state', 'frequency_peer'] }));
    expect(screen.queryByText(notice)).toBeNull();
    act(() => shell.emit('companion:capabilities', { capabilities: [] }));
    act(() => shell.emit('companion:connected', { connected: false }));
    expect(screen.queryByText(notice)).toBeNull();
  });

  test('undo by source: the phone takes back its own count, Ctrl+Z the last of any', async () => {
    const shell = installFakeShell();
    open();
    await flush();
    key('o');
    advance(2_000);
    act(() => shell.emit('companion:cmd', { v: 2, cmd: 'mark', target: 2, ts_ms: T0 + 1_500 }));
    key('o');
    expect([count('target', 0), count('target', 1)]).toEqual(['2', '1']);
    act(() => shell.emit('companion:cmd', { v: 2, cmd: 'undo' }));
    expect([count('target', 0), count('target', 1)]).toEqual(['2', '0']);
    key('z', { ctrlKey: true });
    expect(count('target', 0)).toBe('1');
    key('z', { ctrlKey: true, shiftKey: true });
    expect(count('target', 0)).toBe('2');
  });

  test('a paused session counts nothing, from keys, buttons or a phone tap stamped in the pause', async () => {
    const shell = installFakeShell();
    open();
    await flush();
    key(' ');
    advance(5_000);
    key(' ');
    advance(2_000);
    expect(screen.getByText('Paused')).toBeTruthy();
    key('o');
    expect((screen.getByRole('button', { name: 'Count Off task' }) as HTMLButtonElement).disabled).toBe(true);
    act(() => shell.emit('companion:cmd', { v: 2, cmd: 'mark', target: 1, ts_ms: T0 + 5_500 }));
    expect(count('target', 0)).toBe('0');
    fireEvent.click(screen.getByRole('button', { name: 'Resume' }));
    key('o');
    expect(count('target', 0)).toBe('1');
  });

  test('a mark is removed from the track, and one mark of a cluster from its list', () => {
    open();
    key('o');
    advance(40_000);
    key('o');
    key('o');
    fireEvent.click(screen.getByRole('button', { name: 'Off task at 0:00' }));
    expect(screen.getByText('Remove this mark?')).toBeTruthy();
    expect(screen.getByText('Off task at 0:00')).toBeTruthy();
    // The time the track shows stands still while the question is open.
    advance(3_000);
    expect(screen.getByLabelText('Elapsed time').textContent).toBe('0:43 / 10:00');
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    expect(count('target', 0)).toBe('2');
    fireEvent.click(screen.getByRole('button', { name: '2 Off task marks near 0:40' }));
    expect(screen.getByText('Which Off task mark should be removed?')).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: 'Remove Off task mark at 0:40' })[1]);
    expect(count('target', 0)).toBe('1');
    expect(marks('Off task')).toEqual(['Off task at 0:40']);
  });

  test('the track follows the current five minutes; an earlier frame is one click away and "Return to now" comes back', () => {
    open({ totalMin: 20 });
    key('o');
    advance(301_000);
    key('o');
    expect(marks('Off task')).toEqual(['Off task at 5:01']);
    fireEvent.click(screen.getByRole('button', { name: '‹ Earlier' }));
    expect(marks('Off task')).toEqual(['Off task at 0:00']);
    fireEvent.click(screen.getByRole('button', { name: 'Return to now' }));
    expect(marks('Off task')).toEqual(['Off task at 5:01']);
    expect(screen.getByRole('group', { name: 'Time ruler' }).textContent).toBe('5:006:007:008:009:0010:00');
  });

  test('the planned end finishes the run and hands on the events and the exact observed time', () => {
    const { onRunFinished } = open({ totalMin: 1 });
    key('o');
    advance(10_000);
    key('2');
    advance(51_000);
    expect(onRunFinished).toHaveBeenCalledTimes(1);
    const recording = onRunFinished.mock.calls[0][0];
    expect(recording).toMatchObject({ elapsed: 60, observedSeconds: 60, data: [], peerData: null, startTime: T0, endTime: T0 + 60_000, pauses: [], logEntries: [], sessionNotes: '' });
    expect(recording.frequencyEvents).toEqual([
      expect.objectContaining({ behaviorIndex: 0, behaviorName: 'Off task', elapsed: 0, subject: 'target', source: 'keyboard', timestamp: new Date(T0).toISOString() }),
      expect.objectContaining({ behaviorIndex: 1, behaviorName: 'Calling out', elapsed: 10, subject: 'target', source: 'keyboard' }),
    ]);
    expect(screen.getByText('Observation ended')).toBeTruthy();
  });

  test('End asks first, then finishes with the exact stop time and the pauses', () => {
    const { onRunFinished } = open({ continuous: true });
    key(' ');
    advance(4_500);
    key(' ');
    advance(70_000);
    fireEvent.click(screen.getByRole('button', { name: 'Resume' }));
    advance(2_300);
    key('e', { ctrlKey: true });
    expect(screen.getByText('End observation?')).toBeTruthy();
    expect(screen.getByText('Recording will stop. Next, choose whether to review results or save this session for later.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'End Session' }));
    const recording = onRunFinished.mock.calls[0][0];
    expect(recording.observedSeconds).toBeCloseTo(6.3, 5);
    expect(recording.elapsed).toBe(6);
    expect(recording.pauses).toEqual([{ start: new Date(T0 + 4_500).toISOString(), end: new Date(T0 + 74_500).toISOString(), reason: 'observer' }]);
  });

  test('Discard asks, then leaves without a finish', () => {
    const { onRunFinished, onDiscard } = open();
    key('o');
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    expect(screen.getByText('This will permanently discard all data from this session. This cannot be undone.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    expect(onDiscard).toHaveBeenCalledTimes(1);
    expect(onRunFinished).not.toHaveBeenCalled();
  });

  test('the crash slot holds the run, the events and the notes; a screen opened from it continues', async () => {
    open({ continuous: true, context: 'Math block' });
    key('o');
    advance(3_000);
    key('2');
    advance(1_000);
    await flush();
    const slot = (await loadCrashSlot()) as Record<string, unknown>;
    expect(slot).toMatchObject({ elapsed: 4, startTime: T0, pauses: [], openPause: null, logEntries: [], sessionNotes: 'Math block' });
    expect((slot.frequencyEvents as unknown[]).map((e) => (e as { elapsed: number }).elapsed)).toEqual([0, 3]);
    expect((slot.config as SessionConfig).method).toBe('FREQUENCY');
    expect(slot.totalMin).toBeUndefined();
    cleanup();

    open({ continuous: true }, slot);
    expect([count('target', 0), count('target', 1)]).toEqual(['1', '1']);
    expect(screen.getByRole('button', { name: 'Resume' })).toBeTruthy();
    expect(screen.getByLabelText('Elapsed time').textContent).toBe('0:04');
  });

  test('an open-ended session that finished keeps its length in the slot', async () => {
    open({ continuous: true });
    key('o');
    advance(90_000);
    key('e', { ctrlKey: true });
    fireEvent.click(screen.getByRole('button', { name: 'End Session' }));
    await flush();
    const slot = (await loadCrashSlot()) as Record<string, unknown>;
    expect(slot).toMatchObject({ totalMin: 1.5, observationDuration: 90, duration: 90 });
  });
});
