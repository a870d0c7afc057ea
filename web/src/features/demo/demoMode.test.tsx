import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { DemoModeProvider, useDemoMode, type DemoModeContextValue } from './demoMode';
import { isDemoMode } from '../../data/runtime';
import { storage } from '../../data/storage';

// Outside the desktop shell the storage facade runs on the in-memory backend,
// so these are real records in (jsdom's) local storage.
let demo: DemoModeContextValue;
function Probe() {
  demo = useDemoMode();
  return null;
}

async function mountProvider() {
  render(
    <DemoModeProvider storageReady>
      <Probe />
    </DemoModeProvider>,
  );
  await act(async () => {});
}

const names = async (isDemo: boolean) =>
  ((await storage.students.list({ includeArchived: true, isDemo })) as { name: string }[]).map((s) => s.name).sort();

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

test('switching on seeds once and stores the version; off and on again does not reseed', async () => {
  await mountProvider();
  await act(() => demo.toggleDemo());
  expect(demo.demoActive).toBe(true);
  expect(isDemoMode()).toBe(true);
  expect(await names(true)).toHaveLength(6);
  expect(await storage.get('settings:demoDataVersion', { isDemo: true })).toBe(64);
  expect(await storage.realAdapter.get('settings:demoMode')).toBe(true);

  await storage.students.saveIn({ name: 'Added in demo' }, { isDemo: true });
  await act(() => demo.toggleDemo());
  await act(() => demo.toggleDemo());
  expect(await names(true)).toContain('Added in demo');
});

test('a switch in the middle of a demo reset never touches a live record', async () => {
  await storage.students.save({ id: 'live-1', name: 'Live Student' });
  await mountProvider();
  await act(() => demo.toggleDemo());
  await act(async () => {
    const reset = demo.resetDemo();
    const off = demo.toggleDemo('settings');
    await Promise.all([reset, off]);
  });
  expect(demo.demoActive).toBe(false);
  expect(isDemoMode()).toBe(false);
  expect(await names(false)).toEqual(['Live Student']);
  expect(await names(true)).toHaveLength(6);
});

test('a reset while demo mode is off does nothing', async () => {
  await mountProvider();
  await act(() => demo.resetDemo());
  expect(await names(true)).toEqual([]);
});

test('useDemoMode outside the provider fails with its message', () => {
  const original = console.error;
  console.error = () => {};
  expect(() => render(<Probe />)).toThrow('useDemoMode must be inside DemoModeProvider');
  console.error = original;
});

test('a switch says it is switching while it runs; settling at start does not', async () => {
  const seen: { loading: boolean; switching: boolean }[] = [];
  function Recorder() {
    const { loading, switching } = useDemoMode();
    seen.push({ loading, switching });
    return null;
  }
  render(
    <DemoModeProvider storageReady>
      <Recorder />
      <Probe />
    </DemoModeProvider>,
  );
  await act(async () => {});
  // Settling at start: the switches wait, the screens do not.
  expect(seen.some((s) => s.loading)).toBe(true);
  expect(seen.every((s) => !s.switching)).toBe(true);
  expect(demo.loading).toBe(false);
  // The switch is held where it stores its choice, half done.
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  const set = storage.realAdapter.set.bind(storage.realAdapter);
  const spy = vi.spyOn(storage.realAdapter, 'set').mockImplementation(async (key: string, ...rest: unknown[]) => {
    if (key === 'settings:demoMode') await held;
    return (set as (...args: unknown[]) => Promise<void>)(key, ...rest);
  });
  let toggled!: Promise<void>;
  await act(async () => {
    toggled = demo.toggleDemo();
  });
  await vi.waitFor(() => expect(spy).toHaveBeenCalledWith('settings:demoMode', true));
  await act(async () => {});
  expect(seen.at(-1)).toEqual({ loading: true, switching: true });
  release();
  await act(() => toggled);
  expect(seen.at(-1)).toEqual({ loading: false, switching: false });
  expect(demo.demoActive).toBe(true);
});
