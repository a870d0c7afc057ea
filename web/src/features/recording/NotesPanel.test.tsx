import type { ComponentProps } from 'react';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell } from '../../ipc/testing/fakeShell';
import { GENERAL_SET } from '../../domain/abc/activitySets';
import FrequencyRecordingScreen from './FrequencyRecordingScreen';
import IntervalRecordingScreen from './IntervalRecordingScreen';
import type { FinishedRecording } from '../../domain/recording/recordingScreen';
import TimedRecordingScreen from './TimedRecordingScreen';
import { NEW_TAG_NOT_SAVED, NotesPanel } from './NotesPanel';
import { createPreferences } from '../../data/preferences';
import type { StorageRuntime } from '../../data/runtime';
import { memoryStorage, refusingRuntime } from '../../data/testing/memoryStorage';
import { useNotesLog } from './useNotesLog';
import { useScreenRun } from './useScreenRun';
import { defaultWritingAids, useWritingAids } from './useWritingAids';

const T0 = Date.UTC(2026, 2, 3, 9);
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function openInterval() {
  // The props of the screen before and after it takes the shared recording-screen props.
  const props = {
    config: { method: 'PARTIAL_INTERVAL', behaviors: [{ name: 'Off task', key: 'o' }], intervalSec: 20, totalMin: 1, studentName: 'Robin Example', studentId: 's3', activitySet: GENERAL_SET },
    initialState: null,
    onLeave: () => {},
    onRunFinished: () => {},
    onDiscard: () => {},
  } as unknown as ComponentProps<typeof IntervalRecordingScreen>;
  render(<IntervalRecordingScreen {...props} />);
}
const noteField = () => screen.getByLabelText('Note') as HTMLTextAreaElement;

/** A screen whose clock starts only with its own input, as the duration screen's does. */
function NoAutoStartScreen() {
  const run = useScreenRun(null, null);
  const notes = useNotesLog({ moment: () => ({ elapsed: run.elapsedNow(), interval: null, started: run.started }) });
  return (
    <>
      <span aria-label="phase">{run.clock.phase}</span>
      <NotesPanel notes={notes} aids={defaultWritingAids()} />
    </>
  );
}

describe('notes beside the scoring', () => {
  test('a note typed before Start on the interval screen starts the clock, at the moment N was pressed', () => {
    openInterval();
    expect(screen.getByText('Start')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'n' });
    const composer = screen.getByRole('group', { name: 'New note' });
    expect(within(composer).getByLabelText('Note time').textContent).toBe('0:00 · Int 1');
    fireEvent.change(noteField(), { target: { value: 'Teacher handed out tablets' } });
    fireEvent.keyDown(noteField(), { key: 'Enter' });
    expect(screen.getByRole('button', { name: 'Pause' })).toBeTruthy();
    expect(screen.getByText('Teacher handed out tablets')).toBeTruthy();
    advance(25_000);
    fireEvent.keyDown(window, { key: 'n' });
    fireEvent.click(screen.getByRole('button', { name: 'Specific praise' }));
    advance(10_000); // the note keeps the moment of the press
    fireEvent.keyDown(noteField(), { key: 'Enter' });
    const latest = screen.getAllByRole('button', { name: /^Edit note at/ })[0];
    expect(latest.textContent).toContain('0:25 · Int 2');
    expect(latest.textContent).toContain('#Specific praise');
  });

  test.each([
    ['FREQUENCY', 'Pause', FrequencyRecordingScreen],
    ['DURATION', 'Start', TimedRecordingScreen],
  ] as const)('a note before Start on the %s screen: the transport then reads %s', (method, transport, Screen) => {
    const onRunFinished = vi.fn<(r: FinishedRecording) => void>();
    render(
      <Screen
        config={{ studentName: 'Robin Example', studentId: 's4', method, totalMin: 5, intervalSec: 60, totalIntervals: null, behaviors: [{ name: 'Crying', key: 'c' }], activitySet: GENERAL_SET as never }}
        initialState={null}
        onRunFinished={onRunFinished}
        onDiscard={() => {}}
      />,
    );
    fireEvent.keyDown(window, { key: '@', code: 'Digit2', shiftKey: true });
    fireEvent.keyDown(window, { key: 'n' });
    fireEvent.change(noteField(), { target: { value: 'Aide stepped out' } });
    fireEvent.keyDown(noteField(), { key: 'Enter' });
    expect(screen.getByText('Aide stepped out')).toBeTruthy();
    expect(screen.getByRole('button', { name: transport })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'e', ctrlKey: true });
    fireEvent.click(screen.getByRole('button', { name: 'End Session' }));
    const rec = onRunFinished.mock.calls.at(-1)?.[0];
    expect(rec?.logEntries).toMatchObject([{ text: 'Aide stepped out', role: 'note', activity: 'small-group', elapsed: 0 }]);
    expect(rec?.activityLog).toMatchObject([{ activity: 'small-group', startElapsed: 0, endElapsed: 0 }]);
  });

  test('Tab takes the ghost completion; a click edits; Delete asks first; an empty note is not made', () => {
    render(<NoAutoStartScreen />);
    fireEvent.keyDown(window, { key: 'n' });
    fireEvent.keyDown(noteField(), { key: 'Enter' });
    expect(screen.queryAllByRole('button', { name: /^Edit note at/ })).toHaveLength(0);
    fireEvent.keyDown(window, { key: 'n' });
    fireEvent.change(noteField(), { target: { value: 'needed a ve' } });
    noteField().setSelectionRange(11, 11);
    fireEvent.keyDown(noteField(), { key: 'Tab' });
    expect(noteField().value).toBe('needed a verbal prompt');
    fireEvent.keyDown(noteField(), { key: 'Enter' });
    fireEvent.click(screen.getByRole('button', { name: /^Edit note at 0:00/ }));
    fireEvent.change(noteField(), { target: { value: 'needed two verbal prompts' } });
    fireEvent.keyDown(noteField(), { key: 'Enter' });
    expect(screen.getByText('needed two verbal prompts')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^Edit note at/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(screen.getByText('Delete note?')).toBeTruthy();
    expect(screen.getByText('This note will be removed from the observation.')).toBeTruthy();
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    expect(screen.queryByText('needed two verbal prompts')).toBeNull();
  });

  test('the interval screen carries the activity bar; Shift+digit on the current activity clears it', () => {
    openInterval();
    const large = screen.getByRole('button', { name: /Lg Group/ });
    fireEvent.keyDown(window, { key: '!', code: 'Digit1', shiftKey: true });
    expect(large.getAttribute('aria-pressed')).toBe('true');
    fireEvent.keyDown(window, { key: '!', code: 'Digit1', shiftKey: true });
    expect(large.getAttribute('aria-pressed')).toBe('false');
    fireEvent.keyDown(window, { key: '&', code: 'Digit7', shiftKey: true });
    expect(screen.getByText('Pick custom activity')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Custom activity'), { target: { value: 'library  visit' } });
    fireEvent.submit(screen.getByLabelText('Custom activity').closest('form')!);
    expect(screen.getByRole('button', { name: /Library visit/ }).getAttribute('aria-pressed')).toBe('true');
    expect(JSON.parse(localStorage.getItem('cv.activityHistory.s3')!)).toEqual(['library visit']);
    fireEvent.click(screen.getByRole('button', { name: /Library visit/ }));
    expect(within(screen.getByRole('dialog')).getByRole('button', { name: 'library visit' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Clear current' }));
    expect(screen.getByRole('button', { name: /Other/ }).getAttribute('aria-pressed')).toBe('false');
  });

  test("the phone's activity change reaches the bar through the one interpretation", async () => {
    const shell = installFakeShell();
    openInterval();
    await act(async () => {});
    act(() => shell.emit('companion:cmd', { v: 2, cmd: 'activity_change', activity: 'other', activity_text: 'Assembly', seq: 1, ts_ms: T0, session_token: 't' }));
    expect(screen.getByRole('button', { name: /Assembly/ }).getAttribute('aria-pressed')).toBe('true');
    act(() => shell.emit('companion:cmd', { v: 2, cmd: 'activity_change', activity: '', seq: 2, ts_ms: T0, session_token: 't' }));
    expect(screen.getByRole('button', { name: /Other/ }).getAttribute('aria-pressed')).toBe('false');
    removeFakeShell();
  });
});

describe('a new tag type made while writing a note', () => {
  beforeEach(() => vi.useRealTimers());

  function WritingHost({ store }: { store: ReturnType<typeof createPreferences> }) {
    const aids = useWritingAids({}, store);
    const notes = useNotesLog({ moment: () => ({ elapsed: 5000, interval: null, started: true }) });
    return <NotesPanel notes={notes} aids={aids} />;
  }
  async function write(runtime: StorageRuntime) {
    const store = createPreferences(runtime);
    render(<WritingHost store={store} />);
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: /New note/ }));
    fireEvent.click(screen.getByRole('button', { name: 'New tag…' }));
  }
  const stored = async (runtime: StorageRuntime) =>
    ((await runtime.callInvoke<Record<string, unknown> | null>('get_setting', { key: 'corvane:settings', isDemo: false })) ?? {}).customHashtagTypes;
  const addTag = async (name: string) => {
    fireEvent.change(screen.getByLabelText('New tag'), { target: { value: name } });
    await act(async () => fireEvent.keyDown(screen.getByLabelText('New tag'), { key: 'Enter' }));
  };
  const chip = (name: string) => within(screen.getByRole('group', { name: 'Tags' })).queryByRole('button', { name });

  test.each([
    ['a built-in type in other case', 'general PRAISE', '"general PRAISE" is already a tag.'],
    ["one of the observer's own types in other case", '  wait TIME ', '"wait TIME" is already a tag.'],
  ])('%s is refused and nothing is added', async (_case, typed, message) => {
    const { runtime } = memoryStorage();
    await createPreferences(runtime).updateSettings({ customHashtagTypes: ['Wait time'] });
    await write(runtime);
    await addTag(typed);
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(chip(typed.trim())).toBeNull();
    expect(await stored(runtime)).toEqual(['Wait time']);
  });

  test('a new type is stored as the observer’s own, chosen for the note and offered as a chip', async () => {
    const { runtime } = memoryStorage();
    await createPreferences(runtime).updateSettings({ customHashtagTypes: ['Wait time'] });
    await write(runtime);
    await addTag('Transition warning');
    expect(chip('Transition warning')?.getAttribute('aria-pressed')).toBe('true');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(await stored(runtime)).toEqual(['Wait time', 'Transition warning']);
    fireEvent.change(noteField(), { target: { value: 'Bell rang' } });
    fireEvent.keyDown(noteField(), { key: 'Enter' });
    expect(screen.getByRole('button', { name: /Bell rang/ }).textContent).toContain('#Transition warning');
  });

  test('when saving the new type fails, the chip stays usable for the rest of the session', async () => {
    const { runtime } = memoryStorage();
    await write(refusingRuntime(runtime, (command) => command === 'set_setting'));
    await addTag('Transition warning');
    expect(screen.getByRole('alert').textContent).toBe(NEW_TAG_NOT_SAVED);
    expect(chip('Transition warning')?.getAttribute('aria-pressed')).toBe('true');
    fireEvent.change(noteField(), { target: { value: 'Bell rang' } });
    fireEvent.keyDown(noteField(), { key: 'Enter' });
    expect(screen.getByRole('button', { name: /Bell rang/ }).textContent).toContain('#Transition warning');
    // The next note still offers it.
    fireEvent.click(screen.getByRole('button', { name: /New note/ }));
    fireEvent.click(chip('Transition warning')!);
    expect(chip('Transition warning')?.getAttribute('aria-pressed')).toBe('true');
    expect(await stored(runtime)).toBeUndefined();
  });
});
