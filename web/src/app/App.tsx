// The one component the page renders: the start-up sequence, the navigation
// state and the frame around the current screen.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type ComponentType } from 'react';
import { useShellEvent, inDesktopShell } from '../ipc';
import { DemoModeProvider, useDemoMode } from '../features/demo';
import { reportNativePanic, reportSidecarCrash } from '../shared/telemetry/crashReporting';
import type { MigrationAlertStatus } from '../features/backups/MigrationAlertDialog';
import { keepRestoreNoticeForReload, takeRestoreNotice } from '../features/backups/restoreNotice';
import { CLASSROOM, COMPANION_ENABLED } from '../shared/buildFlags';
import { ErrorBoundary } from './ErrorBoundary';
import { FrameLifecycle, LifecycleProviders } from './lifecycle/frameLifecycle';
import { installHiddenFeatureKeys } from '../shared/hiddenFeatures';
import { useSettingsOverlay } from '../shared/settingsOverlay';
import { resolveScreen, useNavigation, type Navigation, type ScreenContent } from '../shared/navigation';
import { NotificationProvider } from './notifications';
import { UpdateSurfacesProvider } from '../shared/updateSurfaces';
import { UPDATE_SURFACES } from './lifecycle/updateSurfaces';
import { useEngineNotices } from './engineNotices';
import {
  BootScreen,
  HubScreen,
  ManualEntryScreen,
  PickerScreen,
  PrintableTeacherFormScreen,
  RecordScreen,
  type ScreenProps,
} from './screens/screens';
import type { RelocationNote } from './lifecycle/relocation';
import { useInstanceLockWarning, useRelocationNoteBanner } from './lifecycle/RelocationNoteBanner';
import { useUpdateHealthBanner } from './lifecycle/UpdateHealthBanner';
import { useScheduledUpdateChecks } from './lifecycle/updateSchedule';
import { afterFirstPaint } from './afterPaint';
import { startStartup } from './startup';
import { ThemeProvider, type ThemeState } from '../shared/theme';
import { ToastHost, useToast } from '../shared/toasts';
import { useCheckoutReclaimToasts } from '../features/checkout/useCheckoutReclaimToasts';
import { useVoiceOutageNotice } from '../features/phoneMenu/useVoiceOutageNotice';
import { startZoomController } from './zoom';
import { FirstRunCoordinator } from '../features/onboarding/FirstRunCoordinator';
import { TourProvider } from '../features/onboarding/tours';
import { FeedbackHost } from '../features/diagnostics/FeedbackHost';
import { DownloadBar, DownloadProvider } from '../features/models';
import { readRosterAhead } from '../features/roster/rosterReads';
import { RecordingOverlay, RecordingProvider } from '../features/interviews';


// Long enough to be read after the page has started over and the roster has drawn.
const RESTORE_NOTICE_MS = 8000;

// The dialog and its libraries load the first time it opens, so the first paint stays small.
const SettingsDialog = lazy(() => import('../features/settings/SettingsDialog'));
const RoomHubScreen = lazy(() => import('../features/rooms/RoomHubScreen'));
const WhatsNewHost = lazy(() => import('../features/whatsNew/WhatsNewHost'));
const BundleIngestHost = lazy(() => import('./BundleIngestHost'));
const DictationHost = lazy(() => import('../features/dictation').then((m) => ({ default: m.DictationHost })));
const MigrationAlertDialog = lazy(() => import('../features/backups/MigrationAlertDialog').then((m) => ({ default: m.MigrationAlertDialog })));

const SCREENS: Record<ScreenContent, ComponentType<ScreenProps>> = {
  boot: BootScreen,
  picker: PickerScreen,
  hub: HubScreen,
  roomHub: RoomHubScreen,
  record: RecordScreen,
  manualEntryDetail: ManualEntryScreen,
  printableTeacherForm: PrintableTeacherFormScreen,
};

// The frame the window shows from its first paint until onboarding's
// decision is in hand: the title strip and the roster's frame.
const STARTING_FRAME = (
  <>
    <div className="cv-titlebar" />
    <BootScreen />
  </>
);

export function App() {
  const nav = useNavigation();
  const [storageReady, setStorageReady] = useState(false);
  const [startupResolved, setStartupResolved] = useState(false);
  const [theme, setTheme] = useState<ThemeState | null>(null);
  const [relocationNote, setRelocationNote] = useState<RelocationNote | null>(null);
  const [firstScreenShown, firstScreenSeen] = useFirstScreenShown(startupResolved);

  // The start-up sequence begins once the starting frame is on screen.
  useEffect(() => {
    let stopStartup: (() => void) | undefined;
    const cancelWait = afterFirstPaint(() => {
      stopStartup = startStartup({
        storageReady: () => {
          performance.mark('boot-storage-ready');
          setStorageReady(true);
          // The first screen's lists are read while the rest of start-up runs.
          readRosterAhead();
        },
        startupResolved: () => {
          performance.mark('boot-startup-resolved');
          setStartupResolved(true);
        },
        themeLoaded: setTheme,
        relocationNote: setRelocationNote,
      });
    });
    return () => {
      cancelWait();
      stopStartup?.();
    };
  }, []);

  // A paired phone is reached from launch on: the Bluetooth helper starts
  // then, once the first screen has shown what it opened with.
  useEffect(() => {
    if (!firstScreenShown || !COMPANION_ENABLED || !inDesktopShell()) return;
    import('../features/companion').then(
      (companion) => companion.wakeCompanionBridgeAtLaunch(),
      (error: unknown) => console.warn('[companion] startup bridge failed:', error),
    );
  }, [firstScreenShown]);

  // A restored database is read from scratch: the page starts over, on the
  // live database, and says there that the restore worked.
  useShellEvent('db-restored', () => {
    keepRestoreNoticeForReload();
    window.location.reload();
  });
  useShellEvent('sidecar-crash-report', (event) => reportSidecarCrash(event.payload as never));
  useShellEvent('native-panic', (event) => reportNativePanic(event.payload));

  return (
    <NotificationProvider>
      <UpdateSurfacesProvider value={UPDATE_SURFACES}>
        <ToastHost>
          <ErrorBoundary>
            <DemoModeProvider storageReady={storageReady} onNamespaceChange={nav.goToPicker}>
              <ThemeProvider initial={theme} settled={startupResolved}>
                <TourProvider>
                  <FirstRunCoordinator storageReady={storageReady} startupResolved={startupResolved} starting={STARTING_FRAME}>
                    <AppFrame
                      nav={nav}
                      firstScreenShown={firstScreenShown}
                      onFirstScreenShown={firstScreenSeen}
                      storageReady={storageReady}
                      startupResolved={startupResolved}
                      relocationNote={relocationNote}
                      setRelocationNote={setRelocationNote}
                    />
                  </FirstRunCoordinator>
                </TourProvider>
              </ThemeProvider>
            </DemoModeProvider>
          </ErrorBoundary>
        </ToastHost>
      </UpdateSurfacesProvider>
    </NotificationProvider>
  );
}

/**
 * Whether the first screen has shown what it opened with (the roster its
 * list), and the call by which it says so. The frame's other parts (the
 * dialogs that may open by themselves, returned phone bundles, dictation, the
 * phone's bridge) load their code only then, so that none of it competes with
 * the first screen for the page's thread; a screen that never says so is
 * waited for at most FIRST_SCREEN_WAIT_MS after start-up resolved.
 */
export const FIRST_SCREEN_WAIT_MS = 1500;

function useFirstScreenShown(startupResolved: boolean): [boolean, () => void] {
  const [shown, setShown] = useState(false);
  const seen = useRef(false);
  useEffect(() => {
    if (!startupResolved || shown) return;
    const timer = setTimeout(() => setShown(true), FIRST_SCREEN_WAIT_MS);
    return () => clearTimeout(timer);
  }, [startupResolved, shown]);
  // After the frame that shows the screen's content has been drawn.
  const said = useCallback(() => {
    if (seen.current) return;
    seen.current = true;
    afterFirstPaint(() => setShown(true));
  }, []);
  return [shown, said];
}

interface AppFrameProps {
  nav: Navigation;
  firstScreenShown: boolean;
  onFirstScreenShown: () => void;
  storageReady: boolean;
  startupResolved: boolean;
  relocationNote: RelocationNote | null;
  setRelocationNote: (note: RelocationNote | null) => void;
}

function AppFrame({ nav, firstScreenShown, onFirstScreenShown, storageReady, startupResolved, relocationNote, setRelocationNote }: AppFrameProps) {
  const settings = useSettingsOverlay();
  const demo = useDemoMode();
  const toast = useToast();
  useRelocationNoteBanner(relocationNote, setRelocationNote);
  useInstanceLockWarning(storageReady);
  useUpdateHealthBanner(useScheduledUpdateChecks(startupResolved));
  // The What's new notice, once the frame shows one, waits for 'clear': a
  // pending or shown migration alert holds it back for this page load.
  const [migrationAlert, setMigrationAlert] = useState<MigrationAlertStatus>(() => (inDesktopShell() ? 'pending' : 'clear'));
  const [whatsNewRequests, setWhatsNewRequests] = useState(0);
  const openWhatsNew = useCallback(() => setWhatsNewRequests((n) => n + 1), []);

  // The word that the restore which reloaded this page worked, once the restored database is open.
  useEffect(() => {
    if (!storageReady) return;
    const restored = takeRestoreNotice();
    if (restored) toast(restored, RESTORE_NOTICE_MS);
  }, [storageReady, toast]);

  // A recording left by a crash or a quit is read once, as soon as the database is open.
  useEffect(() => {
    if (!storageReady) return;
    import('../features/recording/recovery')
      .then((recovery) => recovery.loadRecoveryOffer())
      .catch((error: unknown) => console.error('Failed to load crash recovery session:', error));
  }, [storageReady]);

  useEffect(() => {
    if (!storageReady) return;
    const stops = [installHiddenFeatureKeys((message) => toast(message, 2000))];
    if (inDesktopShell()) stops.push(startZoomController());
    const openOnModComma = (event: KeyboardEvent) => {
      if (event.key === ',' && (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey) {
        event.preventDefault();
        settings.openSettings('general');
      }
    };
    window.addEventListener('keydown', openOnModComma);
    stops.push(() => window.removeEventListener('keydown', openOnModComma));
    return () => stops.forEach((stop) => stop());
  }, [storageReady, toast, settings.openSettings]); // eslint-disable-line react-hooks/exhaustive-deps

  useEngineNotices();
  useCheckoutReclaimToasts(COMPANION_ENABLED && inDesktopShell());
  useVoiceOutageNotice();

  const screen = resolveScreen(nav.state, { startupResolved, classroom: CLASSROOM, settingsOpen: settings.open });
  const Screen = SCREENS[screen.content];
  // A button may pass its click event: only a section's name opens that section.
  const openSettings = useCallback((section?: unknown) => settings.openSettings(typeof section === 'string' ? section : undefined), [settings.openSettings]); // eslint-disable-line react-hooks/exhaustive-deps
  const tallTop = screen.content === 'record' || screen.content === 'printableTeacherForm';
  const contentStyle = useMemo(
    () => ({
      paddingTop: tallTop ? 'calc(var(--cv-titlebar-height) + var(--cv-banner-height, 0px))' : 'var(--cv-banner-height, 0px)',
    }),
    [tallTop],
  );

  return (
    <LifecycleProviders>
      {/* The interview recording and its job manager start with the page, with the sweep of interview audio no interview names. */}
      <RecordingProvider enabled={storageReady && inDesktopShell()}>
      <DownloadProvider>
        <FrameLifecycle nav={nav} settings={settings} openWhatsNew={openWhatsNew} />
        <main className="cv-content" data-screen={screen.content} style={contentStyle}>
          <Screen nav={nav} openSettings={openSettings} onShown={onFirstScreenShown} />
        </main>
        {/* A recording has the screen to itself: a download's end is told after it. */}
        <DownloadBar hidden={screen.content === 'record'} />
        {/* Fixed at the top; after the content in the document so the content comes first to assistive tools. */}
        <div className={demo.demoActive ? 'cv-titlebar cv-titlebar-demo' : 'cv-titlebar'}>
          {demo.demoActive && <span>Demo Mode</span>}
        </div>
        {firstScreenShown && (
          <Suspense fallback={null}>
            <MigrationAlertDialog onOpenBackups={() => settings.openSettings('data')} onStatus={setMigrationAlert} />
          </Suspense>
        )}
        {storageReady && firstScreenShown && (
          <Suspense fallback={null}>
            <WhatsNewHost storageReady={storageReady} migrationAlert={migrationAlert} menuRequests={whatsNewRequests} />
          </Suspense>
        )}
        {settings.open && (
          <Suspense fallback={null}>
            <SettingsDialog
              initialSection={settings.initialSection}
              request={settings.request}
              onRequestHandled={settings.requestHandled}
              onClose={settings.closeSettings}
            />
          </Suspense>
        )}
        <FeedbackHost currentScreen={screen.feedback} />
        {/* Returned observations are taken in for the whole life of the window. */}
        {storageReady && firstScreenShown && COMPANION_ENABLED && inDesktopShell() && (
          <Suspense fallback={null}>
            <BundleIngestHost selectStudent={nav.selectStudent} />
          </Suspense>
        )}
        {storageReady && firstScreenShown && inDesktopShell() && (
          <Suspense fallback={null}>
            <DictationHost />
          </Suspense>
        )}
        <RecordingOverlay />
      </DownloadProvider>
      </RecordingProvider>
    </LifecycleProviders>
  );
}
