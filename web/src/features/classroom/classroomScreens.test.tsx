// The classroom set-up and recording screens driven by the keyboard over the
// in-memory backend: counters by their letters, sweeps, formats, notes,
// pause, the draft written while recording, and the final save.
import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { ToastHost } from '../../shared/toasts';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { ClassroomRecording, SAVE_FAILED } from './ClassroomRecording';
import { ClassroomSetup } from './ClassroomSetup';
import { startRecording, type ClassroomConfig } from './classroomModel';

configure({ asyncUtilTimeout: 5000 });
// The machine these run on is shared; a screen driven end to end may take longer than the default.
vi.setConfig({ testTimeout: 30_000 });
afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  for (const room of await storage.rooms.list()) {
    for (const o of [...(await storage.consultationSessions.listForRoom(String(room.id))), ...(await storage.consultationSessions.listDraftsForRoom(String(room.id)))])
      await storage.consultationSessions.delete(String(o.id));
    await storage.rooms.delete(String(room.id));
  }
});

const key = (k: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(document.activeElement ?? document.body, { key: k, ...init });

describe('set-up', () => {
  test('Control+Enter starts with the defaults of the room; a setup without counters says what is missing', async () => {
    const room = await storage.rooms.create({ label: 'Room 12', teacher: 'Mr. Abe', classSize: 18 });
    const onStart = vi.fn();
    render(
      <ToastHost>
        <ClassroomSetup room={room} onStart={onStart} onCancel={() => {}} />
      </ToastHost>,
    );
    const dialog = await screen.findByRole('dialog', { name: 'New observation setup' });
    await within(dialog).findByText('4 counters');
    expect((within(dialog).getByLabelText('Students') as HTMLInputElement).value).toBe('18');
    fireEvent.keyDown(within(dialog).getByLabelText('Length'), { key: 'Enter', ctrlKey: true });
    expect(onStart).toHaveBeenCalledTimes(1);
    const config = onStart.mock.calls[0][0] as ClassroomConfig;
    expect(config).toMatchObject({ method: 'CLASSROOM', roomLabel: 'Room 12', teacher: 'Mr. Abe', plannedSeconds: 1800, sweepIntervalSeconds: 300, rosterCount: 18 });
    expect(config.counters.map((c) => c.hotkey)).toEqual(['B', 'G', 'O', 'R']);
    expect(config.formatSet?.id).toBe('set-classroom-formats');

    for (const name of ['Behavior-specific praise', 'General praise', 'Opportunity to respond', 'Reprimand'])
      fireEvent.click(within(dialog).getByRole('button', { name: `Remove ${name}` }));
    fireEvent.keyDown(within(dialog).getByLabelText('Length'), { key: 'Enter', ctrlKey: true });
    expect(onStart).toHaveBeenCalledTimes(1);
    expect(within(dialog).getByRole('status').textContent).toBe('Add at least one counter');

    // A typed counter gets its own key and can go to the library.
    fireEvent.click(within(dialog).getByRole('button', { name: 'Add counter' }));
    fireEvent.change(within(dialog).getByLabelText('Counter 1 name'), { target: { value: 'Wait time' } });
    fireEvent.change(within(dialog).getByLabelText('Counter 1 key'), { target: { value: 'w' } });
    fireEvent.change(within(dialog).getByLabelText('Length'), { target: { value: '' } });
    expect(within(dialog).getByRole('status').textContent).toBe('Check the highlighted fields');
    fireEvent.click(within(within(dialog).getByRole('group', { name: 'Length presets' })).getByRole('button', { name: '10' }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save to library' }));
    await waitFor(async () => expect((await storage.customCounters.listActive()).map((c) => c.key)).toEqual(['custom_wait_time']));
    fireEvent.keyDown(within(dialog).getByLabelText('Length'), { key: 'Enter', ctrlKey: true });
    expect(onStart.mock.calls[1][0]).toMatchObject({ plannedSeconds: 600, counters: [{ key: 'custom_wait_time', hotkey: 'W', name: 'Wait time' }] });
    await storage.customCounters.delete('custom_wait_time');
  });
});

const T0 = Date.UTC(2026, 2, 4, 14, 0, 0);
const config = (roomId: string): ClassroomConfig => ({
  method: 'CLASSROOM',
  roomId,
  roomLabel: 'Room 12',
  teacher: 'Mr. Abe',
  setting: 'Math',
  date: '2026-03-04',
  plannedSeconds: 600,
  sweepIntervalSeconds: 300,
  rosterCount: 20,
  counters: [
    { key: 'specific_praise', name: 'Behavior-specific praise', definition: '', hotkey: 'B', kind: 'praise', metricRole: 'praise' },
    { key: 'reprimand', name: 'Reprimand', definition: '', hotkey: 'R', kind: 'correction', metricRole: 'reprimand' },
  ],
  formatSet: { id: 'f', name: 'Formats', formats: [{ id: 'wg', label: 'Whole group', abbr: 'WG' }, { id: 'sg', label: 'Small group', abbr: 'SG' }] },
});

function recordingScreen(roomId: string) {
  let clock = T0;
  const now = () => clock;
  const onFinished = vi.fn();
  const onLeave = vi.fn();
  render(
    <ToastHost>
      <ClassroomRecording initial={startRecording(config(roomId), T0, 'obs-kb')} now={now} onFinished={onFinished} onLeave={onLeave} />
    </ToastHost>,
  );
  return { advance: (s: number) => (clock += s * 1000), onFinished, onLeave };
}

describe('recording by keyboard', () => {
  test('letters count, S logs the sweep, Shift+2 switches format, N writes a note, Space pauses; the draft is kept and Finish saves it', async () => {
    const room = await storage.rooms.create({ label: 'Room 12' });
    const { advance, onFinished } = recordingScreen(String(room.id));
    const counter = (name: string) => screen.getByRole('button', { name: new RegExp(`^${name}`) });

    advance(5);
    key('b');
    key('B');
    key('b', { repeat: true });
    key('r');
    expect(counter('Behavior-specific praise').getAttribute('aria-label')).toBe('Behavior-specific praise (B): 2');
    expect(counter('Reprimand').getAttribute('aria-label')).toBe('Reprimand (R): 1');

    key('ArrowUp');
    fireEvent.click(screen.getByRole('button', { name: 'Increase engaged count' }));
    expect(screen.getByLabelText('Engaged count').textContent).toBe('11 / 20');
    key('s');
    expect(screen.getByText('Next sweep at 5:00')).toBeTruthy();

    advance(10);
    key('@', { code: 'Digit2', shiftKey: true });
    expect(screen.getByRole('button', { name: 'Small group' }).getAttribute('aria-pressed')).toBe('true');

    key('n');
    const note = screen.getByLabelText('Note');
    expect(document.activeElement).toBe(note);
    fireEvent.change(note, { target: { value: 'Bell rang' } });
    // Letters typed into the note are text, not taps.
    key('b');
    fireEvent.click(screen.getByRole('button', { name: 'transition' }));
    fireEvent.keyDown(note, { key: 'Enter' });
    expect(screen.queryByLabelText('Note')).toBeNull();
    expect(screen.getByText('Bell rang')).toBeTruthy();
    expect(counter('Behavior-specific praise').getAttribute('aria-label')).toBe('Behavior-specific praise (B): 2');

    (document.activeElement as HTMLElement | null)?.blur();
    key(' ');
    expect(screen.getByRole('timer').getAttribute('aria-label')).toBe('Paused, 0:15 of 10:00');
    advance(100);
    key('b');
    expect(counter('Behavior-specific praise').getAttribute('aria-label')).toBe('Behavior-specific praise (B): 2');
    key(' ');
    advance(2);

    // The draft is written while recording.
    await waitFor(async () => {
      const draft = await storage.consultationSessions.get('obs-kb');
      expect(draft).toMatchObject({ _draft: true, endTime: null, durationSeconds: null });
      expect((draft?.events as Row[]).length).toBe(3);
      expect(draft?.notes).toEqual([{ t: 15, text: 'Bell rang', tags: ['transition'] }]);
    });

    fireEvent.click(screen.getByRole('button', { name: 'End' }));
    const finish = within(screen.getByRole('region', { name: 'Finish observation' }));
    expect(finish.getByRole('heading', { name: 'Open sweeps' })).toBeTruthy();
    fireEvent.click(finish.getByRole('button', { name: 'Finish' }));
    await waitFor(() => expect(onFinished).toHaveBeenCalledTimes(1));
    const stored = await storage.consultationSessions.get('obs-kb');
    expect(stored).toMatchObject({ _draft: false, durationSeconds: 17, observedSeconds: 17, formatLog: [{ t: 15, formatId: 'sg' }] });
    expect(stored?.events).toEqual([
      { t: 5, counterKey: 'specific_praise' },
      { t: 5, counterKey: 'specific_praise' },
      { t: 5, counterKey: 'reprimand' },
    ]);
    expect(stored?.sweeps).toEqual([
      { scheduledT: 0, recordedT: 5, engaged: 11 },
    ]);
  });

  test('leaving the screen (or the window) writes what was counted since the last save, and the room resumes it', async () => {
    const room = await storage.rooms.create({ label: 'Room 12' });
    const { advance } = recordingScreen(String(room.id));
    await waitFor(async () => expect(await storage.consultationSessions.get('obs-kb')).not.toBeNull());
    advance(7);
    key('b');
    key('r');
    fireEvent(window, new Event('pagehide'));
    await waitFor(async () => expect(((await storage.consultationSessions.get('obs-kb'))?.events as Row[]).length).toBe(2));
    // A quit writes the draft before it asks.
    advance(1);
    key('r');
    const { createCloseGuard } = await import('../../app/lifecycle/quitGuard');
    const confirm = vi.fn(async () => false);
    await createCloseGuard({ confirm, observationActive: () => true, interviewRecording: () => ({ isActive: false, status: 'idle' }) })(async () => {});
    // The question comes only once the draft is written.
    await waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
    expect(((await storage.consultationSessions.get('obs-kb'))?.events as Row[]).length).toBe(3);
    key('b');
    cleanup();
    await waitFor(async () => expect(((await storage.consultationSessions.get('obs-kb'))?.events as Row[]).length).toBe(4));
    const draft = await storage.consultationSessions.getDraftForRoom(String(room.id));
    expect(draft).toMatchObject({ id: 'obs-kb', _draft: true, observedSeconds: 8 });
    expect(await storage.consultationSessions.listForRoom(String(room.id))).toEqual([]);
  });

  test('a failed final save keeps the observation on screen with Retry, and Retry saves it', async () => {
    const room = await storage.rooms.create({ label: 'Room 12' });
    const { onFinished } = recordingScreen(String(room.id));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await waitFor(async () => expect(await storage.consultationSessions.get('obs-kb')).not.toBeNull());
    const save = vi.spyOn(storage.consultationSessions, 'save').mockRejectedValueOnce(new Error('disk full'));
    fireEvent.click(screen.getByRole('button', { name: 'End' }));
    fireEvent.click(screen.getByRole('button', { name: 'Finish' }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain(SAVE_FAILED);
    expect(onFinished).not.toHaveBeenCalled();
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(onFinished).toHaveBeenCalledTimes(1));
    expect(save).toHaveBeenCalledTimes(2);
    expect(await storage.consultationSessions.get('obs-kb')).toMatchObject({ _draft: false });
  });

  test('Discard asks, then deletes the stored draft and leaves', async () => {
    const room = await storage.rooms.create({ label: 'Room 12' });
    const { onLeave } = recordingScreen(String(room.id));
    await waitFor(async () => expect(await storage.consultationSessions.get('obs-kb')).not.toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    const ask = await screen.findByRole('alertdialog', { name: 'Discard this observation?' });
    expect(within(ask).getByText("This session and everything recorded in it will be deleted. This can't be undone.")).toBeTruthy();
    await act(async () => fireEvent.click(within(ask).getByRole('button', { name: 'Discard' })));
    await waitFor(() => expect(onLeave).toHaveBeenCalledTimes(1));
    expect(await storage.consultationSessions.get('obs-kb')).toBeNull();
  });
});

describe('results', () => {
  const finished = (roomId: string): Row => ({
    id: 'obs-res',
    roomId,
    date: '2026-03-04',
    startTime: new Date(2026, 2, 4, 9, 0).toISOString(),
    endTime: new Date(2026, 2, 4, 9, 10).toISOString(),
    durationSeconds: 600,
    observedSeconds: 600,
    rosterCount: 20,
    sweepIntervalSeconds: 300,
    counters: config(roomId).counters,
    events: [
      { t: 30, counterKey: 'specific_praise' },
      { t: 90, counterKey: 'reprimand' },
      { t: 60, counterKey: 'specific_praise' },
    ],
    sweeps: [{ scheduledT: 0, recordedT: 4, engaged: 15 }],
    formatSet: null,
    formatLog: [],
    notes: [],
    _draft: false,
  });

  test('taps are deleted, restored, moved and re-timed, each written as the whole sorted list; a failed write asks before leaving', async () => {
    const room = await storage.rooms.create({ label: 'Room 12' });
    await storage.consultationSessions.save(finished(String(room.id)));
    const onBack = vi.fn();
    const { ClassroomResults } = await import('./ClassroomResults');
    render(
      <ToastHost>
        <ClassroomResults record={finished(String(room.id))} roomLabel="Room 12" roomTeacher="" onBack={onBack} />
      </ToastHost>,
    );
    const stored = async () => ((await storage.consultationSessions.get('obs-res'))?.events as Row[]) ?? [];
    expect(within(screen.getByLabelText('P:R')).getByText('2.0 : 1')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Correct events (3)' }));
    const rows = screen.getAllByRole('row').slice(1);
    fireEvent.click(within(rows[2]).getByRole('button', { name: 'Delete' }));
    await waitFor(async () => expect(await stored()).toEqual([{ t: 30, counterKey: 'specific_praise' }, { t: 60, counterKey: 'specific_praise' }]));
    expect(within(screen.getByLabelText('P:R')).getByText('—')).toBeTruthy();
    fireEvent.click(within(rows[2]).getByRole('button', { name: 'Restore' }));
    fireEvent.change(within(rows[0]).getByRole('combobox'), { target: { value: 'reprimand' } });
    await waitFor(async () => expect((await stored()).map((e) => e.counterKey)).toEqual(['reprimand', 'specific_praise', 'reprimand']));
    fireEvent.change(within(rows[0]).getByRole('spinbutton'), { target: { value: '75' } });
    await waitFor(async () => expect((await stored()).map((e) => e.t)).toEqual([60, 75, 90]));

    // A typed time not yet written is written on leaving; when that fails, leaving asks.
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(storage.consultationSessions, 'update').mockRejectedValueOnce(new Error('locked'));
    fireEvent.change(within(rows[1]).getByRole('spinbutton'), { target: { value: '120' } });
    fireEvent.click(screen.getByRole('button', { name: 'Back to observations' }));
    const ask = await screen.findByRole('alertdialog', { name: 'Couldn’t save your latest edit' });
    expect(onBack).not.toHaveBeenCalled();
    fireEvent.click(within(ask).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(onBack).toHaveBeenCalledTimes(1));
    expect((await stored()).map((e) => e.t)).toEqual([75, 90, 120]);
  });
});
