import { afterEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell } from '../../ipc/testing/fakeShell';

async function loadCommands() {
  vi.resetModules();
  return import('./dictationCommands');
}

afterEach(() => removeFakeShell());

const request = { data: 'UklGRg==', durationMs: 2400.4, startDelayMs: 80.6, micOpenMs: 30.2, modelDir: '/data/audio-models/whisper' };

describe('transcribeDictation', () => {
  test.each([
    [{ kind: 'text', text: 'hello there' }],
    [{ kind: 'no_speech' }],
  ])('gives the checked reply %j', async (reply) => {
    const shell = installFakeShell(() => reply);
    const { transcribeDictation } = await loadCommands();
    await expect(transcribeDictation(request)).resolves.toEqual(reply);
    expect(shell.calls).toEqual([
      {
        command: 'transcribe_dictation',
        args: { data: 'UklGRg==', modelDir: '/data/audio-models/whisper', durationMs: 2400, startDelayMs: 81, micOpenMs: 30 },
        options: undefined,
      },
    ]);
  });

  test.each([
    [null, 'transcribe_dictation returned no result'],
    [{ kind: 'text' }, 'transcribe_dictation returned a reply of an unknown form'],
    [{ kind: 'words', text: 'x' }, 'transcribe_dictation returned a reply of an unknown form'],
  ])('refuses the reply %j', async (reply, message) => {
    installFakeShell(() => reply);
    const { transcribeDictation } = await loadCommands();
    await expect(transcribeDictation(request)).rejects.toThrow(message);
  });

  test('passes the command failure on, and fails at once outside the desktop app', async () => {
    installFakeShell(() => {
      throw 'Voice sidecar closed unexpectedly after retries';
    });
    const { transcribeDictation } = await loadCommands();
    await expect(transcribeDictation(request)).rejects.toBe('Voice sidecar closed unexpectedly after retries');
    removeFakeShell();
    const fresh = await loadCommands();
    await expect(fresh.transcribeDictation(request)).rejects.toThrow(fresh.DICTATION_DESKTOP_ONLY);
  });
});

describe('preloadVoiceModel', () => {
  test('calls the command with the folder and gives nothing back', async () => {
    const shell = installFakeShell(() => 412);
    const { preloadVoiceModel } = await loadCommands();
    await expect(preloadVoiceModel('/data/audio-models/whisper')).resolves.toBeUndefined();
    expect(shell.calls).toEqual([{ command: 'preload_voice_model', args: { modelDir: '/data/audio-models/whisper' }, options: undefined }]);
  });
});
