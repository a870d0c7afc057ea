import { act, cleanup, render, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import * as crash from '../shared/telemetry/crashReporting';
import { storage } from '../data/storage';
import { ErrorBoundary, innermostComponent } from './ErrorBoundary';
import { useNavigation } from '../shared/navigation';
import { useSettingsOverlay } from '../shared/settingsOverlay';
import { ThemeProvider, useTheme } from '../shared/theme';

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

test('two Settings requests in a row: handling the first keeps the second', () => {
  const { result } = renderHook(() => useSettingsOverlay());
  let first = 0;
  let second = 0;
  act(() => {
    first = result.current.requestSettings({});
    second = result.current.requestSettings({ section: 'about', checkForUpdates: true });
  });
  act(() => result.current.requestHandled(first));
  expect(result.current.request).toEqual({ id: second, section: 'about', checkForUpdates: true });
  act(() => result.current.requestHandled(second));
  expect(result.current.request).toBeNull();
  expect(result.current.open).toBe(true);
  act(() => result.current.closeSettings());
  expect(result.current.open).toBe(false);
});

test('opening a session whose student was deleted does nothing', async () => {
  await storage.students.save({ id: 'st', name: 'Robin' });
  await storage.sessions.save({ id: 'kept', studentId: 'st' });
  await storage.sessions.save({ id: 'orphan', studentId: 'gone' });
  const { result } = renderHook(() => useNavigation());
  await act(() => result.current.openSessionById('orphan'));
  expect(result.current.state.level).toBe('picker');
  await act(() => result.current.openSessionById('kept', 'results'));
  expect(result.current.state).toMatchObject({
    level: 'hub',
    selectedStudent: expect.objectContaining({ id: 'st' }),
    pendingWriteUpSessionId: 'kept',
    pendingSessionView: 'results',
  });
});

test('a render error shows the panel, reports the innermost component, and "Try again" renders anew', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const report = vi.spyOn(crash, 'reportError');
  let fail = true;
  function StudentCard(): never | string {
    if (fail) throw new Error('Cannot read the roster');
    return 'card';
  }
  const view = render(
    <ErrorBoundary>
      <StudentCard />
    </ErrorBoundary>,
  );
  expect(view.getByRole('alert').textContent).toContain('Something went wrong');
  expect(view.getByRole('alert').textContent).toContain('Cannot read the roster');
  expect(report).toHaveBeenCalledWith(expect.any(Error), { error_component: 'StudentCard' });
  fail = false;
  act(() => view.getByRole('button', { name: 'Try again' }).click());
  expect(view.container.textContent).toBe('card');
});

test.each([
  ['\n    at StudentCard (app.js:1:2)\n    at ErrorBoundary', 'StudentCard'],
  ['', 'unknown'],
])('innermost component of %j', (stack, name) => {
  expect(innermostComponent(stack)).toBe(name);
});

test('"system" follows a dark system setting, and toggle then stores "light"', async () => {
  // jsdom has no media queries; this one answers as a system set to dark.
  window.matchMedia = ((query: string) =>
    ({ matches: query === '(prefers-color-scheme: dark)', addEventListener() {}, removeEventListener() {} }) as never) as never;
  let theme!: ReturnType<typeof useTheme>;
  function Probe() {
    theme = useTheme();
    return null;
  }
  render(
    <ThemeProvider initial={{ preference: 'system', contrast: 'high', colorTheme: 'iris' }}>
      <Probe />
    </ThemeProvider>,
  );
  expect(theme.mode).toBe('dark');
  const root = document.documentElement;
  expect([root.dataset.theme, root.dataset.contrast, root.dataset.colorTheme]).toEqual(['dark', 'high', 'iris']);
  await act(async () => theme.toggle());
  expect(theme.preference).toBe('light');
  await vi.waitFor(async () => expect(await storage.get('prefs:theme')).toBe('light'));
  await act(async () => theme.setColorTheme('corvane'));
  expect(root.hasAttribute('data-color-theme')).toBe(false);
  delete (window as { matchMedia?: unknown }).matchMedia;
});

test('until start-up has read the stored theme the root keeps the theme it came with', () => {
  const root = document.documentElement;
  root.setAttribute('data-theme', 'dark'); // as the desktop shell hands over a stored dark theme
  const probe = (initial: Parameters<typeof ThemeProvider>[0]['initial'], settled: boolean) => (
    <ThemeProvider initial={initial} settled={settled}>
      <span />
    </ThemeProvider>
  );
  const view = render(probe(null, false));
  expect(root.dataset.theme).toBe('dark');
  view.rerender(probe({ preference: 'light', contrast: 'normal', colorTheme: 'corvane' }, false));
  expect(root.dataset.theme).toBe('light');
  view.unmount();
  // A start-up that could not read it ends with the defaults applied.
  root.setAttribute('data-theme', 'dark');
  const failed = render(probe(null, false));
  expect(root.dataset.theme).toBe('dark');
  failed.rerender(probe(null, true));
  expect(root.dataset.theme).toBe('light');
  failed.unmount();
});
