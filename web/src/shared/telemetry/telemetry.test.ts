// @vitest-environment node
import { afterEach, describe, expect, test, vi } from 'vitest';
import { escapeLineBreaks } from './appLog';
import { scrubEvent, type CrashEvent } from './crashReporting';
import { filterProperties } from './propertyFilter';

afterEach(() => vi.restoreAllMocks());

describe('the property filter', () => {
  test.each([
    ['a count', { count: 12 }, { count: 12 }],
    ['a plain word', { type: 'cards' }, { type: 'cards' }],
    ['a boolean as text', { kind: true }, { kind: 'true' }],
    ['an unknown key', { studentName: 'Ada' }, {}],
    ['null and absent values', { mode: null, hint: undefined }, {}],
    ['an object or a list', { source: { a: 1 }, screen: ['hub'] }, {}],
    ['a version-4 UUID', { source: '0f8fad5b-d9cb-469f-a165-70867728950e' }, {}],
    ['a long run of letters and digits', { source: 'abc123def456ghi789jkl012mno' }, {}],
    ['a bearer token', { hint: 'Bearer abc.def' }, {}],
    ['a well-known token prefix', { hint: 'key ghp_ABCDEFGH1234' }, {}],
    ['a signed web token', { hint: 'eyJhbGciOiJIUzI1NiIsInR5.eyJzdWIiOiIxMjM0NTY3ODkw.SflKxwRJSMeKKF2QT4' }, {}],
    ['a secret word, joined forms too', { hint: 'my api_key here', type: 'accesstoken', mode: 'private-key' }, {}],
    ['a word that only contains a secret word', { hint: 'secretary' }, { hint: 'secretary' }],
    ['a short mixed identifier passes', { screen: 'hub2' }, { screen: 'hub2' }],
  ])('%s', (_label, properties, expected) => {
    expect(filterProperties(properties)).toEqual(expected);
  });
});

describe('scrubbing a crash event', () => {
  const base: CrashEvent = {
    event_id: 'e1',
    timestamp: 1,
    platform: 'javascript',
    level: 'error',
    release: '1.0.4',
    user: { id: 'someone' },
    request: { url: 'app://localhost/index.html' },
    extra: { note: 'Ada hit a peer' },
    breadcrumbs: [{ message: 'clicked Ada' }],
    tags: { command: 'get_student', studentName: 'Ada', severity: 'error', count: 3 },
  };

  test.each([
    ['TypeError', 'TypeError', 'Cannot read notes of Ada Lovelace', 'TypeError'],
    ['a name of its own', 'StudentNotFound', 'Ada', 'error'],
    ['no type, the name in the value', undefined, 'RangeError: index 4 for Ada', 'RangeError'],
    ['the schema drift error', 'IpcSchemaValidationError', 'IPC command "x" returned data', 'IpcSchemaValidationError'],
  ])('an exception (%s) keeps only an error name', (_label, type, value, expected) => {
    const scrubbed = scrubEvent({ ...base, exception: { values: [{ type, value, stacktrace: ['at f (app.js:1:2)'] }] } });
    expect(scrubbed.exception?.values?.[0]).toEqual({ type, value: expected, stacktrace: ['at f (app.js:1:2)'] });
    expect(Object.keys(scrubbed).sort()).toEqual(
      ['event_id', 'exception', 'level', 'platform', 'release', 'tags', 'timestamp'].sort(),
    );
    expect(scrubbed.tags).toEqual({ command: 'get_student', severity: 'error' });
    expect(JSON.stringify(scrubbed)).not.toContain('Ada');
  });

  test('a message event keeps its message; an exception event drops it', () => {
    expect(scrubEvent({ ...base, message: 'sidecar crash: exit 9' }).message).toBe('sidecar crash: exit 9');
    expect(scrubEvent({ ...base, message: 'Ada', exception: { values: [{ type: 'Error', value: 'x' }] } })).not.toHaveProperty(
      'message',
    );
  });

  test('no allowed tag leaves no tags member', () => {
    expect(scrubEvent({ tags: { studentName: 'Ada' } })).not.toHaveProperty('tags');
  });
});

describe('reports that could quote student text', () => {
  test('a helper crash report withholds the error output', async () => {
    vi.resetModules();
    vi.doMock('./buildSettings', () => ({ APP_VERSION: '1.0.4', ENVIRONMENT: 'production' }));
    const sent: string[] = [];
    vi.spyOn(globalThis, 'fetch').mockImplementation(async (_url, init) => {
      sent.push(String(init?.body));
      return new Response('{}');
    });
    const consent = await import('./consentState');
    const crash = await import('./crashReporting');
    consent.setConsentFlags({ crash: false });
    await crash.initCrashReporting('http://127.0.0.1:9/crash');
    crash.reportSidecarCrash({ exit_info: 'signal 11', stderr_tail: 'failed on note: Ada bit Ben' });
    crash.reportError(new TypeError('no notes for Ada'));
    expect(sent).toHaveLength(2);
    expect(sent.join('\n')).not.toContain('Ada');
    expect(JSON.parse(sent[0]).message).toBe('sidecar crash: signal 11\nstderr: [withheld]');
    vi.doUnmock('./buildSettings');
  });

  test('with no crash-report address nothing is sent, whatever the consent', async () => {
    vi.resetModules();
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    const consent = await import('./consentState');
    const crash = await import('./crashReporting');
    consent.setConsentFlags({ crash: false });
    await crash.initCrashReporting('');
    crash.reportError(new Error('x'));
    crash.reportMessage('y', {});
    expect(crash.isCrashReportingEnabled()).toBe(true);
    expect(fetchSpy).not.toHaveBeenCalled();
  });
});

test.each([
  ['a line break', 'student saved\n[2026-01-01][00:00:00][app][ERROR] forged', 'student saved\\n[2026-01-01][00:00:00][app][ERROR] forged'],
  ['a carriage return', 'a\r\nb', 'a\\r\\nb'],
  ['no break', 'plain', 'plain'],
])('log messages escape %s', (_label, message, expected) => {
  expect(escapeLineBreaks(message)).toBe(expected);
});

test('consent choices made in demo mode go to the live database', async () => {
  vi.resetModules();
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  vi.doMock('../../ipc', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invokeOrFallback: async (command: string, args: Record<string, unknown>) => {
      calls.push({ command, args });
      return null;
    },
  }));
  const runtime = await import('../../data/runtime');
  const { consentSettings } = await import('./consentStore');
  const analytics = await import('./analytics');
  runtime.setDemoMode(true);
  await analytics.setUsageOptOut(consentSettings, true);
  await analytics.recordTelemetryConsent(consentSettings, { usage: false, crash: false });
  expect(calls.length).toBe(4);
  expect(calls.every((call) => call.command === 'set_setting' && call.args.isDemo === false)).toBe(true);
  vi.doUnmock('../../ipc');
});
