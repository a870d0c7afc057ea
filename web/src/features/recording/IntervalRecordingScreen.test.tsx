import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell } from '../../ipc/testing/fakeShell';
import IntervalRecordingScreen from './IntervalRecordingScreen';

const behaviors = [
  { name: 'Off task', key: 'o' },
  { name: 'Calling out', key: '' },
];

function open(config: Record<string, unknown>) {
  const onDiscard = vi.fn();
  render(
    <IntervalRecordingScreen
      config={{ method: 'PARTIAL_INTERVAL', behaviors, intervalSec: 20, totalMin: 1, studentName: 'Robin Example', ...config } as never}
      initialState={null}
      onRunFinished={vi.fn()}
      onDiscard={onDiscard}
    />,
  );
  return onDiscard;
}

const key = (k: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(window, { key: k, ...init });
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
const cell = (name: string, n: number) => screen.getByRole('list', { name: `${name} intervals` }).children[n - 1];

beforeEach(() => {
  vi.useFakeTimers({ now: Date.UTC(2026, 2, 3, 9) });
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
});

describe('interval recording screen', () => {
  test('keys score the current interval, the clock shows, and an interval end fills the row', () => {
    open({});
    expect(screen.getByText('Start')).toBeTruthy();
    key('o'); // the first mark starts the session
    expect(cell('Off task', 1).getAttribute('aria-label')).toBe('Interval 1 current, occurred');
    expect(screen.getByRole('button', { name: 'Pause' })).toBeTruthy();
    key('2');
    key('2');
    expect(cell('Calling out', 1).getAttribute('aria-label')).toBe('Interval 1 current, did not occur');
    advance(21_000);
    expect(cell('Off task', 1).getAttribute('aria-label')).toBe('Interval 1 occurred');
    expect(cell('Calling out', 1).getAttribute('aria-label')).toBe('Interval 1 did not occur');
    expect(cell('Off task', 2).getAttribute('aria-label')).toBe('Interval 2 current');
    expect(screen.getByLabelText('Elapsed time').textContent).toBe('0:21 / 1:00');
    expect(screen.getByLabelText('Seconds left in interval').textContent).toBe('0:19');
  });

  test('momentary sampling waits at the bell until Continue, by key or button', () => {
    open({ method: 'MOMENTARY_TIME' });
    expect((screen.getAllByText('Occurred')[0] as HTMLButtonElement).disabled).toBe(true);
    key(' ');
    advance(20_200);
    expect(screen.getByText('Interval 1 ended. Score it, then press Continue.')).toBeTruthy();
    advance(10_000);
    expect(screen.getByLabelText('Elapsed time').textContent).toBe('0:20 / 1:00');
    fireEvent.click(screen.getAllByText('Occurred')[1]);
    key('Enter');
    expect(cell('Off task', 1).getAttribute('aria-label')).toBe('Interval 1 did not occur');
    expect(cell('Calling out', 1).getAttribute('aria-label')).toBe('Interval 1 occurred');
    advance(1_000);
    expect(screen.getByLabelText('Elapsed time').textContent).toBe('0:21 / 1:00');
  });

  test('Ctrl+Z takes the last mark back; Ctrl+E asks before ending', () => {
    open({});
    key('o');
    key('z', { ctrlKey: true });
    expect(cell('Off task', 1).getAttribute('aria-label')).toBe('Interval 1 current');
    key('e', { ctrlKey: true });
    expect(screen.getByText('End observation?')).toBeTruthy();
    fireEvent.click(screen.getByText('End Session'));
    expect(screen.getByText('Observation ended')).toBeTruthy();
    expect(screen.getByText(/1 interval$/)).toBeTruthy();
  });

  test('peer intervals say so', () => {
    open({ peerEnabled: true, peerEveryN: 2 });
    key(' ');
    expect(screen.queryByText('Comparison peer')).toBeNull();
    advance(20_200);
    expect(screen.getByText('Comparison peer')).toBeTruthy();
    expect(cell('Off task', 2).getAttribute('aria-label')).toBe('Interval 2 (peer) current');
  });

  test('phone taps go through the same interpretation; wrong-version payloads are dropped', async () => {
    const shell = installFakeShell();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    open({ method: 'MOMENTARY_TIME' });
    await act(async () => {});
    key(' ');
    advance(20_200);
    act(() => shell.emit('companion:cmd', { v: 1, cmd: 'mark_mts', value: 'yes' }));
    expect(screen.getByText('Interval 1 ended. Score it, then press Continue.')).toBeTruthy();
    expect(warn).toHaveBeenCalledWith('[companionBridge] dropped malformed or wrong-version event payload:', expect.anything());
    act(() => shell.emit('companion:cmd', { v: 2, cmd: 'mark_mts', value: 'yes', interval: 0 }));
    expect(cell('Off task', 1).getAttribute('aria-label')).toBe('Interval 1 occurred');
    expect(cell('Calling out', 1).getAttribute('aria-label')).toBe('Interval 1 occurred');
    expect(screen.getByRole('button', { name: 'Pause' })).toBeTruthy();
    warn.mockRestore();
  });

  test('an earlier cell is edited by click, and Escape returns to the current interval', () => {
    open({});
    key(' ');
    advance(41_000);
    fireEvent.click(cell('Calling out', 1));
    expect(screen.getByRole('group', { name: 'Editing 1' })).toBeTruthy();
    fireEvent.click(within(screen.getByRole('group', { name: 'Editing 1' })).getByRole('button', { name: 'Occurred' }));
    expect(cell('Calling out', 1).getAttribute('aria-label')).toBe('Interval 1 occurred');
    fireEvent.click(cell('Off task', 2));
    key('Escape');
    expect(screen.queryByRole('group', { name: 'Editing 2' })).toBeNull();
    fireEvent.click(cell('Off task', 2));
    fireEvent.click(screen.getByRole('button', { name: 'Clear score' }));
    expect(cell('Off task', 2).getAttribute('aria-label')).toBe('Interval 2 unscored');
    // The current interval is scored with the lane's buttons, not edited.
    fireEvent.click(cell('Off task', 3));
    expect(screen.queryByRole('group')).toBeNull();
  });

  test('an open-ended session shows three intervals past the current one', () => {
    open({ continuous: true, totalMin: 20 });
    expect(screen.getByRole('list', { name: 'Off task intervals' }).children).toHaveLength(4);
    expect(screen.getByLabelText('Elapsed time').textContent).toBe('0:00');
    key(' ');
    advance(41_000);
    expect(screen.getByRole('list', { name: 'Off task intervals' }).children).toHaveLength(6);
    expect(screen.getByText('Int 3')).toBeTruthy();
  });
});
