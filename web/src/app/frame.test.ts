// @vitest-environment node
import { afterEach, describe, expect, test, vi } from 'vitest';
import { resolveScreen } from '../shared/navigation';
import { shellPlatform } from './platform';
import { startStartup, STARTUP_FALLBACK_MS, type StartupSteps } from './startup';
import { startZoomController, storedZoom, zoomTarget, type ZoomRequest } from './zoom';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('zoom', () => {
  test.each([
    [1, 'in', 1.1],
    [1.1, 'in', 1.25],
    [2, 'in', null],
    [0.8, 'out', null],
    [1.25, 'out', 1.1],
    [1.75, 'reset', 1],
  ] as [number, ZoomRequest, number | null][])('from %s, "%s" aims at %s', (current, request, target) => {
    expect(zoomTarget(current, request)).toBe(target);
  });

  test.each([
    [1.2, 1],
    ['1.25', 1],
    [null, 1],
    [1.5, 1.5],
  ])('a stored %s starts at %s', (stored, level) => {
    expect(storedZoom(stored)).toBe(level);
  });

  test('requests run in order and each level reached is stored under its setting', async () => {
    const stored: number[] = [];
    const applied: number[] = [];
    const target = new EventTarget() as unknown as Window;
    const stop = startZoomController({
      read: async () => 1.2,
      apply: async (level) => void applied.push(level),
      store: async (level) => void stored.push(level),
      target,
    });
    for (const detail of ['in', 'in', 'out', 'reset', 'out']) target.dispatchEvent(new CustomEvent('cv:app-zoom-request', { detail }));
    await vi.waitFor(() => expect(stored).toEqual([1.1, 1.25, 1.1, 1, 0.9]));
    expect(applied).toEqual([1, 1.1, 1.25, 1.1, 1, 0.9]);
    stop();
  });

  test('a failed apply keeps the current level and stores nothing', async () => {
    const stored: number[] = [];
    const target = new EventTarget() as unknown as Window;
    let fail = false;
    startZoomController({
      read: async () => 1,
      apply: async () => {
        if (fail) throw new Error('no web view');
      },
      store: async (level) => void stored.push(level),
      target,
    });
    await Promise.resolve();
    fail = true;
    target.dispatchEvent(new CustomEvent('cv:app-zoom-request', { detail: 'in' }));
    await new Promise((resolve) => setTimeout(resolve, 10));
    fail = false;
    target.dispatchEvent(new CustomEvent('cv:app-zoom-request', { detail: 'in' }));
    await vi.waitFor(() => expect(stored).toEqual([1.1]));
  });
});

describe('start-up', () => {
  const never = () => new Promise<never>(() => {});
  const hooks = () => ({ storageReady: vi.fn(), startupResolved: vi.fn(), themeLoaded: vi.fn() });
  const steps = (overrides: Partial<StartupSteps>): StartupSteps => ({
    initStorage: async () => {},
    initTelemetry: async () => {},
    initCrashReporting: async () => {},
    convertStoredLibrary: async () => {},
    loadTheme: async () => ({ preference: 'dark', contrast: 'normal', colorTheme: 'corvane' }),
    takeRelocationNote: async () => null,
    ...overrides,
  });

  test('a step that never answers leaves the boot screen after 15 seconds, not before', async () => {
    vi.useFakeTimers();
    const h = hooks();
    startStartup(h, steps({ initStorage: never }));
    await vi.advanceTimersByTimeAsync(STARTUP_FALLBACK_MS - 1);
    expect(h.startupResolved).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(h.startupResolved).toHaveBeenCalled();
    expect(h.storageReady).toHaveBeenCalled();
  });

  test('a hanging theme read still marks storage ready at once', async () => {
    vi.useFakeTimers();
    const h = hooks();
    startStartup(h, steps({ loadTheme: never }));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.storageReady).toHaveBeenCalled();
    expect(h.startupResolved).not.toHaveBeenCalled();
  });

  test('what follows the opening of storage runs side by side', async () => {
    // Each step waits until the others have been asked for: run one after the other, none would end.
    const asked = new Set<string>();
    let release: () => void = () => {};
    const all = new Promise<void>((resolve) => (release = resolve));
    const step = <T,>(name: string, value: T) => async () => {
      asked.add(name);
      if (asked.size === 3) release();
      await all;
      return value;
    };
    const h = hooks();
    const cancel = startStartup(
      h,
      steps({
        initTelemetry: step('telemetry', undefined),
        convertStoredLibrary: step('conversions', undefined),
        loadTheme: step('theme', { preference: 'light', contrast: 'normal', colorTheme: 'corvane' } as const),
      }),
    );
    await vi.waitFor(() => expect(h.startupResolved).toHaveBeenCalled());
    expect(h.themeLoaded).toHaveBeenCalledWith({ preference: 'light', contrast: 'normal', colorTheme: 'corvane' });
    cancel();
  });

  test.each([
    ['telemetry', { initTelemetry: async () => Promise.reject(new Error('x')) }, true],
    ['the theme', { loadTheme: async () => Promise.reject(new Error('x')) }, false],
    ['the library conversions', { convertStoredLibrary: async () => Promise.reject(new Error('x')) }, true],
  ])('a failure of %s resolves start-up without waiting', async (_label, override, themeLoaded) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const h = hooks();
    const cancel = startStartup(h, steps(override as Partial<StartupSteps>));
    await vi.waitFor(() => expect(h.startupResolved).toHaveBeenCalled());
    expect(h.themeLoaded).toHaveBeenCalledTimes(themeLoaded ? 1 : 0);
    cancel();
  });

  test.each([
    ['a note is kept', async () => ({ kind: 'updatedFromIt', version: '1.0.4' }) as const, true, [{ kind: 'updatedFromIt', version: '1.0.4' }], null],
    ['no note keeps nothing', async () => null, true, [], null],
    ['a failed request is logged', async () => Promise.reject(new Error('gone')), true, [], '[bootstrap] relocation note failed:'],
    ['a reply after unmount is dropped', async () => ({ kind: 'copied' }) as const, false, [], null],
  ])('relocation note: %s', async (_label, take, mounted, kept, logged) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let release: () => void = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    const h = { ...hooks(), relocationNote: vi.fn() };
    const asked = vi.fn(async () => {
      await gate;
      return take();
    });
    const cancel = startStartup(h, steps({ takeRelocationNote: asked as StartupSteps['takeRelocationNote'] }));
    await vi.waitFor(() => expect(h.startupResolved).toHaveBeenCalled());
    expect(asked).toHaveBeenCalledTimes(1);
    if (!mounted) cancel();
    release();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(h.relocationNote.mock.calls.map(([note]) => note)).toEqual(kept);
    if (logged) expect(error).toHaveBeenCalledWith(logged, expect.any(Error));
    else expect(error).not.toHaveBeenCalled();
    cancel();
  });

  test('a failed theme read skips the relocation note', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const take = vi.fn(async () => null);
    startStartup(hooks(), steps({ loadTheme: async () => Promise.reject(new Error('x')), takeRelocationNote: take }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(take).not.toHaveBeenCalled();
  });

  test('unmounting cancels the fallback', async () => {
    vi.useFakeTimers();
    const h = hooks();
    startStartup(h, steps({ initStorage: never }))();
    await vi.advanceTimersByTimeAsync(STARTUP_FALLBACK_MS * 2);
    expect(h.startupResolved).not.toHaveBeenCalled();
  });
});

describe('resolveScreen', () => {
  const student = { id: 's' };
  test.each([
    ['a recording during boot shows at once', { level: 'record', config: {} }, false, 'record'],
    ['any other level waits on boot', { level: 'hub', selectedStudent: student }, false, 'boot'],
    ['a hub without a student is the picker', { level: 'hub' }, true, 'picker'],
    ['a room hub with classroom off is the picker', { level: 'roomHub', selectedRoom: { id: 'r' } }, true, 'picker'],
    ['a recording without configuration is the picker', { level: 'record' }, true, 'picker'],
    ['a manual entry with a student', { level: 'manualEntryDetail', selectedStudent: student }, false, 'manualEntryDetail'],
  ])('%s', (_label, nav, startupResolved, content) => {
    const state = { config: null, selectedStudent: null, selectedRoom: null, ...nav } as never;
    expect(resolveScreen(state, { startupResolved, classroom: false, settingsOpen: false }).content).toBe(content);
  });

  test('an unknown level is a programming error', () => {
    const state = { level: 'nowhere', config: null, selectedStudent: null, selectedRoom: null } as never;
    expect(() => resolveScreen(state, { startupResolved: true, classroom: false, settingsOpen: false })).toThrow(
      'Unhandled navigation level: nowhere',
    );
  });

  test('feedback names the settings sheet while it is open', () => {
    const state = { level: 'picker', config: null, selectedStudent: null, selectedRoom: null } as never;
    expect(resolveScreen(state, { startupResolved: true, classroom: false, settingsOpen: true })).toEqual({
      content: 'picker',
      feedback: 'settings',
    });
  });
});

describe('shell platform', () => {
  test.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Edg/120.0', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15', 'linux'],
    ['Mozilla/5.0 (X11; FreeBSD amd64) AppleWebKit/605.1.15 (KHTML, like Gecko)', null],
  ])('%s is %s', (agent, platform) => {
    expect(shellPlatform(agent)).toBe(platform);
  });
});
