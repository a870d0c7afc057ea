// Usage analytics: named events with a few coarse properties, posted only with
// the user's consent. The consent belongs to the user, so it is always kept in
// the live database, whichever database the page is showing.
import { generateUUID } from '../../data/runtime';
import { ANALYTICS_CAPTURE_URL, ANALYTICS_PROJECT_KEY, APP_VERSION } from './buildSettings';
import { isCrashOptedOut, isUsageOptedOut, setConsentFlags } from './consentState';
import { filterProperties } from './propertyFilter';

export { isCrashOptedOut, isUsageOptedOut };

export interface SettingsAdapter {
  get<T = unknown>(key: string): Promise<T | null>;
  set(key: string, value: unknown): Promise<void>;
}

const KEYS = {
  deviceId: 'telemetry:deviceId',
  optedOut: 'telemetry:optedOut',
  crashOptedOut: 'telemetry:crashOptedOut',
  consentRecorded: 'telemetry:consentRecorded',
};

let deviceId: string | null = null;
let demoMode = false;

export async function initTelemetry(settings: SettingsAdapter): Promise<void> {
  const [storedId, optedOut, crashOptedOut] = await Promise.all([
    settings.get<string>(KEYS.deviceId),
    settings.get<boolean>(KEYS.optedOut),
    settings.get<boolean>(KEYS.crashOptedOut),
  ]);
  let id = typeof storedId === 'string' && storedId ? storedId : null;
  if (!id) {
    id = generateUUID();
    await settings.set(KEYS.deviceId, id);
  }
  deviceId = id;
  setConsentFlags({ usage: optedOut !== false, crash: crashOptedOut !== false });
}

export function setTelemetryDemoMode(flag: boolean): void {
  demoMode = flag;
}

export function captureEvent(event: string, properties?: Record<string, unknown>): void {
  if (isUsageOptedOut() || !ANALYTICS_PROJECT_KEY || !ANALYTICS_CAPTURE_URL || !deviceId) return;
  const body = {
    api_key: ANALYTICS_PROJECT_KEY,
    event,
    distinct_id: deviceId,
    timestamp: new Date().toISOString(),
    properties: {
      app_version: APP_VERSION,
      release_version: APP_VERSION,
      ...(demoMode ? { demo: true } : {}),
      ...filterProperties(properties),
    },
  };
  void fetch(ANALYTICS_CAPTURE_URL, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  }).catch(() => {});
}

export async function setUsageOptOut(settings: SettingsAdapter, optedOut: boolean): Promise<void> {
  const wasOptedOut = isUsageOptedOut();
  await settings.set(KEYS.optedOut, optedOut);
  setConsentFlags({ usage: optedOut });
  if (wasOptedOut && !optedOut) captureEvent('app_launched', { source: 'consent' });
}

export async function setCrashOptOut(settings: SettingsAdapter, optedOut: boolean): Promise<void> {
  await settings.set(KEYS.crashOptedOut, optedOut);
  setConsentFlags({ crash: optedOut });
}

export async function readTelemetryConsent(settings: SettingsAdapter) {
  const [recorded, optedOut, crashOptedOut] = await Promise.all([
    settings.get(KEYS.consentRecorded),
    settings.get(KEYS.optedOut),
    settings.get(KEYS.crashOptedOut),
  ]);
  return { recorded: recorded === true, usage: optedOut === false, crash: crashOptedOut === false };
}

export async function recordTelemetryConsent(settings: SettingsAdapter, choice: { usage?: boolean; crash?: boolean }) {
  const usage = choice.usage ?? false;
  const crash = choice.crash ?? false;
  const wasOptedOut = isUsageOptedOut();
  await Promise.all([
    settings.set(KEYS.optedOut, !usage),
    settings.set(KEYS.crashOptedOut, !crash),
    settings.set(KEYS.consentRecorded, true),
  ]);
  setConsentFlags({ usage: !usage, crash: !crash });
  if (wasOptedOut && usage) captureEvent('app_launched', { source: 'consent' });
}
