// Settings › AI Assistant against a stand-in native side: the engine card in
// each engine state, the one automatic start, the switch's start and stop,
// and the AI setup reached from it.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { DownloadProvider } from '../models';
import { listing } from '../models/testing/listing';
import { installNativeStandIn, MODELS_FOLDER, pending, type NativeStandIn } from '../models/testing/nativeStandIn';
import { AiSection } from './AiSection';

let native: NativeStandIn;
beforeAll(() => (native = installNativeStandIn()));
afterAll(() => removeFakeShell());
beforeEach(() => native.reset([listing('qwen3.5:4b', { display_name: 'Corvane Lookout', status: 'available' })]));
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function show(settings?: { enabled: boolean; model: string }) {
  if (settings) native.settings.set('prefs:llm', { ...settings, provider: 'llamacpp', apiKey: '' });
  const notify = vi.fn();
  render(
    <DownloadProvider>
      <AiSection notify={notify} />
    </DownloadProvider>,
  );
  return notify;
}

const stateChange = (state: string, fields: Record<string, unknown> = {}) =>
  act(() =>
    native.shell.emit('sidecar-state-change', { state, previous_state: 'stopped', message: '', can_restart: false, tokens_per_sec: null, ...fields }),
  );
const theSwitch = () => screen.findByRole('switch', { name: /^(Local AI|AI is off)$/ });

describe('engine card', () => {
  test('off: the switch says so and nothing is started', async () => {
    show();
    expect(await screen.findByText('AI is off')).toBeTruthy();
    expect(screen.getByText('Turn on to add session summaries and write-up drafts.')).toBeTruthy();
    await waitFor(() => expect(native.calls('sidecar_status')).toHaveLength(1));
    expect(native.calls('start_sidecar')).toHaveLength(0);
  });

  test.each([
    ['starting', {}, 'Starting your AI…', 'This takes a few seconds the first time.', null],
    ['running', {}, 'Local AI engine is running', 'Corvane Lookout', 'Restart engine'],
    [
      'crashed',
      { message: 'Crash: killed by signal 9 (SIGKILL)', can_restart: true },
      'AI couldn’t start',
      'Local AI stopped unexpectedly and is starting again. A draft that was being written has stopped; start it again once Local AI is back.',
      'Restart',
    ],
    ['cooldown', { message: '', can_restart: false }, 'AI couldn’t start', 'The local AI engine isn’t running.', 'Start'],
    [
      'stopped',
      { message: 'Stopped to remove model files' },
      'AI couldn’t start',
      'Local AI was stopped while model files were removed. Start it again from Settings › AI Assistant.',
      'Start',
    ],
    ['stopped', { message: 'Stopping sidecar' }, 'AI couldn’t start', 'The local AI engine isn’t running.', 'Start'],
  ])('%s', async (state, fields, label, hint, button) => {
    native.answers.sidecar_status = () => ({ running: true }); // no automatic start in the way
    show({ enabled: true, model: 'qwen3.5:4b' });
    expect(await screen.findByText('Local AI')).toBeTruthy();
    await screen.findByText('Local AI engine is running');
    stateChange(state, fields);
    const row = (await screen.findByText(label)).closest('.cv-settings-row') as HTMLElement;
    expect(await within(row).findByText(hint)).toBeTruthy();
    if (button) expect(within(row).getByRole('button', { name: button })).toBeTruthy();
    else expect(within(row).queryByRole('button')).toBeNull();
  });

  test('running without a chosen model asks for one; Restart engine keeps the focus on the switch', async () => {
    native.answers.sidecar_status = () => ({ running: true });
    show({ enabled: true, model: '' });
    expect(await screen.findByText('Download and select a model to draft summaries and write-up sections.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Restart engine' }));
    await waitFor(() => expect(native.calls('restart_sidecar')).toHaveLength(1));
    expect(document.activeElement).toBe(await theSwitch());
  });

  // A build with no model server downloads nothing: the card and the setup row say where the file goes.
  test.each([
    ['with a model server', true, 'Download and select a model to draft summaries and write-up sections.', 'Downloads the drafting model and checks that the local AI works.'],
    [
      'without a model server',
      false,
      `Copy the model file into ${MODELS_FOLDER}, then choose Use under Models to draft summaries and write-up sections.`,
      'Checks that the model file is in the models folder and that the local AI works.',
    ],
  ])('running without a chosen model, %s', async (_what, downloads, cardHint, setupHint) => {
    native.answers.sidecar_status = () => ({ running: true });
    native.answers.models_folder = () => ({ path: MODELS_FOLDER, downloads });
    show({ enabled: true, model: '' });
    expect(await screen.findByText(cardHint)).toBeTruthy();
    expect(await screen.findByText(setupHint)).toBeTruthy();
    // Nothing on the sheet offers or promises a download that cannot happen.
    if (!downloads) expect(screen.queryAllByText(/download/i)).toEqual([]);
  });

  test('a problem offers Restart when the engine allows one, else Start', async () => {
    native.answers.sidecar_status = () => ({ running: true });
    show({ enabled: true, model: 'qwen3.5:4b' });
    await screen.findByText('Local AI engine is running');
    stateChange('crashed', { message: 'Engine exited', can_restart: true });
    fireEvent.click(await screen.findByRole('button', { name: 'Restart' }));
    await waitFor(() => expect(native.calls('restart_sidecar')).toHaveLength(1));
    stateChange('crashed', { message: 'Engine exited', can_restart: false });
    fireEvent.click(await screen.findByRole('button', { name: 'Start' }));
    await waitFor(() => expect(native.calls('start_sidecar')).toHaveLength(1));
  });

  test.each([
    ['its sentence', 'The AI engine couldn\'t start. Try starting it again.', 'The AI engine couldn\'t start. Try starting it again.'],
    ['what to do instead of the engine\'s own words', 'Sidecar not running', 'The local AI engine isn’t running. Start it again from Settings › AI Assistant.'],
  ])('a failed start shows %s with a Restart', async (_what, failure, shown) => {
    native.answers.start_sidecar = () => Promise.reject(failure);
    show({ enabled: true, model: 'qwen3.5:4b' });
    expect(await screen.findByText(shown)).toBeTruthy();
    expect(screen.getByText('AI couldn’t start')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Restart' })).toBeTruthy();
  });
});

describe('starting and stopping', () => {
  test('opening with AI on and the engine stopped starts it once', async () => {
    const start = pending<{ running: boolean }>();
    native.answers.start_sidecar = () => start.promise;
    show({ enabled: true, model: 'qwen3.5:4b' });
    expect(await screen.findByText('Starting your AI…')).toBeTruthy();
    stateChange('stopped');
    await act(async () => start.resolve({ running: false }));
    expect(await screen.findByText('The local AI engine isn’t running.')).toBeTruthy();
    expect(native.calls('start_sidecar')).toHaveLength(1);
  });

  test('turning AI on starts the engine once, turning it off stops it, and both are stored', async () => {
    show({ enabled: false, model: '' });
    fireEvent.click(await theSwitch());
    expect(await screen.findByText('Local AI engine is running')).toBeTruthy();
    expect(native.calls('start_sidecar')).toHaveLength(1);
    await waitFor(() => expect(native.settings.get('prefs:llm')).toMatchObject({ enabled: true }));
    fireEvent.click(await theSwitch());
    expect(await screen.findByText('AI is off')).toBeTruthy();
    await waitFor(() => expect(native.calls('stop_sidecar')).toHaveLength(1));
    await waitFor(() => expect(native.settings.get('prefs:llm')).toMatchObject({ enabled: false }));
    expect(native.calls('start_sidecar')).toHaveLength(1);
  });

  test('a stop that fails says so, then the card follows the state the engine reports', async () => {
    native.answers.sidecar_status = () => ({ running: true });
    native.answers.stop_sidecar = () => Promise.reject('The engine did not answer the stop.');
    const notify = show({ enabled: true, model: 'qwen3.5:4b' });
    await screen.findByText('Local AI engine is running');
    fireEvent.click(await theSwitch());
    await waitFor(() =>
      expect(notify).toHaveBeenCalledWith('The local AI engine didn’t stop (The engine did not answer the stop.). Turn AI off again to retry.'),
    );
    expect(native.calls('sidecar_status')).toHaveLength(2);
    // Back on, the engine is started again and the card follows it.
    fireEvent.click(await theSwitch());
    expect(await screen.findByText('Local AI engine is running')).toBeTruthy();
  });

  test('Set up AI opens the setup dialog', async () => {
    native.answers.sidecar_status = () => ({ running: true });
    show({ enabled: true, model: 'qwen3.5:4b' });
    fireEvent.click(await screen.findByRole('button', { name: 'Set up AI' }));
    expect(await screen.findByRole('heading', { name: 'You’re all set!' })).toBeTruthy();
  });
});

test('a restart asked for here shows as starting through the stop it begins with', async () => {
  native.answers.sidecar_status = () => ({ running: true });
  const restart = pending<{ running: boolean }>();
  native.answers.restart_sidecar = () => restart.promise;
  show({ enabled: true, model: 'qwen3.5:4b' });
  fireEvent.click(await screen.findByRole('button', { name: 'Restart engine' }));
  await waitFor(() => expect(native.calls('restart_sidecar')).toHaveLength(1));
  stateChange('stopped', { previous_state: 'running', message: 'Restarting sidecar', can_restart: true });
  expect(await screen.findByText('Starting your AI…')).toBeTruthy();
  expect(screen.queryByText('AI couldn’t start')).toBeNull();
  stateChange('starting');
  stateChange('running', { previous_state: 'starting' });
  await act(async () => restart.resolve({ running: true }));
  expect(await screen.findByText('Local AI engine is running')).toBeTruthy();
  // An engine that stops on its own, outside a restart, is a problem again.
  stateChange('stopped', { previous_state: 'running', message: 'Stopped to remove model files' });
  expect(await screen.findByText('AI couldn’t start')).toBeTruthy();
});

test('turned on again while the stop still runs, the engine is started only once the stop has finished', async () => {
  native.answers.sidecar_status = () => ({ running: true });
  const stop = pending();
  native.answers.stop_sidecar = () => stop.promise;
  show({ enabled: true, model: 'qwen3.5:4b' });
  await screen.findByText('Local AI engine is running');
  fireEvent.click(await theSwitch());
  await waitFor(() => expect(native.calls('stop_sidecar')).toHaveLength(1));
  fireEvent.click(await theSwitch());
  expect(await screen.findByText('Starting your AI…')).toBeTruthy();
  expect(native.calls('start_sidecar')).toHaveLength(0);
  await act(async () => stop.resolve(null));
  expect(screen.queryByText('AI couldn’t start')).toBeNull();
  await waitFor(() => expect(native.calls('start_sidecar')).toHaveLength(1));
  expect(await screen.findByText('Local AI engine is running')).toBeTruthy();
});
