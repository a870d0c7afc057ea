// The sweep of unused interview audio files, through the desktop shell.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell } from '../../ipc/testing/fakeShell';

vi.mock('../../shared/telemetry/crashReporting', () => ({ reportError: vi.fn() }));

async function loadPage() {
  vi.resetModules();
  return import('./interviewAudio');
}

afterEach(() => removeFakeShell());

const folder = '/home/ada/.local/share/com.corvane.app/corvane-data';

describe('sweepInterviewWavs', () => {
  test.each([
    ['the number of files removed', 3, 3],
    ['nothing removed', 0, 0],
    ['a null reply', null, 0],
  ])('answers %s', async (_label, reply, expected) => {
    const shell = installFakeShell(() => reply);
    const { sweepInterviewWavs } = await loadPage();
    await expect(sweepInterviewWavs(folder)).resolves.toBe(expected);
    expect(shell.calls).toEqual([{ command: 'sweep_interview_wavs', args: { appDataDir: folder }, options: undefined }]);
  });

  test('passes a failure on to the caller, which decides to ignore it', async () => {
    installFakeShell(() => {
      throw 'A restore is in progress. Try again when it has finished.';
    });
    const { sweepInterviewWavs } = await loadPage();
    await expect(sweepInterviewWavs(folder)).rejects.toBe('A restore is in progress. Try again when it has finished.');
  });

  test('outside the desktop application answers 0 without a call', async () => {
    const { sweepInterviewWavs } = await loadPage();
    await expect(sweepInterviewWavs(folder)).resolves.toBe(0);
  });
});
