// The AI setup dialog against a stand-in native side: each step, what moves
// it on, and what a cancel, a failure or an installed base leads to.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { AiSetupWizard } from './AiSetupWizard';
import { DownloadBar } from './DownloadBar';
import { DownloadProvider } from './downloadState';
import { listing } from './testing/listing';
import { installNativeStandIn, MODELS_FOLDER, pending, type NativeStandIn } from './testing/nativeStandIn';

let native: NativeStandIn;
beforeAll(() => (native = installNativeStandIn()));
afterAll(() => removeFakeShell());
beforeEach(() =>
  native.reset([
    listing('qwen3.5:4b', { display_name: 'Corvane Lookout', size_mb: 3000 }),
    listing('qwen3.5:9b', { display_name: 'Corvane Compass', size_mb: 6169 }),
  ]),
);
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const MB = 1_000_000;
const PROXY = "Your network's proxy blocked Corvane. Ask your IT team to allow the hosts listed at corvane.test/security.";

function open() {
  const onClose = vi.fn();
  render(
    <DownloadProvider>
      <AiSetupWizard open onClose={onClose} />
      <DownloadBar />
    </DownloadProvider>,
  );
  return onClose;
}

const title = (text: string) => screen.findByRole('heading', { name: text });
const click = async (name: string) => fireEvent.click(await screen.findByRole('button', { name }));
/** The download is shown once the bar at the bottom follows it. */
const downloadShown = () => screen.findByText(/^Downloading Corvane Lookout: /);
const progressLabel = () => document.querySelector('.cv-ai-setup-progress span')?.textContent;

describe('without fine-tuned models', () => {
  test('needs-model → downloading → ready, and Done stores the AI settings', async () => {
    const download = pending();
    native.answers.download_model = () => download.promise;
    const onClose = open();
    expect(await title('Download the AI model')).toBeTruthy();
    expect(screen.getByText('Corvane Lookout · 2.9 GB')).toBeTruthy();
    expect(native.calls('start_sidecar')).toHaveLength(1);

    await click('Download');
    expect(await title('Downloading the AI model')).toBeTruthy();
    await downloadShown();
    expect(native.calls('download_model')).toEqual([{ name: 'qwen3.5:4b' }]);
    act(() => native.shell.emit('download-progress', { name: 'qwen3.5:4b', downloaded_bytes: 1, total_bytes: 4, percent: 25.2, speed_mbps: 8.04, verifying: false }));
    expect(progressLabel()).toBe('25% 8.0 MB/s');
    act(() => native.shell.emit('download-status', { name: 'qwen3.5:4b', status: 'verifying', bytes_completed: 4 }));
    expect(progressLabel()).toBe('Checking file…');
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();

    native.models[0] = { ...native.models[0], status: 'available' };
    await act(async () => download.resolve(null));
    expect(await title('You’re all set!')).toBeTruthy();
    await waitFor(() => expect(native.settings.get('prefs:llm')).toMatchObject({ enabled: true, model: 'qwen3.5:4b' }));
    native.settings.delete('prefs:llm');
    await click('Done');
    expect(onClose).toHaveBeenCalled();
    await waitFor(() => expect(native.settings.get('prefs:llm')).toEqual({ enabled: true, provider: 'llamacpp', model: 'qwen3.5:4b', apiKey: '' }));
  });

  test('a download whose answer is late is seen landing in the model list', async () => {
    native.answers.download_model = () => pending().promise; // never answers
    open();
    await click('Download');
    await downloadShown();
    native.models[0] = { ...native.models[0], status: 'available' };
    expect(await title('You’re all set!')).toBeTruthy();
    expect(screen.queryByText(/^Downloading Corvane Lookout: /)).toBeNull();
  });

  test('an installed default model is ready at once', async () => {
    native.models[0] = { ...native.models[0], status: 'available' };
    open();
    expect(await title('You’re all set!')).toBeTruthy();
    expect(native.calls('download_model')).toHaveLength(0);
  });

  test('a cancel returns to the download offer without an error', async () => {
    const download = pending();
    native.answers.download_model = () => download.promise;
    native.answers.cancel_download = () => {
      download.reject('Download cancelled');
      return null;
    };
    open();
    await click('Download');
    await click('Cancel');
    expect(await title('Download the AI model')).toBeTruthy();
    await waitFor(() => expect(native.calls('cancel_download')).toHaveLength(1));
    expect(screen.queryByRole('heading', { name: /didn’t finish/ })).toBeNull();
    expect(screen.queryByRole('status')).toBeNull(); // the bar is gone too
  });

  test('bytes on disk show as resuming; a fresh start of the native side does not', async () => {
    native.answers.check_download_progress = () => 1000 * MB;
    native.answers.download_model = () => pending().promise;
    open();
    await click('Download');
    await waitFor(() => expect(progressLabel()).toBe('Resuming 33%'));
    // The part file was gone: the native side starts afresh.
    act(() => native.shell.emit('download-status', { name: 'qwen3.5:4b', status: 'starting', bytes_completed: 0 }));
    expect(progressLabel()).toBe('0%');
  });

  test.each([
    ['a failure', 'Model qwen3.5:4b has no download_url', 'Check your connection and try again.'],
    ['a proxy refusal', PROXY, PROXY],
  ])('%s ends in the download error, and Try again downloads again', async (_, failure, text) => {
    native.answers.download_model = () => Promise.reject(failure);
    open();
    await click('Download');
    expect(await title('The download didn’t finish')).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    await click('Try again');
    await waitFor(() => expect(native.calls('download_model')).toHaveLength(2));
  });
});

describe('with fine-tuned models', () => {
  const composites = (baseInstalled: boolean) => [
    listing('corvane-tuned:summary', { base_model: 'qwen3.5:4b', adapter_size_mb: 60, base_installed: baseInstalled, user_selectable: false }),
    listing('corvane-tuned:fba', { base_model: 'qwen3.5:4b', adapter_size_mb: 40, base_installed: baseInstalled, user_selectable: false }),
  ];

  test('an installed base with adapters missing goes straight to finishing and follows the AI status', async () => {
    native.models[0] = { ...native.models[0], status: 'available' };
    native.models.push(...composites(true));
    native.answers.get_ai_generation_status = () => ({ state: 'downloading', downloaded_bytes: 25 * MB, total_bytes: 100 * MB });
    open();
    expect(await title('Finishing setup')).toBeTruthy();
    expect(native.calls('download_model')).toHaveLength(0);
    await waitFor(() => expect(progressLabel()).toBe('25%'));
    act(() => native.shell.emit('ai-generation-status', { state: 'ready' }));
    expect(await title('You’re all set!')).toBeTruthy();
  });

  test('the base download weighs in by its share, then the adapters finish it', async () => {
    native.models.push(...composites(false));
    const download = pending();
    native.answers.download_model = () => download.promise;
    open();
    expect(await screen.findByText('Corvane Lookout · 3.0 GB')).toBeTruthy(); // 3,000 MB and 100 MB of adapters
    await click('Download');
    await downloadShown();
    act(() => native.shell.emit('download-progress', { name: 'qwen3.5:4b', downloaded_bytes: 1, total_bytes: 2, percent: 50, speed_mbps: 10, verifying: false }));
    await waitFor(() => expect(progressLabel()).toBe('48% 10.0 MB/s'));

    native.answers.get_ai_generation_status = () => ({ state: 'downloading', downloaded_bytes: 50 * MB, total_bytes: 100 * MB });
    await act(async () => download.resolve(null));
    expect(await title('Finishing setup')).toBeTruthy();
    await waitFor(() => expect(progressLabel()).toBe('98%')); // (3,000 + 50) of 3,100 MB
    act(() => native.shell.emit('ai-generation-status', { state: 'failed', message: PROXY }));
    expect(await title('The download didn’t finish')).toBeTruthy();
    expect(screen.getByText(PROXY)).toBeTruthy();
  });

  test('a fetch that stopped offers to pick up where it left off', async () => {
    native.models[0] = { ...native.models[0], status: 'available' };
    native.models.push(...composites(true));
    native.answers.get_ai_generation_status = () => ({ state: 'stopped' });
    open();
    expect(await screen.findByText('Try again to pick up where it left off.')).toBeTruthy();
    native.answers.get_ai_generation_status = () => ({ state: 'downloading', downloaded_bytes: 0, total_bytes: 100 * MB });
    await click('Try again');
    expect(await title('Finishing setup')).toBeTruthy();
    expect(native.calls('fetch_ai_generation_now')).toHaveLength(1);
  });
});

describe('preparing', () => {
  test.each([
    ['the engine does not start', { start_sidecar: () => ({ running: false }) }, 'The local engine didn’t start', 'The AI engine failed to start. Try again, or check Settings › AI Assistant.'],
    ['the engine start fails', { start_sidecar: () => Promise.reject('spawn failed') }, 'The local engine didn’t start', 'The AI engine failed to start. Try again, or check Settings › AI Assistant.'],
    ['the model list fails', { list_models: () => Promise.reject('disk error') }, 'Couldn’t load your models', 'The engine started, but reading your model list failed. Try again.'],
  ])('%s: its error, and Retry prepares again', async (_, failing, heading, text) => {
    const working = { ...native.answers };
    Object.assign(native.answers, failing);
    open();
    expect(await title(heading)).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    Object.assign(native.answers, working);
    await click('Retry');
    expect(await title('Download the AI model')).toBeTruthy();
  });

  test('a slow start says the first start can take a minute', async () => {
    const start = pending();
    native.answers.start_sidecar = () => start.promise;
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      open();
      expect(await screen.findByText('Starting the local engine and checking your model.')).toBeTruthy();
      act(() => void vi.advanceTimersByTime(5000));
      expect(screen.getByText('Preparing the AI engine. The first start after an install or update can take up to a minute.')).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
    await act(async () => start.resolve({ running: true }));
    expect(await title('Download the AI model')).toBeTruthy();
  });
});

describe('a build without a model server', () => {
  const NO_SERVER = `This build of Corvane has no model server to download AI models from. Copy the file Qwen_Qwen3.5-4B-Q4_K_M.gguf into ${MODELS_FOLDER}, then come back here: Corvane finds it there.`;
  const shownText = () => [...document.querySelectorAll('.cv-ai-setup p')].map((p) => p.textContent);

  test('names the file and the folder, opens the folder, and finds the file once the window is back in focus', async () => {
    native.answers.models_folder = () => ({ path: MODELS_FOLDER, downloads: false });
    native.answers.download_model = () => Promise.reject(NO_SERVER);
    open();
    expect(await title('Add the AI model file')).toBeTruthy();
    expect(shownText()[1]).toBe(`Copy the file Qwen_Qwen3.5-4B-Q4_K_M.gguf into ${MODELS_FOLDER}, then come back here: Corvane finds it there.`);
    // Nothing that cannot succeed is offered: no download, no retry.
    expect(screen.queryByRole('button', { name: 'Download' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull();
    await click('Open models folder');
    expect(native.calls('open_models_folder')).toHaveLength(1);

    // A file of the wrong size is named as such.
    const problem = `Qwen_Qwen3.5-4B-Q4_K_M.gguf in ${MODELS_FOLDER} is the wrong file for Corvane Lookout: it has 7 bytes instead of 3,013,027,808. Replace it with the model's own file, then try again.`;
    native.models[0] = { ...native.models[0], file_problem: problem };
    act(() => void window.dispatchEvent(new Event('focus')));
    expect(await screen.findByText(problem)).toBeTruthy();
    expect(screen.queryByText('You’re all set!')).toBeNull();

    // The right file: found at the next focus, and ready only once a draft can run on it.
    native.models[0] = { ...native.models[0], file_problem: undefined, status: 'available' };
    act(() => void window.dispatchEvent(new Event('focus')));
    expect(await title('You’re all set!')).toBeTruthy();
    expect(native.calls('begin_serving_request')).toEqual([{ task: 'summary_narrative', model: 'qwen3.5:4b' }]);
    expect(native.calls('end_serving_request')).toEqual([{ id: 'probe' }]);
  });

  test('says what stands in the way when the model is there but a draft cannot run', async () => {
    native.models[0] = { ...native.models[0], status: 'available' };
    const refusal = 'The AI prompt pack built into Corvane failed its check (it targets x but this build expects y). Reinstall Corvane to repair it.';
    native.answers.begin_serving_request = () => Promise.reject(refusal);
    open();
    expect(await title('AI can’t draft yet')).toBeTruthy();
    expect(shownText()).toEqual([refusal]);
    expect(screen.queryByText('You’re all set!')).toBeNull();
  });
});
