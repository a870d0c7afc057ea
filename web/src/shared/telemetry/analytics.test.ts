// @vitest-environment node
import { afterEach, expect, test, vi } from 'vitest';

afterEach(() => {
  vi.doUnmock('./buildSettings');
  vi.restoreAllMocks();
});

function memorySettings() {
  const rows = new Map<string, unknown>();
  return {
    rows,
    get: async <T,>(key: string) => (rows.has(key) ? (rows.get(key) as T) : null),
    set: async (key: string, value: unknown) => void rows.set(key, value),
  };
}

async function loadAnalytics() {
  vi.resetModules();
  vi.doMock('./buildSettings', () => ({
    APP_VERSION: '1.0.4',
    ANALYTICS_CAPTURE_URL: 'http://127.0.0.1:9/capture/',
    ANALYTICS_PROJECT_KEY: 'phc_test',
  }));
  const posted: Record<string, unknown>[] = [];
  vi.spyOn(globalThis, 'fetch').mockImplementation(async (_url, init) => {
    posted.push(JSON.parse(String(init?.body)));
    return new Response('{}');
  });
  return { analytics: await import('./analytics'), posted };
}

test('a fresh installation posts nothing until consent, then "app_launched" once', async () => {
  const { analytics, posted } = await loadAnalytics();
  const settings = memorySettings();
  await analytics.initTelemetry(settings);
  expect(settings.rows.get('telemetry:deviceId')).toMatch(/^[0-9a-f-]{36}$/);
  analytics.captureEvent('app_launched');
  analytics.captureEvent('screen_viewed:picker', { screen: 'picker' });
  expect(posted).toEqual([]);

  await analytics.recordTelemetryConsent(settings, { usage: true });
  expect(posted).toHaveLength(1);
  expect(posted[0]).toMatchObject({
    api_key: 'phc_test',
    event: 'app_launched',
    distinct_id: settings.rows.get('telemetry:deviceId'),
    properties: { app_version: '1.0.4', release_version: '1.0.4', source: 'consent' },
  });
  expect(Object.fromEntries(settings.rows)).toMatchObject({
    'telemetry:optedOut': false,
    'telemetry:crashOptedOut': true,
    'telemetry:consentRecorded': true,
  });
  await expect(analytics.readTelemetryConsent(settings)).resolves.toEqual({ recorded: true, usage: true, crash: false });

  analytics.setTelemetryDemoMode(true);
  analytics.captureEvent('demo_mode_toggled', { source: 'toolbar', studentName: 'Ada' });
  expect(posted[1].properties).toEqual({ app_version: '1.0.4', release_version: '1.0.4', demo: true, source: 'toolbar' });
});

test('an opt-out stored before the restart holds after it', async () => {
  const settings = memorySettings();
  settings.rows.set('telemetry:optedOut', true);
  settings.rows.set('telemetry:deviceId', 'install-1');
  const { analytics, posted } = await loadAnalytics();
  await analytics.initTelemetry(settings);
  analytics.captureEvent('app_launched');
  expect(posted).toEqual([]);
  expect(analytics.isUsageOptedOut()).toBe(true);
});
