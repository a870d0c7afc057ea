// Corrections on the results screen of a stored session: the statistics
// change at once and the stored session holds the correction; a trim that
// deletes intervals asks first, and a refused time keeps what was typed.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import type { SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { createCloseGuard, NO_INTERVIEW_RECORDING } from '../../app/lifecycle/quitGuard';
import ResultsScreen from './ResultsScreen';
import { SAVE_ERROR_TEXT } from './ResultsView';
import { loadActivityHistory, saveActivityHistory } from '../../domain/recording/activityLog';

afterEach(cleanup);

const at = (h: number, m: number) => new Date(2026, 2, 2, h, m).getTime();

async function stored(extra: Row): Promise<SessionRecord> {
  const session: SessionRecord = {
    id: crypto.randomUUID(),
    studentId: 'st-results',
    studentName: 'Sam Lee',
    date: new Date(at(9, 0)).toISOString(),
    method: 'PARTIAL_INTERVAL',
    behaviors: [{ name: 'Off task' }],
    intervalSec: 20,
    duration: 120,
    observationDuration: 120,
    data: [[true], [false], [true], [false], [false], [false]],
    pauses: [],
    ...extra,
  };
  await storage.sessions.save(session);
  return (await storage.sessions.get(String(session.id)))!;
}

const summary = () => screen.getByRole('region', { name: 'Session summary statistics' });

const announced = () => document.querySelector('[data-event-announcement]')?.textContent;

/** Opens the list of individual occurrences (it is built only when opened). */
function openOccurrences() {
  const details = screen.getByText(/Individual occurrences/).closest('details')!;
  details.open = true;
  fireEvent(details, new Event('toggle'));
}

test('scoring an interval again changes the summary at once and is stored', async () => {
  const session = await stored({});
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  expect(summary().textContent).toContain('2 of 6 scored');
  const cell = screen.getByRole('img', { name: 'Target Off task, interval 2, did not occur' });
  fireEvent.keyDown(cell, { key: 'Enter' });
  // Did not occur becomes not scored: one scored interval fewer.
  expect(summary().textContent).toContain('2 of 5 scored');
  fireEvent.click(screen.getByRole('img', { name: 'Target Off task, interval 2, not scored' }));
  expect(summary().textContent).toContain('3 of 6 scored');
  await waitFor(async () => expect((await storage.sessions.get(String(session.id)))?.data).toEqual([[true], [true], [true], [false], [false], [false]]));
});

test('deleting a frequency mark lowers the count, and Undo puts it back in order', async () => {
  const session = await stored({
    method: 'FREQUENCY',
    data: [],
    intervalSec: null,
    frequencyEvents: [10, 40, 70].map((elapsed, i) => ({ id: `e${i}`, subject: 'target', behaviorIndex: 0, behaviorName: 'Off task', elapsed })),
  });
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  expect(summary().textContent).toContain('3 occurrences');
  openOccurrences();
  fireEvent.click(screen.getByRole('button', { name: '0:40, Off task' }));
  fireEvent.click(screen.getByRole('button', { name: 'Delete occurrence' }));
  expect(summary().textContent).toContain('2 occurrences');
  expect(announced()).toBe('Event 2 of 3 at 0:40 deleted. Undo available for 5 seconds.');
  await waitFor(async () => expect(((await storage.sessions.get(String(session.id)))?.frequencyEvents as Row[]).map((e) => e.id)).toEqual(['e0', 'e2']));
  fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
  await waitFor(async () => expect(((await storage.sessions.get(String(session.id)))?.frequencyEvents as Row[]).map((e) => e.id)).toEqual(['e0', 'e1', 'e2']));
  expect(announced()).toBe('Event at 0:40 restored.');
});

test('a trim that deletes intervals asks first, then keeps only the new window', async () => {
  const session = await stored({});
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  fireEvent.click(screen.getByRole('button', { name: '9:00–9:02 AM' }));
  const start = screen.getByLabelText('Session start time') as HTMLInputElement;
  fireEvent.change(start, { target: { value: '9:01' } });
  fireEvent.keyDown(start, { key: 'Enter' });
  const dialog = await screen.findByRole('alertdialog');
  expect(dialog.textContent).toContain('Delete recorded intervals?');
  expect(dialog.textContent).toContain('3 intervals will be permanently deleted, including any that cross the new start time. Only complete intervals are kept, so the session will cover 9:01–9:02 AM.');
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Delete intervals' })));
  await waitFor(async () => expect((await storage.sessions.get(String(session.id)))?.data).toEqual([[false], [false], [false]]));
  await waitFor(() => expect(summary().textContent).toContain('0 of 3 scored'));
});

test('a refused time says why and keeps what was typed', async () => {
  const session = await stored({});
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  fireEvent.click(screen.getByRole('button', { name: '9:00–9:02 AM' }));
  const end = screen.getByLabelText('Session end time') as HTMLInputElement;
  fireEvent.change(end, { target: { value: '9.30' } });
  fireEvent.keyDown(end, { key: 'Enter' });
  expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'Enter times as HH:MM');
  expect((screen.getByLabelText('Session end time') as HTMLInputElement).value).toBe('9.30');
  fireEvent.keyDown(screen.getByLabelText('Session end time'), { key: 'Escape' });
  expect(screen.queryByLabelText('Session end time')).toBeNull();
  expect((await storage.sessions.get(String(session.id)))?.duration).toBe(120);
});

test('an overlapping episode is refused with what was typed kept, and a deleted one comes back with Undo', async () => {
  const session = await stored({
    method: 'DURATION',
    data: [],
    durationViewMode: 'table',
    observationDuration: 600,
    duration: 600,
    durationEntries: [{ behaviorIndex: 0, behaviorName: 'Off task', startElapsed: 90, endElapsed: 150, duration: 60, timestamp: new Date(at(9, 1)).toISOString() }],
  });
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  fireEvent.click(screen.getByRole('button', { name: 'Add episode' }));
  fireEvent.change(screen.getByLabelText('Episode start time'), { target: { value: '1:00' } });
  fireEvent.change(screen.getByLabelText('Episode end time'), { target: { value: '2:00' } });
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  expect(screen.getByRole('alert').textContent).toBe('Overlaps the Off task episode that starts 1:30.');
  expect((screen.getByLabelText('Episode start time') as HTMLInputElement).value).toBe('1:00');
  fireEvent.change(screen.getByLabelText('Episode end time'), { target: { value: '1:20' } });
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  expect(summary().textContent).toContain('2 episodes');
  await waitFor(async () => expect(((await storage.sessions.get(String(session.id)))?.durationEntries as Row[]).map((e) => [e.startElapsed, e._source ?? null])).toEqual([[90, null], [60, 'manual']]));
});

test('a trial edited to No response loses its latency, and a deleted trial returns in prompt order', async () => {
  const trial = (n: number, prompt: number, latency: number) => ({ behaviorIndex: 0, behaviorName: 'Off task', trialNumber: n, promptElapsed: prompt, responseElapsed: prompt + latency, latency, noResponse: false });
  const session = await stored({ method: 'LATENCY', data: [], latencyEntries: [trial(1, 10, 2), trial(2, 40, 4), trial(3, 70, 6)] });
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  expect(summary().textContent).toContain('4 s');
  fireEvent.click(screen.getByRole('button', { name: 'Edit trial 3' }));
  fireEvent.click(screen.getByLabelText('No response'));
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  expect(summary().textContent).toContain('3 s');
  fireEvent.click(screen.getByRole('button', { name: 'Delete trial 2' }));
  fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
  await waitFor(async () =>
    expect(((await storage.sessions.get(String(session.id)))?.latencyEntries as Row[]).map((t) => [t.promptElapsed, t.latency])).toEqual([
      [10, 2],
      [40, 4],
      [70, null],
    ]),
  );
});

test('an activity log is added from the timeline editor with the keyboard and stored in whole seconds', async () => {
  const session = await stored({ duration: 600, observationDuration: 600, intervalSec: 20, data: Array.from({ length: 30 }, () => [false]) });
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  fireEvent.click(screen.getByRole('button', { name: 'Add activity log' }));
  fireEvent.click(screen.getByRole('button', { name: 'Add activity' }));
  const choices = screen.getByRole('group', { name: 'Choose activity for this stretch' });
  const second = [...choices.querySelectorAll('button')][1];
  const secondLabel = second.textContent;
  fireEvent.click(second);
  // The boundary at 5:00 moves one interval (20 s) right, then four with Shift.
  const handle = screen.getByRole('button', { name: /^Boundary between .* at 5:00$/ });
  fireEvent.keyDown(handle, { key: 'ArrowRight' });
  fireEvent.keyDown(screen.getByRole('button', { name: /at 5:20$/ }), { key: 'ArrowRight', shiftKey: true });
  expect(screen.getByRole('button', { name: /at 6:40$/ })).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  expect(screen.getByRole('list', { name: 'Activity timeline' }).textContent).toContain(secondLabel);
  await waitFor(async () =>
    expect(((await storage.sessions.get(String(session.id)))?.activityLog as Row[]).map((e) => [e.startElapsed, e.endElapsed])).toEqual([
      [0, 400],
      [400, 600],
    ]),
  );
});

const storedRow = async (id: unknown) => (await storage.sessions.get(String(id))) as Row;

test.each([
  { how: 'Enter', close: (field: HTMLElement) => fireEvent.keyDown(field, { key: 'Enter' }), written: { context: 'Library', teacher: 'Ms Ray' } },
  { how: 'leaving both fields', close: (field: HTMLElement) => fireEvent.blur(field, { relatedTarget: null }), written: { context: 'Library', teacher: 'Ms Ray' } },
  { how: 'Escape', close: (field: HTMLElement) => fireEvent.keyDown(field, { key: 'Escape' }), written: { context: 'Gym', teacher: 'Mr Old' } },
])('the setting and teacher are closed with $how', async ({ close, written }) => {
  const session = await stored({ context: 'Gym', teacher: 'Mr Old', sessionNotes: 'Fire drill' });
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  fireEvent.click(screen.getByTitle('Edit setting and teacher'));
  fireEvent.change(screen.getByLabelText('Setting'), { target: { value: '  Library ' } });
  // Moving between the two fields does not close them.
  fireEvent.blur(screen.getByLabelText('Setting'), { relatedTarget: screen.getByLabelText('Teacher') });
  fireEvent.change(screen.getByLabelText('Teacher'), { target: { value: 'Ms Ray' } });
  close(screen.getByLabelText('Teacher'));
  expect(screen.queryByLabelText('Setting')).toBeNull();
  expect(screen.getByTitle('Edit setting and teacher').textContent).toBe(`${written.context} · ${written.teacher}`);
  await waitFor(async () => expect(await storedRow(session.id)).toMatchObject({ ...written, sessionNotes: 'Fire drill' }));
});

test('a session without a setting offers to add one', async () => {
  const session = await stored({});
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  expect(screen.getByTitle('Edit setting and teacher').textContent).toBe('Add setting…');
  fireEvent.click(screen.getByTitle('Edit setting and teacher'));
  expect(screen.getByLabelText('Setting').getAttribute('placeholder')).toBe('Add setting');
});

test('context notes are written when left and discarded with Escape', async () => {
  const session = await stored({});
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  fireEvent.click(screen.getByTitle('Click to edit context'));
  fireEvent.change(screen.getByLabelText('Context notes'), { target: { value: 'Substitute teacher today' } });
  fireEvent.keyDown(screen.getByLabelText('Context notes'), { key: 'Escape' });
  expect(screen.getByTitle('Click to edit context').textContent).toBe('No context notes recorded.');
  fireEvent.click(screen.getByTitle('Click to edit context'));
  fireEvent.change(screen.getByLabelText('Context notes'), { target: { value: 'After recess' } });
  fireEvent.blur(screen.getByLabelText('Context notes'));
  expect(screen.getByTitle('Click to edit context').textContent).toBe('After recess');
  await waitFor(async () => expect((await storedRow(session.id)).sessionNotes).toBe('After recess'));
});

async function frequencyWithPeers() {
  const event = (id: string, subject: string, elapsed: number) => ({ id, subject, behaviorIndex: 0, behaviorName: 'Off task', elapsed });
  return stored({
    method: 'FREQUENCY',
    data: [],
    intervalSec: null,
    peerEnabled: true,
    frequencyEvents: [event('t1', 'target', 10), event('p1', 'peer', 20), event('t2', 'target', 30), event('p2', 'peer', 40)],
  });
}

async function chooseRemovePeer() {
  fireEvent.pointerDown(screen.getByRole('button', { name: 'More ▾' }), { button: 0, pointerType: 'mouse', ctrlKey: false });
  fireEvent.click(await screen.findByRole('menuitem', { name: 'Remove peer comparison' }));
}

test('removing the peer comparison asks, turns it off and deletes only the peer events', async () => {
  const session = await frequencyWithPeers();
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  await chooseRemovePeer();
  const dialog = await screen.findByRole('alertdialog');
  expect(dialog.textContent).toContain('Remove peer comparison?');
  expect(dialog.textContent).toContain(
    '2 recorded peer events will be permanently deleted. Peer comparison will be turned off for this session and removed from Results and exports.',
  );
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Remove peer comparison' })));
  await waitFor(async () => {
    const row = await storedRow(session.id);
    expect(row.peerEnabled).toBe(false);
    expect((row.frequencyEvents as Row[]).map((e) => e.id)).toEqual(['t1', 't2']);
  });
  await waitFor(() => expect(screen.queryByRole('button', { name: 'More ▾' })).toBeNull());
});

test('a failed removal of the peer comparison says so and deletes nothing', async () => {
  const session = await frequencyWithPeers();
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  await chooseRemovePeer();
  await screen.findByRole('alertdialog');
  // The stored session goes away underneath the screen, so the write cannot land.
  await storage.sessions.delete(String(session.id));
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Remove peer comparison' })));
  expect(await screen.findByText("Couldn't remove the peer comparison")).toBeTruthy();
  expect(screen.getByRole('button', { name: 'More ▾' })).toBeTruthy();
  openOccurrences();
  expect(screen.getAllByRole('button', { name: /, Peer$/ })).toHaveLength(2);
});

test('Back with context notes still being typed writes them before leaving', async () => {
  const session = await stored({});
  const left: number[] = [];
  render(<ResultsScreen session={session} openedFromHistory onBack={() => left.push(1)} />);
  fireEvent.click(screen.getByTitle('Click to edit context'));
  fireEvent.change(screen.getByLabelText('Context notes'), { target: { value: 'Half the class away' } });
  fireEvent.click(screen.getByRole('button', { name: '← Back' }));
  await waitFor(() => expect(left).toHaveLength(1));
  expect((await storedRow(session.id)).sessionNotes).toBe('Half the class away');
});

test('Back whose last write fails keeps the screen; Retry writes it, and discarding asks first', async () => {
  const session = await stored({ teacher: 'Mr Old' });
  const left: number[] = [];
  render(<ResultsScreen session={session} openedFromHistory onBack={() => left.push(1)} />);
  fireEvent.click(screen.getByTitle('Edit setting and teacher'));
  fireEvent.change(screen.getByLabelText('Teacher'), { target: { value: 'Ms Ray' } });
  const row = await storedRow(session.id);
  await storage.sessions.delete(String(session.id));
  await act(async () => fireEvent.click(screen.getByRole('button', { name: '← Back' })));
  const dialog = await screen.findByRole('alertdialog');
  expect(dialog.textContent).toContain('Couldn’t save your final correction');
  expect(dialog.textContent).toContain('Corvane kept the app open because the latest correction could not be saved.');
  expect(left).toHaveLength(0);

  // Close without saving asks again; Cancel there keeps everything.
  fireEvent.click(screen.getByRole('button', { name: 'Close without saving' }));
  expect(await screen.findByText('The latest correction will be lost.')).toBeTruthy();
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })));
  expect(left).toHaveLength(0);
  expect((screen.getByLabelText('Teacher') as HTMLInputElement).value).toBe('Ms Ray');

  // With the session stored again, Retry writes the typed teacher and leaves.
  await storage.sessions.save(row as SessionRecord);
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Retry' })));
  await waitFor(() => expect(left).toHaveLength(1));
  expect((await storedRow(session.id)).teacher).toBe('Ms Ray');
});

test('discarding the last correction leaves without writing it', async () => {
  const session = await stored({});
  const left: number[] = [];
  render(<ResultsScreen session={session} openedFromHistory onBack={() => left.push(1)} />);
  fireEvent.click(screen.getByTitle('Click to edit context'));
  fireEvent.change(screen.getByLabelText('Context notes'), { target: { value: 'Lost on purpose' } });
  const row = await storedRow(session.id);
  await storage.sessions.delete(String(session.id));
  await act(async () => fireEvent.click(screen.getByRole('button', { name: '← Back' })));
  fireEvent.click(await screen.findByRole('button', { name: 'Close without saving' }));
  // Stored again, so that a write made on the way out would land and show.
  await storage.sessions.save(row as SessionRecord);
  await act(async () => fireEvent.click(await screen.findByRole('button', { name: 'Close and discard correction' })));
  await waitFor(() => expect(left).toHaveLength(1));
  cleanup();
  await storage.sessions.update(String(session.id), { teacher: 'after leaving' });
  const after = await storedRow(session.id);
  expect(after.teacher).toBe('after leaving');
  expect(after.sessionNotes ?? null).toBeNull();
});

test('with peer counting on but no peer events, the comparison is turned off without asking', async () => {
  const session = await stored({ method: 'FREQUENCY', data: [], intervalSec: null, peerEnabled: true, frequencyEvents: [{ id: 't1', subject: 'target', behaviorIndex: 0, behaviorName: 'Off task', elapsed: 10 }] });
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  await chooseRemovePeer();
  await waitFor(async () => expect((await storedRow(session.id)).peerEnabled).toBe(false));
  expect(screen.queryByRole('alertdialog')).toBeNull();
  expect(((await storedRow(session.id)).frequencyEvents as Row[]).map((e) => e.id)).toEqual(['t1']);
});

test('quitting with a setting still being typed writes it before the application closes', async () => {
  const session = await stored({});
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  const guard = createCloseGuard({ confirm: async () => true, observationActive: () => false, interviewRecording: () => NO_INTERVIEW_RECORDING });
  fireEvent.click(screen.getByTitle('Edit setting and teacher'));
  fireEvent.change(screen.getByLabelText('Setting'), { target: { value: 'Art room' } });
  let quitWhenStored: unknown = 'not quit';
  await act(async () => {
    await guard(async () => {
      quitWhenStored = (await storedRow(session.id)).context;
    });
  });
  await waitFor(() => expect(quitWhenStored).toBe('Art room'));
});

test('typed context notes are written when the screen goes away without Back', async () => {
  const session = await stored({});
  const { unmount } = render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  fireEvent.click(screen.getByTitle('Click to edit context'));
  fireEvent.change(screen.getByLabelText('Context notes'), { target: { value: 'Another student was chosen' } });
  unmount();
  await waitFor(async () => expect((await storedRow(session.id)).sessionNotes).toBe('Another student was chosen'));
});

// Leaving waits for the writes already sent and stores the latest event list.

const frequencySession = () =>
  stored({
    method: 'FREQUENCY',
    data: [],
    intervalSec: null,
    duration: 600,
    observationDuration: 600,
    frequencyEvents: [10, 40, 70].map((elapsed, i) => ({ id: `e${i}`, subject: 'target', behaviorIndex: 0, behaviorName: 'Off task', elapsed })),
  });

/** Holds every session update until the test lets it go (or fails it). */
function holdUpdates() {
  const real = storage.sessions.update.bind(storage.sessions);
  const held: { release: () => void; fail: () => void }[] = [];
  const spy = vi.spyOn(storage.sessions, 'update').mockImplementation(
    (id, changes) =>
      new Promise((resolve, reject) => {
        held.push({ release: () => void real(id, changes).then(resolve, reject), fail: () => reject(new Error('database is locked')) });
      }),
  );
  return { held, restore: () => spy.mockRestore() };
}

/** Selects the occurrence at `time` from the list and holds its arrow key down for `presses` repeats. */
function holdArrow(time: string, presses: number) {
  openOccurrences();
  fireEvent.click(screen.getByRole('button', { name: `${time}, Off task` }));
  const slider = screen.getByRole('slider', { name: 'Off task event' });
  for (let k = 0; k < presses; k++) fireEvent.keyDown(slider, { key: 'ArrowRight', repeat: true });
}

const storedTimes = async (id: unknown) => ((await storedRow(id)).frequencyEvents as Row[]).map((e) => [e.id, e.elapsed]);

const quitGuard = () => createCloseGuard({ confirm: async () => true, observationActive: () => false, interviewRecording: () => NO_INTERVIEW_RECORDING });

const leaveBy = {
  Back: async (left: number[]) => {
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '← Back' })));
    return left;
  },
  quitting: async (left: number[]) => {
    void quitGuard()(async () => void left.push(1));
    await act(async () => undefined);
    return left;
  },
};

test.each(Object.keys(leaveBy) as (keyof typeof leaveBy)[])('%s waits for a correction whose write is still under way', async (route) => {
  const session = await stored({});
  const left: number[] = [];
  render(<ResultsScreen session={session} openedFromHistory onBack={() => left.push(1)} />);
  const hold = holdUpdates();
  fireEvent.click(screen.getByRole('img', { name: 'Target Off task, interval 2, did not occur' }));
  await leaveBy[route](left);
  expect(left).toHaveLength(0);
  await waitFor(() => expect(hold.held).toHaveLength(1));
  await act(async () => hold.held[0].release());
  await waitFor(() => expect(left).toHaveLength(1));
  hold.restore();
  expect((await storedRow(session.id)).data).toEqual([[true], [null], [true], [false], [false], [false]]);
});

test.each(Object.keys(leaveBy) as (keyof typeof leaveBy)[])('%s at once after a held arrow key stores the latest time', async (route) => {
  const session = await frequencySession();
  const left: number[] = [];
  render(<ResultsScreen session={session} openedFromHistory onBack={() => left.push(1)} />);
  holdArrow('0:40', 5);
  expect(screen.getByRole('slider', { name: 'Off task event' }).getAttribute('aria-valuetext')).toBe('0:45');
  await leaveBy[route](left);
  await waitFor(() => expect(left).toHaveLength(1));
  expect(await storedTimes(session.id)).toEqual([
    ['e0', 10],
    ['e1', 45],
    ['e2', 70],
  ]);
});

test('a held key is written once, after its pause, and a single press at once', async () => {
  const session = await frequencySession();
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  const writes = vi.spyOn(storage.sessions, 'update');
  holdArrow('0:10', 3);
  await act(async () => new Promise((r) => setTimeout(r, 100)));
  expect(writes).not.toHaveBeenCalled();
  await waitFor(() => expect(writes).toHaveBeenCalledTimes(1));
  fireEvent.keyDown(screen.getByRole('slider', { name: 'Off task event' }), { key: 'End' });
  await waitFor(() => expect(writes).toHaveBeenCalledTimes(2));
  writes.mockRestore();
  expect(await storedTimes(session.id)).toEqual([
    ['e1', 40],
    ['e2', 70],
    ['e0', 599],
  ]);
});

test('a failed last frequency write keeps the screen with its own dialog; Retry stores it', async () => {
  const session = await frequencySession();
  const left: number[] = [];
  render(<ResultsScreen session={session} openedFromHistory onBack={() => left.push(1)} />);
  const hold = holdUpdates();
  holdArrow('0:10', 2);
  await act(async () => fireEvent.click(screen.getByRole('button', { name: '← Back' })));
  await waitFor(() => expect(hold.held).toHaveLength(1));
  await act(async () => hold.held[0].fail());
  const dialog = await screen.findByRole('alertdialog');
  expect(dialog.textContent).toContain('Couldn’t save your final correction');
  expect(dialog.textContent).toContain('Corvane kept the app open because the latest frequency correction could not be saved.');
  expect(screen.getByRole('alert', { hidden: true }).textContent).toBe(SAVE_ERROR_TEXT);
  expect(left).toHaveLength(0);

  hold.restore();
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Retry' })));
  await waitFor(() => expect(left).toHaveLength(1));
  expect((await storedTimes(session.id))[0]).toEqual(['e0', 12]);
});

test('keeping the app open after a failed last write leaves the quit undone, and discarding asks and writes nothing', async () => {
  const session = await frequencySession();
  const left: number[] = [];
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  const failing = vi.spyOn(storage.sessions, 'update').mockRejectedValue(new Error('database is locked'));
  holdArrow('1:10', 1);
  const dialogs: boolean[] = [];
  void quitGuard()(async ({ guarded }) => void (left.push(1), dialogs.push(guarded)));
  await screen.findByRole('alertdialog');
  fireEvent.click(screen.getByRole('button', { name: 'Keep app open' }));
  await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
  expect(left).toHaveLength(0);

  void quitGuard()(async ({ guarded }) => void (left.push(1), dialogs.push(guarded)));
  fireEvent.click(await screen.findByRole('button', { name: 'Close without saving' }));
  expect(await screen.findByText('The latest frequency correction will be lost.')).toBeTruthy();
  expect(screen.getByText('Close without saving?')).toBeTruthy();
  failing.mockRestore();
  const writes = vi.spyOn(storage.sessions, 'update');
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Close and discard correction' })));
  await waitFor(() => expect(left).toHaveLength(1));
  // A quit that had to ask does not also install an update.
  expect(dialogs).toEqual([true]);
  cleanup();
  await act(async () => new Promise((r) => setTimeout(r, 600)));
  expect(writes).not.toHaveBeenCalled();
  writes.mockRestore();
  expect((await storedTimes(session.id))[2]).toEqual(['e2', 70]);
}, 15_000);

test('a bar dropped on "Change activity" splits a lone stretch at the middle and offers the student’s recent and the session’s names', async () => {
  saveActivityHistory('st-results', ['Library', 'Snack']);
  const session = await stored({
    duration: 600,
    observationDuration: 600,
    data: Array.from({ length: 30 }, () => [false]),
    activityLog: [{ activity: 'other', text: 'Recess', startElapsed: 0, endElapsed: 600 }],
  });
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  fireEvent.click(screen.getByTitle('Edit activity timeline'));
  const bar = screen.getByRole('button', { name: 'Recess 0:00–10:00' });
  const lane = document.querySelector<HTMLElement>('[data-lane="change"]')!;
  expect(lane.closest('.cv-results-activity-lane')?.textContent).toBe('Change activity');
  // The page's hit test finds the lane under the pointer where the bar is let go.
  // (The test page has no layout, so the hit test answers with the lane.)
  Object.defineProperty(document, 'elementFromPoint', { configurable: true, value: () => lane });
  const editor = bar.closest('.cv-results-activity-editor')!;
  fireEvent.pointerDown(bar, { pointerId: 1, clientX: 10, clientY: 10 });
  fireEvent.pointerMove(editor, { pointerId: 1, clientX: 12, clientY: 60 });
  fireEvent.pointerUp(editor, { pointerId: 1, clientX: 12, clientY: 60 });
  delete (document as { elementFromPoint?: unknown }).elementFromPoint;
  // The click that ends the drag is not also a click on the bar.
  fireEvent.click(bar, { detail: 1 });

  const choices = screen.getByRole('group', { name: 'Choose activity for this stretch' });
  expect(screen.getByRole('button', { name: 'Recess 5:00–10:00' }).getAttribute('aria-pressed')).toBe('true');
  fireEvent.click(within(choices).getByRole('button', { name: 'Other…' }));
  const names = within(choices).getByRole('list', { name: 'Custom activities' });
  expect(within(names).getAllByRole('button').map((b) => b.textContent)).toEqual(['Library', 'Snack', 'Recess']);
  fireEvent.click(within(names).getByRole('button', { name: 'Snack' }));
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  await waitFor(async () =>
    expect(((await storedRow(session.id)).activityLog as Row[]).map((e) => [e.text, e.startElapsed, e.endElapsed])).toEqual([
      ['Recess', 0, 300],
      ['Snack', 300, 600],
    ]),
  );
  expect(loadActivityHistory('st-results')).toEqual(['Snack', 'Library']);
});

// The event record under the pointer. The test page has no layout, so the
// record's units are its client coordinates: lanes are 44 high from 4, the
// plot starts at 150 and is 554 wide for the session's 600 seconds.
const laneCentre = (lane: number) => lane * 44 + 4 + 20;
const xAt = (t: number) => 150 + (t / 600) * 554;

async function twoBehavioursWithPeer() {
  return stored({
    method: 'FREQUENCY',
    data: [],
    intervalSec: null,
    duration: 600,
    observationDuration: 600,
    peerEnabled: true,
    behaviors: [{ name: 'Off task' }, { name: 'Calling out' }],
    frequencyEvents: [
      { id: 'a', subject: 'target', behaviorIndex: 0, behaviorName: 'Off task', elapsed: 30 },
      { id: 'b', subject: 'target', behaviorIndex: 0, behaviorName: 'Off task', elapsed: 300 },
      { id: 'c', subject: 'target', behaviorIndex: 1, behaviorName: 'Calling out', elapsed: 400 },
    ],
  });
}

test.each([
  { name: 'a mark dragged left past the start stops at 0:00', from: [30, 0], to: [-200, 0], expected: { id: 'a', elapsed: 0, subject: 'target', behaviorIndex: 0 } },
  { name: 'a target mark dragged onto the peer lane of its behaviour changes only its subject', from: [300, 0], to: [300, 1], expected: { id: 'b', elapsed: 300, subject: 'peer', behaviorIndex: 0 } },
  {
    name: 'a target mark dragged onto another behaviour’s target lane changes only its behaviour',
    from: [300, 0],
    to: [300, 2],
    expected: { id: 'b', elapsed: 300, subject: 'target', behaviorIndex: 1, behaviorName: 'Calling out' },
  },
  { name: 'a mark dragged onto a lane of neither its behaviour nor its subject stays in its lane', from: [300, 0], to: [360, 3], expected: { id: 'b', elapsed: 360, subject: 'target', behaviorIndex: 0 } },
  {
    name: 'a mark dropped at the same second as another goes after it',
    from: [400, 2],
    to: [300, 0],
    expected: { id: 'c', elapsed: 300, subject: 'target', behaviorIndex: 0, behaviorName: 'Off task' },
    order: ['a', 'b', 'c'],
  },
])('$name', async ({ from, to, expected, order }) => {
  const session = await twoBehavioursWithPeer();
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  const surface = document.querySelector('[data-event-surface]')!;
  fireEvent.pointerDown(surface, { pointerId: 1, button: 0, clientX: xAt(from[0]) + 3, clientY: laneCentre(from[1]) });
  const handle = screen.getByRole('slider');
  fireEvent.pointerMove(handle, { pointerId: 1, clientX: xAt(to[0]) + 3, clientY: laneCentre(to[1]) });
  fireEvent.pointerUp(handle, { pointerId: 1, clientX: xAt(to[0]) + 3, clientY: laneCentre(to[1]) });
  await waitFor(async () => expect(((await storedRow(session.id)).frequencyEvents as Row[]).find((e) => e.id === expected.id)).toMatchObject(expected));
  if (order) expect(((await storedRow(session.id)).frequencyEvents as Row[]).map((e) => e.id)).toEqual(order);
});

test('a press far from every mark selects nothing, and Escape during a drag writes nothing', async () => {
  const session = await twoBehavioursWithPeer();
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  const surface = document.querySelector('[data-event-surface]')!;
  fireEvent.pointerDown(surface, { pointerId: 1, button: 0, clientX: xAt(150), clientY: laneCentre(0) });
  expect(screen.queryByRole('slider')).toBeNull();
  fireEvent.pointerDown(surface, { pointerId: 1, button: 0, clientX: xAt(300), clientY: laneCentre(0) });
  const handle = screen.getByRole('slider', { name: 'Off task event' });
  fireEvent.pointerMove(handle, { pointerId: 1, clientX: xAt(500), clientY: laneCentre(0) });
  expect(handle.getAttribute('aria-valuetext')).toBe('8:20');
  expect(screen.getByText('8:20')).toBeTruthy();
  fireEvent.keyDown(handle, { key: 'Escape' });
  fireEvent.pointerUp(handle, { pointerId: 1, clientX: xAt(500), clientY: laneCentre(0) });
  expect(screen.getByRole('slider', { name: 'Off task event' }).getAttribute('aria-valuetext')).toBe('5:00');
  await act(async () => new Promise((r) => setTimeout(r, 50)));
  expect(((await storedRow(session.id)).frequencyEvents as Row[]).map((e) => e.elapsed)).toEqual([30, 300, 400]);
  // Escape on the selected mark, or a press outside the record, ends the selection.
  fireEvent.keyDown(screen.getByRole('slider'), { key: 'Escape' });
  expect(screen.queryByRole('slider')).toBeNull();
  fireEvent.pointerDown(surface, { pointerId: 2, button: 0, clientX: xAt(30), clientY: laneCentre(0) });
  fireEvent.pointerUp(screen.getByRole('slider'), { pointerId: 2, clientX: xAt(30), clientY: laneCentre(0) });
  fireEvent.pointerDown(document.body);
  expect(screen.queryByRole('slider')).toBeNull();
});

test('three marks within 14 pixels are stepped through as a cluster', async () => {
  const session = await frequencySession();
  await storage.sessions.update(String(session.id), {
    frequencyEvents: [100, 105, 110, 300].map((elapsed, i) => ({ id: `m${i}`, subject: 'target', behaviorIndex: 0, behaviorName: 'Off task', elapsed })),
  });
  render(<ResultsScreen session={(await storage.sessions.get(String(session.id)))!} openedFromHistory onBack={() => undefined} />);
  openOccurrences();
  fireEvent.click(screen.getByRole('button', { name: '1:45, Off task' }));
  const controls = screen.getByRole('group', { name: 'Occurrence controls' });
  expect(controls.textContent).toContain('2 of 3');
  fireEvent.click(within(controls).getByRole('button', { name: 'Next in cluster' }));
  expect(screen.getByRole('slider').getAttribute('aria-valuetext')).toBe('1:50');
  expect(within(controls).getByRole('button', { name: 'Next in cluster' })).toHaveProperty('disabled', true);
  fireEvent.click(screen.getByRole('button', { name: '5:00, Off task' }));
  expect(screen.getByRole('group', { name: 'Occurrence controls' }).textContent).toContain('Off task');
  expect(screen.queryByRole('button', { name: 'Previous in cluster' })).toBeNull();
});

test('Home, End and Shift with the arrows move the selected mark within the session', async () => {
  const session = await frequencySession();
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  openOccurrences();
  fireEvent.click(screen.getByRole('button', { name: '0:40, Off task' }));
  const slider = () => screen.getByRole('slider', { name: 'Off task event' });
  expect([slider().getAttribute('aria-valuemin'), slider().getAttribute('aria-valuemax')]).toEqual(['0', '599']);
  const steps: [Row, string][] = [
    [{ key: 'ArrowRight', shiftKey: true }, '0:50'],
    [{ key: 'ArrowLeft' }, '0:49'],
    [{ key: 'End' }, '9:59'],
    [{ key: 'ArrowRight' }, '9:59'],
    [{ key: 'Home' }, '0:00'],
    [{ key: 'ArrowLeft', shiftKey: true }, '0:00'],
  ];
  for (const [key, shown] of steps) {
    fireEvent.keyDown(slider(), key);
    expect(slider().getAttribute('aria-valuetext')).toBe(shown);
  }
  await waitFor(async () => expect((await storedTimes(session.id))[0]).toEqual(['e1', 0]));
});

test('the offer to undo a deletion ends after 5 seconds, and at once on another change', async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout'] });
  try {
    const session = await frequencySession();
    render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
    openOccurrences();
    fireEvent.click(screen.getByRole('button', { name: '0:40, Off task' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete occurrence' }));
    await act(async () => vi.advanceTimersByTimeAsync(4900));
    expect(screen.getByText('Occurrence deleted')).toBeTruthy();
    await act(async () => vi.advanceTimersByTimeAsync(200));
    expect(screen.queryByText('Occurrence deleted')).toBeNull();

  } finally {
    vi.useRealTimers();
  }
});

test('the offer to undo a deletion ends at once when the list changes otherwise', async () => {
  const session = await frequencyWithPeers();
  render(<ResultsScreen session={session} openedFromHistory onBack={() => undefined} />);
  openOccurrences();
  fireEvent.click(screen.getAllByRole('button', { name: /, Off task$/ })[0]);
  fireEvent.click(screen.getByRole('button', { name: 'Delete occurrence' }));
  expect(screen.getByRole('button', { name: 'Undo' })).toBeTruthy();
  await chooseRemovePeer();
  await screen.findByRole('alertdialog');
  // Choosing from the menu and asking leave the offer standing; the removal of the peer events ends it.
  expect(screen.getByRole('button', { name: 'Undo', hidden: true })).toBeTruthy();
  await act(async () => fireEvent.click(await screen.findByRole('button', { name: 'Remove peer comparison' })));
  await waitFor(async () => expect((await storedRow(session.id)).peerEnabled).toBe(false));
  await waitFor(() => expect(screen.queryByRole('button', { name: 'Undo' })).toBeNull());
});

test('a second Back while a write is under way is ignored, and a quit asked for meanwhile follows once it is stored', async () => {
  const session = await stored({});
  const left: number[] = [];
  const quit: number[] = [];
  render(<ResultsScreen session={session} openedFromHistory onBack={() => left.push(1)} />);
  const hold = holdUpdates();
  fireEvent.click(screen.getByRole('img', { name: 'Target Off task, interval 2, did not occur' }));
  await act(async () => fireEvent.click(screen.getByRole('button', { name: '← Back' })));
  await act(async () => fireEvent.click(screen.getByRole('button', { name: '← Back' })));
  void quitGuard()(async () => void quit.push(1));
  await act(async () => undefined);
  expect([left.length, quit.length]).toEqual([0, 0]);
  await waitFor(() => expect(hold.held).toHaveLength(1));
  await act(async () => hold.held[0].release());
  await waitFor(() => expect(quit).toHaveLength(1));
  hold.restore();
  expect(left).toHaveLength(1);
  expect((await storedRow(session.id)).data).toEqual([[true], [null], [true], [false], [false], [false]]);
});

test('Escape first ends the selection of an occurrence, and only then closes a session opened from a list', async () => {
  const session = await frequencySession();
  const left: number[] = [];
  render(<ResultsScreen session={session} openedFromHistory onBack={() => left.push(1)} detail={{ pager: null, onMove: () => undefined }} />);
  openOccurrences();
  const item = screen.getByRole('button', { name: '0:40, Off task' });
  fireEvent.click(item);
  fireEvent.keyDown(screen.getByRole('slider'), { key: 'Escape' });
  expect(screen.queryByRole('slider')).toBeNull();
  // Selected again, with the focus back on its line in the list.
  fireEvent.click(item);
  item.focus();
  fireEvent.keyDown(item, { key: 'Escape' });
  expect(screen.queryByRole('slider')).toBeNull();
  expect(left).toHaveLength(0);
  fireEvent.keyDown(item, { key: 'Escape' });
  await waitFor(() => expect(left).toHaveLength(1));
});

test('Escape with the activity timeline changed but not saved closes the session with the change stored; Cancel first drops it', async () => {
  const timeline = { duration: 600, observationDuration: 600, intervalSec: 20, data: Array.from({ length: 30 }, () => [false]) };
  const leaveAfterAdding = async (cancelFirst: boolean) => {
    const session = await stored(timeline);
    const left: number[] = [];
    render(<ResultsScreen session={session} openedFromHistory onBack={() => left.push(1)} detail={{ pager: null, onMove: () => undefined }} />);
    fireEvent.click(screen.getByRole('button', { name: 'Add activity log' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add activity' }));
    fireEvent.click([...screen.getByRole('group', { name: 'Choose activity for this stretch' }).querySelectorAll('button')][1]);
    if (cancelFirst) fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.keyDown(document.body, { key: 'Escape' });
    await waitFor(() => expect(left).toHaveLength(1));
    const log = (await storedRow(session.id)).activityLog as Row[] | undefined;
    cleanup();
    return (log ?? []).map((e) => [e.startElapsed, e.endElapsed]);
  };
  expect(await leaveAfterAdding(false)).toEqual([
    [0, 300],
    [300, 600],
  ]);
  expect(await leaveAfterAdding(true)).toEqual([]);
});

test('Escape while a write-up is composed closes the write-up, and only the next one the session', async () => {
  const session = await stored({});
  const left: number[] = [];
  render(<ResultsScreen session={session} openedFromHistory onBack={() => left.push(1)} detail={{ pager: null, onMove: () => undefined }} />);
  fireEvent.click(screen.getByRole('button', { name: 'Open write-up' }));
  await screen.findByRole('region', { name: 'Write-up' });
  fireEvent.keyDown(document.body, { key: 'Escape' });
  await waitFor(() => expect(screen.queryByRole('region', { name: 'Write-up' })).toBeNull());
  expect(left).toHaveLength(0);
  fireEvent.keyDown(document.body, { key: 'Escape' });
  await waitFor(() => expect(left).toHaveLength(1));
});
