// The room screens over the in-memory backend: the rooms list and the New room
// dialog, and the room hub's sessions, details and deletions, with writes
// that fail.
import { cleanup, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { ToastHost } from '../../shared/toasts';
import { installResizeObserverStub } from '../../testing/noLayout';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { shiftDay, todayKey } from '../../domain/plans/schedule';
import { RoomHub } from './RoomHub';
import RoomHubScreen from './RoomHubScreen';
import { RoomsList } from './RoomsList';
import type { Navigation } from '../../shared/navigation';

configure({ asyncUtilTimeout: 5000 });

beforeAll(installResizeObserverStub);
afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  for (const room of await storage.rooms.list()) await storage.rooms.delete(String(room.id));
});

let serial = 0;
const observation = (roomId: string, extra: Row = {}) =>
  storage.consultationSessions.save({ id: `obs-${++serial}`, roomId, date: todayKey(), _draft: false, setting: 'Math block', ...extra });

async function roomWith(finished: Row[], drafts: Row[] = [], data: Row = {}) {
  const room = await storage.rooms.create({ label: '4B', teacher: 'Ms. Ruiz', ...data });
  for (const extra of finished) await observation(String(room.id), extra);
  for (const extra of drafts) await observation(String(room.id), { _draft: true, ...extra });
  return room;
}

const inToasts = (ui: React.ReactNode) => render(<ToastHost>{ui}</ToastHost>);
const quiet = () => vi.spyOn(console, 'error').mockImplementation(() => {});

describe('rooms list', () => {
  test('no rooms: the empty state; a new room with class size 0 is created and opened', async () => {
    const onOpenRoom = vi.fn();
    inToasts(<RoomsList onOpenRoom={onOpenRoom} />);
    expect(await screen.findByText('No rooms yet')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'New room' }));
    const dialog = await screen.findByRole('dialog', { name: 'New room' });
    const create = within(dialog).getByRole('button', { name: 'Create room' }) as HTMLButtonElement;
    fireEvent.change(within(dialog).getByLabelText('Room name'), { target: { value: '   ' } });
    expect(create.disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText('Room name'), { target: { value: ' 4B ' } });
    fireEvent.change(within(dialog).getByLabelText('Class size'), { target: { value: '0' } });
    fireEvent.click(create);
    await waitFor(() => expect(onOpenRoom).toHaveBeenCalledTimes(1));
    expect(onOpenRoom.mock.calls[0][0]).toMatchObject({ label: '4B', classSize: 0, teacher: '' });
    expect(typeof onOpenRoom.mock.calls[0][0].id).toBe('string');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  test('a failed creation keeps the dialog and its fields open and says so', async () => {
    quiet();
    vi.spyOn(storage.rooms, 'create').mockRejectedValueOnce('UNIQUE constraint failed: rooms.id');
    const onOpenRoom = vi.fn();
    inToasts(<RoomsList onOpenRoom={onOpenRoom} />);
    fireEvent.click(await screen.findByRole('button', { name: 'New room' }));
    const dialog = await screen.findByRole('dialog', { name: 'New room' });
    fireEvent.change(within(dialog).getByLabelText('Room name'), { target: { value: 'Art room' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create room' }));
    expect(await screen.findByText("Couldn't create the room.")).toBeTruthy();
    expect((within(screen.getByRole('dialog')).getByLabelText('Room name') as HTMLInputElement).value).toBe('Art room');
    expect(onOpenRoom).not.toHaveBeenCalled();
  });

  test('rows count finished observations only and show the newest date', async () => {
    await roomWith([{ date: shiftDay(todayKey(), -1) }, { date: shiftDay(todayKey(), -9) }], [{}]);
    await roomWith([], [{}], { label: 'Gym', teacher: '' });
    const onOpenRoom = vi.fn();
    inToasts(<RoomsList onOpenRoom={onOpenRoom} />);
    const row = (await screen.findByText('4B')).closest('tr')!;
    expect(within(row).getByText('Yesterday')).toBeTruthy();
    expect(within(row).getByText('2')).toBeTruthy();
    const gym = screen.getByText('Gym').closest('tr')!;
    expect([...gym.querySelectorAll('td')].map((td) => td.textContent)).toEqual(['Gym', '—', '—', '—', '0']);
    fireEvent.keyDown(gym, { key: 'Enter' });
    expect(onOpenRoom.mock.calls[0][0]).toMatchObject({ label: 'Gym' });
  });

  test('a failed load says so and Retry loads again', async () => {
    quiet();
    await roomWith([]);
    vi.spyOn(storage.rooms, 'list').mockRejectedValueOnce(new Error('locked'));
    inToasts(<RoomsList onOpenRoom={vi.fn()} />);
    expect(await screen.findByText("Couldn't load rooms.")).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('4B')).toBeTruthy();
  });
});

const hub = (room: Row) => {
  const callbacks = { onBack: vi.fn(), onStartNew: vi.fn(), onResumeDraft: vi.fn() };
  inToasts(<RoomHub room={room} {...callbacks} />);
  return callbacks;
};

describe('room hub', () => {
  test('with only a draft the list shows the draft row, and the Sessions badge reads 0', async () => {
    const room = await roomWith([], [{ setting: 'Science lab' }]);
    const { onResumeDraft } = hub(room);
    const draftRow = (await screen.findByText('In progress')).closest('[role="button"]') as HTMLElement;
    expect(within(draftRow).getByText('Science lab')).toBeTruthy();
    expect(screen.getByRole('button', { name: /^Sessions/ }).textContent).toBe('Sessions 0');
    fireEvent.keyDown(draftRow, { key: 'Enter' });
    expect(onResumeDraft.mock.calls[0][0]).toMatchObject({ setting: 'Science lab' });
  });

  test('deleting two sessions of which one fails reports both and clears the selection', async () => {
    const room = await roomWith([{ date: '2025-03-20' }, { date: '2025-03-02' }, { date: '2025-02-10' }]);
    hub(room);
    expect(await screen.findByText('March 2025')).toBeTruthy();
    expect(screen.getByText('2 sessions')).toBeTruthy();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select session Mar 20' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select session Feb 10' }));
    expect(screen.getByText('2 sessions selected')).toBeTruthy();
    const realDelete = storage.consultationSessions.delete;
    vi.spyOn(storage.consultationSessions, 'delete').mockImplementation(async (id: string) => {
      const record = await storage.consultationSessions.get(id);
      if (record?.date === '2025-02-10') throw new Error('locked');
      return realDelete(id);
    });
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    const confirm = await screen.findByRole('alertdialog', { name: 'Permanently delete 2 sessions?' });
    fireEvent.click(within(confirm).getByRole('button', { name: 'Delete permanently' }));
    expect(await screen.findByText('1 deleted, 1 failed')).toBeTruthy();
    await waitFor(() => expect(screen.queryByText(/selected$/)).toBeNull());
    expect((await storage.consultationSessions.listForRoom(String(room.id))).map((o) => o.date)).toEqual(['2025-03-02', '2025-02-10']);
  });

  test('a details save sends only what changed; a failed one keeps the stored room shown and the edits staged', async () => {
    const room = await roomWith([], [], { classSize: 24, gradeLevel: '4' });
    hub(room);
    fireEvent.click(await screen.findByRole('button', { name: 'Room details' }));
    fireEvent.click(screen.getByRole('button', { name: 'Name: 4B' }));
    const name = screen.getByRole('textbox', { name: 'Name' });
    fireEvent.change(name, { target: { value: '4C' } });
    fireEvent.keyDown(name, { key: 'Enter' });
    fireEvent.click(screen.getByRole('button', { name: 'Class size: 24' }));
    fireEvent.change(screen.getByRole('spinbutton', { name: 'Class size' }), { target: { value: '24' } });
    fireEvent.blur(screen.getByRole('spinbutton', { name: 'Class size' }));
    expect(screen.getByText('1 edit not saved')).toBeTruthy();

    quiet();
    const update = vi.spyOn(storage.rooms, 'update').mockRejectedValueOnce('database is locked');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText("Couldn't save changes to 4B.")).toBeTruthy();
    expect(update).toHaveBeenCalledWith(String(room.id), { label: '4C' });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('4B');
    expect(screen.getByText('1 edit not saved')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('4C'));
    expect(screen.queryByText(/not saved$/)).toBeNull();
    expect(await storage.rooms.get(String(room.id))).toMatchObject({ label: '4C', classSize: 24 });

    fireEvent.click(screen.getByRole('button', { name: 'Class size: 24' }));
    fireEvent.change(screen.getByRole('spinbutton', { name: 'Class size' }), { target: { value: '' } });
    fireEvent.keyDown(screen.getByRole('spinbutton', { name: 'Class size' }), { key: 'Enter' });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(update).toHaveBeenLastCalledWith(String(room.id), { classSize: null }));
  });

  test('an empty name is refused under Name and nothing is sent', async () => {
    const room = await roomWith([]);
    hub(room);
    fireEvent.click(await screen.findByRole('button', { name: 'Room details' }));
    fireEvent.click(screen.getByRole('button', { name: 'Name: 4B' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Name' }), { target: { value: '  ' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Name' }), { key: 'Enter' });
    const update = vi.spyOn(storage.rooms, 'update');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText("Room name can't be empty.")).toBeTruthy();
    expect(update).not.toHaveBeenCalled();
  });

  test('a failed notes save keeps the editor open with the text; a good one shows the notes', async () => {
    const room = await roomWith([]);
    hub(room);
    fireEvent.click(await screen.findByRole('button', { name: 'Room details' }));
    fireEvent.click(screen.getByRole('button', { name: 'Write' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Notes' }), { target: { value: '  Seats in pods  ' } });
    quiet();
    vi.spyOn(storage.rooms, 'update').mockRejectedValueOnce(new Error('locked'));
    const notes = within(screen.getByRole('region', { name: 'Notes' }));
    fireEvent.click(notes.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText("Couldn't save changes to 4B.")).toBeTruthy();
    expect((notes.getByRole('textbox', { name: 'Notes' }) as HTMLTextAreaElement).value).toBe('  Seats in pods  ');
    fireEvent.click(notes.getByRole('button', { name: 'Save' }));
    expect(await notes.findByText('Seats in pods')).toBeTruthy();
    expect((await storage.rooms.get(String(room.id)))?.notes).toBe('Seats in pods');
  });

  test('deleting a room with 3 sessions and a draft announces 4 and removes them before the room', async () => {
    const room = await roomWith([{}, {}, {}], [{}]);
    const { onBack } = hub(room);
    fireEvent.click(await screen.findByRole('button', { name: 'Room details' }));
    const order: string[] = [];
    const [deleteRecord, deleteRoom] = [storage.consultationSessions.delete, storage.rooms.delete];
    vi.spyOn(storage.consultationSessions, 'delete').mockImplementation((id) => (order.push('session'), deleteRecord(id)));
    vi.spyOn(storage.rooms, 'delete').mockImplementation((id) => (order.push('room'), deleteRoom(id)));
    fireEvent.click(screen.getByRole('button', { name: 'Delete room' }));
    const confirm = await screen.findByRole('alertdialog', { name: 'Delete 4B?' });
    expect(within(confirm).getByText('4B and its 4 sessions will be permanently deleted. This cannot be undone.')).toBeTruthy();
    fireEvent.click(within(confirm).getByRole('button', { name: 'Delete permanently' }));
    expect(await screen.findByText('4B deleted')).toBeTruthy();
    expect(order).toEqual(['session', 'session', 'session', 'session', 'room']);
    expect(onBack).toHaveBeenCalled();
    expect(await storage.rooms.get(String(room.id))).toBeNull();
  });

  test('a failed room delete stays on the hub and says so', async () => {
    const room = await roomWith([{}]);
    const { onBack } = hub(room);
    fireEvent.click(await screen.findByRole('button', { name: 'Room details' }));
    quiet();
    vi.spyOn(storage.rooms, 'delete').mockRejectedValueOnce('locked');
    fireEvent.click(screen.getByRole('button', { name: 'Delete room' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Delete permanently' }));
    expect(await screen.findByText("Couldn't delete 4B.")).toBeTruthy();
    expect(onBack).not.toHaveBeenCalled();
    expect(await storage.rooms.get(String(room.id))).not.toBeNull();
  });
});

describe('starting an observation for a room', () => {
  const screenFor = (room: Row) => {
    const nav = { state: { selectedRoom: room }, goToPicker: vi.fn() } as unknown as Navigation;
    inToasts(<RoomHubScreen nav={nav} openSettings={vi.fn()} />);
    return nav;
  };

  test('"Discard and start new" deletes the draft before the set-up opens', async () => {
    const room = await roomWith([], [{ setting: 'Old draft' }]);
    screenFor(room);
    await screen.findByText('In progress');
    fireEvent.click(screen.getByRole('button', { name: 'New session' }));
    const ask = await screen.findByRole('alertdialog', { name: 'Resume the in-progress observation?' });
    fireEvent.click(within(ask).getByRole('button', { name: 'Discard and start new' }));
    expect(await screen.findByRole('dialog', { name: 'New observation setup' })).toBeTruthy();
    expect(await storage.consultationSessions.getDraftForRoom(String(room.id))).toBeNull();
  });

  test('a draft deleted elsewhere is no longer available', async () => {
    const room = await roomWith([], [{ setting: 'Gone soon' }]);
    screenFor(room);
    const row = (await screen.findByText('In progress')).closest('[role="button"]') as HTMLElement;
    const draft = await storage.consultationSessions.getDraftForRoom(String(room.id));
    await storage.consultationSessions.delete(String(draft?.id));
    fireEvent.click(row);
    expect(await screen.findByText('That draft is no longer available.')).toBeTruthy();
  });
});
