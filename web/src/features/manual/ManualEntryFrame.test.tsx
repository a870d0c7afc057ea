import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { lazy } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildSessionRecord } from '../../domain/recording/sessionRecord';
import { METHOD_BODIES, ManualEntryFrame, type ManualEntryDeps, type MethodBodyProps } from './ManualEntryFrame';

afterEach(cleanup);

const student = { id: 'stu-9', name: 'Avery Quinn' };

function open(method: string, deps: Partial<ManualEntryDeps> = {}) {
  const onDone = vi.fn();
  const save = vi.fn<ManualEntryDeps['save']>(async () => 'new-id');
  const notify = vi.fn();
  render(
    <ManualEntryFrame
      method={method}
      student={student}
      logId={null}
      entryId={null}
      reopenLog={false}
      returnTo={null}
      demo={false}
      notify={notify}
      onDone={onDone}
      deps={{ save, today: () => new Date(2026, 2, 4), loadTagLibrary: async () => [], loadTargets: async () => [], ...deps }}
    />,
  );
  return { onDone, save, notify };
}

const key = (target: Element, k: string) => fireEvent.keyDown(target, { key: k });
const saveButton = () => screen.getByRole('button', { name: 'Save' });

describe('the interval grid entry by keyboard', () => {
  it('names a behaviour, scores from the keys, confirms a shorter grid and saves one record', async () => {
    const { onDone, save } = open('momentary');
    expect(saveButton()).toHaveProperty('disabled', true);
    expect(screen.getByRole('status').textContent).toBe('Name a behavior to save');

    fireEvent.click(screen.getByRole('button', { name: 'Name of Behavior 1' }));
    const name = screen.getByRole('textbox', { name: 'Name of Behavior 1' });
    fireEvent.change(name, { target: { value: '  Out of seat ' } });
    key(name, 'Enter');
    const grid = screen.getByRole('grid');
    expect(document.activeElement).toBe(grid);
    for (const k of [' ', '0', 'y', 'n', 'Backspace', '1']) key(grid, k);
    // A chord is not a mark.
    fireEvent.keyDown(grid, { key: '0', ctrlKey: true });
    expect(screen.getByText('3 of 4 · 75%')).toBeTruthy();

    const count = screen.getByRole('textbox', { name: 'Intervals' });
    fireEvent.change(count, { target: { value: '2' } });
    key(count, 'Enter');
    let dialog = await screen.findByRole('alertdialog');
    expect(within(dialog).getByText('Change to 2 intervals?')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Keep as is' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect((count as HTMLInputElement).value).toBe('60');
    expect(screen.getByText('3 of 4 · 75%')).toBeTruthy();
    fireEvent.change(count, { target: { value: '2' } });
    key(count, 'Enter');
    dialog = await screen.findByRole('alertdialog');
    expect(within(dialog).getByText('This deletes 2 scored intervals.')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Change' }));
    await waitFor(() => expect(screen.getByText('2 × 20 sec = 40 sec')).toBeTruthy());

    fireEvent.change(screen.getByRole('textbox', { name: 'Setting' }), { target: { value: 'Gym' } });
    fireEvent.click(saveButton());
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(save).toHaveBeenCalledTimes(1);
    const [built, demo] = save.mock.calls[0];
    expect(demo).toBe(false);
    const record = buildSessionRecord(built.recording, built.options);
    expect(record).toMatchObject({
      method: 'MOMENTARY_TIME',
      sessionKind: 'manual-grid',
      source: 'manual',
      studentId: 'stu-9',
      behaviors: [{ name: 'Out of seat' }],
      data: [[true], [false]],
      intervalCount: 2,
      duration: 40,
      context: 'Gym',
      dateOnly: true,
      peerEnabled: false,
      peerEveryN: null,
    });
  });

  it('a count below one is raised to one without a question, and Escape restores the field', async () => {
    open('whole');
    fireEvent.click(screen.getByRole('button', { name: 'Name of Behavior 1' }));
    const name = screen.getByRole('textbox', { name: 'Name of Behavior 1' });
    fireEvent.change(name, { target: { value: 'Talking' } });
    key(name, 'Enter');
    key(screen.getByRole('grid'), ' ');
    const count = screen.getByRole('textbox', { name: 'Intervals' });
    fireEvent.change(count, { target: { value: '0' } });
    key(count, 'Enter');
    // 0 is raised to one interval, which keeps the scored first one: no question.
    await waitFor(() => expect(screen.getByText('1 × 20 sec = 20 sec')).toBeTruthy());
    expect(screen.queryByRole('alertdialog')).toBeNull();
    fireEvent.change(count, { target: { value: '500' } });
    key(count, 'Escape');
    expect((count as HTMLInputElement).value).toBe('1');
  });
});

describe('leaving and failing', () => {
  it('asks before discarding typed data and leaves at once without any', async () => {
    const first = open('narrative');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(first.onDone).toHaveBeenCalledTimes(1));
    cleanup();

    const second = open('abc');
    fireEvent.change(screen.getByRole('textbox', { name: 'Add note' }), { target: { value: 'Fire drill at 9:20' } });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    const dialog = await screen.findByRole('alertdialog');
    expect(within(dialog).getByText('Discard entry?')).toBeTruthy();
    expect(within(dialog).getByText('You have unsaved data. Are you sure you want to discard?')).toBeTruthy();
    expect(second.onDone).not.toHaveBeenCalled();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Discard' }));
    await waitFor(() => expect(second.onDone).toHaveBeenCalledTimes(1));
  });

  it('a failed save keeps everything typed and says why', async () => {
    const { onDone } = open('narrative', { save: async () => Promise.reject(new Error('disk full')) });
    expect(screen.getByRole('status').textContent).toBe('Add an observation to save');
    const draft = screen.getByRole('textbox', { name: 'Add observation' });
    fireEvent.change(draft, { target: { value: 'Sat with peers' } });
    expect(screen.getByRole('status').textContent).toBe('Add a duration to save');
    fireEvent.change(screen.getByRole('textbox', { name: /^Duration/ }), { target: { value: '15' } });
    fireEvent.click(saveButton());
    expect((await screen.findByRole('alert')).textContent).toBe('disk full');
    expect(onDone).not.toHaveBeenCalled();
    expect((draft as HTMLTextAreaElement).value).toBe('Sat with peers');
  });

  it('an anecdotal draft is saved with the observations', async () => {
    const { save, onDone } = open('narrative');
    const draft = screen.getByRole('textbox', { name: 'Add observation' });
    fireEvent.change(draft, { target: { value: 'Asked for help' } });
    key(draft, 'Enter');
    fireEvent.change(draft, { target: { value: 'Still typing' } });
    fireEvent.change(screen.getByRole('textbox', { name: /^Duration/ }), { target: { value: '10' } });
    fireEvent.click(saveButton());
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    const record = buildSessionRecord(save.mock.calls[0][0].recording, save.mock.calls[0][0].options);
    expect((record.narrativeEntries as { id: string; text: string }[]).map((e) => [e.id.startsWith('anecdotal-') && e.id !== 'anecdotal-draft' ? 'typed' : e.id, e.text])).toEqual([
      ['typed', 'Asked for help'],
      ['anecdotal-draft', 'Still typing'],
    ]);
  });

  it.each([
    ['typed as digits is the date saved', '02182026', [2026, 2, 18], null],
    ['that is no date yet stops Save, and the field alone says what to type', '2/18', null, 'Add a date to save'],
  ])('a Date %s', async (_what, typed, day, hint) => {
    const { save, onDone } = open('narrative');
    fireEvent.change(screen.getByRole('textbox', { name: 'Add observation' }), { target: { value: 'Asked for help' } });
    fireEvent.change(screen.getByRole('textbox', { name: /^Duration/ }), { target: { value: '10' } });
    const date = screen.getByRole('textbox', { name: /^Date/ }) as HTMLInputElement;
    fireEvent.focus(date);
    fireEvent.change(date, { target: { value: typed } });
    fireEvent.blur(date);
    if (day) {
      expect(date.value).toBe('02/18/2026');
      fireEvent.click(saveButton());
      await waitFor(() => expect(onDone).toHaveBeenCalled());
      const saved = new Date(String(buildSessionRecord(save.mock.calls[0][0].recording, save.mock.calls[0][0].options).date));
      expect([saved.getFullYear(), saved.getMonth() + 1, saved.getDate()]).toEqual(day);
    } else {
      expect(date.value).toBe(typed);
      expect(saveButton()).toHaveProperty('disabled', true);
      expect(screen.getByRole('status').textContent).toBe(hint);
      expect(screen.getByText(/^Not a date yet\./)).toBeTruthy();
      expect(screen.queryByText('Date is required')).toBeNull();
    }
  });

  it('refuses an unknown method', () => {
    open('frequency');
    expect(screen.getByRole('alert').textContent).toBe('Unknown manual entry method: frequency');
  });
});

describe('a method that brings its own body', () => {
  it('gets the student, the log options and the way out', async () => {
    const seen: MethodBodyProps[] = [];
    const Body = (props: MethodBodyProps) => {
      seen.push(props);
      return (
        <button type="button" onClick={props.onDone}>
          Finish later
        </button>
      );
    };
    METHOD_BODIES['teacher-log'] = lazy(async () => ({ default: Body }));
    try {
      const onDone = vi.fn();
      render(<ManualEntryFrame method="teacher-log" student={student} logId="log-1" entryId="inc-2" reopenLog returnTo="fba" demo={false} onDone={onDone} />);
      fireEvent.click(await screen.findByRole('button', { name: 'Finish later' }));
      expect(onDone).toHaveBeenCalledTimes(1);
      expect(seen[0]).toMatchObject({ student, logId: 'log-1', entryId: 'inc-2', reopenLog: true, returnTo: 'fba' });
      expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
    } finally {
      await act(async () => void delete METHOD_BODIES['teacher-log']);
    }
  });
});
