import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell } from '../ipc/testing/fakeShell';

vi.mock('../features/telemetry/crashReporting', () => ({ reportError: vi.fn() }));

const LOCKED = {
  kind: 'locked',
  title: "Corvane can't unlock your records",
  message: "Corvane's key for your records is not in this computer's keychain.\nSecond line.",
  restoreMayHelp: true,
  snapshotsDir: '/data/snapshots',
};

// The bridge decides once per page load; each test is a fresh page.
async function renderPage(reply?: (command: string) => unknown) {
  vi.resetModules();
  const shell = reply ? installFakeShell((command) => reply(command)) : null;
  const { RecoveryPage } = await import('./RecoveryPage');
  render(<RecoveryPage />);
  await screen.findByRole('heading', { level: 1 });
  return shell;
}

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.restoreAllMocks();
});

test('shows the title and message of the failure, line breaks kept, with Quit focused', async () => {
  await renderPage((command) => (command === 'startup_failure' ? LOCKED : null));
  expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(LOCKED.title);
  expect(screen.getByText(/Second line/).textContent).toBe(LOCKED.message);
  const quit = screen.getByRole('button', { name: 'Quit' });
  expect(document.activeElement).toBe(quit);
  expect(screen.getAllByRole('button')).toHaveLength(1);
  expect(screen.queryByRole('alert')).toBeNull();
});

test('Quit asks the native side to end the process', async () => {
  const shell = await renderPage((command) => (command === 'startup_failure' ? LOCKED : null));
  fireEvent.click(screen.getByRole('button', { name: 'Quit' }));
  await vi.waitFor(() => expect(shell!.calls.map((c) => c.command)).toEqual(['startup_failure', 'startup_quit']));
});

describe('a failure record that cannot be read shows the fallback text and only Quit', () => {
  const FALLBACK_MESSAGE = 'Corvane could not read why it failed to start. Please quit and try again.';
  const cases: { name: string; reply?: (command: string) => unknown; note: RegExp | null }[] = [
    { name: 'outside the desktop shell', reply: undefined, note: null },
    {
      name: 'a refused call',
      reply: () => {
        throw 'Recovery commands are only available to the recovery window.';
      },
      note: /^Recovery commands are only available to the recovery window\.$/,
    },
    { name: 'a reply of the wrong shape', reply: () => ({ ...LOCKED, kind: 'somethingElse' }), note: /startup_failure/ },
    { name: 'a thrown non-error', reply: () => Promise.reject(42), note: /^Something went wrong\.$/ },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await renderPage(c.reply);
      expect(screen.getByRole('heading', { level: 1 }).textContent).toBe("Corvane can't start");
      expect(screen.getByText(FALLBACK_MESSAGE)).toBeTruthy();
      if (c.note) expect(screen.getByRole('alert').textContent).toMatch(c.note);
      else expect(screen.queryByRole('alert')).toBeNull();
      expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Quit']);
    });
  }
});
