// The front end's start-up sequence. Whatever hangs, the boot screen gives
// way after 15 seconds.
import { demoFor, initStorage, storageRuntime } from '../data/runtime';
import { ABC_CONVERSION_MARKERS } from '../features/abc/markers';
import { captureEvent, initTelemetry } from '../shared/telemetry/analytics';
import { CRASH_REPORT_URL } from '../shared/telemetry/buildSettings';
import { consentSettings } from '../shared/telemetry/consentStore';
import { initCrashReporting } from '../shared/telemetry/crashReporting';
import type { RelocationNote } from './lifecycle/relocation';
import { loadColorTheme, loadContrast, loadTheme, type ThemeState } from '../shared/theme';

export const STARTUP_FALLBACK_MS = 15_000;

export interface StartupHooks {
  storageReady: () => void;
  startupResolved: () => void;
  themeLoaded: (theme: ThemeState) => void;
  /** The note a hand-off between two copies left, when there is one. */
  relocationNote?: (note: RelocationNote) => void;
}

export interface StartupSteps {
  initStorage: () => Promise<void>;
  initTelemetry: () => Promise<void>;
  initCrashReporting: () => Promise<void>;
  convertStoredLibrary: () => Promise<void>;
  loadTheme: () => Promise<ThemeState>;
  takeRelocationNote: () => Promise<RelocationNote | null>;
}

export const defaultStartupSteps: StartupSteps = {
  initStorage,
  initTelemetry: async () => {
    await initTelemetry(consentSettings);
    captureEvent('app_launched');
  },
  initCrashReporting: () => initCrashReporting(CRASH_REPORT_URL),
  convertStoredLibrary,
  loadTheme: async () => {
    const [preference, contrast, colorTheme] = await Promise.all([loadTheme(), loadContrast(), loadColorTheme()]);
    return { preference, contrast, colorTheme };
  },
  takeRelocationNote: async () => (await import('./lifecycle/relocation')).takeRelocationNote(),
};

/**
 * The one-time conversions of library data kept by earlier versions. The
 * tag catalogue they need loads only while a conversion is still to run; each
 * failure is logged and start-up goes on, to try again next time.
 */
export async function convertStoredLibrary(runtime = storageRuntime): Promise<void> {
  // The library's code loads while the markers are read.
  const libraryModules = Promise.all([import('../data/library'), import('../features/setup/builtInDefinitions')]);
  libraryModules.catch(() => undefined);
  try {
    const isDemo = demoFor(runtime);
    const markers = await Promise.all(
      Object.values(ABC_CONVERSION_MARKERS).map((key) => runtime.callInvoke<unknown>('get_setting', { key, isDemo })),
    );
    if (!markers.every((done) => done === true)) {
      const { runAbcTagConversions } = await import('../features/abc/conversions');
      await runAbcTagConversions(runtime);
    }
  } catch (error) {
    console.error('[abcTags] start-up conversion failed; continuing:', error);
  }
  try {
    const [{ createLibraryStore }, { BUILT_IN_DEFINITIONS }] = await libraryModules;
    await createLibraryStore(runtime, { definitions: [...BUILT_IN_DEFINITIONS] }).convertAllRetiredDefinitionOverrides();
  } catch (error) {
    console.error('[library] converting overrides of withdrawn definitions failed; continuing:', error);
  }
}

/** Runs the sequence; the returned function cancels the fallback timer (on unmount). */
export function startStartup(hooks: StartupHooks, steps: StartupSteps = defaultStartupSteps): () => void {
  let alive = true;
  const fallback = setTimeout(() => {
    hooks.startupResolved();
    hooks.storageReady();
  }, STARTUP_FALLBACK_MS);

  void (async () => {
    try {
      await steps.initStorage();
      if (alive) hooks.storageReady();
      // What follows the opening of storage runs side by side: telemetry and
      // crash reporting, the library conversions and the theme's reads, each
      // of them a few calls that wait on the native side in turn.
      const reporting = (async () => {
        try {
          await steps.initTelemetry();
        } catch (error) {
          console.error('[telemetry] init failed; continuing without telemetry:', error);
        }
        try {
          await steps.initCrashReporting();
        } catch (error) {
          console.warn('[crash-reporting] init failed:', error);
        }
      })();
      const conversions = steps.convertStoredLibrary().catch((error: unknown) => {
        console.error('[bootstrap] library conversions failed; continuing:', error);
      });
      const themeRead = steps.loadTheme();
      await Promise.all([reporting, conversions, themeRead.catch(() => undefined)]);
      const theme = await themeRead;
      if (alive) hooks.themeLoaded(theme);
      if (alive) hooks.startupResolved();
      // Not waited for: the native side hands the note out once, whenever it answers.
      steps.takeRelocationNote().then(
        (note) => {
          if (alive && note) hooks.relocationNote?.(note);
        },
        (error: unknown) => console.error('[bootstrap] relocation note failed:', error),
      );
    } catch (error) {
      console.error('[bootstrap] failed:', error);
      if (alive) {
        hooks.startupResolved();
        hooks.storageReady();
      }
    }
  })();

  return () => {
    alive = false;
    clearTimeout(fallback);
  };
}
