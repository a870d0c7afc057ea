// The Library opens from the caseload sidebar for all students and from the
// hub's "Library" destination for that student; a template's Use from the hub
// opens the set-up for the student.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { Navigation } from '../../app/navigation';
import { ToastHost } from '../../app/toasts';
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

test("the hub's Library opens with the student's scope and comes back to the destination it left", async () => {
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
  fireEvent.click(await within(dialog).findByRole('button', { name: 'Use' }));
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  expect(nav.startObservation).toHaveBeenCalledWith(expect.objectContaining({ studentId: id, studentName: 'Maya Lopez', templateMode: false, template: expect.objectContaining({ method: expect.any(String) }) }));
  expect(screen.getByRole('heading', { name: 'Case File' })).toBeTruthy();
});
