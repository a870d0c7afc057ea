// The settings screen over the in-memory backend: what each control stores,
// and that a control whose write fails shows the stored value again and says so.
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ThemeProvider } from '../../shared/theme';
import { ToastHost } from '../../shared/toasts';
import { DemoModeProvider } from '../demo';
import { preferences, type AppSettings } from '../../data/preferences';
import { storage } from '../../data/storage';
import { LIBRARY_KEYS } from '../../data/library';
import { NO_ADDRESS_NOTICE } from '../../shared/helpLinks';
import { NOT_CONFIGURED_NOTICE } from '../diagnostics/FeedbackDialog';
import { AboutSection, DOCS_HINT } from './AboutSection';
import { PrivacySection } from './PrivacySection';
import { SAMPLE_DATA_INTRO } from './SampleRosterRow';
import SettingsDialog from './SettingsDialog';
import { describeDictationKey, recordShortcutKey, START_RECORDING, type ShortcutRecording } from '../dictation';
import { SAVE_FAILED_MESSAGE, useSettingsRecord } from './useSettingsRecord';


beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function openSettings(props: Partial<Parameters<typeof SettingsDialog>[0]> = {}) {
  const onClose = vi.fn();
  const onRequestHandled = vi.fn();
  render(
    <ToastHost>
      <DemoModeProvider storageReady>
        <ThemeProvider initial={null}>
          <SettingsDialog initialSection={null} request={null} onRequestHandled={onRequestHandled} onClose={onClose} {...props} />
        </ThemeProvider>
      </DemoModeProvider>
    </ToastHost>,
  );
  return { onClose, onRequestHandled };
}

const stored = async () => (await storage.get('corvane:settings')) as AppSettings | null;
const section = (label: string) => fireEvent.click(screen.getByRole('button', { name: label }));
const toggle = (label: string) => fireEvent.click(screen.getByRole('switch', { name: label }));

describe('opening', () => {
  test('shows General by default and the requested section of a request, reported handled once', async () => {
    const { onRequestHandled } = openSettings({ request: { id: 7, section: 'about' } });
    expect(await screen.findByRole('region', { name: 'About' })).toBeTruthy();
    expect(onRequestHandled).toHaveBeenCalledWith(7);
    expect(onRequestHandled).toHaveBeenCalledTimes(1);
  });

  test('a request for a section that is not in the list keeps the section shown', async () => {
    openSettings({ initialSection: 'recording', request: { id: 1, section: 'nowhere' } });
    expect(await screen.findByRole('region', { name: 'Recording' })).toBeTruthy();
  });

  test('Escape closes the dialog', async () => {
    const { onClose } = openSettings();
    await screen.findByRole('region', { name: 'General' });
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();
  });
});

describe('Recording', () => {
  test('Sound "Off" hides Volume and a return shows the stored volume', async () => {
    await preferences.saveSettings({ ...(await preferences.loadSettings()), signalVolume: 35 });
    openSettings({ initialSection: 'recording' });
    expect(await screen.findByText('35%')).toBeTruthy();
    fireEvent.click(screen.getByRole('radio', { name: 'Off' }));
    expect(screen.queryByLabelText('Volume')).toBeNull();
    await waitFor(async () => expect((await stored())?.signalStyle).toBe('off'));
    fireEvent.click(screen.getByRole('radio', { name: 'Chime' }));
    expect(screen.getByText('35%')).toBeTruthy();
    await waitFor(async () => expect((await stored())?.signalStyle).toBe('chime'));
  });

  test.each([
    ['Screen pulse', 'visualCuesEnabled', false],
    ['Keep screen awake', 'keepScreenAwake', true],
    ['Pause when Corvane loses focus', 'autoPauseOnBlur', true],
    ['Count interval time up', 'showElapsedTime', true],
    ['Student details in quick phrases', 'quickPhrasesIncludeStudentContext', true],
  ])('"%s" stores %s', async (label, member, value) => {
    openSettings({ initialSection: 'recording' });
    await screen.findByRole('region', { name: 'Recording' });
    toggle(label);
    await waitFor(async () => expect((await stored())?.[member]).toBe(value));
  });
});

describe('New observation', () => {
  test('a change stores the method entry with every applicable field; the reset link removes only that entry', async () => {
    await preferences.saveSettings({
      ...(await preferences.loadSettings()),
      defaultMethod: 'FREQUENCY',
      setupDefaults: { DURATION: { trackActivity: true } },
    });
    openSettings({ initialSection: 'new-observation' });
    await screen.findByRole('region', { name: 'New observation' });
    await waitFor(() => expect((screen.getByLabelText('Defaults for') as HTMLSelectElement).value).toBe('FREQUENCY'));
    expect(screen.queryByRole('button', { name: /Reset Frequency/ })).toBeNull();
    toggle('Peer comparison');
    await waitFor(async () =>
      expect((await stored())?.setupDefaults).toEqual({
        DURATION: { trackActivity: true },
        FREQUENCY: { sessionLengthMin: 20, continuous: false, peerEnabled: true, trackActivity: false },
      }),
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Reset Frequency to app defaults' }));
    await waitFor(async () => expect((await stored())?.setupDefaults).toEqual({ DURATION: { trackActivity: true } }));
  });

  test('"Defaults for" follows the default method and "No limit" stores continuous', async () => {
    openSettings({ initialSection: 'new-observation' });
    await screen.findByRole('region', { name: 'New observation' });
    fireEvent.change(screen.getByLabelText('Default method'), { target: { value: 'ANECDOTAL' } });
    await waitFor(() => expect((screen.getByLabelText('Defaults for') as HTMLSelectElement).value).toBe('ANECDOTAL'));
    expect(screen.queryByLabelText('Interval size')).toBeNull();
    fireEvent.change(screen.getByLabelText('Session length'), { target: { value: 'no-limit' } });
    await waitFor(async () =>
      expect((await stored())?.setupDefaults).toEqual({ ANECDOTAL: { sessionLengthMin: 20, continuous: true, trackActivity: false } }),
    );
    expect((await stored())?.defaultMethod).toBe('ANECDOTAL');
  });
});

describe('a failed write', () => {
  const failingPreferences = (fail: () => boolean) => ({
    loadSettings: preferences.loadSettings,
    updateSettings: async (changes: Partial<AppSettings>) => {
      if (fail()) throw new Error('disk full');
      return preferences.updateSettings(changes);
    },
  });

  test('puts the member back to the stored value and says so', async () => {
    const notify = vi.fn();
    const failing = failingPreferences(() => true);
    const { result } = renderHook(() => useSettingsRecord({ preferences: failing, onSaveFailed: notify }));
    await waitFor(() => expect(result.current.loaded).toBe(true));
    let ok = true;
    await act(async () => {
      ok = await result.current.change({ keepScreenAwake: true });
    });
    expect(ok).toBe(false);
    expect(result.current.record.keepScreenAwake).toBe(false);
    expect(notify).toHaveBeenCalledWith(SAVE_FAILED_MESSAGE);
  });

  test('keeps what was typed in a text field, and the next keystroke stores the whole text', async () => {
    let failing = true;
    const notify = vi.fn();
    const flaky = failingPreferences(() => failing);
    const { result } = renderHook(() => useSettingsRecord({ preferences: flaky, onSaveFailed: notify, keepOnFailure: ['observerName'] }));
    await waitFor(() => expect(result.current.loaded).toBe(true));
    await act(async () => void (await result.current.change({ observerName: 'Dr. R' })));
    expect(result.current.record.observerName).toBe('Dr. R');
    expect(notify).toHaveBeenCalledTimes(1);
    failing = false;
    await act(async () => void (await result.current.change({ observerName: 'Dr. Ri' })));
    expect((await stored())?.observerName).toBe('Dr. Ri');
  });

  test('of a consent switch flips it back and says so', async () => {
    const settings = { get: async <T,>() => true as T, set: async () => Promise.reject(new Error('locked')) };
    render(
      <ToastHost>
        <DemoModeProvider storageReady>
          <PrivacySection notify={(m) => screen.getByTestId('said').append(m)} settings={settings} />
        </DemoModeProvider>
        <output data-testid="said" />
      </ToastHost>,
    );
    const analytics = screen.getByRole('switch', { name: 'Anonymous analytics' });
    await waitFor(() => expect(analytics.getAttribute('aria-checked')).toBe('false'));
    fireEvent.click(analytics);
    await waitFor(() => expect(screen.getByTestId('said').textContent).toBe(SAVE_FAILED_MESSAGE));
    expect(analytics.getAttribute('aria-checked')).toBe('false');
  });

  test('of a theme choice shows the stored theme again', async () => {
    vi.spyOn(storage, 'set').mockRejectedValue(new Error('read-only'));
    openSettings();
    await screen.findByRole('region', { name: 'General' });
    const dark = screen.getByRole('radio', { name: 'Dark' });
    fireEvent.click(dark);
    await waitFor(() => expect(screen.getByRole('radio', { name: 'Light' }).getAttribute('aria-checked')).toBe('true'));
    expect(await screen.findByText(SAVE_FAILED_MESSAGE)).toBeTruthy();
  });
});

test('the report header fields store what is typed', async () => {
  openSettings();
  await screen.findByRole('region', { name: 'General' });
  const header = screen.getByRole('region', { name: 'Report header' });
  fireEvent.change(within(header).getByLabelText('Name'), { target: { value: 'Dana Ruiz' } });
  fireEvent.change(within(header).getByLabelText('District'), { target: { value: 'North' } });
  await waitFor(async () => expect(await stored()).toMatchObject({ observerName: 'Dana Ruiz', district: 'North' }));
});

test('the library reset asks first and then restores the built-in library', async () => {
  await storage.set(LIBRARY_KEYS.tagSets, [{ id: 'abc-1', name: 'Mine' }]);
  openSettings({ initialSection: 'data' });
  await screen.findByRole('region', { name: 'Privacy & Data' });
  const reset = screen.getByRole('button', { name: 'Reset library to defaults' });
  expect(reset.textContent).toBe('Reset…');
  fireEvent.click(reset);
  const ask = await screen.findByRole('alertdialog', { name: 'Reset library to defaults?' });
  fireEvent.click(within(ask).getByRole('button', { name: 'Reset all' }));
  expect(await screen.findByText('Library reset to defaults')).toBeTruthy();
  expect(await storage.get(LIBRARY_KEYS.tagSets)).toEqual([]);
});

describe('recording the dictation key', () => {
  const event = (type: string, code: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) => ({
    type,
    code,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    ...mods,
  });
  const propose = (...events: ReturnType<typeof event>[]) => {
    let state: ShortcutRecording = START_RECORDING;
    const proposals: string[] = [];
    for (const e of events) {
      const step = recordShortcutKey(state, e);
      state = step.state;
      if (step.proposal) proposals.push(describeDictationKey(step.proposal, 'windows'));
    }
    return proposals;
  };

  test.each([
    ['a modifier pressed and released alone', [event('keydown', 'ControlRight', { ctrlKey: true }), event('keyup', 'ControlRight')], ['Right Ctrl']],
    ['a key with Ctrl and Shift held', [event('keydown', 'ControlLeft', { ctrlKey: true }), event('keydown', 'KeyD', { ctrlKey: true, shiftKey: true })], ['Ctrl + Shift + D']],
    ['a function key', [event('keydown', 'F5')], ['F5']],
    [
      'two modifiers pressed together propose nothing',
      [event('keydown', 'ControlLeft', { ctrlKey: true }), event('keydown', 'ShiftLeft', { ctrlKey: true, shiftKey: true }), event('keyup', 'ShiftLeft', { ctrlKey: true }), event('keyup', 'ControlLeft')],
      [],
    ],
    ['a key released proposes nothing', [event('keyup', 'KeyD')], []],
  ])('%s', (_name, events, proposals) => expect(propose(...events)).toEqual(proposals));
});

describe('About and Sample Data', () => {
  test('About has a Help group: feedback opens the feedback dialog, and guides say why they cannot open without an address', async () => {
    const notify = vi.fn();
    render(
      <ToastHost>
        <AboutSection notify={notify} desktop />
      </ToastHost>,
    );
    const help = screen.getByRole('region', { name: 'Help' });
    expect(within(help).getByText('Report a bug, request a feature, or tell us what you think. Also on the Help menu.')).toBeTruthy();
    // This build has no documentation site: the row says so and its button cannot be pressed.
    expect(within(help).getByText(`${DOCS_HINT} ${NO_ADDRESS_NOTICE.docs}`)).toBeTruthy();
    expect((within(help).getByRole('button', { name: 'Open guides and documentation' }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(within(help).getByRole('button', { name: 'Send feedback' }));
    const dialog = await screen.findByRole('dialog', { name: 'Send Feedback' });
    expect(within(dialog).getByText(NOT_CONFIGURED_NOTICE)).toBeTruthy();
    fireEvent.keyDown(dialog, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    // The keyboard is back on the button that opened it.
    await waitFor(() => expect(document.activeElement).toBe(within(help).getByRole('button', { name: 'Send feedback' })));
  });

  test('outside the desktop app there is no feedback row, and the settings screen shows the Help group', async () => {
    openSettings({ initialSection: 'about' });
    const help = within(await screen.findByRole('region', { name: 'Help' }));
    expect(help.queryByText('Send feedback')).toBeNull();
    expect(help.getByText('Guides and documentation')).toBeTruthy();
  });

  test('Sample Data is its own section, listed below the others only in developer mode', async () => {
    openSettings();
    await screen.findByRole('region', { name: 'General' });
    expect(screen.queryByRole('button', { name: 'Sample Data' })).toBeNull();
    expect(screen.queryByText('Developer')).toBeNull();
    cleanup();

    await preferences.saveSettings({ ...(await preferences.loadSettings()), devMode: true });
    openSettings();
    await screen.findByRole('button', { name: 'Sample Data' });
    const nav = screen.getByRole('navigation', { name: 'Settings sections' });
    expect(within(nav).getAllByRole('button').map((b) => b.textContent).at(-1)).toBe('Sample Data');
    expect(screen.queryByText('Developer')).toBeNull();
    section('Sample Data');
    const pane = within(screen.getByRole('region', { name: 'Sample Data' }));
    expect(pane.getByText(SAMPLE_DATA_INTRO)).toBeTruthy();
    expect(pane.getByText('Seed sample roster', { selector: '.cv-settings-label' })).toBeTruthy();
    expect(pane.getByRole('button', { name: 'Seed sample roster' })).toBeTruthy();
  });
});
