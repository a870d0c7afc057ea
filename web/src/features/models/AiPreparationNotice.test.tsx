// The AI preparation notice against a stand-in native side: it follows the
// fine-tuned files' status, retries their download, and opens the AI setup.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, expect, test, vi } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { AiPreparationNotice } from './AiPreparationNotice';
import { DownloadProvider } from './downloadState';
import { listing } from './testing/listing';
import { installNativeStandIn, pending, type NativeStandIn } from './testing/nativeStandIn';

let native: NativeStandIn;
beforeAll(() => (native = installNativeStandIn()));
afterAll(() => removeFakeShell());
beforeEach(() => native.reset([listing('qwen3.5:4b', { display_name: 'Corvane Lookout' })]));
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const show = (offerSetup = false) =>
  render(
    <DownloadProvider>
      <AiPreparationNotice offerSetup={offerSetup} />
    </DownloadProvider>,
  );

test('a stopped download is retried; a retry that fails says the preparation could not restart', async () => {
  native.answers.get_ai_generation_status = () => ({ state: 'stopped' });
  const retry = pending();
  native.answers.fetch_ai_generation_now = () => retry.promise;
  vi.spyOn(console, 'error').mockImplementation(() => {});
  show();
  expect(await screen.findByText('AI preparation did not finish. Retry the download, then generate again.')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Retry download' }));
  expect((screen.getByRole('button', { name: 'Retrying download…' }) as HTMLButtonElement).disabled).toBe(true);
  await act(async () => retry.reject('Failed to start the adapter fetch'));
  expect(await screen.findByText('AI preparation could not restart. Open Settings › AI Assistant, then try again.')).toBeTruthy();
  expect(screen.getByRole('button', { name: 'Retry download' })).toBeTruthy();
});

test('a retried download is followed until the files are ready', async () => {
  native.answers.get_ai_generation_status = () => ({ state: 'failed', message: 'Adapter digest mismatch' });
  show();
  await screen.findByText('AI preparation did not finish. Retry the download, then generate again.');
  native.answers.get_ai_generation_status = () => ({ state: 'downloading', downloaded_bytes: 1, total_bytes: 2 });
  fireEvent.click(screen.getByRole('button', { name: 'Retry download' }));
  expect(await screen.findByText('AI is getting ready. Try generating again when the download finishes.')).toBeTruthy();
  expect(native.calls('fetch_ai_generation_now')).toHaveLength(1);
  act(() => native.shell.emit('ai-generation-status', { state: 'ready' }));
  expect(await screen.findByText('AI is ready. Try generating again.')).toBeTruthy();
  expect(screen.queryByRole('button')).toBeNull();
});

test('where the host offers it, Set up AI opens the AI setup', async () => {
  native.answers.get_ai_generation_status = () => ({ state: 'idle' });
  show(true);
  expect(await screen.findByText('AI could not prepare this request. Try generating again, or open Settings › AI Assistant.')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Set up AI' }));
  expect(await screen.findByRole('heading', { name: 'Download the AI model' })).toBeTruthy();
  await waitFor(() => expect(native.calls('start_sidecar')).toHaveLength(1));
});
