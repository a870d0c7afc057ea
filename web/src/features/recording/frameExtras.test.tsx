import type { ReactElement } from 'react';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import AbcRecordingScreen from './AbcRecordingScreen';
import { clearCrashSlot } from './crashSlot';
import { maskStudentName } from './frameExtras';
import FrequencyRecordingScreen from './FrequencyRecordingScreen';
import { FRAME_SHORTCUTS } from '../../domain/recording/input';
import IntervalRecordingScreen from './IntervalRecordingScreen';
import NarrativeRecordingScreen from './NarrativeRecordingScreen';
import type { RecordingScreenProps, SessionConfig } from '../../domain/recording/recordingScreen';
import TimedRecordingScreen from './TimedRecordingScreen';

const NAME = 'Ada Lovelace';
const behaviors = [
  { name: 'Off task', key: 'o', definition: 'Eyes or hands away from the assigned work for 3 seconds or more.' },
  { name: 'Calling out', key: '', definition: '' },
];

const base: SessionConfig = {
  studentName: NAME, studentId: 's1', method: 'FREQUENCY', behaviors, totalMin: 10, intervalSec: null, totalIntervals: null,
};

const press = (k: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(document.activeElement ?? document.body, { key: k, ...init });
const contextField = () => screen.getByRole('textbox', { name: 'Context' });

interface ScreenCase {
  kind: string;
  label: string;
  mount: (props: RecordingScreenProps) => ReactElement;
  config: Partial<SessionConfig>;
  /** The screen's first own key in the shortcut list. */
  firstOwn: string;
  /** A masked text field of the screen. */
  field: () => HTMLElement;
}

const cases: ScreenCase[] = [
  {
    kind: 'interval',
    label: 'Recording',
    mount: (p) => <IntervalRecordingScreen {...p} />,
    config: { method: 'PARTIAL_INTERVAL', intervalSec: 20, totalMin: 1 },
    firstOwn: 'Score: Off task',
    field: () => {
      press('n');
      return screen.getByRole('textbox', { name: 'Note' });
    },
  },
  {
    kind: 'frequency',
    label: 'Recording',
    mount: (p) => <FrequencyRecordingScreen {...p} />,
    config: {},
    firstOwn: 'Score: Off task',
    field: contextField,
  },
  {
    kind: 'duration',
    label: 'Recording',
    mount: (p) => <TimedRecordingScreen {...p} />,
    config: { method: 'DURATION', totalMin: null },
    firstOwn: 'Start/stop: Off task',
    field: contextField,
  },
  {
    kind: 'ABC',
    label: 'ABC recording',
    mount: (p) => <AbcRecordingScreen {...p} />,
    config: { method: 'ABC', totalMin: null },
    firstOwn: 'New event',
    field: contextField,
  },
  {
    kind: 'anecdotal',
    label: 'Anecdotal recording',
    mount: (p) => <NarrativeRecordingScreen {...p} />,
    config: { method: 'ANECDOTAL', totalMin: 1 },
    firstOwn: 'Start/pause',
    field: () => screen.getByRole('textbox', { name: 'Entry' }),
  },
];

function open(c: ScreenCase) {
  render(c.mount({ config: { ...base, ...c.config }, initialState: null, onRunFinished: vi.fn(), onDiscard: vi.fn() }));
  return screen.getByRole('region', { name: c.label });
}

beforeEach(async () => {
  vi.useFakeTimers({ now: Date.UTC(2026, 2, 3, 9) });
  localStorage.clear();
  await clearCrashSlot();
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
});

describe('the name under the privacy mask', () => {
  test.each([
    ['Ada Lovelace wrote', '[Student] wrote'],
    ['ada wrote to LOVELACE', '[Student] wrote to [Student]'],
    ['Adam and Adalovelace stay', 'Adam and Adalovelace stay'],
    ['ada-lovelace, (Ada).', '[Student]-[Student], ([Student]).'],
    ['Ada  Lovelace', '[Student]'],
    ['', ''],
  ])('%j shows as %j', (text, shown) => {
    expect(maskStudentName(text, NAME)).toBe(shown);
  });

  test('words of one letter are not hidden, and the name is not read as a pattern', () => {
    expect(maskStudentName('J met a friend; J. Smith left', 'J. Smith')).toBe('J met a friend; [Student] left');
    expect(maskStudentName('Max sat by Maxx', 'Ma.')).toBe('Max sat by Maxx');
    expect(maskStudentName('anything', '   ')).toBe('anything');
    expect(maskStudentName('Alvarez and Whitfield; Jordan Alvarez-Whitfield', 'Jordan Alvarez-Whitfield')).toBe('[Student] and [Student]; [Student]');
  });
});

describe.each(cases)('the frame of the $kind screen', (c) => {
  test('Ctrl+Shift+F toggles Zen mode and the clock stays', () => {
    const root = open(c);
    expect(root.getAttribute('data-zen')).toBeNull();
    press('F', { ctrlKey: true, shiftKey: true });
    expect(root.getAttribute('data-zen')).toBe('on');
    expect(screen.getByLabelText('Elapsed time').textContent).toMatch(/^0:00/);
    press('F', { ctrlKey: true, shiftKey: true });
    expect(root.getAttribute('data-zen')).toBeNull();
  });

  test("Ctrl+/ lists the screen's keys, then the frame's; Escape closes and the focus returns", () => {
    open(c);
    const toggle = screen.getByRole('button', { name: 'Privacy mask' });
    act(() => toggle.focus());
    press('/', { ctrlKey: true });
    const dialog = screen.getByRole('dialog', { name: 'Keyboard shortcuts' });
    expect(dialog.contains(document.activeElement)).toBe(true);
    const rows = within(dialog).getAllByRole('row').map((r) => r.querySelector('td')?.textContent);
    expect(rows[0]).toBe(c.firstOwn);
    expect(rows.slice(-FRAME_SHORTCUTS.length)).toEqual(FRAME_SHORTCUTS.map((s) => s.description));
    // Keys of the screen do nothing while the list is open.
    press('o');
    press('Escape');
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(toggle);
    expect(screen.queryByRole('button', { name: 'Pause' })).toBeNull();
  });

  test('? shows the definitions, but not while typing in a text field', () => {
    open(c);
    const field = c.field();
    act(() => field.focus());
    press('?', { shiftKey: true });
    expect(screen.queryByRole('dialog', { name: 'Definitions' })).toBeNull();
    act(() => field.blur());
    press('?', { shiftKey: true });
    const dialog = screen.getByRole('dialog', { name: 'Definitions' });
    expect(within(dialog).getByText('Off task')).toBeTruthy();
    expect(within(dialog).getByText(behaviors[0].definition)).toBeTruthy();
    expect(within(dialog).getByText('No definition given.')).toBeTruthy();
    press('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test('the privacy mask hides the name everywhere; a masked field shows the real text only while it has the focus', () => {
    const root = open(c);
    const toggle = screen.getByRole('button', { name: 'Privacy mask' });
    expect(toggle.getAttribute('title')).toBe('Hide student name on screen');
    expect(root.textContent).toContain(NAME);
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-pressed')).toBe('true');
    expect(toggle.getAttribute('title')).toBe('Show student name on screen');
    expect(root.querySelector('.cv-rec-student')?.textContent).toBe('[Student]');

    const field = c.field() as HTMLInputElement | HTMLTextAreaElement;
    act(() => field.focus());
    const typed = 'Ada Lovelace sat with Adam; ada shared, LOVELACE left';
    fireEvent.change(field, { target: { value: typed } });
    expect(field.value).toBe(typed);
    act(() => field.blur());
    const masked = '[Student] sat with Adam; [Student] shared, [Student] left';
    expect(field.value).toBe(masked);
    expect(root.textContent).not.toMatch(/lovelace|\bada\b/i);

    act(() => field.focus());
    expect(field.value).toBe(typed);
    fireEvent.change(field, { target: { value: `${typed}.` } });
    act(() => field.blur());
    expect(field.value).toBe(`${masked}.`);

    fireEvent.click(toggle);
    expect(field.value).toBe(`${typed}.`);
    expect(root.querySelector('.cv-rec-student')?.textContent).toBe(NAME);
  });
});
