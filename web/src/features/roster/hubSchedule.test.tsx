// The student's plans in the hub with the schedule switch on: the start menu
// begins with "Open scheduled", which opens the set-up with the plan's method,
// and the recording started from there carries the plan to complete.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import type { Navigation } from '../../shared/navigation';
import { ToastHost } from '../../shared/toasts';
import { storage } from '../../data/storage';
import StudentHub from './StudentHub';

vi.mock('../../shared/buildFlags', async (original) => ({ ...(await original<typeof import('../../shared/buildFlags')>()), SCHEDULE_ENABLED: true }));

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function openHub(name: string, plan?: Record<string, unknown>) {
  const id = await storage.students.save({ name });
  if (plan) await storage.plannedObservations.save({ studentId: id, studentName: name, ...plan });
  const record = await storage.students.get(id);
  const nav = { state: { selectedStudent: record }, goToPicker: vi.fn(), selectStudent: vi.fn(), startObservation: vi.fn(), startManualEntryDetail: vi.fn() } as unknown as Navigation;
  render(
    <ToastHost>
      <StudentHub nav={nav} openSettings={() => {}} />
    </ToastHost>,
  );
  return { id, nav };
}

const openMenu = async () => {
  const trigger = await screen.findByRole('button', { name: 'More ways to start' });
  trigger.focus();
  fireEvent.keyDown(trigger, { key: 'Enter' });
  return screen.findByRole('menu');
};

test('with no open plan, "Open scheduled" is there but disabled', async () => {
  await openHub('Ada Byron');
  const menu = await openMenu();
  const item = within(menu).getByRole('menuitem', { name: /Open scheduled/ });
  expect(item.getAttribute('aria-disabled')).toBe('true');
});

test('"Open scheduled" shows the first open plan and opens the set-up with its method', async () => {
  await openHub('Bo Diddley', { method: 'FREQUENCY', scheduledDate: '2026-03-04', activity: 'Math' });
  await screen.findByText('Schedule · next');
  const menu = await openMenu();
  const item = within(menu).getAllByRole('menuitem')[0];
  expect(item.textContent).toBe('Open scheduledWed, Mar 4 · Freq');
  fireEvent.click(item);
  const setup = await screen.findByRole('region', { name: 'Observation setup' });
  await waitFor(() => expect(within(setup).getByRole('radio', { name: /Frequency/, checked: true })).toBeTruthy());
});
