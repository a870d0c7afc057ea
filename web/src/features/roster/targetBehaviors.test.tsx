// The case's target behaviours in the student hub over the in-memory backend:
// chosen from the student's definitions in the FBA Workspace, stored in the
// "caseBehaviors:" row the demo data and the readers use, shown in the case
// file, offered by the setup as "Use targets" and found by the teacher form;
// "Go to Target behaviors" lands on the section.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { Navigation } from '../../shared/navigation';
import { ToastHost } from '../../shared/toasts';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { loadStudentTargets } from '../../domain/interviews/studentTargets';
import StudentHub from './StudentHub';

const DEFINITIONS = [
  { id: 'def-calling-out', name: 'Calling out', definition: 'Speaks without being called on.' },
  { id: 'def-out-of-seat', name: 'Out of seat', definition: 'Leaves the assigned seat without permission.' },
  { id: 'def-elopement', name: 'Elopement', definition: 'Leaves the room without permission.' },
];

let nav: Navigation;
let studentId: string;

async function openHub(state: Row = {}) {
  const record = await storage.students.get(studentId);
  nav = {
    state: { selectedStudent: record, hubReturnDestination: null, hubReturnLogId: null, ...state },
    goToPicker: vi.fn(),
    selectStudent: vi.fn(),
    startObservation: vi.fn(),
    startManualEntryDetail: vi.fn(),
    startPrintableTeacherForm: vi.fn(),
    clearHubReturn: vi.fn(),
  } as unknown as Navigation;
  render(
    <ToastHost>
      <StudentHub nav={nav} openSettings={() => {}} />
    </ToastHost>,
  );
}

const fba = () => within(screen.getByRole('region', { name: 'FBA Workspace' }));
const caseFile = () => within(screen.getByRole('region', { name: 'Case File', hidden: true }));
const stored = async () => storage.get(`caseBehaviors:${studentId}`);
const shownNames = (area: ReturnType<typeof within>) => area.queryAllByRole('listitem', { hidden: true }).filter((li: HTMLElement) => li.classList.contains('cv-target')).map((li: HTMLElement) => li.querySelector('.cv-target-name')?.textContent);

async function addTarget(name: string) {
  const chooser = fba().getByLabelText('Behavior to add') as HTMLSelectElement;
  const option = [...chooser.options].find((o) => o.textContent === name);
  expect(option, `${name} can be chosen`).toBeTruthy();
  fireEvent.change(chooser, { target: { value: option!.value } });
  await act(async () => fireEvent.click(fba().getByRole('button', { name: 'Add' })));
  await fba().findByText(name, { selector: '.cv-target-name' });
}

beforeEach(async () => {
  localStorage.clear();
  studentId = await storage.students.save({ name: 'Avery Stone', teacher: 'Ms. Rivera' });
  await storage.set(`library:custom:${studentId}`, DEFINITIONS);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

test('targets chosen in the FBA Workspace are stored by definition id, shown in the case file, offered by the setup and found by the teacher form', async () => {
  await openHub();
  await screen.findByRole('heading', { name: 'Case File' });
  fireEvent.click(screen.getByRole('button', { name: 'FBA Workspace' }));
  await fba().findByText('No target behaviors yet.');

  await addTarget('Out of seat');
  await addTarget('Calling out');
  await addTarget('Elopement');
  await waitFor(async () =>
    expect(await stored()).toEqual([{ definitionId: 'def-out-of-seat' }, { definitionId: 'def-calling-out' }, { definitionId: 'def-elopement' }]),
  );
  // Everything is chosen: the chooser gives way to the Library.
  expect(fba().queryByLabelText('Behavior to add')).toBeNull();
  expect(fba().getByRole('button', { name: 'Open Library' })).toBeTruthy();

  await act(async () => fireEvent.click(fba().getByRole('button', { name: 'Remove Calling out' })));
  await waitFor(async () => expect(await stored()).toEqual([{ definitionId: 'def-out-of-seat' }, { definitionId: 'def-elopement' }]));
  expect(document.activeElement).toBe(fba().getByRole('button', { name: 'Remove Elopement' }));

  // The case file shows the same list, in the same order.
  fireEvent.click(screen.getByRole('button', { name: 'Case File' }));
  await waitFor(() => expect(shownNames(caseFile())).toEqual(['Out of seat', 'Elopement']));

  // The teacher form's reader finds them with their definitions, in the case's order.
  expect(await loadStudentTargets(studentId)).toEqual([
    { definitionId: 'def-out-of-seat', name: 'Out of seat', definition: 'Leaves the assigned seat without permission.' },
    { definitionId: 'def-elopement', name: 'Elopement', definition: 'Leaves the room without permission.' },
  ]);

  // The setup offers them, and using them makes an ABC observation of those behaviours.
  fireEvent.click(screen.getAllByRole('button', { name: 'Start Observation' })[0]);
  const use = await screen.findByRole('button', { name: /^Use targets/ });
  expect(use.textContent).toBe("Use targets Use targets from this student's FBA workspace, Out of seat, Elopement");
  fireEvent.click(use);
  await waitFor(() => expect((screen.getByRole('radio', { name: 'ABC' }) as HTMLInputElement).checked).toBe(true));
  expect(screen.getByDisplayValue('Out of seat')).toBeTruthy();
  expect(screen.getByDisplayValue('Elopement')).toBeTruthy();
}, 20_000);

test('a move is stored as a move of the list as it is then, so a behaviour added meanwhile stays', async () => {
  await storage.set(`caseBehaviors:${studentId}`, [{ definitionId: 'def-calling-out' }, { definitionId: 'def-out-of-seat' }]);
  await openHub({ hubReturnDestination: 'fba' });
  await fba().findByText('Calling out', { selector: '.cv-target-name' });
  // Another save adds a behaviour after this view was read.
  await storage.set(`caseBehaviors:${studentId}`, [{ definitionId: 'def-calling-out' }, { definitionId: 'def-out-of-seat' }, { definitionId: 'def-elopement' }]);
  const { settingsRecords } = await import('../../data/settingsRecords');
  await act(async () => void (await settingsRecords.caseBehaviors.move(studentId, 'def-out-of-seat', 'def-calling-out')));
  expect(await stored()).toEqual([{ definitionId: 'def-out-of-seat' }, { definitionId: 'def-calling-out' }, { definitionId: 'def-elopement' }]);
  await waitFor(() => expect(shownNames(fba())).toEqual(['Out of seat', 'Calling out', 'Elopement']));
});

test('"Go to Target behaviors" brings the practitioner to the section, with the keyboard on it', async () => {
  await openHub({ hubReturnDestination: 'targets' });
  const heading = await screen.findByRole('heading', { name: 'Target behaviors', level: 3 });
  expect(heading.closest('[aria-labelledby="cv-later"]')).toBeTruthy();
  await waitFor(() => expect(document.activeElement).toBe(heading));
});

test('a chosen behaviour whose definition left the library can still be removed', async () => {
  await storage.set(`caseBehaviors:${studentId}`, [{ definitionId: 'def-gone' }, { definitionId: 'def-elopement' }]);
  await openHub({ hubReturnDestination: 'fba' });
  await fba().findByText('Its definition is no longer in the library.');
  expect(shownNames(fba())).toEqual(['def-gone', 'Elopement']);
  await act(async () => fireEvent.click(fba().getByRole('button', { name: 'Remove def-gone' })));
  await waitFor(async () => expect(await stored()).toEqual([{ definitionId: 'def-elopement' }]));
});
