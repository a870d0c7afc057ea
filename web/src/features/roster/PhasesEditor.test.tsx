import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Intervention } from '../../data/records/roster';
import { storage } from '../../data/storage';
import { ToastHost } from '../../shared/toasts';
import { phasesSubtitle } from './StudentHub';
import { PhasesEditor, phaseValues, validatePhase, type PhaseProposal } from './PhasesEditor';

let studentId: string;
const changed = vi.fn();

beforeEach(async () => {
  localStorage.clear();
  changed.mockReset();
  studentId = await storage.students.save({ name: 'Ada' });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const interventions = async () => ((await storage.students.get(studentId))?.interventions ?? []) as Intervention[];
const mount = (list: Intervention[], proposals?: PhaseProposal[], done?: () => void) =>
  render(
    <ToastHost>
      <PhasesEditor studentId={studentId} interventions={list} onChanged={changed} proposals={proposals} onProposalsDone={done} />
    </ToastHost>,
  );
const field = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const change = (placeholder: string, value: string) => fireEvent.change(field(placeholder), { target: { value } });

test.each<[string, Record<string, string>, Record<string, string>]>([
  ['both missing', { phase: ' ', startDate: '' }, { phase: 'Give the phase a name.', startDate: 'Pick a start date.' }],
  ['no start', { phase: 'CICO', startDate: '' }, { startDate: 'Pick a start date.' }],
  ['complete', { phase: 'CICO', startDate: '2025-01-05' }, {}],
])('phase validation: %s', (_what, values, errors) => {
  expect(validatePhase({ phase: '', startDate: '', endDate: '', notes: '', context: '', ...values })).toEqual(errors);
});

test('stored values: trimmed, empty notes stay empty, an open end is null', () => {
  expect(phaseValues({ phase: ' CICO ', startDate: '2025-01-05', endDate: '', notes: ' ', context: ' gym ' })).toEqual({
    phase: 'CICO',
    startDate: '2025-01-05',
    endDate: null,
    notes: '',
    context: 'gym',
  });
});

test('the case file subtitle counts the phases and names the earliest start', () => {
  expect(phasesSubtitle([{ startDate: '2025-03-03' }, { startDate: '2025-01-05' }])).toBe('2 phases · since Jan 5, 2025');
  expect(phasesSubtitle([{ startDate: null }])).toBe('1 phase');
  expect(phasesSubtitle([])).toBeNull();
});

test('saving a blank phase shows both errors and focuses the name; a complete one is stored and relabels the sessions', async () => {
  const relabel = vi.spyOn(storage.sessions, 'updatePhaseForDateRange');
  mount([]);
  fireEvent.click(screen.getByText('Add phase'));
  fireEvent.click(screen.getByText('Save'));
  expect(screen.getByText('Give the phase a name.')).toBeTruthy();
  expect(screen.getByText('Pick a start date.')).toBeTruthy();
  expect(document.activeElement).toBe(field('Baseline, CICO, Break card…'));

  change('Baseline, CICO, Break card…', 'Break card');
  expect(screen.queryByText('Give the phase a name.')).toBeNull();
  change('Pick a date', '2025-01-05');
  await act(async () => fireEvent.click(screen.getByText('Save')));
  await waitFor(() => expect(changed).toHaveBeenCalled());
  expect(await interventions()).toMatchObject([{ phase: 'Break card', startDate: '2025-01-05', endDate: null, notes: '', context: '' }]);
  expect(relabel).toHaveBeenCalledWith(studentId, '2025-01-05', null, 'Break card', null, '');
});

test('when relabelling the sessions fails the form stays open with the failure, the phase already stored', async () => {
  vi.spyOn(storage.sessions, 'updatePhaseForDateRange').mockRejectedValue(new Error('busy'));
  vi.spyOn(console, 'error').mockImplementation(() => {});
  mount([]);
  fireEvent.click(screen.getByText('Add phase'));
  change('Baseline, CICO, Break card…', 'CICO');
  change('Pick a date', '2025-02-01');
  await act(async () => fireEvent.click(screen.getByText('Save')));
  await screen.findByText("Couldn't save intervention. Your changes were not saved.");
  expect(field('Baseline, CICO, Break card…').value).toBe('CICO');
  expect(changed).not.toHaveBeenCalled();
  expect((await interventions()).map((i) => i.phase)).toEqual(['CICO']);
});

test('a walk of three proposals steps on after a save, and Cancel on an unchanged form ends it', async () => {
  const done = vi.fn();
  mount(
    [],
    [
      { kind: 'add', phase: 'Baseline', startDate: '2025-01-05' },
      { kind: 'add', phase: 'CICO', startDate: '2025-02-01', context: 'class' },
      { kind: 'add', phase: 'Fade', startDate: '2025-03-01' },
    ],
    done,
  );
  await screen.findByText('Step 1 of 3');
  expect(screen.getByText('Add Baseline, starting Jan 5, 2025')).toBeTruthy();
  await act(async () => fireEvent.click(screen.getByText('Save')));
  await screen.findByText('Step 2 of 3');
  expect(field('Setting, time of day, who delivers it').value).toBe('class');
  await act(async () => fireEvent.click(screen.getByText('Cancel')));
  expect(done).toHaveBeenCalledTimes(1);
  expect(screen.queryByText(/Step 3 of 3/)).toBeNull();
  expect((await interventions()).map((i) => i.phase)).toEqual(['Baseline']);
});

test.each([
  ['as digits', '01052025', '03202025'],
  ['with slashes and a short year', '1/5/25', '3/20/25'],
])('Start and End typed %s are stored as typed and shown in the field\'s one form', async (_how, start, end) => {
  mount([]);
  fireEvent.click(screen.getByText('Add phase'));
  change('Baseline, CICO, Break card…', 'CICO');
  change('Pick a date', start);
  change('Ongoing', end);
  fireEvent.blur(field('Ongoing'));
  expect(field('Ongoing').value).toBe('03/20/2025');
  await act(async () => fireEvent.click(screen.getByText('Save')));
  await waitFor(() => expect(changed).toHaveBeenCalled());
  expect(await interventions()).toMatchObject([{ phase: 'CICO', startDate: '2025-01-05', endDate: '2025-03-20' }]);
});

test('an End that is no date yet is not saved as ongoing: Save keeps the form and the field says what to type', async () => {
  mount([]);
  fireEvent.click(screen.getByText('Add phase'));
  change('Baseline, CICO, Break card…', 'CICO');
  change('Pick a date', '01/05/2025');
  change('Ongoing', '3/20');
  await act(async () => fireEvent.click(screen.getByText('Save')));
  expect(await interventions()).toEqual([]);
  expect(changed).not.toHaveBeenCalled();
  expect(document.activeElement).toBe(field('mm/dd/yyyy'));
  expect(field('mm/dd/yyyy').value).toBe('3/20');
  expect(screen.getByText(/^Not a date yet\./)).toBeTruthy();
});

test('an End typed into an ongoing phase that is no date yet is a change: Cancel asks before dropping it', async () => {
  await storage.students.addIntervention(studentId, { phase: 'CICO', startDate: '2025-03-05', endDate: null, notes: '', context: '' });
  mount(await interventions());
  fireEvent.click(screen.getByRole('button', { name: /CICO/ }));
  change('Ongoing', '3/20');
  await act(async () => fireEvent.click(screen.getByText('Cancel')));
  expect(screen.getByText('Your changes to this phase will be lost.')).toBeTruthy();
});

describe('proposals from a graph', () => {
  const stored = async (phase: string, startDate: string, endDate: string | null = null) => {
    await storage.students.addIntervention(studentId, { phase, startDate, endDate, notes: '', context: '' });
    return interventions();
  };

  test.each<[string, (ids: Record<string, string>) => PhaseProposal, string, Record<string, string>]>([
    ['an added phase', () => ({ kind: 'add', phase: 'Break card', startDate: '2025-03-10', context: 'Math' }), 'Add Break card, starting Mar 10, 2025', { 'Pick a date': '03/10/2025', 'Baseline, CICO, Break card…': 'Break card', 'Setting, time of day, who delivers it': 'Math' }],
    ['a moved start', (ids) => ({ kind: 'move', interventionId: ids.CICO, phase: 'CICO', fromDate: '2025-03-05', toDate: '2025-03-07' }), 'Move the start of CICO from Mar 5, 2025 to Mar 7, 2025', { 'Pick a date': '03/07/2025', Ongoing: '' }],
    ['an end', (ids) => ({ kind: 'end', interventionId: ids.CICO, phase: 'CICO', endDate: '2025-03-20' }), 'End CICO on Mar 20, 2025', { 'Pick a date': '03/05/2025', Ongoing: '03/20/2025' }],
  ])('%s is shown as its step and fills the form, its dates as the fields show them', async (_what, make, text, fields) => {
    const list = await stored('CICO', '2025-03-05');
    mount(list, [make({ CICO: list[0].id })]);
    await screen.findByText('Step 1 of 1');
    expect(screen.getByText('From your graph')).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    // A single proposal is ended with Cancel; there is no separate stop button.
    expect(screen.queryByText('Stop adding changes')).toBeNull();
    for (const [placeholder, value] of Object.entries(fields)) expect(field(placeholder).value).toBe(value);
  });

  test('applying a move then an end of the same phase stores both through the ordinary save; the end form shows the moved start', async () => {
    const list = await stored('CICO', '2025-03-05');
    const relabel = vi.spyOn(storage.sessions, 'updatePhaseForDateRange');
    const done = vi.fn();
    const id = list[0].id;
    mount(list, [
      { kind: 'move', interventionId: id, phase: 'CICO', fromDate: '2025-03-05', toDate: '2025-03-07' },
      { kind: 'end', interventionId: id, phase: 'CICO', endDate: '2025-03-20' },
    ], done);
    await screen.findByText('Step 1 of 2');
    expect(screen.getByText('Stop adding changes')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('Save')));
    await screen.findByText('Step 2 of 2');
    expect(field('Pick a date').value).toBe('03/07/2025');
    expect(field('Ongoing').value).toBe('03/20/2025');
    await act(async () => fireEvent.click(screen.getByText('Save')));
    await waitFor(() => expect(done).toHaveBeenCalledTimes(1));
    expect(await interventions()).toMatchObject([{ phase: 'CICO', startDate: '2025-03-07', endDate: '2025-03-20' }]);
    expect(relabel).toHaveBeenLastCalledWith(studentId, '2025-03-07', '2025-03-20', 'CICO', 'CICO', '');
    expect(screen.queryByText('From your graph')).toBeNull();
  });

  test('"Stop adding changes" ends the walk and leaves the rest unapplied', async () => {
    const done = vi.fn();
    mount([], [
      { kind: 'add', phase: 'CICO', startDate: '2025-03-05' },
      { kind: 'add', phase: 'Fade', startDate: '2025-04-01' },
    ], done);
    await screen.findByText('Step 1 of 2');
    await act(async () => fireEvent.click(screen.getByText('Stop adding changes')));
    expect(done).toHaveBeenCalledTimes(1);
    expect(screen.queryByText('From your graph')).toBeNull();
    expect(await interventions()).toEqual([]);
  });

  test('a list handed over while the section is already showing starts a walk, with the keyboard on its step', async () => {
    const view = mount([]);
    expect(screen.queryByText('From your graph')).toBeNull();
    view.rerender(
      <ToastHost>
        <PhasesEditor studentId={studentId} interventions={[]} onChanged={changed} proposals={[{ kind: 'add', phase: 'CICO', startDate: '2025-03-05' }]} />
      </ToastHost>,
    );
    await screen.findByText('Step 1 of 1');
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('group', { name: 'From your graph' })));
    expect(screen.getByText('Add CICO, starting Mar 5, 2025')).toBeTruthy();
  });
});
