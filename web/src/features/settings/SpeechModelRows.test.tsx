// The voice model's row over a stand-in shell: what each way a download
// ends leaves in the row.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell } from '../../ipc/testing/fakeShell';
import { audioModelsStatus } from '../speechModels/testing/statusFixture';

// A build with a download source; the default build's own reply names none.
const STATUS = audioModelsStatus({ download_source: true });

afterEach(() => {
  cleanup();
  removeFakeShell();
});

/**
 * The rows over a shell whose download fails with `failure` once a test lets
 * it, on a fresh page: the bridge takes the shell it finds first.
 */
async function rowsWhoseDownloadEnds(failure: string | null, status = STATUS) {
  let finish: () => void = () => {};
  const shell = installFakeShell((command) => {
    if (command === 'plugin:path|resolve_directory') return '/home/ada/.local/share/com.corvane.app';
    if (command === 'check_audio_models') return status;
    if (command === 'open_speech_model_folder') return null;
    if (command === 'download_audio_models')
      return new Promise((resolve, reject) => {
        finish = () => (failure === null ? resolve(null) : reject(failure));
      });
    return null;
  });
  vi.resetModules();
  const { SpeechModelRows } = await import('./SpeechModelRows');
  render(<SpeechModelRows interviewWorkspace={false} />);
  return { shell, finish: () => act(() => finish()) };
}

const checks = (shell: ReturnType<typeof installFakeShell>) => shell.calls.filter((c) => c.command === 'check_audio_models').length;

describe('a download from the voice model row', () => {
  test('shows its progress and asks for the voice model only, in our folder', async () => {
    const { shell } = await rowsWhoseDownloadEnds(null);
    fireEvent.click(await screen.findByRole('button', { name: 'Download' }));
    await screen.findByText('Downloading… 0%');
    await waitFor(() => expect(shell.listeners.get('audio-model://progress')?.size).toBe(1));
    act(() => shell.emit('audio-model://progress', { file: 'x', downloaded_bytes: 1, total_bytes: 3, percent: 33.4, speed_mbps: 1 }));
    await screen.findByText('Downloading… 33%');
    expect(shell.calls.find((c) => c.command === 'download_audio_models')?.args).toEqual({
      audioModelsDir: '/home/ada/.local/share/com.corvane.app/corvane-data/audio-models',
      modelIds: ['whisper-small-en'],
    });
  });

  test.each([
    ['succeeds', null, 'Download', null, true],
    ['is cancelled', 'cancelled', 'Download', null, false],
    ['finds one running', 'audio model download already in progress', 'Download', null, true],
    [
      'fails verification',
      'The transcription model download could not be verified. Retry the download.',
      'Retry download',
      'The transcription model download could not be verified. Retry the download.',
      false,
    ],
  ])('that %s', async (_what, failure, button, note, checksAgain) => {
    const { shell, finish } = await rowsWhoseDownloadEnds(failure);
    fireEvent.click(await screen.findByRole('button', { name: 'Download' }));
    await screen.findByRole('button', { name: 'Cancel' });
    const before = checks(shell);
    finish();
    await screen.findByRole('button', { name: button });
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(note);
    await waitFor(() => expect(checks(shell) > before).toBe(checksAgain));
  });
});

describe('a build without a download source', () => {
  const FOLDER = '/home/ada/.local/share/com.corvane.app/corvane-data/audio-models/whisper';
  const BY_HAND = `This build of Corvane has no download source for speech models, so Whisper Small.en can't be downloaded here. Put the file ggml-small.en.bin (487,614,201 bytes) in the folder ${FOLDER}, then press Check again.`;

  test('says where the file goes, opens that folder, and checks it again', async () => {
    const { shell, finish } = await rowsWhoseDownloadEnds(BY_HAND, audioModelsStatus());
    fireEvent.click(await screen.findByRole('button', { name: 'Download' }));
    await screen.findByRole('button', { name: 'Cancel' });
    finish();
    expect((await screen.findByRole('alert')).textContent).toBe(BY_HAND);
    fireEvent.click(screen.getByRole('button', { name: 'Open folder' }));
    await waitFor(() =>
      expect(shell.calls.find((c) => c.command === 'open_speech_model_folder')?.args).toEqual({
        audioModelsDir: '/home/ada/.local/share/com.corvane.app/corvane-data/audio-models',
        modelId: 'whisper-small-en',
      }),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Check again' }));
    await waitFor(() => expect(shell.calls.filter((c) => c.command === 'download_audio_models')).toHaveLength(2));
  });

  test('lists the ONNX models as not available, with no download', async () => {
    await rowsWhoseDownloadEnds(null, audioModelsStatus());
    await screen.findByRole('button', { name: 'Download' });
    expect(screen.getAllByText('Not available on this computer')).toHaveLength(2);
    expect(screen.getAllByRole('button', { name: 'Download' })).toHaveLength(1);
  });
});
