// The three places an update shows: the sidebar's chip and card, Settings ›
// About, and the banner of failing checks; and the window's own checks.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell } from '../../ipc/testing/fakeShell';
import { Row } from '../../shared/ui/controls';
import { AboutSection } from '../../features/settings/AboutSection';
import SettingsDialog from '../../features/settings/SettingsDialog';
import { DemoModeProvider } from '../../features/demo';
import { APP_VERSION } from '../../shared/buildFlags';
import { ThemeProvider } from '../../shared/theme';
import { NotificationProvider, useNotifications } from '../notifications';
import { ToastHost } from '../../shared/toasts';
import type { UpdateHealthResult } from '../updateHealth';
import { ObservationActivityProvider, useMarkObservationActive } from '../../shared/observationActivity';
import { QuitGuard } from './quitGuard';
import { NO_UPDATE_SERVER, UpdateAboutRow } from './UpdateAboutRow';
import { getUpdateDeliveryState, reportUpdateInstall, setUpdateDeliveryState, type UpdateDeliveryState } from './updateDelivery';
import { useUpdateHealthBanner } from './UpdateHealthBanner';
import { useScheduledUpdateChecks } from './updateSchedule';
import { UpdateSidebarItem } from './UpdateSidebarItem';
import { UpdateSurfacesProvider } from '../../shared/updateSurfaces';
import { UPDATE_SURFACES } from './updateSurfaces';

const events = vi.hoisted(() => [] as string[]);
vi.mock('../../shared/telemetry/analytics', async (original) => ({
  ...(await original<typeof import('../../shared/telemetry/analytics')>()),
  captureEvent: (name: string) => void events.push(name),
}));

type Reply = (args: Record<string, unknown>) => unknown;
let replies: Record<string, Reply> = {};
const shell = installFakeShell((command, args) => (replies[command] ?? (() => null))((args ?? {}) as Record<string, unknown>));
const calls = (name: string) => shell.calls.filter((c) => c.command === name).map((c) => c.args);
const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 11, 18, 9);
const ready = (version: string, over: Partial<{ readyAt: number; snoozedUntil: number }> = {}): UpdateDeliveryState => ({
  kind: 'ready',
  version,
  readyAt: NOW,
  snoozedUntil: 0,
  ...over,
});

beforeEach(() => {
  shell.calls.length = 0;
  replies = {};
  events.length = 0;
  setUpdateDeliveryState({ kind: 'none' });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function Observing() {
  useMarkObservationActive(true);
  return null;
}

function Sidebar({ observing = false, guard = true }: { observing?: boolean; guard?: boolean }) {
  return (
    <ToastHost>
      <ObservationActivityProvider>
        {guard && <QuitGuard />}
        {observing && <Observing />}
        <UpdateSidebarItem />
      </ObservationActivityProvider>
    </ToastHost>
  );
}

describe('the sidebar', () => {
  test.each<[string, UpdateDeliveryState, string | null]>([
    ['nothing to offer', { kind: 'none' }, null],
    ['a download running', { kind: 'downloading', version: '2.0.0' }, null],
    ['an update that needs a copy', { kind: 'needsCopy', version: '2.0.0' }, 'Update 2.0.0 availableRestart to set up updates↻'],
    ['a fresh ready update', ready('2.0.0'), 'Restart to updateCorvane 2.0.0 is ready↻'],
    ['an install under way', { kind: 'installing', version: '2.0.0' }, 'Installing update…Corvane will close when finished.'],
  ])('with %s', (_label, state, text) => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
    setUpdateDeliveryState(state);
    const view = render(<Sidebar guard={false} />);
    const shown = view.container.querySelector('.cv-update-chip, .cv-update-status, .cv-update-card');
    expect(shown?.textContent ?? null).toBe(text);
  });

  test('the ready card comes a day after the download, and "Later" puts it off for another day', async () => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date', 'setInterval', 'clearInterval'] });
    setUpdateDeliveryState(ready('2.0.0'));
    render(<Sidebar />);
    const card = () => screen.queryByRole('region', { name: 'Corvane 2.0.0 is ready' });
    expect(screen.getByRole('button', { name: 'Restart to update. Corvane 2.0.0 is ready' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(DAY - 60_000));
    expect(card()).toBeNull();
    act(() => vi.advanceTimersByTime(60_000));
    expect(card()).not.toBeNull();
    expect(within(card()!).getByText('Restart now, or update when you quit.')).toBeTruthy();
    expect(events).toEqual(['update_card_shown']);

    fireEvent.click(within(card()!).getByRole('button', { name: 'Later' }));
    expect(card()).toBeNull();
    expect(getUpdateDeliveryState()).toEqual(ready('2.0.0', { snoozedUntil: NOW + 2 * DAY }));
    expect(screen.getByRole('button', { name: 'Restart to update. Corvane 2.0.0 is ready' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(DAY - 60_000));
    expect(card()).toBeNull();
    act(() => vi.advanceTimersByTime(60_000));
    expect(card()).not.toBeNull();
    // Shown once per version as far as usage goes.
    expect(events).toEqual(['update_card_shown', 'update_later_clicked']);
  });

  test('no card while an observation is being recorded', async () => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
    setUpdateDeliveryState(ready('2.0.1', { readyAt: NOW - 2 * DAY }));
    render(<Sidebar observing />);
    await settle();
    expect(screen.queryByRole('region')).toBeNull();
    expect(screen.getByRole('button', { name: 'Restart to update. Corvane 2.0.1 is ready' })).toBeTruthy();
  });

  test('"Restart now" writes the install intent and restarts installing', async () => {
    setUpdateDeliveryState(ready('2.0.2', { readyAt: Date.now() - 2 * DAY }));
    render(<Sidebar />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Restart now' }));
    await settle();
    expect(shell.calls.map((c) => c.command)).toEqual(['set_setting', 'restart_app']);
    expect(calls('set_setting')).toEqual([{ key: 'updateInstallIntent', value: { to: '2.0.2' }, isDemo: false }]);
    expect(calls('restart_app')).toEqual([{ install: true }]);
    expect(events).toContain('update_restart_clicked');
    expect(await screen.findByText('Installing update…')).toBeTruthy();
  });

  test('a restart that cannot run is logged and said', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    setUpdateDeliveryState({ kind: 'needsCopy', version: '2.0.3' });
    render(<Sidebar guard={false} />);
    fireEvent.click(screen.getByRole('button', { name: 'Update 2.0.3 available. Restart to set up updates' }));
    expect(await screen.findByText('Update failed. Try again.')).toBeTruthy();
    expect(error).toHaveBeenCalledWith('[sidebar] restart to update failed:', new Error('close guards are not mounted'));
    expect(calls('restart_app')).toEqual([]);
  });
});

function About({ checkRequest }: { checkRequest?: number }) {
  return (
    <ToastHost>
      <ObservationActivityProvider>
        <QuitGuard />
        <UpdateAboutRow row={Row} checkRequest={checkRequest} />
      </ObservationActivityProvider>
    </ToastHost>
  );
}

const statusText = () => screen.getByRole('status').textContent;

describe('Settings › About', () => {
  test.each<[string, UpdateDeliveryState, string, string, string, boolean]>([
    ['none', { kind: 'none' }, 'Corvane', '', 'Check for updates', true],
    ['downloading', { kind: 'downloading', version: '2.1.0' }, 'Corvane', 'Downloading update…', 'Check for updates', false],
    ['ready', ready('2.1.0'), 'Corvane', 'Corvane 2.1.0 is ready', 'Restart to update', true],
    ['needsCopy', { kind: 'needsCopy', version: '2.1.0' }, 'Update 2.1.0 available', 'Restart to set up updates', 'Restart', true],
    ['installing', { kind: 'installing', version: '2.1.0' }, 'Corvane', 'Installing update…', 'Check for updates', false],
  ])('the row while %s', (_label, state, label, status, button, enabled) => {
    setUpdateDeliveryState(state);
    const view = render(<About />);
    expect(view.container.querySelector('.cv-settings-label')?.textContent).toBe(label);
    expect(view.container.querySelector('.cv-settings-hint')?.textContent).toBe(`Version ${APP_VERSION}`);
    expect(statusText()).toBe(status);
    expect((screen.getByRole('button', { name: button }) as HTMLButtonElement).disabled).toBe(!enabled);
  });

  test.each<[string, Record<string, Reply>, string]>([
    ['no update', {}, "You're up to date"],
    ['a failing check', { check_for_update_native: () => Promise.reject('Could not fetch a valid release JSON from the remote') }, "Couldn't check for updates"],
    // Nothing failed in a build that names no update server: it says it does not check.
    ['a build without an update server', { check_for_update_native: () => Promise.reject('Updater does not have any endpoints set.') }, NO_UPDATE_SERVER],
    [
      'an update whose download fails',
      {
        check_for_update_native: () => ({ available: true, version: '2.2.0', body: null }),
        check_app_relocatable: () => ({ needsCopy: false }),
        download_update: () => Promise.reject('Download request failed with status: 404 Not Found'),
      },
      "Couldn't check for updates",
    ],
    [
      'an update that downloads',
      {
        check_for_update_native: () => ({ available: true, version: '2.2.1', body: null }),
        check_app_relocatable: () => ({ needsCopy: false }),
      },
      'Corvane 2.2.1 is ready',
    ],
  ])('a check from here with %s', async (_label, given, said) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let answer!: () => void;
    const gate = new Promise<void>((resolve) => (answer = resolve));
    replies = { ...given, check_for_update_native: async (args) => (await gate, (given.check_for_update_native ?? (() => ({ available: false, version: null, body: null })))(args)) };
    render(<About />);
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    const checking = await screen.findByRole('button', { name: 'Checking…' });
    expect((checking as HTMLButtonElement).disabled).toBe(true);
    answer();
    expect(await screen.findByText(said)).toBeTruthy();
    // The Settings check leaves the update-health record alone.
    expect(calls('set_setting')).toEqual([]);
    expect(calls('check_for_update_native')).toHaveLength(1);
  });

  test('the menu opens Settings at About and checks there, once while that check runs', async () => {
    let answer!: () => void;
    const gate = new Promise<void>((resolve) => (answer = resolve));
    replies = { check_for_update_native: async () => (await gate, { available: false, version: null, body: null }) };
    const dialog = (id: number) => (
      <UpdateSurfacesProvider value={UPDATE_SURFACES}>
        <ToastHost>
          <DemoModeProvider storageReady>
            <ThemeProvider initial={null}>
              <SettingsDialog initialSection={null} request={{ id, section: 'about', checkForUpdates: true }} onRequestHandled={() => {}} onClose={() => {}} />
            </ThemeProvider>
          </DemoModeProvider>
        </ToastHost>
      </UpdateSurfacesProvider>
    );
    const view = render(dialog(1));
    expect(await screen.findByRole('region', { name: 'About' })).toBeTruthy();
    expect(await screen.findByRole('button', { name: 'Checking…' })).toBeTruthy();
    view.rerender(dialog(2));
    await settle();
    answer();
    expect(await screen.findByText("You're up to date")).toBeTruthy();
    expect(calls('check_for_update_native')).toHaveLength(1);
    // Coming back to About does not check again.
    fireEvent.click(screen.getByRole('button', { name: 'General' }));
    fireEvent.click(screen.getByRole('button', { name: 'About' }));
    await settle();
    expect(calls('check_for_update_native')).toHaveLength(1);
  });

  test('outside the desktop shell only the version shows', () => {
    render(<AboutSection notify={() => {}} desktop={false} />);
    expect(screen.getByText(`Version ${APP_VERSION}`)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Check for updates' })).toBeNull();
  });
});

const PROXY_TEXT = "Your network's proxy blocked Corvane. Ask your IT team to allow the hosts listed at corvane.test/security.";

function Banners({ warning, other = true }: { warning: UpdateHealthResult | null; other?: boolean }) {
  const { requestNotification } = useNotifications();
  useEffect(() => {
    if (other) requestNotification({ id: 'earlier', type: 'banner', priority: 'normal', component: <span>An earlier notice.</span> });
  }, [other, requestNotification]);
  useUpdateHealthBanner(warning);
  return null;
}

describe('the update-health banner', () => {
  test.each<[string, UpdateHealthResult, string, boolean]>([
    ['a proxy failure', { shouldWarn: true, kind: 'proxy', daysSinceCheck: 3, proxyMessage: PROXY_TEXT }, `Corvane hasn't been able to check for updates in 3 days. ${PROXY_TEXT}`, true],
    ['another failure', { shouldWarn: true, kind: 'transient', daysSinceCheck: 1, proxyMessage: null }, "Corvane hasn't been able to check for updates in 1 day. Check your connection so you keep getting updates.", false],
  ])('for %s', async (_label, warning, text, aboveNormal) => {
    const view = render(
      <NotificationProvider>
        <Banners warning={warning} />
      </NotificationProvider>,
    );
    await settle();
    const banner = () => view.container.querySelector('.cv-banner')?.textContent;
    // High priority goes before a normal banner requested earlier; normal waits its turn.
    expect(banner()).toBe(aboveNormal ? `${text}Dismiss` : 'An earlier notice.');
    view.rerender(
      <NotificationProvider>
        <Banners warning={warning} other={false} />
      </NotificationProvider>,
    );
    await settle();
    if (!aboveNormal) return;
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    await settle();
    expect(banner()).toBe('An earlier notice.');
  });

  test('Dismiss hides it for the rest of the page', async () => {
    const warning: UpdateHealthResult = { shouldWarn: true, kind: 'transient', daysSinceCheck: 9, proxyMessage: null };
    const view = render(
      <NotificationProvider>
        <Banners warning={warning} other={false} />
      </NotificationProvider>,
    );
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    await settle();
    expect(view.container.querySelector('.cv-banner')).toBeNull();
    view.rerender(
      <NotificationProvider>
        <Banners warning={{ ...warning, daysSinceCheck: 10 }} other={false} />
      </NotificationProvider>,
    );
    await settle();
    expect(view.container.querySelector('.cv-banner')).toBeNull();
  });
});

describe('the window’s own checks', () => {
  function Frame({ loaded }: { loaded: boolean }) {
    useUpdateHealthBanner(useScheduledUpdateChecks(loaded));
    return null;
  }

  test('check once loaded, keep the health record, warn, and check again only after six hours', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.useFakeTimers({ now: NOW, toFake: ['Date', 'setInterval', 'clearInterval'] });
    let stored: unknown = { lastSuccessAt: NOW - 8 * DAY, failingSince: NOW - 8 * DAY, failingKind: 'transient', proxyMessage: null };
    replies = {
      check_for_update_native: () => Promise.reject('error sending request'),
      get_setting: ({ key }) => (key === 'corvane_update_health' ? stored : null),
      set_setting: ({ key, value }) => {
        if (key === 'corvane_update_health') stored = value;
        return null;
      },
    };
    const view = render(
      <NotificationProvider>
        <Frame loaded={false} />
      </NotificationProvider>,
    );
    await settle();
    expect(calls('check_for_update_native')).toHaveLength(0);
    view.rerender(
      <NotificationProvider>
        <Frame loaded />
      </NotificationProvider>,
    );
    expect(await screen.findByText("Corvane hasn't been able to check for updates in 8 days. Check your connection so you keep getting updates.")).toBeTruthy();
    expect(calls('check_for_update_native')).toHaveLength(1);
    expect(stored).toEqual({ lastSuccessAt: NOW - 8 * DAY, failingSince: NOW - 8 * DAY, failingKind: 'transient', proxyMessage: null });

    replies.check_for_update_native = () => ({ available: false, version: null, body: null });
    await act(async () => vi.advanceTimersByTime(6 * 3_600_000 - 1_800_000));
    expect(calls('check_for_update_native')).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(1_800_000));
    await settle();
    expect(calls('check_for_update_native')).toHaveLength(2);
    await settle();
    expect(stored).toEqual({ lastSuccessAt: NOW + 6 * 3_600_000, failingSince: null, failingKind: null, proxyMessage: null });
    expect(view.container.ownerDocument.querySelector('.cv-banner')).toBeNull();
  });

  test.each([
    ['the running version', { to: APP_VERSION }, ['update_installed']],
    ['another version', { to: '0.9.0' }, ['update_install_missing']],
    ['a malformed intent', 'yes', ['update_install_missing']],
  ])('an install intent naming %s is removed and reported', async (_label, intent, reported) => {
    replies = { get_setting: ({ key }) => (key === 'updateInstallIntent' ? intent : null) };
    await reportUpdateInstall();
    expect(calls('delete_setting')).toEqual([{ key: 'updateInstallIntent', isDemo: false }]);
    expect(events).toEqual(reported);
  });

  test('no intent, nothing reported; a failure is logged', async () => {
    await reportUpdateInstall();
    expect(calls('delete_setting')).toEqual([]);
    expect(events).toEqual([]);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    replies = { get_setting: () => Promise.reject('database is locked') };
    await reportUpdateInstall();
    expect(error).toHaveBeenCalledWith('[updateDelivery] could not report the update install:', 'database is locked');
  });
});
