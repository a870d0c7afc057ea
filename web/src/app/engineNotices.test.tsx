// The engine's crash banner and notices across the application, against a
// stand-in native side that sends the engine's state changes.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, expect, test, vi } from 'vitest';
import { removeFakeShell } from '../ipc/testing/fakeShell';
import { installNativeStandIn, type NativeStandIn } from '../features/models/testing/nativeStandIn';
import { useEngineNotices } from './engineNotices';
import { NotificationProvider } from './notifications';
import { ToastHost } from '../shared/toasts';

let native: NativeStandIn;
beforeAll(() => (native = installNativeStandIn()));
afterAll(() => removeFakeShell());
beforeEach(() => native.reset([]));
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function Frame() {
  useEngineNotices();
  return null;
}

async function show() {
  render(
    <NotificationProvider>
      <ToastHost>
        <Frame />
      </ToastHost>
    </NotificationProvider>,
  );
  await waitFor(() => expect(native.shell.listeners.get('sidecar-state-change')?.size).toBe(1));
}

const COOLDOWN = 'Local AI is recovering from repeated crashes. It will try again in 60 seconds.';
const send = (state: string, previous: string, fields: Record<string, unknown> = {}) =>
  act(() =>
    native.shell.emit('sidecar-state-change', { state, previous_state: previous, message: '', can_restart: false, tokens_per_sec: null, ...fields }),
  );
const banner = () => document.querySelector('.cv-banner');

test('a cooldown shows the banner with a Restart that removes it and restarts the engine', async () => {
  await show();
  send('cooldown', 'crashed', { message: COOLDOWN, can_restart: true });
  await waitFor(() => expect(banner()?.textContent).toBe(`${COOLDOWN}Restart`));
  fireEvent.click(screen.getByRole('button', { name: 'Restart' }));
  await waitFor(() => expect(native.calls('restart_sidecar')).toHaveLength(1));
  expect(banner()).toBeNull();
});

test('a cooldown the engine cannot end early has no Restart; the next run removes the banner and says so', async () => {
  await show();
  send('cooldown', 'crashed', { message: COOLDOWN, can_restart: false });
  await waitFor(() => expect(banner()?.textContent).toBe(COOLDOWN));
  expect(screen.queryByRole('button', { name: 'Restart' })).toBeNull();
  send('starting', 'cooldown');
  send('running', 'starting');
  expect(await screen.findByText('Local AI restarted successfully.')).toBeTruthy();
  expect(banner()).toBeNull();
});

test('a crash is told with its message; a run after an ordinary start says nothing', async () => {
  await show();
  send('crashed', 'running', { message: 'The local AI engine stopped unexpectedly (signal 9).' });
  expect(await screen.findByText('The local AI engine stopped unexpectedly (signal 9).')).toBeTruthy();
  cleanup();
  await show();
  send('starting', 'stopped');
  send('running', 'starting');
  // Both changes were handled once the next one is: a crash notice after them shows alone.
  send('crashed', 'running', { message: 'Second crash.' });
  expect(await screen.findByText('Second crash.')).toBeTruthy();
  expect(screen.queryByText('Local AI restarted successfully.')).toBeNull();
});

test('a payload of another shape is logged and changes nothing', async () => {
  const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  await show();
  act(() => native.shell.emit('sidecar-state-change', { state: 'melted' }));
  await waitFor(() => expect(errors).toHaveBeenCalledWith('[sidecar] state-change payload failed validation', { state: 'melted' }));
  expect(banner()).toBeNull();
});

// The engine's own words for a crash never reach the screen: the notice says
// what happened and what to do, and stays until the engine runs again.
test.each([
  ['crashed', 'Crash: killed by signal 6 (SIGABRT)', 'Local AI stopped unexpectedly and is starting again.'],
  ['cooldown', 'Circuit breaker tripped: exit code 134', 'Local AI stopped several times within a minute'],
  ['stopped', 'Auto-restart failed: spawn: No such file or directory', 'Local AI stopped unexpectedly and couldn’t start again.'],
])('%s: %s is told in words a practitioner can act on', async (state, message, sentence) => {
  await show();
  send(state, 'running', { message, can_restart: true });
  await waitFor(() => expect(banner()?.textContent).toContain(sentence));
  expect(banner()?.textContent).not.toContain(message.slice(message.indexOf(': ') + 2));
  expect(document.body.textContent).not.toMatch(/signal|exit code|spawn:/);
  send('starting', state);
  expect(banner()?.textContent).toContain(sentence);
  send('running', 'starting');
  expect(await screen.findByText('Local AI restarted successfully.')).toBeTruthy();
  expect(banner()).toBeNull();
});

test('a crash notice goes when AI is stopped on purpose', async () => {
  await show();
  send('crashed', 'running', { message: 'Crash: exit code 1', can_restart: true });
  await waitFor(() => expect(banner()).not.toBeNull());
  send('stopped', 'crashed', { message: 'Stopping sidecar', can_restart: true });
  await waitFor(() => expect(banner()).toBeNull());
});
