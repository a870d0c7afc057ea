import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { storage } from '../../data/storage';
import { completedCount, CompletionView, SAVE_FAILED_TEXT, CATEGORY_FAILED_TEXT, shownDurationSeconds } from './CompletionView';
import { clearCrashSlot, loadCrashSlot, saveCrashSlot } from './crashSlot';
import type { FinishedRecording, SessionConfig } from '../../domain/recording/recordingScreen';
import { resetRecoveryForTests } from './recovery';
import { saveRecordedSession, type BuildSessionOptions } from '../../domain/recording/sessionRecord';
import { TYPING_QUIET_MS } from './typingSettle';

const T0 = Date.UTC(2026, 2, 3, 9);
const config = (method: string, extra: Partial<SessionConfig> = {}): SessionConfig => ({
  studentName: 'Robin Example', studentId: 's-done', method, behaviors: [{ name: 'Off task' }], totalMin: 2, intervalSec: 20, totalIntervals: 6, context: 'Math block', ...extra,
});
const rows6 = Array.from({ length: 6 }, (_, i) => [i % 2 === 0]);
const intervalRecording = (): FinishedRecording => ({
  config: config('PARTIAL_INTERVAL'), elapsed: 120, startTime: T0, endTime: T0 + 125_000, pauses: [], data: rows6, peerData: null, sessionNotes: 'Math block',
});
const flush = () => act(async () => {});

function open(recording: FinishedRecording, extra: Partial<Parameters<typeof CompletionView>[0]> = {}) {
  const onSaved = vi.fn();
  const onViewResults = vi.fn<(r: FinishedRecording) => void>();
  render(<CompletionView recording={recording} demo={false} onSaved={onSaved} onViewResults={onViewResults} {...extra} />);
  return { onSaved, onViewResults };
}

beforeEach(async () => {
  resetRecoveryForTests();
  await clearCrashSlot();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('what the completion view counts', () => {
  const base = { elapsed: 60, startTime: null, endTime: null, pauses: [] };
  test.each([
    ['WHOLE_INTERVAL', { data: [[true], [false], [null]] }, 3, 'Intervals'],
    ['MOMENTARY_TIME_SAMPLING', { data: [[true]] }, 1, 'Intervals'],
    ['FREQUENCY', { frequencyEvents: [{ subject: 'target' }, { subject: 'peer' }, { subject: 'target' }] }, 2, 'Marks'],
    ['ABC', { abcEntries: [{}, {}] }, 2, 'Entries'],
    ['ANECDOTAL', { narrativeEntries: [{}] }, 1, 'Entries'],
    ['DURATION', { durationEntries: [{}, {}, {}] }, 3, 'Episodes'],
    ['LATENCY', { latencyEntries: [{}] }, 1, 'Trials'],
  ])('%s', (method, lists, count, label) => {
    expect(completedCount({ ...base, config: config(method), ...lists } as FinishedRecording)).toEqual({ count, label });
  });

  test('the duration is the span with its pauses, else the observed seconds, else the elapsed', () => {
    expect(shownDurationSeconds({ ...base, config: config('ABC'), startTime: T0, endTime: T0 + 90_400 })).toBe(90);
    expect(shownDurationSeconds({ ...base, config: config('FREQUENCY'), observedSeconds: 59.6 })).toBe(60);
    expect(shownDurationSeconds({ ...base, config: config('ABC') })).toBe(60);
  });

  test('the view shows the count, the duration with its clock times, and the notes in the context field', () => {
    open(intervalRecording());
    expect(screen.getByRole('heading', { name: 'Session complete' })).toBeTruthy();
    expect(screen.getByText('Intervals')).toBeTruthy();
    expect(screen.getByText('6')).toBeTruthy();
    expect(screen.getByText('2:05')).toBeTruthy();
    expect(screen.getByText(/ – /)).toBeTruthy();
    expect((screen.getByPlaceholderText('Setting, conditions, activity...') as HTMLTextAreaElement).value).toBe('Math block');
    expect(screen.queryByText('Demo mode: observation not kept')).toBeNull();
  });

  test('without clock times the duration says "elapsed"; demo mode says nothing is kept', () => {
    open({ ...intervalRecording(), startTime: null, endTime: null }, { demo: true });
    expect(screen.getByText('2:00')).toBeTruthy();
    expect(screen.getByText('elapsed')).toBeTruthy();
    expect(screen.getByText('Demo mode: observation not kept')).toBeTruthy();
  });
});

describe('saving from the completion view', () => {
  test('a failed save keeps the view, the slot and the typed context; the retry saves under the same id and clears the slot', async () => {
    await saveCrashSlot({ config: config('PARTIAL_INTERVAL'), elapsed: 120, data: rows6 });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const ids: (string | undefined)[] = [];
    let fail = true;
    let release: () => void = () => {};
    const save = vi.fn(async (recording: FinishedRecording, options: BuildSessionOptions) => {
      ids.push(options.id);
      if (fail) {
        await new Promise<void>((resolve) => (release = resolve));
        throw new Error('database is locked');
      }
      return saveRecordedSession(recording, options);
    });
    const { onSaved } = open(intervalRecording(), { save });
    fireEvent.change(screen.getByPlaceholderText('Setting, conditions, activity...'), { target: { value: 'Math block, sub teacher' } });
    fireEvent.click(screen.getByRole('button', { name: 'Review later' }));
    expect(screen.getByRole('button', { name: 'Saving...' })).toBeTruthy();
    await flush();
    expect(screen.getByRole('button', { name: 'Saving...' })).toBeTruthy();
    release();
    await flush();
    expect(screen.getByRole('alert').textContent).toBe(SAVE_FAILED_TEXT);
    expect(error).toHaveBeenCalledWith('Failed to save session on Review Later:', expect.any(Error));
    expect(onSaved).not.toHaveBeenCalled();
    expect(await loadCrashSlot()).not.toBeNull();
    expect((screen.getByPlaceholderText('Setting, conditions, activity...') as HTMLTextAreaElement).value).toBe('Math block, sub teacher');

    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry save' }));
    await flush();
    await flush();
    expect(onSaved).toHaveBeenCalledTimes(1);
    expect(ids[0]).toBeTruthy();
    expect(ids[1]).toBe(ids[0]);
    expect(await loadCrashSlot()).toBeNull();
    const stored = await storage.sessions.get(ids[0]!);
    expect(stored).toMatchObject({ method: 'PARTIAL_INTERVAL', sessionNotes: 'Math block, sub teacher', intervalCount: 6 });
    expect((stored as { data: unknown[] }).data).toHaveLength(6);
  });

  test('the typed context is kept in the slot a second after typing, and never written after the save cleared it', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await saveCrashSlot({ config: config('PARTIAL_INTERVAL'), elapsed: 120, data: rows6, sessionNotes: 'Math block' });
    const { onSaved } = open(intervalRecording(), { save: async () => 'id-2' });
    const field = screen.getByPlaceholderText('Setting, conditions, activity...');
    fireEvent.change(field, { target: { value: 'Math block, fire drill at 9:10' } });
    await act(async () => void vi.advanceTimersByTime(1_000));
    await flush();
    expect((await loadCrashSlot())?.sessionNotes).toBe('Math block, fire drill at 9:10');
    // Typed again and saved at once: the pending copy does not bring the slot back.
    fireEvent.change(field, { target: { value: 'Math block, fire drill' } });
    fireEvent.click(screen.getByRole('button', { name: 'Review later' }));
    await flush();
    await act(async () => void vi.advanceTimersByTime(2_000));
    await flush();
    expect(onSaved).toHaveBeenCalledTimes(1);
    expect(await loadCrashSlot()).toBeNull();
    vi.useRealTimers();
  });

  test('a slot that cannot be cleared after the save is logged and the view still leaves', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { onSaved } = open(intervalRecording(), { save: async () => 'id-1', clearSlot: () => Promise.reject(new Error('gone')) });
    fireEvent.click(screen.getByRole('button', { name: 'Review later' }));
    await flush();
    expect(error).toHaveBeenCalledWith('Failed to clear crash-recovery slot after save:', expect.any(Error));
    expect(onSaved).toHaveBeenCalledTimes(1);
  });

  test.each([
    ['View Results', (h: ReturnType<typeof open>) => h.onViewResults.mock.calls[0]?.[0]?.sessionNotes],
    ['Review later', (_h: ReturnType<typeof open>, saved: string[]) => saved[0]],
  ])('typing still arriving when %s is pressed lands in the field and goes with it', async (exit, outcome) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const saved: string[] = [];
    const h = open(intervalRecording(), { save: async (_r, o) => (saved.push(String(o.sessionNotes)), 'id-typed') });
    const field = screen.getByPlaceholderText('Setting, conditions, activity...') as HTMLTextAreaElement;
    field.focus();
    const type = (text: string) => {
      fireEvent.keyDown(field, { key: text.at(-1) });
      fireEvent.change(field, { target: { value: text } });
    };
    type('Math class, in');
    const button = screen.getByRole('button', { name: exit });
    // The press keeps the focus in the field, where the keys still on their way land.
    expect(fireEvent.mouseDown(button)).toBe(false);
    fireEvent.click(button);
    await act(async () => void vi.advanceTimersByTime(100));
    type('Math class, indep');
    await act(async () => void vi.advanceTimersByTime(100));
    type('Math class, independent work');
    await act(async () => void vi.advanceTimersByTime(TYPING_QUIET_MS - 1));
    expect(outcome(h, saved)).toBeUndefined();
    await act(async () => void vi.advanceTimersByTime(1));
    await flush();
    expect(outcome(h, saved)).toBe('Math class, independent work');
    vi.useRealTimers();
  });

  test('a way out pressed long after the last key goes at once; a pending copy of the context is written when the view goes away', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    await saveCrashSlot({ config: config('PARTIAL_INTERVAL'), elapsed: 120, data: rows6, sessionNotes: 'Math block' });
    const field = () => screen.getByPlaceholderText('Setting, conditions, activity...') as HTMLTextAreaElement;
    const { onViewResults } = open(intervalRecording());
    fireEvent.keyDown(field(), { key: 'y' });
    fireEvent.change(field(), { target: { value: 'Library' } });
    await act(async () => void vi.advanceTimersByTime(TYPING_QUIET_MS));
    fireEvent.click(screen.getByRole('button', { name: 'View Results' }));
    expect(onViewResults.mock.calls[0][0]).toMatchObject({ sessionNotes: 'Library' });
    cleanup();

    open(intervalRecording());
    fireEvent.change(field(), { target: { value: 'Math block, fire drill' } });
    cleanup();
    vi.useRealTimers();
    await vi.waitFor(async () => expect((await loadCrashSlot())?.sessionNotes).toBe('Math block, fire drill'));
  });

  test('View Results hands on the recording with the edited notes', () => {
    const { onViewResults } = open(intervalRecording());
    fireEvent.change(screen.getByPlaceholderText('Setting, conditions, activity...'), { target: { value: 'Library' } });
    fireEvent.click(screen.getByRole('button', { name: 'View Results' }));
    expect(onViewResults.mock.calls[0][0]).toMatchObject({ sessionNotes: 'Library', data: rows6, startTime: T0 });
  });
});

describe('an ABC session with tags to refine', () => {
  const abcTags = {
    antecedents: [{ id: 'task-direction-given', label: 'Task/direction given' }],
    consequences: [
      { id: 'task-ended-or-reduced', label: 'Task ended or reduced', category: 'escape' },
      { id: 'custom-hallway', label: 'Sent to hallway', category: null },
    ],
  };
  const entry = (id: string, consequence: string[], ids: string[]) => ({
    id, elapsed: 10, timestamp: T0, behaviors: ['Aggression'],
    antecedent: { tags: ['Task/direction given'], tagIds: ['task-direction-given'] },
    consequence: { tags: consequence, tagIds: ids },
  });
  const abcRecording = (): FinishedRecording => ({
    config: config('ABC', { abcTags, intervalSec: null }), elapsed: 300, startTime: T0, endTime: T0 + 300_000, pauses: [],
    abcEntries: [entry('e1', ['Task ended or reduced'], ['task-ended-or-reduced']), entry('e2', ['Sent to hallway'], ['custom-hallway'])],
  });

  test('refinement opens first; its answers replace the entries and tags; the declared category goes to the Library after the save', async () => {
    const saved: FinishedRecording[] = [];
    const writeCategory = vi.fn(async () => 'student');
    const { onSaved } = open(abcRecording(), { save: async (r) => (saved.push(r), 'id-abc'), writeCategory });
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(screen.getByText('What happened to the task?')).toBeTruthy();
    expect(screen.getByText('Refine tags · 1 of 2')).toBeTruthy();
    fireEvent.keyDown(screen.getByRole('dialog'), { key: '2' });
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Enter' });
    expect(screen.getByText('What did this deliver?')).toBeTruthy();
    fireEvent.keyDown(screen.getByRole('dialog'), { key: '1' });
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Review later' }));
    await flush();
    const [recording] = saved;
    expect((recording.abcEntries as ReturnType<typeof entry>[])[0].consequence.tags).toEqual(['Break provided']);
    expect((recording.config.abcTags!.consequences as { id: string; category: unknown }[]).find((t) => t.id === 'custom-hallway')?.category).toBe('escape');
    expect(writeCategory).toHaveBeenCalledWith('custom-hallway', 'escape', 's-done');
    expect(onSaved).toHaveBeenCalledTimes(1);
  });

  test.each([
    ['Enter', () => fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Enter' })],
    ['Next', () => fireEvent.click(screen.getByRole('button', { name: 'Next' }))],
  ])('the preselected keep choice, taken by %s, keeps the broad tag on the entry', async (_, next) => {
    const saved: FinishedRecording[] = [];
    open(abcRecording(), { save: async (r) => (saved.push(r), 'id-keep'), writeCategory: async () => 'student' });
    expect((screen.getByRole('radio', { name: /Keep Task ended or reduced/ }) as HTMLInputElement).checked).toBe(true);
    next();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Review later' }));
    await flush();
    const consequence = (saved[0].abcEntries as ReturnType<typeof entry>[])[0].consequence;
    expect(consequence).toMatchObject({ tags: ['Task ended or reduced'], tagIds: ['task-ended-or-reduced'] });
  });

  test('"Refine tags" opens the step again; Escape ends it keeping what was answered', () => {
    open(abcRecording(), { save: async () => 'x' });
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Refine tags' }));
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  test('a failed Library write says so after a save that landed', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const recording = abcRecording();
    recording.config.abcTags!.consequences = [{ id: 'custom-hallway', label: 'Sent to hallway', category: 'attention' }];
    recording.abcEntries = [entry('e2', ['Sent to hallway'], ['custom-hallway'])];
    const { onSaved } = open(recording, { save: async () => 'x', writeCategory: () => Promise.reject(new Error('locked')) });
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Review later' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe(CATEGORY_FAILED_TEXT);
    expect(error).toHaveBeenCalledWith('Failed to write declared tag categories to the Library:', expect.any(Error));
    expect(onSaved).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Back to student' }));
    expect(onSaved).toHaveBeenCalledTimes(1);
  });
});
