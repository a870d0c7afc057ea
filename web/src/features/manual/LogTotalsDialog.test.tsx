import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildSessionRecord } from '../../domain/recording/sessionRecord';
import { LogTotalsDialog, type LogTotalsDeps } from './LogTotalsDialog';

afterEach(cleanup);

const student = { id: 'stu-3', name: 'Morgan Lee' };

function open(deps: Partial<LogTotalsDeps> = {}) {
  const onClose = vi.fn();
  const onSaved = vi.fn();
  const save = vi.fn<LogTotalsDeps['save']>(async () => 'sum-1');
  render(
    <LogTotalsDialog
      open
      student={student}
      demo={false}
      onClose={onClose}
      onSaved={onSaved}
      deps={{ recordedNames: async () => ['Hitting', 'hitting ', 'Off task'], libraryNames: async () => ['Elopement', 'Hit others'], save, ...deps }}
    />,
  );
  return { onClose, onSaved, save };
}

const field = (name: string | RegExp) => screen.getByRole('textbox', { name });

describe('Log totals', () => {
  it('lists every failure at once, clears them as they are fixed, and saves one summary', async () => {
    const { save, onSaved } = open();
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    const alert = screen.getByRole('alert');
    expect([...alert.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      'Session duration must be greater than 0',
      'Recording method is required',
      'Behavior name is required',
      'Value is required',
    ]);
    fireEvent.change(field(/^Duration/), { target: { value: '20' } });
    fireEvent.change(screen.getByRole('combobox', { name: 'Method' }), { target: { value: 'FREQUENCY' } });
    expect([...screen.getByRole('alert').querySelectorAll('li')].map((li) => li.textContent)).toEqual(['Behavior name is required', 'Value is required']);

    // Suggestions by keyboard: Arrow Down wraps through both groups, Enter takes one.
    const name = screen.getByRole('combobox', { name: 'Behavior 1 name' });
    fireEvent.focus(name);
    fireEvent.change(name, { target: { value: 'hit' } });
    const list = await screen.findByRole('listbox', { name: 'Suggestions' });
    expect(within(list).getAllByRole('option').map((o) => o.textContent)).toEqual(['Hitting', 'Hit others']);
    expect(within(list).getByText('Recorded for Morgan')).toBeTruthy();
    for (let i = 0; i < 3; i += 1) fireEvent.keyDown(name, { key: 'ArrowDown' });
    fireEvent.keyDown(name, { key: 'Enter' });
    expect((name as HTMLInputElement).value).toBe('Hitting');
    expect(screen.queryByRole('listbox')).toBeNull();

    fireEvent.change(field('Behavior 1 total'), { target: { value: '7' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add behavior' }));
    fireEvent.change(screen.getByRole('combobox', { name: 'Behavior 2 name' }), { target: { value: 'Off task' } });
    fireEvent.change(field('Behavior 2 total'), { target: { value: '40' } });
    fireEvent.change(screen.getByRole('combobox', { name: 'Behavior 2 unit' }), { target: { value: 'percentage' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(onSaved).toHaveBeenCalledWith('sum-1'));
    expect(save).toHaveBeenCalledTimes(1);
    const record = buildSessionRecord(save.mock.calls[0][0].recording, save.mock.calls[0][0].options);
    expect(record).toMatchObject({
      sessionKind: 'manual-summary',
      method: 'FREQUENCY',
      duration: 1200,
      dateOnly: true,
      summaryData: {
        sessionDurationMin: 20,
        behaviors: [
          { name: 'Hitting', type: 'frequency', value: 7 },
          { name: 'Off task', type: 'percentage', value: 40 },
        ],
      },
    });
  });

  it('asks before closing with changes and keeps editing on request', async () => {
    const { onClose } = open();
    fireEvent.change(field('Behavior 1 total'), { target: { value: '3' } });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    let dialog = await screen.findByRole('alertdialog');
    expect(within(dialog).getByText('Discard changes?')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Keep editing' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(onClose).not.toHaveBeenCalled();
    expect((field('Behavior 1 total') as HTMLInputElement).value).toBe('3');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    dialog = await screen.findByRole('alertdialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Discard' }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
  });

  it('a failed save says so and keeps the form', async () => {
    const { onSaved } = open({ save: async () => Promise.reject(new Error('')) });
    fireEvent.change(field(/^Duration/), { target: { value: '5' } });
    fireEvent.change(screen.getByRole('combobox', { name: 'Method' }), { target: { value: 'DURATION' } });
    fireEvent.change(screen.getByRole('combobox', { name: 'Behavior 1 name' }), { target: { value: 'Crying' } });
    fireEvent.change(field('Behavior 1 total'), { target: { value: '2.5' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Failed to save');
    expect(onSaved).not.toHaveBeenCalled();
    expect((screen.getByRole('combobox', { name: 'Behavior 1 unit' }) as HTMLSelectElement).value).toBe('duration');
  });

  const fill = () => {
    fireEvent.change(field(/^Duration/), { target: { value: '20' } });
    fireEvent.change(screen.getByRole('combobox', { name: 'Method' }), { target: { value: 'FREQUENCY' } });
    fireEvent.change(screen.getByRole('combobox', { name: 'Behavior 1 name' }), { target: { value: 'Hitting' } });
    fireEvent.change(field('Behavior 1 total'), { target: { value: '4' } });
  };

  it.each([
    ['as digits', '03022026'],
    ['with slashes', '3/2/2026'],
  ])('a Date typed %s is the date saved, and the field and its long form show it', async (_how, typed) => {
    const { save, onSaved } = open();
    fill();
    const date = field(/^Date/) as HTMLInputElement;
    fireEvent.focus(date);
    fireEvent.change(date, { target: { value: typed } });
    fireEvent.blur(date);
    expect(date.value).toBe('03/02/2026');
    expect(screen.getByText('Monday, March 2, 2026')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    const record = buildSessionRecord(save.mock.calls[0][0].recording, save.mock.calls[0][0].options);
    const saved = new Date(String(record.date));
    expect([saved.getFullYear(), saved.getMonth() + 1, saved.getDate(), saved.getHours()]).toEqual([2026, 3, 2, 12]);
  });

  it('a Date that is no date yet is not saved: the field keeps it, takes the keyboard and says what to type', async () => {
    const { save } = open();
    fill();
    const date = field(/^Date/) as HTMLInputElement;
    fireEvent.focus(date);
    fireEvent.change(date, { target: { value: '3/2' } });
    fireEvent.blur(date);
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(document.activeElement).toBe(date));
    expect(date.value).toBe('3/2');
    expect(screen.getByText(/^Not a date yet\./)).toBeTruthy();
    expect(screen.queryByText('Date is required')).toBeNull();
    expect(save).not.toHaveBeenCalled();
  });
});
