import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { GENERAL_SET } from '../../domain/abc/activitySets';
import { clearCrashSlot, loadCrashSlot } from './crashSlot';
import NarrativeRecordingScreen from './NarrativeRecordingScreen';
import type { FinishedRecording, SessionConfig } from '../../domain/recording/recordingScreen';

const T0 = Date.UTC(2026, 2, 3, 9);
function open(extra: Partial<SessionConfig> = {}) {
  const onRunFinished = vi.fn<(r: FinishedRecording) => void>();
  const onDiscard = vi.fn();
  render(
    <NarrativeRecordingScreen
      config={{ studentName: 'Robin Example', studentId: 's2', method: 'ANECDOTAL', behaviors: [], totalMin: 1, intervalSec: null, totalIntervals: null, trackActivity: true, activitySet: GENERAL_SET as never, ...extra }}
      initialState={null}
      onRunFinished={onRunFinished}
      onDiscard={onDiscard}
      onOpenSettings={() => {}}
    />,
  );
  return { onRunFinished, onDiscard };
}
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
const field = () => screen.getByLabelText('Entry') as HTMLTextAreaElement;
const typeInto = (text: string) => fireEvent.change(field(), { target: { value: text } });
const press = (k: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(field(), { key: k, ...init });

beforeEach(async () => {
  vi.useFakeTimers({ now: T0 });
  localStorage.clear();
  await clearCrashSlot();
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
});

describe('anecdotal recording screen by keyboard', () => {
  test('an entry begun at 1:10 and saved at 1:40 is stamped 1:10; the planned length does not stop the clock', async () => {
    open();
    expect(document.activeElement).toBe(field());
    expect(field().placeholder).toBe('Student actions at this moment…');
    expect(screen.getByText('No entries yet.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Start' }));
    advance(70_000);
    typeInto('T');
    expect(screen.getByRole('button', { name: 'Timed entry at 1:10. Switch to a general note' }).getAttribute('title')).toBe('Switch to a general note');
    advance(30_000);
    typeInto('Tore up the worksheet');
    press('Enter');
    const log = screen.getByRole('region', { name: 'Observation log' });
    expect(within(log).getByText('1:10')).toBeTruthy();
    expect(within(log).getByText('No activity')).toBeTruthy();
    expect(screen.getByLabelText('Elapsed time').textContent).toBe('1:40 / 1:00');
    expect(screen.getByRole('button', { name: 'Pause' })).toBeTruthy();
    // While the clock runs, the slot still follows the entries a second after each change.
    advance(1_100);
    await act(async () => {});
    const slot = (await loadCrashSlot()) as Record<string, unknown>;
    expect(slot.narrativeEntries).toMatchObject([{ text: 'Tore up the worksheet', elapsed: 70, role: 'primary' }]);
    expect(slot).toMatchObject({ sessionNotes: '', startTime: T0 });
  });

  test('typing starts the clock in timed mode; Ctrl+Enter on an empty composer makes a general note', () => {
    const { onRunFinished } = open();
    fireEvent.keyDown(window, { key: '!', code: 'Digit3', shiftKey: true });
    typeInto('Worked quietly');
    expect(screen.getByRole('button', { name: 'Pause' })).toBeTruthy();
    press('Enter');
    press('Enter', { ctrlKey: true });
    expect(screen.getByRole('button', { name: 'General note. Switch to a timed entry' })).toBeTruthy();
    expect(field().placeholder).toBe('Student behavior across the session…');
    typeInto('Calm all period');
    press('Enter');
    expect(within(screen.getByRole('region', { name: 'General notes' })).getByText('Calm all period')).toBeTruthy();
    expect(within(screen.getByRole('region', { name: 'Observation log' })).getByText('Independent')).toBeTruthy();
    // a successful save returns the composer to timed mode
    expect(screen.getByRole('button', { name: /^Timed entry at 0:00/ })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'z', ctrlKey: true });
    expect(screen.queryByText('Calm all period')).toBeNull();
    fireEvent.keyDown(window, { key: 'e', ctrlKey: true });
    fireEvent.click(screen.getByRole('button', { name: 'End Session' }));
    const rec = onRunFinished.mock.calls[0][0];
    expect(rec.narrativeEntries).toMatchObject([{ text: 'Worked quietly', elapsed: 0, role: 'primary', activity: 'independent' }]);
  });

  test('an entry is edited, moved and deleted after asking', () => {
    open();
    typeInto('Left the room');
    press('Enter');
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    const edit = screen.getByLabelText('Edit entry');
    fireEvent.change(edit, { target: { value: '' } });
    fireEvent.keyDown(edit, { key: 'Enter' });
    expect(screen.getByText('Left the room')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Move to general notes' }));
    expect(within(screen.getByRole('region', { name: 'General notes' })).getByText('Left the room')).toBeTruthy();
    advance(9_000);
    fireEvent.click(screen.getByRole('button', { name: 'Move to observation log' }));
    expect(within(screen.getByRole('region', { name: 'Observation log' })).getByText('0:09')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(screen.getByText('Delete entry?')).toBeTruthy();
    expect(screen.getByText('This entry will be removed from the observation.')).toBeTruthy();
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    expect(screen.getByText('No entries yet.')).toBeTruthy();
  });

  test('with a phone set up, the top bar has the phone menu, whose Reconnect leads to Settings', () => {
    localStorage.setItem('cv.companion.configured', '1');
    const onOpenSettings = vi.fn();
    try {
      render(
        <NarrativeRecordingScreen
          config={{ studentName: 'R', studentId: null, method: 'ANECDOTAL', behaviors: [], totalMin: null, intervalSec: null, totalIntervals: null }}
          initialState={null}
          onRunFinished={() => {}}
          onDiscard={() => {}}
          onOpenSettings={onOpenSettings}
        />,
      );
      const phone = screen.getByRole('button', { name: 'Phone not connected' });
      expect(phone.closest('header')?.className).toBe('cv-rec-top');
      fireEvent.click(phone);
      fireEvent.click(screen.getByRole('button', { name: 'Reconnect' }));
      expect(onOpenSettings).toHaveBeenCalledOnce();
    } finally {
      localStorage.removeItem('cv.companion.configured');
    }
  });
});
