// The models list against a stand-in shell that answers like the native side.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell, type FakeShell } from '../../ipc/testing/fakeShell';
import { DownloadBar } from './DownloadBar';
import { DownloadProvider } from './downloadState';
import type { ModelListing } from '../../shared/modelCommands';
import { listing } from './testing/listing';
import { ModelsSection } from './ModelsSection';
import { isModelListStale, modelMetadata } from '../llm/modelMetadata';

type Answer = (args: unknown) => unknown;

let shell: FakeShell;
let answers: Record<string, Answer>;
let models: ModelListing[];

beforeEach(() => {
  models = [
    listing('qwen3.5:4b', { display_name: 'Corvane Lookout', status: 'available' }),
    listing('qwen3.5:9b', { display_name: 'Corvane Compass', size_mb: 6169 }),
  ];
  answers = {
    list_models: () => models,
    get_ai_generation_status: () => ({ state: 'idle' }),
    check_download_progress: () => 0,
    query_active_download: () => null,
  };
  shell.calls.length = 0;
});
// One stand-in for the whole file: the bridge keeps the shell it first found.
beforeAll(() => {
  shell = installFakeShell((command, args) => {
    const answer = answers[command];
    if (!answer) throw new Error(`unexpected command ${command}`);
    return answer(args);
  });
});
afterAll(() => removeFakeShell());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function show(activeModel = 'qwen3.5:4b') {
  const onSelectModel = vi.fn();
  render(
    <DownloadProvider>
      <ModelsSection activeModel={activeModel} onSelectModel={onSelectModel} />
      <DownloadBar />
    </DownloadProvider>,
  );
  return onSelectModel;
}

const row = async (name: string) => (await screen.findByText(name)).closest('.cv-model-row') as HTMLElement;
const calls = (command: string) => shell.calls.filter((c) => c.command === command);

describe('rows', () => {
  test('the active model shows its badge and cannot be deleted; another one can be downloaded', async () => {
    show();
    const active = await row('Corvane Lookout');
    expect(within(active).getByText('Active')).toBeTruthy();
    expect((within(active).getByRole('button', { name: 'Delete' }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(active).queryByRole('button', { name: 'Use' })).toBeNull();
    const other = await row('Corvane Compass');
    expect(within(other).getByText('6.0 GB · A model.')).toBeTruthy();
    expect(within(other).getByRole('button', { name: 'Download' })).toBeTruthy();
  });

  test('an available base with missing adapters offers an update of their size', async () => {
    models.push(
      listing('corvane-tuned:a', { base_model: 'qwen3.5:4b', adapter_size_mb: 85, user_selectable: false }),
      listing('corvane-tuned:b', { base_model: 'qwen3.5:4b', adapter_size_mb: 116, user_selectable: false }),
    );
    answers.fetch_ai_generation_now = () => null;
    const onSelectModel = show('');
    const base = await row('Corvane Lookout');
    expect(within(base).getByText('201 MB update · A model.')).toBeTruthy();
    expect(screen.queryByText('CORVANE-TUNED:A')).toBeNull(); // composites are never rows
    fireEvent.click(within(base).getByRole('button', { name: 'Update' }));
    await waitFor(() => expect(calls('fetch_ai_generation_now')).toHaveLength(1));
    fireEvent.click(within(base).getByRole('button', { name: 'Use' }));
    expect(onSelectModel).toHaveBeenCalledWith('qwen3.5:4b');
  });
});

describe('download', () => {
  test('follows the progress, disables the other downloads, and makes the model active', async () => {
    models.push(listing('qwen3.5:2b', { display_name: 'Corvane Scout', size_mb: 2000 }));
    let finish: () => void = () => {};
    answers.check_download_progress = () => 1000 * 1_000_000; // 1,000 of its 6,169 MB already on disk
    answers.download_model = () => new Promise((resolve) => (finish = () => resolve(null)));
    const onSelectModel = show();
    fireEvent.click(within(await row('Corvane Compass')).getByRole('button', { name: 'Download' }));

    const compass = await row('Corvane Compass');
    expect(await within(compass).findByText('Resuming... 16%')).toBeTruthy(); // 1000 of 6169 MB
    expect((within(await row('Corvane Scout')).getByRole('button', { name: 'Download' }) as HTMLButtonElement).disabled).toBe(true);
    act(() => shell.emit('download-progress', { name: 'qwen3.5:9b', downloaded_bytes: 1, total_bytes: 2, percent: 50.4, speed_mbps: 12.34, verifying: false }));
    expect(within(compass).getByText('Resuming... 50% 12.3 MB/s')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Downloading Corvane Compass: 50% · 12.3 MB/s');
    act(() => shell.emit('download-status', { name: 'qwen3.5:9b', status: 'verifying', bytes_completed: 2 }));
    expect(within(compass).getByText('Checking file…')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Corvane Compass downloaded. Checking the file before installation…');

    models[1] = { ...models[1], status: 'available' };
    await act(async () => finish());
    await waitFor(() => expect(onSelectModel).toHaveBeenCalledWith('qwen3.5:9b'));
    expect(screen.queryByRole('status')).toBeNull();
    expect(within(await row('Corvane Compass')).getByRole('button', { name: 'Use' })).toBeTruthy();
  });

  test('a cancel ends the download without a note; a failure says why', async () => {
    let reject: (error: unknown) => void = () => {};
    answers.download_model = () => new Promise((_, no) => (reject = no));
    answers.cancel_download = () => {
      reject('Download cancelled');
      return null;
    };
    show();
    fireEvent.click(within(await row('Corvane Compass')).getByRole('button', { name: 'Download' }));
    fireEvent.click(await within(await row('Corvane Compass')).findByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(within(screen.getByText('Corvane Compass').closest('.cv-model-row') as HTMLElement).getByRole('button', { name: 'Download' })).toBeTruthy());
    expect(screen.queryByText(/failed/)).toBeNull();

    answers.download_model = () => Promise.reject('Model qwen3.5:9b has no download_url');
    fireEvent.click(within(await row('Corvane Compass')).getByRole('button', { name: 'Download' }));
    expect(await screen.findByText('Download failed: Model qwen3.5:9b has no download_url')).toBeTruthy();

    const proxy = "Your network's proxy blocked Corvane. Ask your IT team to allow the hosts listed at corvane.test/security.";
    answers.download_model = () => Promise.reject(proxy);
    fireEvent.click(within(await row('Corvane Compass')).getByRole('button', { name: 'Download' }));
    expect(await screen.findByText(proxy)).toBeTruthy();
  });
});

test('a refused deletion shows the native text; the active model cannot be deleted, another one can', async () => {
  answers.delete_model = () => Promise.reject('An AI model download is in progress. Delete this model after it finishes.');
  const onSelectModel = show('qwen3.5:9b');
  fireEvent.click(within(await row('Corvane Lookout')).getByRole('button', { name: 'Delete' }));
  expect(await screen.findByText('Delete failed: An AI model download is in progress. Delete this model after it finishes.')).toBeTruthy();
  expect(onSelectModel).not.toHaveBeenCalled();

  answers.delete_model = () => {
    models[0] = { ...models[0], status: 'not_downloaded' };
    return null;
  };
  cleanup();
  const select = show('qwen3.5:4b');
  const lookout = await row('Corvane Lookout');
  expect((within(lookout).getByRole('button', { name: 'Delete' }) as HTMLButtonElement).disabled).toBe(true);
  models[1] = { ...models[1], status: 'available' };
  cleanup();
  const other = show('qwen3.5:9b');
  fireEvent.click(within(await row('Corvane Lookout')).getByRole('button', { name: 'Delete' }));
  expect(await within(await row('Corvane Lookout')).findByRole('button', { name: 'Download' })).toBeTruthy();
  expect(calls('delete_model')).toHaveLength(2);
  expect(other).not.toHaveBeenCalled(); // it was not the active one
  expect(select).not.toHaveBeenCalled();
});

test('a download or a deletion drops the model metadata, so the next generation reads the list again', async () => {
  answers.download_model = () => null;
  answers.delete_model = () => null;
  show();
  await row('Corvane Compass');
  const listed = () => calls('list_models').length;
  await modelMetadata('qwen3.5:9b');
  await modelMetadata('qwen3.5:9b');
  const before = listed();
  expect(await modelMetadata('qwen3.5:9b')).toMatchObject({ template: 'chatml' });
  expect(listed()).toBe(before); // kept

  fireEvent.click(within(await row('Corvane Compass')).getByRole('button', { name: 'Download' }));
  await waitFor(() => expect(calls('download_model')).toHaveLength(1));
  await waitFor(() => expect(isModelListStale()).toBe(true));
  const afterDownload = listed();
  await modelMetadata('qwen3.5:9b');
  expect(listed()).toBe(afterDownload + 1);
  expect(isModelListStale()).toBe(false);

  cleanup();
  show('qwen3.5:9b');
  fireEvent.click(within(await row('Corvane Lookout')).getByRole('button', { name: 'Delete' }));
  await waitFor(() => expect(calls('delete_model').map((c) => c.args)).toEqual([{ name: 'qwen3.5:4b' }]));
  await waitFor(() => expect(isModelListStale()).toBe(true));
});

describe('where a file comes from', () => {
  const FOLDER = '/home/pat/.local/share/com.corvane.app/models';

  test('a build without a model server names the file and the folder, opens it, and finds a file there at the next focus', async () => {
    answers.models_folder = () => ({ path: FOLDER, downloads: false });
    answers.open_models_folder = () => null;
    show();
    const compass = await row('Corvane Compass');
    await waitFor(() => expect(compass.querySelector('.cv-model-place')?.textContent).toBe(`Copy the file Qwen_Qwen3.5-9B-Q4_K_M.gguf into ${FOLDER}. Corvane finds it there.`));
    expect(within(compass).queryByRole('button', { name: 'Download' })).toBeNull();
    fireEvent.click(within(compass).getByRole('button', { name: 'Open models folder' }));
    await waitFor(() => expect(calls('open_models_folder')).toHaveLength(1));

    const problem = `Qwen_Qwen3.5-9B-Q4_K_M.gguf in ${FOLDER} is the wrong file for Corvane Compass: it has 7 bytes instead of 6,169,341,984. Replace it with the model's own file, then try again.`;
    models[1] = { ...models[1], file_problem: problem };
    act(() => void window.dispatchEvent(new Event('focus')));
    expect(await within(compass).findByRole('alert')).toHaveProperty('textContent', problem);

    models[1] = { ...models[1], file_problem: undefined, status: 'available' };
    act(() => void window.dispatchEvent(new Event('focus')));
    expect(await within(await row('Corvane Compass')).findByRole('button', { name: 'Use' })).toBeTruthy();
  });

  test('a stopped download says that what it kept is continued', async () => {
    answers.models_folder = () => ({ path: FOLDER, downloads: true });
    answers.check_download_progress = (args) => ((args as { name: string }).name === 'qwen3.5:9b' ? 12_400_000 : 0);
    show();
    const compass = await row('Corvane Compass');
    await waitFor(() => expect(compass.textContent).toContain('12 MB already downloaded. Download continues from there.'));
    expect(within(compass).getByRole('button', { name: 'Download' })).toBeTruthy();
  });
});
