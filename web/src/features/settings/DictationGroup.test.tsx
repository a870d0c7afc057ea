// Settings › Transcription over a stand-in shell: the installed voice model
// names the dictation key, and "Change" records a new one, which is checked
// before it is kept.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell } from '../../ipc/testing/fakeShell';
import { audioModelsStatus } from '../speechModels/testing/statusFixture';

afterEach(() => {
  cleanup();
  removeFakeShell();
});

test('"Change" beside the voice model records a new dictation key, refusing one the application uses', async () => {
  const stored = new Map<string, unknown>();
  const shell = installFakeShell((command, args) => {
    if (command === 'plugin:path|resolve_directory') return '/home/ada/.local/share/com.corvane.app';
    if (command === 'check_audio_models') return audioModelsStatus({ voice_ready: true });
    if (command === 'get_setting') return stored.get((args as { key: string }).key) ?? null;
    if (command === 'set_setting') {
      stored.set((args as { key: string }).key, (args as { value: unknown }).value);
      return null;
    }
    return null;
  });
  vi.resetModules();
  const { TranscriptionSection } = await import('./TranscriptionSection');
  render(<TranscriptionSection notify={() => {}} />);

  expect(await screen.findByText('Press Right Ctrl in a text field to dictate.', { exact: false })).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Change dictation key' }));
  const key = await screen.findByRole('button', { name: 'Press shortcut' });
  expect(document.activeElement).toBe(key);

  fireEvent.keyDown(key, { code: 'ControlLeft', ctrlKey: true });
  fireEvent.keyDown(key, { code: 'KeyC', ctrlKey: true });
  expect(await screen.findByText('Corvane already uses that shortcut. Choose another.')).toBeTruthy();
  expect(screen.getByRole('button', { name: 'Press shortcut' })).toBe(key);

  fireEvent.keyUp(key, { code: 'KeyC', ctrlKey: true });
  fireEvent.keyUp(key, { code: 'ControlLeft' });
  fireEvent.keyDown(key, { code: 'ShiftRight', shiftKey: true });
  fireEvent.keyUp(key, { code: 'ShiftRight' });
  await waitFor(() => expect(stored.get('settings:dictation_key')).toEqual({ kind: 'modifier', code: 'ShiftRight' }));
  expect(await screen.findByText('Press Right Shift in a text field to dictate.', { exact: false })).toBeTruthy();
  expect(screen.getByRole('button', { name: 'Reset dictation key to default' })).toBeTruthy();
  expect(shell.calls.some((c) => c.command === 'set_setting')).toBe(true);
});
