// The Library opens from the caseload sidebar for all students and from the
// hub's "Library" destination for that student; a template's Use from the hub
// and Edit open the observation set-up for the student, with the template
// applied or in template mode.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { Navigation } from '../../shared/navigation';
import { ToastHost } from '../../shared/toasts';
import { storage } from '../../data/storage';
import { renderRoster } from '../roster/rosterTestSupport';
import StudentHub from '../roster/StudentHub';

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

test('the sidebar opens the Library of all students; Close returns to the roster', async () => {
  renderRoster();
  fireEvent.click(await screen.findByRole('button', { name: 'Library' }));
  const dialog = await screen.findByRole('dialog', { name: 'Library' });
  expect(within(dialog).getByText('All students')).toBeTruthy();
  fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
});

test("the hub's Library opens with the student's scope; Use opens the setup for the student with the template applied", async () => {
  const id = await storage.students.save({ name: 'Maya Lopez' });
  const nav = { state: { selectedStudent: await storage.students.get(id) }, goToPicker: vi.fn(), selectStudent: vi.fn(), startObservation: vi.fn() } as unknown as Navigation;
  render(
    <ToastHost>
      <StudentHub nav={nav} openSettings={() => {}} />
    </ToastHost>,
  );
  await screen.findByRole('heading', { name: 'Case File' });
  fireEvent.click(screen.getByRole('button', { name: 'Library' }));
  const dialog = await screen.findByRole('dialog', { name: 'Library' });
  expect(within(dialog).getByText('All students')).toBeTruthy();
  fireEvent.click(within(dialog).getByRole('button', { name: /^Definitions/ }));
  expect(within(dialog).getByText('For Maya')).toBeTruthy();
  fireEvent.click(within(dialog).getByRole('button', { name: /^Templates/ }));
  fireEvent.click(await within(dialog).findByRole('button', { name: /^Compliance Latency/ }));
  fireEvent.click(within(dialog).getByRole('button', { name: 'Use' }));
  expect(await screen.findByRole('heading', { name: 'New observation · Maya Lopez' })).toBeTruthy();
  expect(await screen.findByDisplayValue('Begins the directed action')).toBeTruthy();
  expect(screen.queryByRole('dialog', { name: 'Library' })).toBeNull();
  expect(nav.startObservation).not.toHaveBeenCalled();
  // The setup and its libraries load on first use, which takes a while on a busy machine.
}, 30000);

test('Edit from the Library of all students opens the setup in template mode', async () => {
  renderRoster();
  fireEvent.click(await screen.findByRole('button', { name: 'Library' }));
  const dialog = await screen.findByRole('dialog', { name: 'Library' });
  fireEvent.click(await within(dialog).findByRole('button', { name: /^Disruptive Behavior/ }));
  fireEvent.click(within(dialog).getByRole('button', { name: 'Edit' }));
  expect(await screen.findByRole('heading', { name: 'Edit template “Disruptive Behavior”' })).toBeTruthy();
}, 30000);
