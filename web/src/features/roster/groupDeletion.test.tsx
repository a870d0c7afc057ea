// Deleting a group waits 8 seconds for an undo before it reaches the
// database. Real records in the in-memory backend, fake clocks.
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { invalidateAllCaches } from '../../data/dataCache';
import { storage } from '../../data/storage';
import { renderRoster, settle } from './rosterTestSupport';

let groupId: string;

beforeEach(async () => {
  localStorage.clear();
  invalidateAllCaches();
  groupId = await storage.groups.save({ name: 'Reading' });
  await storage.students.save({ name: 'Ada', groupId });
  await storage.students.save({ name: 'Bo' });
  renderRoster();
  await waitFor(() => expect(groupShown()).toBe(true));
  await screen.findByText('Bo');
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const storedGroups = async () => (await storage.groups.list()).map((g) => g.name);
// Role queries walk the whole accessibility tree and are slow under jsdom; the sidebar's labels are plain to find.
const groupShown = () => [...document.querySelectorAll('.cv-nav-label')].some((l) => l.textContent === 'Reading');
const rows = () => [...document.querySelectorAll('tbody tr .cv-name')].map((n) => n.firstChild?.textContent);

async function deleteFromRowMenu() {
  fireEvent.keyDown(document.querySelector('[aria-label="Options for Reading"]')!, { key: 'Enter' });
  await settle();

  fireEvent.click([...document.querySelectorAll('[role=menuitem]')].find((m) => m.textContent === 'Delete group')!);
  await settle();
}

test('undo within 8 seconds keeps the group and its member; the chosen group gives way to all students', async () => {
  fireEvent.click(screen.getByText('Reading'));
  await waitFor(() => expect(rows()).toEqual(['Ada']));
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });

  await deleteFromRowMenu();
  expect(groupShown()).toBe(false);
  expect(screen.getByText('Group "Reading" deleted')).toBeTruthy();
  expect(rows()).toEqual(['Ada', 'Bo']);
  await act(() => vi.advanceTimersByTimeAsync(7900));
  fireEvent.click(screen.getByText('Undo'));
  await act(() => vi.advanceTimersByTimeAsync(10_000));
  await settle();

  expect(await storedGroups()).toEqual(['Reading']);
  expect((await storage.students.list()).find((s) => s.name === 'Ada')?.groupId).toBe(groupId);
  expect(groupShown()).toBe(true);
  expect(rows()).toEqual(['Ada', 'Bo']);
});

test('without undo the group is deleted after 8 seconds and its member ungrouped', async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  await deleteFromRowMenu();

  await act(() => vi.advanceTimersByTimeAsync(7999));
  expect(await storedGroups()).toEqual(['Reading']);

  await act(() => vi.advanceTimersByTimeAsync(1));
  await settle();
  expect(await storedGroups()).toEqual([]);
  expect((await storage.students.list()).find((s) => s.name === 'Ada')?.groupId).toBeNull();
  expect(groupShown()).toBe(false);
});
