// The roster's rooms scope: the sidebar's "Rooms" entry switches the picker to
// the rooms list, whose rows open a room's hub. The test build has the
// classroom feature on, as a development build does.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { useState } from 'react';
import { DemoModeProvider } from '../demo';
import { invalidateAllCaches } from '../../data/dataCache';
import { storage } from '../../data/storage';
import { ToastHost } from '../../shared/toasts';
import type { Navigation } from '../../shared/navigation';
import RosterScreen from './RosterScreen';

class NoResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}

const selectRoom = vi.fn();

function Harness() {
  const [pickerScope, setPickerScope] = useState<'students' | 'rooms'>('students');
  const nav = { state: { pickerScope }, setPickerScope, selectRoom, selectStudent: vi.fn() } as unknown as Navigation;
  return <RosterScreen nav={nav} openSettings={() => {}} />;
}

beforeEach(async () => {
  globalThis.ResizeObserver ??= NoResizeObserver as never;
  localStorage.clear();
  invalidateAllCaches();
  await storage.students.save({ name: 'Ada' });
  await storage.rooms.create({ label: 'Room 12' });
  render(
    <ToastHost>
      <DemoModeProvider storageReady>
        <Harness />
      </DemoModeProvider>
    </ToastHost>,
  );
  await screen.findByText('Ada');
});

afterEach(() => cleanup());

test('"Rooms" shows the rooms list and "All Students" the students again', async () => {
  const entry = (label: string) => [...document.querySelectorAll('.cv-nav-label')].find((l) => l.textContent === label)!.closest('button')!;
  fireEvent.click(entry('Rooms'));
  await screen.findByText('Room 12');
  expect(screen.queryByText('Ada')).toBeNull();
  fireEvent.click(screen.getByText('Room 12'));
  await waitFor(() => expect(selectRoom).toHaveBeenCalledWith(expect.objectContaining({ label: 'Room 12' })));
  fireEvent.click(entry('All Students'));
  await waitFor(() => expect(screen.queryByText('Room 12')).toBeNull());
  expect(screen.getByText('Ada')).toBeTruthy();
});
