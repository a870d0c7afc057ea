// The planning screens over the in-memory backend: what the editor stores,
// that a write which fails keeps the editor open and the stored plan shown,
// and what the day schedule lists.
import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { ToastHost } from '../../shared/toasts';
import { installResizeObserverStub } from '../../testing/noLayout';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { SchedulePanel, DaySchedule } from './DaySchedule';
import { shiftDay, todayKey } from '../../domain/plans/schedule';
import { StudentPlans } from './StudentPlans';

configure({ asyncUtilTimeout: 5000 });

beforeAll(installResizeObserverStub);
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

let serial = 0;
async function studentWithPlans(plans: Row[]) {
  const name = `Student ${++serial}`;
  const id = await storage.students.save({ name });
  for (const plan of plans) await storage.plannedObservations.save({ studentId: id, studentName: name, method: 'ABC', ...plan });
  return { id, name };
}

const storedPlans = async (studentId: string) => storage.plannedObservations.listForStudent(studentId);
const renderStrip = (student: Row, onStart = vi.fn()) =>
  render(
    <ToastHost>
      <StudentPlans student={student} onStart={onStart} enabled />
    </ToastHost>,
  );
const editor = () => screen.getByRole('dialog', { name: 'Plan an observation' });

describe('the student strip and the plan editor', () => {
  test('the strip shows the first plan in order, not the nearest; Start starts it', async () => {
    const nextMonth = shiftDay(todayKey(), 30);
    const student = await studentWithPlans([
      { sortOrder: 0, scheduledDate: '2099-04-07', activity: 'First' },
      { sortOrder: 1, scheduledDate: nextMonth, activity: 'Second' },
    ]);
    const onStart = vi.fn();
    renderStrip(student, onStart);
    const next = await screen.findByRole('button', { name: 'Next scheduled observation' });
    expect(next.textContent).toContain('Tue, Apr 7');
    fireEvent.click(screen.getByRole('button', { name: 'Start' }));
    expect(onStart.mock.calls[0][0]).toMatchObject({ activity: 'First' });
  });

  test('a failed save keeps the editor open with the typed text, shows the stored plan and says so; a retry stores it', async () => {
    const student = await studentWithPlans([{ activity: 'Math', targetMinutes: 15 }]);
    renderStrip(student);
    fireEvent.click(await screen.findByRole('button', { name: 'Next scheduled observation' }));
    const activity = within(editor()).getByLabelText('Activity / setting') as HTMLInputElement;
    expect(activity.value).toBe('Math');
    fireEvent.change(activity, { target: { value: 'Reading' } });

    const failing = vi.spyOn(storage.plannedObservations, 'update').mockRejectedValueOnce(new Error('database is locked'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fireEvent.click(within(editor()).getByRole('button', { name: 'Save' }));
    expect(await screen.findByText('Failed to save planned observation')).toBeTruthy();
    expect(failing).toHaveBeenCalledTimes(1);
    expect((within(editor()).getByLabelText('Activity / setting') as HTMLInputElement).value).toBe('Reading');
    expect((await storedPlans(student.id))[0].activity).toBe('Math');

    failing.mockRestore();
    fireEvent.click(within(editor()).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect((await storedPlans(student.id))[0]).toMatchObject({ activity: 'Reading', targetMinutes: 15, timeEnd: null });
  });

  test('a failed delete keeps the plan and the editor; a delete that works removes it and says so', async () => {
    const student = await studentWithPlans([{ activity: 'Recess' }]);
    renderStrip(student);
    fireEvent.click(await screen.findByRole('button', { name: 'Next scheduled observation' }));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const failing = vi.spyOn(storage.plannedObservations, 'delete').mockRejectedValueOnce(new Error('disk full'));
    fireEvent.click(within(editor()).getByRole('button', { name: 'Delete' }));
    expect(await screen.findByText('Failed to delete planned observation')).toBeTruthy();
    expect(editor()).toBeTruthy();
    expect(await storedPlans(student.id)).toHaveLength(1);

    failing.mockRestore();
    fireEvent.click(within(editor()).getByRole('button', { name: 'Delete' }));
    expect(await screen.findByText('Scheduled observation removed')).toBeTruthy();
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Next scheduled observation' })).toBeNull());
    expect(await storedPlans(student.id)).toHaveLength(0);
  });

  test('Escape on a changed form asks before discarding; Cancel closes without asking', async () => {
    const student = await studentWithPlans([{ daysOfWeek: 'M,W' }]);
    renderStrip(student);
    fireEvent.click(await screen.findByRole('button', { name: 'Next scheduled observation' }));
    expect(within(editor()).getByRole('radio', { name: 'Any day I visit' }).getAttribute('data-state')).toBe('on');
    fireEvent.click(within(editor()).getByRole('radio', { name: 'On a specific date' }));
    fireEvent.keyDown(editor(), { key: 'Escape' });
    expect(within(editor()).getByText('Discard changes?')).toBeTruthy();
    fireEvent.click(within(editor()).getByRole('button', { name: 'Keep editing' }));
    expect(within(editor()).queryByText('Discard changes?')).toBeNull();
    fireEvent.click(within(editor()).getByRole('radio', { name: 'Any day I visit' }));
    fireEvent.keyDown(editor(), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    fireEvent.click(screen.getByRole('button', { name: 'Next scheduled observation' }));
    fireEvent.change(within(editor()).getByLabelText('Activity / setting'), { target: { value: 'Lunch' } });
    fireEvent.click(within(editor()).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect((await storedPlans(student.id))[0].activity).toBeNull();
  });

  const us = (day: string) => `${day.slice(5, 7)}/${day.slice(8)}/${day.slice(0, 4)}`;
  test.each<[string, string, string, Row | null]>([
    ['a Date typed as digits is stored', 'Date', '12282099', { scheduledDate: '2099-12-28' }],
    ['a Due date typed with slashes is stored', 'Due date', '1/4/2099', { deadlineDate: '2099-01-04' }],
    ['a Due date already past is refused, and nothing is stored', 'Due date', us(shiftDay(todayKey(), -1)), null],
    ['a Date that is no date yet is refused, and nothing is stored', 'Date', '12/28', null],
  ])('%s', async (_what, label, typed, stored) => {
    const student = await studentWithPlans([{ activity: 'Math' }]);
    renderStrip(student);
    fireEvent.click(await screen.findByRole('button', { name: 'Next scheduled observation' }));
    const field = within(editor()).getByLabelText(label) as HTMLInputElement;
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.blur(field);
    fireEvent.click(within(editor()).getByRole('button', { name: 'Save' }));
    if (stored) {
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
      expect((await storedPlans(student.id))[0]).toMatchObject(stored);
    } else {
      await waitFor(() => expect(document.activeElement).toBe(field));
      expect(field.value).toBe(typed);
      expect(field.getAttribute('aria-invalid')).toBe('true');
      expect(editor()).toBeTruthy();
      expect((await storedPlans(student.id))[0]).toMatchObject({ scheduledDate: null, deadlineDate: null });
    }
  });

  test('a plan whose date has passed keeps it when something else is edited', async () => {
    const past = shiftDay(todayKey(), -3);
    const student = await studentWithPlans([{ activity: 'Math', scheduledDate: past }]);
    renderStrip(student);
    fireEvent.click(await screen.findByRole('button', { name: 'Next scheduled observation' }));
    expect((within(editor()).getByLabelText('Date') as HTMLInputElement).value).toBe(us(past));
    fireEvent.change(within(editor()).getByLabelText('Activity / setting'), { target: { value: 'Reading' } });
    fireEvent.click(within(editor()).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect((await storedPlans(student.id))[0]).toMatchObject({ activity: 'Reading', scheduledDate: past });
  });

  test('a new plan carries the student name and starts from the latest plan method and activity', async () => {
    const student = await studentWithPlans([{ method: 'FREQUENCY', activity: 'Centers' }]);
    renderStrip(student);
    await screen.findByRole('button', { name: 'Next scheduled observation' });
    fireEvent.click(screen.getByRole('button', { name: 'Plan an observation' }));
    expect(within(editor()).getByRole('heading', { name: 'Plan an observation' })).toBeTruthy();
    expect((within(editor()).getByLabelText('Method') as HTMLSelectElement).value).toBe('FREQUENCY');
    fireEvent.click(within(editor()).getByRole('radio', { name: 'Any day I visit' }));
    fireEvent.click(within(editor()).getByRole('button', { name: 'Th', pressed: false }));
    fireEvent.click(within(editor()).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const plans = await storedPlans(student.id);
    expect(plans[1]).toMatchObject({ studentName: student.name, method: 'FREQUENCY', activity: 'Centers', daysOfWeek: 'Th', targetMinutes: 20 });
  });
});

describe('the day schedule', () => {
  const plan = (id: string, extra: Row = {}): Row => ({ id, studentId: `s-${id}`, studentName: `Pupil ${id}`, activity: 'Math', method: 'FREQUENCY', ...extra });

  test('five flexible plans show three and "see 2 more"; expanding moves focus to the fourth', () => {
    const onSelectStudent = vi.fn();
    const open = ['a', 'b', 'c', 'd', 'e'].map((id) => plan(id, { daysOfWeek: 'M' }));
    render(<SchedulePanel scheduledForDay={[]} openForDay={open} selectedDate={null} onSelectDay={vi.fn()} onSelectStudent={onSelectStudent} todayOverride="2024-03-04" />);
    expect(screen.getByText('Flexible')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: /^Pupil/ })).toHaveLength(3);
    fireEvent.click(screen.getByRole('button', { name: 'see 2 more' }));
    const rows = screen.getAllByRole('button', { name: /^Pupil/ });
    expect(rows).toHaveLength(5);
    expect(document.activeElement).toBe(rows[3]);
    expect(screen.getByRole('button', { name: 'show less' })).toBeTruthy();
    fireEvent.click(rows[4]);
    expect(onSelectStudent).toHaveBeenCalledWith({ id: 's-e', name: 'Pupil e' });
  });

  test('rows read name, activity, method, time and deadline; missing values read Unknown, No activity and TBD', () => {
    render(
      <SchedulePanel
        scheduledForDay={[plan('s', { scheduledDate: '2024-03-05', timeOfDay: '13:30' })]}
        openForDay={[plan('f', { timeOfDay: '13:30', deadlineDate: '2024-03-06' }), { id: 'x', studentId: 'y', deadlineDate: '2024-03-01' }]}
        selectedDate="2024-03-05"
        onSelectDay={vi.fn()}
        onSelectStudent={vi.fn()}
        todayOverride="2024-03-04"
      />,
    );
    expect(screen.getByRole('button', { name: 'Pupil s, Math, FREQUENCY method at 1:30p' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Pupil f, Math, FREQUENCY method at 1:30p, Tomorrow' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Unknown, No activity, TBD method, Overdue · 4d' })).toBeTruthy();
    expect(screen.getByText('Open TUE')).toBeTruthy();
    expect(screen.getByText('Tuesday, March 5')).toBeTruthy();
    expect(screen.getByText(/3 planned/).textContent).toBe('3 planned · 1 overdue');
  });

  test('the day buttons move by one day and "Back to today" returns', () => {
    const onSelectDay = vi.fn();
    render(<SchedulePanel scheduledForDay={[]} openForDay={[]} selectedDate="2024-03-10" onSelectDay={onSelectDay} onSelectStudent={vi.fn()} todayOverride="2024-03-04" />);
    expect(screen.getByText('Nothing planned')).toBeTruthy();
    expect(screen.getByText('Pick any student to start an observation.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Next day' }));
    fireEvent.click(screen.getByRole('button', { name: 'Previous day' }));
    fireEvent.click(screen.getByRole('button', { name: 'Back to today' }));
    expect(onSelectDay.mock.calls).toEqual([['2024-03-11'], ['2024-03-09'], [null]]);
  });

  test('the roster trigger counts what is overdue today and opens a chosen student', async () => {
    const today = todayKey();
    const weekday = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'][new Date().getDay()];
    const student = await studentWithPlans([
      { daysOfWeek: weekday, deadlineDate: shiftDay(today, -2) },
      { daysOfWeek: weekday, deadlineDate: shiftDay(today, -1) },
      { daysOfWeek: weekday },
    ]);
    const onSelectStudent = vi.fn();
    render(<DaySchedule enabled onSelectStudent={onSelectStudent} />);
    const trigger = await screen.findByRole('button', { name: /^Schedule, \d+ overdue$/ });
    fireEvent.click(trigger);
    const popover = await screen.findByTestId('schedule-popover');
    // Other tests' plans may share the day: show every row.
    const more = within(popover).queryByRole('button', { name: /^see \d+ more$/ });
    if (more) fireEvent.click(more);
    const rows = within(popover).getAllByRole('button', { name: new RegExp(`^${student.name},`) });
    expect(rows.length).toBe(3);
    await act(async () => fireEvent.click(rows[0]));
    expect(onSelectStudent).toHaveBeenCalledWith({ id: student.id, name: student.name });
    await waitFor(() => expect(screen.queryByTestId('schedule-popover')).toBeNull());
  });

  test('without the schedule switch nothing shows', async () => {
    await studentWithPlans([{ daysOfWeek: 'M,T,W,Th,F,Sat,Sun' }]);
    const { container } = render(<DaySchedule enabled={false} onSelectStudent={vi.fn()} />);
    await act(async () => {});
    expect(container.innerHTML).toBe('');
  });
});
