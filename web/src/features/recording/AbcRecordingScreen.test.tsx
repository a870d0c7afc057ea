import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell } from '../../ipc/testing/fakeShell';
import { GENERAL_SET } from '../../domain/abc/activitySets';
import { abcTagSets } from '../../domain/abc/tagSetStore';
import AbcRecordingScreen from './AbcRecordingScreen';
import { loadCrashSlot } from './crashSlot';
import { withScreenTestClock } from './screenTestClock';
import type { FinishedRecording, SessionConfig } from '../../domain/recording/recordingScreen';

const T0 = Date.UTC(2026, 2, 3, 9);
const config = (extra: Partial<SessionConfig> = {}): SessionConfig => ({
  studentName: 'Robin Example',
  studentId: 's1',
  method: 'ABC',
  behaviors: [
    { name: 'Aggression', definitionId: 'def-agg' },
    { name: 'Bolting', definitionId: 'def-bolt' },
  ],
  totalMin: null,
  intervalSec: null,
  totalIntervals: null,
  activitySet: GENERAL_SET as unknown as Record<string, unknown>,
  ...extra,
});

function open(extra: Partial<SessionConfig> = {}, initialState: Record<string, unknown> | null = null) {
  const onRunFinished = vi.fn<(r: FinishedRecording) => void>();
  const onDiscard = vi.fn();
  render(<AbcRecordingScreen config={config(extra)} initialState={initialState} onRunFinished={onRunFinished} onDiscard={onDiscard} />);
  return { onRunFinished, onDiscard };
}

const key = (k: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(document.activeElement ?? window, { key: k, ...init });
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
const rows = () => within(screen.getByRole('region', { name: 'Event log' })).queryAllByRole('row').slice(1);

// The page clock moves only when a test advances it, so real time on a loaded machine never reaches the figures read.
withScreenTestClock(T0);
beforeEach(() => localStorage.clear());

describe('ABC recording screen by keyboard', () => {
  test('e, digits, Tab and Enter record an event; the first entry starts the clock', () => {
    open();
    expect(screen.getByText('No events recorded yet.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Record first ABC event' })).toBeTruthy();
    key('e');
    const composer = screen.getByRole('region', { name: 'New event' });
    key('3');
    expect(within(composer).getByRole('button', { name: /Denied access/ }).getAttribute('aria-pressed')).toBe('true');
    expect((within(composer).getByLabelText('Antecedent details') as HTMLTextAreaElement).placeholder).toBe('What was denied?');
    key('Tab');
    key('2');
    key('1');
    expect(within(composer).getByRole('button', { name: 'Add entry · 2 behaviors' })).toBeTruthy();
    expect(screen.getByText('If a consequence happened between these behaviors, record them as separate entries.')).toBeTruthy();
    key('Tab');
    key('1');
    key('w'); // typing goes to the stage's text field
    const details = within(composer).getByLabelText('Consequence details') as HTMLTextAreaElement;
    expect(details.value).toBe('w');
    expect(document.activeElement).toBe(details);
    fireEvent.change(details, { target: { value: 'walked over' } });
    key('Enter');
    expect(screen.queryByRole('region', { name: 'New event' })).toBeNull();
    expect(rows()).toHaveLength(1);
    expect(rows()[0].textContent).toContain('Aggression, Bolting');
    expect(rows()[0].textContent).toContain('Adult attention given — walked over');
    expect(screen.getByRole('button', { name: 'Pause' })).toBeTruthy();
    advance(5_000);
    expect(screen.getByLabelText('Elapsed time').textContent).toBe('0:05');
  });

  test('saving with no behaviour asks for one for 600 ms; Ctrl+Enter saves from any stage', () => {
    open();
    key('e');
    key('Enter', { ctrlKey: true });
    expect(screen.getByText('Select a behavior before saving')).toBeTruthy();
    advance(600);
    expect(screen.queryByText('Select a behavior before saving')).toBeNull();
    key('1');
    key('Enter', { ctrlKey: true });
    expect(rows()).toHaveLength(1);
  });

  test('Shift+E repeats the last A and C, does nothing without one; Ctrl+Z and Undo take entries back', () => {
    open({ behaviors: [{ name: 'Aggression' }] });
    key('E', { shiftKey: true });
    expect(screen.queryByRole('region', { name: 'New event' })).toBeNull();
    key('e');
    key('1');
    key('Tab');
    key('Tab');
    key('8');
    key('Enter');
    key('E', { shiftKey: true });
    const composer = screen.getByRole('region', { name: 'New event' });
    expect(within(composer).getByRole('button', { name: /Task\/direction given/ }).getAttribute('aria-pressed')).toBe('true');
    expect(within(composer).getByRole('button', { name: /No consequence observed/ }).getAttribute('aria-pressed')).toBe('true');
    // the only behaviour is preselected and stays chosen
    key('1');
    expect(within(composer).getByRole('button', { name: /1 Aggression/ }).getAttribute('aria-pressed')).toBe('true');
    key('Enter', { ctrlKey: true });
    expect(rows()).toHaveLength(2);
    key('z', { ctrlKey: true });
    expect(rows()).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    expect(screen.getByText('No events recorded yet.')).toBeTruthy();
  });

  test('Shift+digit picks an activity, a new event is filed under it, and End hands on the recording', async () => {
    const { onRunFinished } = open();
    fireEvent.keyDown(window, { key: '!', code: 'Digit1', shiftKey: true });
    expect(screen.getByRole('button', { name: /Lg Group/ }).getAttribute('aria-pressed')).toBe('true');
    key('e');
    key('Tab');
    key('2');
    key('Enter', { ctrlKey: true });
    advance(3_000);
    fireEvent.keyDown(window, { key: '!', code: 'Digit1', shiftKey: true });
    expect(screen.getByRole('button', { name: /Lg Group/ }).getAttribute('aria-pressed')).toBe('false');
    key('e', { ctrlKey: true });
    fireEvent.click(screen.getByRole('button', { name: 'End Session' }));
    await act(async () => {});
    expect(onRunFinished).toHaveBeenCalledTimes(1);
    const rec = onRunFinished.mock.calls[0][0];
    expect(rec.abcEntries).toMatchObject([{ behaviors: ['Bolting'], behaviorDefinitionIds: ['def-bolt'], activity: 'large-group', activityText: 'Lg Group' }]);
    expect(rec.activityLog).toMatchObject([{ activity: 'large-group', startElapsed: 0, endElapsed: 3 }]);
    expect(rec.elapsed).toBe(3);
    expect(rec.startTime).toBe(T0);
  });

  test('phone entries go through the one interpretation, with custom labels resolved and kept as session tags', async () => {
    // The settings rows live in a map, as the desktop keeps them.
    const rowsByKey = new Map<string, unknown>();
    const shell = installFakeShell((command, args) => {
      const { key, value } = args as { key: string; value: unknown };
      if (command === 'get_setting') return rowsByKey.get(key) ?? null;
      if (command === 'set_setting') rowsByKey.set(key, value);
      if (command === 'list_settings') return [];
      return null;
    });
    const { onRunFinished } = open();
    await act(async () => {});
    let applied = () => true;
    const send = async (payload: Record<string, unknown>) => {
      await act(async () => {
        shell.emit('companion:cmd', { v: 2, cmd: 'abc_tag', seq: 1, ts_ms: Date.now(), session_token: 't', ...payload });
      });
      await vi.waitFor(() => expect(applied()).toBe(true));
    };
    applied = () => rows().length === 1;
    await send({ entry_id: 'p1', frozen_ts_ms: Date.now(), behavior_id: 2, antecedent_tag_ids: [1], consequence_tag_ids: [1], antecedent_text: 'math sheet', consequence_custom_labels: ['Hid under desk'], draft: true });
    expect(rows()).toHaveLength(1);
    expect(rows()[0].textContent).toContain('Task/direction given — math sheet');
    expect(rows()[0].textContent).toContain('Adult attention given, Hid under desk');
    applied = () => rows()[0]?.textContent?.includes('Task ended or reduced') ?? false;
    await send({ entry_id: 'p1', frozen_ts_ms: T0, behavior_id: 2, antecedent_tag_ids: [1], consequence_tag_ids: [3], draft: false });
    expect(rows()).toHaveLength(1);
    expect(rows()[0].textContent).toContain('Task/direction given — math sheet');
    expect(rows()[0].textContent).toContain('Task ended or reduced, Hid under desk');
    // The typed label became the student's own tag in the library.
    expect(await abcTagSets.customTagByLabel('hid under desk', 'consequence', 's1')).toMatchObject({ id: 'hid-under-desk', label: 'Hid under desk' });
    await act(async () => {
      shell.emit('companion:cmd', { v: 2, cmd: 'undo', seq: 2, ts_ms: Date.now(), session_token: 't' });
    });
    expect(rows()).toHaveLength(0);
    applied = () => rows().length === 1;
    await send({ entry_id: 'p2', frozen_ts_ms: Date.now(), behavior_id: 1, antecedent_tag_ids: [], consequence_tag_ids: [], consequence_custom_labels: ['hid under DESK'], draft: false });
    await act(async () => {
      shell.emit('companion:cmd', { v: 2, cmd: 'end', seq: 3, ts_ms: Date.now(), session_token: 't' });
      await vi.runOnlyPendingTimersAsync();
    });
    expect(onRunFinished).toHaveBeenCalledTimes(1);
    const rec = onRunFinished.mock.calls[0][0];
    expect((rec.config.abcTags as { consequences: { label: string }[] }).consequences.map((t) => t.label)).toContain('Hid under desk');
    expect(rec.abcEntries).toMatchObject([{ id: 'p2', consequence: { tags: ['Hid under desk'] }, _source: 'companion' }]);
  });

  test('9 searches all tags: a specific tag under a set umbrella cannot be chosen; a typed tag joins the session', async () => {
    open();
    key('e');
    key('Tab');
    key('1');
    key('Tab');
    key('9');
    const dialog = screen.getByRole('dialog', { name: 'Search all tags' });
    fireEvent.change(within(dialog).getByLabelText('Search tags'), { target: { value: 'corrective' } });
    const corrective = within(dialog).getByRole('button', { name: /Corrective attention/ }) as HTMLButtonElement;
    expect(corrective.disabled).toBe(true);
    expect(corrective.textContent).toContain('counts as Adult attention given; specify after the session');
    fireEvent.change(within(dialog).getByLabelText('Search tags'), { target: { value: 'Hid under desk' } });
    await act(async () => {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Add “Hid under desk” as a new tag' }));
    });
    await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const composer = screen.getByRole('region', { name: 'New event' });
    expect(within(composer).getByRole('button', { name: 'Hid under desk' }).getAttribute('aria-pressed')).toBe('true');
    key('Enter');
    expect(rows()[0].textContent).toContain('Hid under desk');
    // The slot keeps the entry, the addition, the notes and the context a second after the change.
    advance(1_100);
    await act(async () => {});
    const slot = (await loadCrashSlot()) as Record<string, unknown>;
    expect(slot.abcEntries).toMatchObject([{ consequence: { tags: ['Hid under desk'], tagIds: ['hid-under-desk'] } }]);
    expect(slot.abcSessionAdditions).toEqual({ antecedents: [], consequences: [{ id: 'hid-under-desk', label: 'Hid under desk', category: null }] });
    expect(slot).toMatchObject({ logEntries: [], sessionNotes: '', currentActivity: null, activityLog: [] });
  });

  test('a recovered slot brings back entries, additions, notes and context, paused', () => {
    open({}, {
      elapsed: 125,
      startTime: T0 - 200_000,
      timestamp: T0 - 10_000,
      abcEntries: [{ id: 'old', elapsed: 30, timestamp: 1, antecedent: { tags: ['Hallway'], tagIds: [], text: '' }, behaviors: ['Aggression'], consequence: { tags: [], text: '' } }],
      abcSessionAdditions: { antecedents: [{ id: 'hallway', label: 'Hallway' }], consequences: [] },
      logEntries: [{ id: 'n', text: 'sub teacher today', elapsed: 12 }],
      sessionNotes: 'Room 12',
    });
    expect(screen.getByLabelText('Elapsed time').textContent).toBe('2:05');
    expect(screen.getByText('Paused')).toBeTruthy();
    expect(rows()[0].textContent).toContain('Hallway');
    expect(screen.getByText('sub teacher today')).toBeTruthy();
    expect((screen.getByPlaceholderText('Setting, conditions, activity...') as HTMLInputElement).value).toBe('Room 12');
    fireEvent.click(rows()[0]);
    const composer = screen.getByRole('region', { name: 'Edit event' });
    expect(within(composer).getByRole('button', { name: 'Hallway' }).getAttribute('aria-pressed')).toBe('true');
    expect(within(composer).getByRole('button', { name: 'Save changes' })).toBeTruthy();
  });
});
