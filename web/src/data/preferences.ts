// Single settings keys: the application settings record, the local AI
// settings and the switches whose writers tell other views to re-read them.
// Keys that follow demo mode go through the facade; those that belong to the
// installation go through the live-only adapter.
import { withKeyLock } from './keyLock';
import { demoFor, storageRuntime, type CallOptions, type StorageRuntime } from './runtime';

export const SETTINGS_KEYS = Object.freeze({
  appSettings: 'corvane:settings',
  theme: 'prefs:theme',
  contrast: 'prefs:contrast',
  colorTheme: 'prefs:colorTheme',
  llm: 'prefs:llm',
  aiTiming: 'prefs:ai-timing',
  appZoom: 'settings:appZoom',
  showDemoToggle: 'settings:showDemoToggle',
  demoMode: 'settings:demoMode',
  demoDataVersion: 'settings:demoDataVersion',
  devSampleRosterSeededAt: 'settings:devSampleRosterSeededAt',
  backupLastDirectory: 'settings:backup_last_directory',
  rawExportLastDirectory: 'settings:raw_export_last_directory',
  writeupFlagForReview: 'settings:writeup_flag_for_review',
  dictationKey: 'settings:dictation_key',
  dictationCleanup: 'settings:dictation_cleanup',
  teacherLogUnlocked: 'settings:teacherLogUnlocked',
  graphsUnlocked: 'settings:graphsUnlocked',
  resultsTourSeen: 'settings:resultsTourSeen',
  writeUpTourSeen: 'settings:writeUpTourSeen',
  telemetryDeviceId: 'telemetry:deviceId',
  telemetryOptedOut: 'telemetry:optedOut',
  telemetryCrashOptedOut: 'telemetry:crashOptedOut',
  telemetryConsentRecorded: 'telemetry:consentRecorded',
  onboardingVersion: 'onboarding:firstRunCoordinatorVersion',
  termsAssent: 'corvane_terms_assent',
  whatsNewSeen: 'corvane_whats_new_seen',
  aiWizardDismissed: 'corvane_ai_wizard_dismissed',
  updateHealth: 'corvane_update_health',
  updateInstallIntent: 'updateInstallIntent',
});

export const DEFAULT_QUICK_PHRASES = Object.freeze([
  'approximately',
  'assignment',
  'materials',
  'paraprofessional',
  'independently',
  'immediately',
  'unintelligible',
  'classmate',
  'verbal prompt',
  'eye contact',
  'around the room',
  'directions',
]);

export interface AppSettings {
  defaultMethod: string;
  setupDefaults: Record<string, Record<string, unknown>>;
  observerName: string;
  observerCredentials: string;
  observerRole: string;
  district: string;
  signalVolume: number;
  signalStyle: 'off' | 'beep' | 'chime';
  visualCuesEnabled: boolean;
  quickPhrases: string[];
  customHashtagTypes: unknown[];
  hiddenHashtagTypes: unknown[];
  pinnedHashtagTypes: unknown[];
  keepScreenAwake: boolean;
  autoPauseOnBlur?: boolean;
  showElapsedTime: boolean;
  quickPhrasesIncludeStudentContext: boolean;
  studentPickerSort?: string;
  studentPickerView?: string;
  devMode?: boolean;
  [member: string]: unknown;
}

export function defaultAppSettings(): AppSettings {
  return {
    defaultMethod: 'PARTIAL_INTERVAL',
    setupDefaults: {},
    observerName: '',
    observerCredentials: '',
    observerRole: '',
    district: '',
    signalVolume: 80,
    signalStyle: 'beep',
    visualCuesEnabled: true,
    quickPhrases: [...DEFAULT_QUICK_PHRASES],
    customHashtagTypes: [],
    hiddenHashtagTypes: [],
    pinnedHashtagTypes: [],
    keepScreenAwake: false,
    showElapsedTime: false,
    quickPhrasesIncludeStudentContext: false,
  };
}

const PICKER_SORTS = ['recent', 'name', 'created', 'sessions', 'school'];
export const pickerSortOf = (settings: AppSettings) =>
  PICKER_SORTS.includes(settings.studentPickerSort as string) ? (settings.studentPickerSort as string) : 'recent';
export const pickerViewOf = (settings: AppSettings) => (settings.studentPickerView === 'cards' ? 'cards' : 'table');

export interface LlmSettings {
  enabled: boolean;
  provider: 'llamacpp';
  model: string;
  apiKey: '';
  [member: string]: unknown;
}

const MODIFIER_CODES = ['AltLeft', 'AltRight', 'ControlLeft', 'ControlRight', 'MetaLeft', 'MetaRight', 'ShiftLeft', 'ShiftRight'];

export type DictationKey =
  | { kind: 'modifier'; code: string }
  | { kind: 'combo'; code: string; ctrl: boolean; alt: boolean; shift: boolean; meta: boolean };

export function defaultDictationKey(isMac = /Mac/i.test(globalThis.navigator?.platform ?? '')): DictationKey {
  return { kind: 'modifier', code: isMac ? 'AltRight' : 'ControlRight' };
}

/** The stored dictation key when it matches the description, else the platform default. */
export function readDictationKey(stored: unknown, isMac?: boolean): DictationKey {
  const value = typeof stored === 'object' && stored !== null ? (stored as Record<string, unknown>) : null;
  if (value?.kind === 'modifier' && MODIFIER_CODES.includes(value.code as string)) return { kind: 'modifier', code: value.code as string };
  if (
    value?.kind === 'combo' &&
    typeof value.code === 'string' &&
    value.code !== '' &&
    (['ctrl', 'alt', 'shift', 'meta'] as const).every((m) => typeof value[m] === 'boolean')
  ) {
    return { kind: 'combo', code: value.code, ctrl: value.ctrl as boolean, alt: value.alt as boolean, shift: value.shift as boolean, meta: value.meta as boolean };
  }
  return defaultDictationKey(isMac);
}

function announce(event: string): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(event));
}

interface LiveOption {
  /** Use the live database whatever the mode. */
  live?: boolean;
}

export function createPreferences(runtime: StorageRuntime) {
  const db = (options?: CallOptions & LiveOption) => (options?.live ? false : demoFor(runtime, options));
  const get = (key: string, isDemo: boolean) => runtime.callInvoke<unknown>('get_setting', { key, isDemo });
  const set = (key: string, value: unknown, isDemo: boolean) => runtime.callInvoke<void>('set_setting', { key, value, isDemo });
  const remove = (key: string, isDemo: boolean) => runtime.callInvoke<void>('delete_setting', { key, isDemo });
  const mergeSettings = (stored: unknown): AppSettings => {
    const record = typeof stored === 'object' && stored !== null && !Array.isArray(stored) ? stored : {};
    return { ...defaultAppSettings(), ...record };
  };

  return {
    loadSettings: async (): Promise<AppSettings> => mergeSettings(await get(SETTINGS_KEYS.appSettings, db())),
    saveSettings: (settings: AppSettings) => set(SETTINGS_KEYS.appSettings, settings, db()),
    /** Lays changes over the stored record, one change at a time. */
    updateSettings: (changes: Partial<AppSettings>) => {
      const isDemo = db();
      return withKeyLock(isDemo, SETTINGS_KEYS.appSettings, async () => {
        const next = { ...mergeSettings(await get(SETTINGS_KEYS.appSettings, isDemo)), ...changes };
        await set(SETTINGS_KEYS.appSettings, next, isDemo);
        return next;
      });
    },

    loadLLMSettings: async (options?: LiveOption): Promise<LlmSettings> => {
      const isDemo = db(options);
      const stored = await get(SETTINGS_KEYS.llm, isDemo);
      const record = typeof stored === 'object' && stored !== null && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
      const { ollamaUrl: _retired, ...rest }: Record<string, unknown> = { enabled: false, provider: 'llamacpp', model: '', apiKey: '', ...record };
      if (rest.provider === 'llamacpp') return rest as unknown as LlmSettings;
      const corrected = { ...rest, provider: 'llamacpp', apiKey: '' } as unknown as LlmSettings;
      try {
        await set(SETTINGS_KEYS.llm, corrected, isDemo);
      } catch (error) {
        console.error('loadLLMSettings: failed to persist provider migration:', error);
      }
      return corrected;
    },
    saveLLMSettings: async (values: Partial<LlmSettings>, options?: LiveOption) => {
      await set(SETTINGS_KEYS.llm, { ...values, provider: 'llamacpp', apiKey: '' }, db(options));
      announce('cv:llm-settings-changed');
    },

    loadFlagForReview: async () => (await get(SETTINGS_KEYS.writeupFlagForReview, false)) === true,
    saveFlagForReview: async (on: boolean) => {
      await set(SETTINGS_KEYS.writeupFlagForReview, on, false);
      announce('cv:flag-for-review-changed');
    },
    loadDictationKey: async () => readDictationKey(await get(SETTINGS_KEYS.dictationKey, false)),
    saveDictationKey: async (key: DictationKey) => {
      await set(SETTINGS_KEYS.dictationKey, key, false);
      announce('cv:dictation-settings-changed');
    },
    resetDictationKey: async () => {
      await remove(SETTINGS_KEYS.dictationKey, false);
      announce('cv:dictation-settings-changed');
    },
    loadDictationCleanup: async () => (await get(SETTINGS_KEYS.dictationCleanup, false)) !== false,
    saveDictationCleanup: async (on: boolean) => {
      await set(SETTINGS_KEYS.dictationCleanup, on, false);
      announce('cv:dictation-settings-changed');
    },
    /** A tour is seen only when stored as true; a failed read counts as not seen. */
    loadTourSeen: async (key: typeof SETTINGS_KEYS.resultsTourSeen | typeof SETTINGS_KEYS.writeUpTourSeen) => {
      try {
        return (await get(key, false)) === true;
      } catch {
        return false;
      }
    },
    markTourSeen: async (key: typeof SETTINGS_KEYS.resultsTourSeen | typeof SETTINGS_KEYS.writeUpTourSeen) => {
      await set(key, true, false).catch(() => {});
    },
  };
}

export type Preferences = ReturnType<typeof createPreferences>;

/** The preferences of this page, over the one storage runtime. */
export const preferences = createPreferences(storageRuntime);
