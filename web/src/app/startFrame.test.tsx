// The window's first paint does not wait on storage: the roster's frame shows
// while every command is still unanswered, the roster fills it in once storage
// answers, and a storage that fails still leads out of the starting frame.
import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { FIRST_PAINT_WAIT_MS } from './afterPaint';
import { handleInMemoryCommand } from '../data/inMemoryBackend';
import { storage } from '../data/storage';
import { ASSENT_KEY, COMPLETION_KEY, ONBOARDING_VERSION } from '../features/onboarding/entryDecision';
import { PRIVACY_VERSION, TERMS_VERSION } from '../features/onboarding/legalVersions';
import { installFakeShell, removeFakeShell, type FakeShell } from '../ipc/testing/fakeShell';

let release: () => void;
let shell: FakeShell;
/** Every command waits until `release()`; then the in-memory backend answers it, or it fails with `failure`. */
function holdStorage(failure: string | null) {
  const gate = new Promise<void>((resolve) => (release = resolve));
  shell = installFakeShell((command, args) =>
    gate.then(() => (failure ? Promise.reject(failure) : handleInMemoryCommand(command, (args ?? {}) as Record<string, unknown>))),
  );
}

beforeEach(async () => {
  localStorage.clear();
  // A practitioner who has been through onboarding, with one student.
  await storage.set(COMPLETION_KEY, ONBOARDING_VERSION);
  await storage.set(ASSENT_KEY, { termsVersion: TERMS_VERSION, privacyVersion: PRIVACY_VERSION, acceptedAt: '2026-07-21T10:00:00.000Z' });
  await storage.students.save({ name: 'Robin Okafor', school: 'Lincoln Elementary' });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  release?.();
  cleanup();
  removeFakeShell();
  vi.restoreAllMocks();
});

// A fresh page each time: no cache of an earlier test's reads.
async function freshApp() {
  vi.resetModules();
  return (await import('./App')).App;
}

const startingFrame = () => screen.queryByRole('status', { name: 'Starting Corvane' });

test('the roster frame paints before storage answers anything, and the roster fills it in once it does', async () => {
  holdStorage(null);
  const App = await freshApp();
  render(<App />);
  await waitFor(() => expect(shell.calls.length).toBeGreaterThan(0));
  const frame = startingFrame();
  expect(frame).not.toBeNull();
  // The sidebar of the roster, as the roster draws it, but nothing in it can be used yet.
  expect(within(frame!).getByText('Corvane')).toBeTruthy();
  expect(within(frame!).getByText('All Students')).toBeTruthy();
  expect(within(frame!).getByText('Settings').closest('[inert]')).not.toBeNull();
  expect(screen.queryByText('Robin Okafor')).toBeNull();

  release();
  expect(await screen.findByText('Robin Okafor', {}, { timeout: 20_000 })).toBeTruthy();
  expect(startingFrame()).toBeNull();
  expect(document.querySelector('main[data-screen="picker"] .cv-brand')?.textContent).toBe('Corvane');
});

test('the starting frame with the roster heading is drawn before start-up asks storage anything, and the list follows', async () => {
  holdStorage(null);
  // The frames the page asks for are drawn when the test says so.
  const frames: FrameRequestCallback[] = [];
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
  // Nor does the bound on the wait for a frame run out while the test looks.
  const setTimer = window.setTimeout;
  vi.spyOn(window, 'setTimeout').mockImplementation(((handler: TimerHandler, ms?: number, ...rest: unknown[]) =>
    ms === FIRST_PAINT_WAIT_MS ? 0 : setTimer(handler, ms, ...rest)) as typeof setTimeout);
  const App = await freshApp();
  render(<App />);
  const frame = startingFrame();
  expect(frame).not.toBeNull();
  expect(within(frame!).getByText('All Students')).toBeTruthy();
  await waitFor(() => expect(frames.length).toBeGreaterThan(0));
  const asked = (command: string) => shell.calls.some((call) => call.command === command);
  expect(asked('get_setting')).toBe(false);

  // The frame is drawn: start-up begins and waits on storage, the frame stays.
  frames.splice(0).forEach((callback) => callback(performance.now()));
  await waitFor(() => expect(asked('get_setting')).toBe(true));
  expect(startingFrame()).not.toBeNull();
  expect(screen.queryByText('Robin Okafor')).toBeNull();

  release();
  expect(await screen.findByText('Robin Okafor', {}, { timeout: 20_000 })).toBeTruthy();
  expect(startingFrame()).toBeNull();
});

test('a storage whose every command fails still leads out of the starting frame, to onboarding', async () => {
  holdStorage('The database is unavailable. Try starting Corvane again.');
  const App = await freshApp();
  render(<App />);
  expect(startingFrame()).not.toBeNull();
  release();
  await waitFor(() => expect(startingFrame()).toBeNull(), { timeout: 20_000 });
  // Onboarding, whose decision could not be read, in full.
  expect(await screen.findByRole('heading', { level: 1 }, { timeout: 20_000 })).toBeTruthy();
  expect(document.querySelector('main[data-screen]')).toBeNull();
  expect(screen.queryByText('Robin Okafor')).toBeNull();
  expect(console.error).toHaveBeenCalledWith('[bootstrap] failed:', 'The database is unavailable. Try starting Corvane again.');
});
