import { afterEach, expect, test, vi } from 'vitest';
import { z } from 'zod';

afterEach(() => vi.restoreAllMocks());

test('a native reply in an unexpected shape is reported once crash reporting is on', async () => {
  vi.resetModules();
  const sent: string[] = [];
  vi.spyOn(globalThis, 'fetch').mockImplementation(async (_url, init) => {
    sent.push(String(init?.body));
    return new Response('{}');
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const { installFakeShell, removeFakeShell } = await import('../../ipc/testing/fakeShell');
  const consent = await import('./consentState');
  const crash = await import('./crashReporting');
  const ipc = await import('../../ipc');
  consent.setConsentFlags({ crash: false });
  await crash.initCrashReporting('http://127.0.0.1:9/crash');
  installFakeShell(() => 'not a number');
  try {
    await expect(ipc.invokeValidated('get_db_schema_version', {}, z.number())).rejects.toBeInstanceOf(ipc.IpcSchemaValidationError);
  } finally {
    removeFakeShell();
  }
  expect(sent).toHaveLength(1);
  expect(sent[0]).toContain('get_db_schema_version');
});
