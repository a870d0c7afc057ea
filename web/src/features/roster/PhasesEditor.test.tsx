import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { Intervention } from '../../data/records/roster';
import { storage } from '../../data/storage';
import { ToastHost } from '../../app/toasts';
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
