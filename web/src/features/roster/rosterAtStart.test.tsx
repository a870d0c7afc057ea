// At start the roster shows the caseload while demo mode settles (a read and a
// write of its settings): the screens read the live database meanwhile, and
// nothing about a demo caseload is being set up.
import { cleanup, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { invalidateAllCaches } from '../../data/dataCache';
import { storage } from '../../data/storage';
import { renderRoster, settle } from './rosterTestSupport';

beforeEach(async () => {
  localStorage.clear();
  invalidateAllCaches();
  await storage.students.save({ name: 'Ada Lee' });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

test('the students show while demo mode is still settling, with no word of a demo caseload', async () => {
  let settleDemo!: () => void;
  const held = new Promise<void>((resolve) => (settleDemo = resolve));
  const get = storage.realAdapter.get.bind(storage.realAdapter);
  vi.spyOn(storage.realAdapter, 'get').mockImplementation(async (key: string, ...rest: unknown[]) => {
    if (key === 'settings:showDemoToggle') await held;
    return (get as (...args: unknown[]) => Promise<unknown>)(key, ...rest);
  });
  renderRoster();
  expect(await screen.findByText('Ada Lee')).toBeTruthy();
  expect(screen.queryByText('Setting up the demo caseload')).toBeNull();
  settleDemo();
  await settle();
  expect(screen.getByText('Ada Lee')).toBeTruthy();
});
