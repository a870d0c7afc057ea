// The developer's sample roster row over the in-memory backend.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { DemoModeProvider } from '../demo';
import { storage } from '../../data/storage';
import { SampleRosterRow } from './SampleRosterRow';

beforeEach(() => localStorage.clear());
afterEach(() => cleanup());

const liveStudents = async () => (await storage.students.list({ includeArchived: true, isDemo: false })).length;

test('seeds real data, shows when, and asks before seeding a second time', async () => {
  const notify = vi.fn();
  render(
    <DemoModeProvider storageReady>
      <SampleRosterRow notify={notify} />
    </DemoModeProvider>,
  );
  await act(async () => {});
  fireEvent.click(screen.getByRole('button', { name: 'Seed sample roster' }));
  await waitFor(() => expect(notify).toHaveBeenCalledWith('Sample roster seeded into your real data'));
  expect(await liveStudents()).toBe(6);
  expect(screen.getByText(/^Last seeded .+\.$/)).toBeTruthy();

  fireEvent.click(screen.getByRole('button', { name: 'Seed sample roster' }));
  expect(await screen.findByText('The sample roster was already seeded. Seeding again will duplicate all 6 students.')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Seed again' }));
  await waitFor(() => expect(notify).toHaveBeenCalledTimes(2));
  expect(await liveStudents()).toBe(12);
});
