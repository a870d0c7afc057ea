// Demo mode's seeding and reset against live records: the facade of the page
// over the in-memory backend, with the page-wide flag flipped while a
// seeding is under way, as a mode switch or a page event can flip it.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, test } from 'vitest';
import { toWireArguments } from '../../ipc/wireArguments';
import { DemoModeProvider, useDemoMode, type DemoModeContextValue } from './demoMode';
import { handleInMemoryCommand } from '../../data/inMemoryBackend';
import { isDemoMode, setDemoMode, type Row, type StorageRuntime } from '../../data/runtime';
import { createStorage } from '../../data/storage';

let demo: DemoModeContextValue;
function Probe() {
  demo = useDemoMode();
  return null;
}

/** The page's runtime, which flips the page-wide flag off after the n-th session write of each seeding. */
function flippingRuntime(flipAfter: number) {
  let writes = 0;
  const flips: boolean[] = [];
  const runtime: StorageRuntime = {
    callInvoke: async <T,>(command: string, args?: Row) => {
      await new Promise((resolve) => setTimeout(resolve, 0));
      const reply = (await handleInMemoryCommand(command, toWireArguments(args))) as T;
      if (command === 'create_session' && ++writes % 30 === flipAfter) {
        flips.push(isDemoMode());
        setDemoMode(false);
      }
      return reply;
    },
    getIsDemo: isDemoMode,
  };
  return { runtime, flips };
}

/** Every live record and setting, by its key in local storage. */
const liveSnapshot = () =>
  Object.fromEntries(
    Object.keys(localStorage)
      .filter((key) => key.startsWith('obs:'))
      .sort()
      .map((key) => [key, localStorage.getItem(key)]),
  );

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  setDemoMode(false);
});

test('a reset in the middle of a demo switch leaves every live key unchanged', async () => {
  const { runtime, flips } = flippingRuntime(7);
  const storage = createStorage(runtime);
  const live = await storage.students.save({ name: 'Live Student', school: 'Real School' });
  await storage.sessions.save({ studentId: live, studentName: 'Live Student', date: '2025-01-02T09:00:00.000Z', method: 'FREQUENCY', behaviors: [{ name: 'Hitting' }] });
  await storage.plannedObservations.save({ studentId: live, studentName: 'Live Student', method: 'ABC' });
  await storage.rooms.create({ label: 'Real room' });
  await storage.set('settings:someChoice', 'kept');

  render(
    <DemoModeProvider storageReady storage={storage}>
      <Probe />
    </DemoModeProvider>,
  );
  await act(async () => {});
  const before = liveSnapshot();

  await act(async () => {
    const on = demo.toggleDemo('settings');
    const reset = demo.resetDemo();
    const off = demo.toggleDemo('settings');
    await Promise.all([on, reset.catch(() => {}), off]);
  });

  // The switches themselves write the live demo-mode row; nothing else live may change.
  const after = liveSnapshot();
  const withoutModeRow = (snapshot: Record<string, string | null>) =>
    Object.fromEntries(Object.entries(snapshot).filter(([key]) => !key.endsWith('settings:demoMode')));
  expect(withoutModeRow(after)).toEqual(withoutModeRow(before));

  // The flag was flipped off in the middle of the first seeding and stayed
  // off through the whole reset: only the binding kept their writes on the
  // demo database.
  expect(flips).toEqual([true, false]);
  expect(demo.demoActive).toBe(false);

  const demoStudents = (await runtime.callInvoke('list_students', { includeArchived: true, isDemo: true })) as Row[];
  expect(demoStudents).toHaveLength(6);
  const demoSessions = (await runtime.callInvoke('list_sessions', { includeArchived: true, isDemo: true })) as Row[];
  expect(demoSessions).toHaveLength(30);
});
