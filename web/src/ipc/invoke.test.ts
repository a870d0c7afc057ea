import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { z } from 'zod';
import { installFakeShell, removeFakeShell } from './testing/fakeShell';

vi.mock('./fallback', () => ({
  loadInMemoryBackend: vi.fn(async () => ({
    handleInMemoryCommand: vi.fn(async (command: string) => `in-memory answer to ${command}`),
  })),
}));

// The bridge decides once per page load; each test is a fresh page.
async function loadBridge() {
  vi.resetModules();
  const bridge = await import('./index');
  const fallback = await import('./fallback');
  const reportError = vi.fn();
  bridge.setSchemaDriftReporter(reportError);
  return { ...bridge, loadInMemoryBackend: vi.mocked(fallback.loadInMemoryBackend), reportError };
}

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.clearAllMocks();
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

describe('in a plain browser', () => {
  test('a validated call resolves null without touching the in-memory backend', async () => {
    const { invokeValidated, loadInMemoryBackend } = await loadBridge();
    await expect(invokeValidated('list_snapshots', {}, z.array(z.string()))).resolves.toBeNull();
    await expect(invokeValidated('quit_app')).resolves.toBeNull();
    expect(loadInMemoryBackend).not.toHaveBeenCalled();
  });

  test('a data call of the same command is answered by the in-memory backend', async () => {
    const { invokeOrFallback, loadInMemoryBackend } = await loadBridge();
    await expect(invokeOrFallback('list_snapshots')).resolves.toBe('in-memory answer to list_snapshots');
    expect(loadInMemoryBackend).toHaveBeenCalledTimes(1);
    const backend = await loadInMemoryBackend.mock.results[0].value;
    expect(backend.handleInMemoryCommand).toHaveBeenCalledWith('list_snapshots', {});
  });

  test('invokeWithBody fails before anything is sent', async () => {
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    const { invokeWithBody, saveExportFile, loadInMemoryBackend } = await loadBridge();
    await expect(invokeWithBody('save_export_file', new Uint8Array([1]), {})).rejects.toThrow(
      new Error('Native file saving is unavailable.'),
    );
    await expect(saveExportFile('/tmp/report.pdf', new Uint8Array([1]))).rejects.toThrow(
      'Native file saving is unavailable.',
    );
    expect(fetchSpy).not.toHaveBeenCalled();
    expect(loadInMemoryBackend).not.toHaveBeenCalled();
  });

  test('the decision is kept for the page life even if a shell object appears later', async () => {
    const { resolveShellInvoke, invokeValidated } = await loadBridge();
    const first = resolveShellInvoke();
    const shell = installFakeShell(() => 7);
    expect(resolveShellInvoke()).toBe(first);
    await expect(first).resolves.toBeNull();
    await expect(invokeValidated('get_db_stats')).resolves.toBeNull();
    expect(shell.calls).toEqual([]);
  });
});

describe('inside the shell', () => {
  test('a reply with an extra member comes back without it', async () => {
    installFakeShell(() => ({ version: '1.0.5', notes: 'x', injected: true }));
    const { invokeValidated } = await loadBridge();
    const reply = await invokeValidated('check_for_update_native', {}, z.object({ version: z.string(), notes: z.string() }));
    expect(reply).toEqual({ version: '1.0.5', notes: 'x' });
    expect(reply).not.toHaveProperty('injected');
  });

  test('a reply without a schema is passed on as it came', async () => {
    const answer = { anything: [1, 2] };
    installFakeShell(() => answer);
    const { invokeValidated } = await loadBridge();
    await expect(invokeValidated('read_recent_logs')).resolves.toBe(answer);
  });

  test.each([
    ['ill-typed member', { count: 'three' }, z.object({ count: z.number() }), 'invalid_type'],
    ['two failing members', { count: 'x', name: 1 }, z.object({ count: z.number(), name: z.string() }), 'invalid_type,invalid_type'],
    ['a number below the minimum', -1, z.number().int().nonnegative(), 'too_small'],
  ])('a reply that fails its schema (%s) logs, reports and throws', async (_label, reply, schema, codes) => {
    installFakeShell(() => reply);
    const { invokeValidated, reportError, IpcSchemaValidationError } = await loadBridge();
    const failure = await invokeValidated('get_db_stats', {}, schema).catch((e: unknown) => e);

    expect(failure).toBeInstanceOf(IpcSchemaValidationError);
    expect(failure).toBeInstanceOf(Error);
    const error = failure as InstanceType<typeof IpcSchemaValidationError>;
    expect(error.name).toBe('IpcSchemaValidationError');
    expect(error.message).toBe('IPC command "get_db_stats" returned data that failed schema validation');
    expect(error.command).toBe('get_db_stats');
    expect(error.cause).toBeInstanceOf(z.ZodError);
    expect(error.issues).toBe((error.cause as z.ZodError).issues);
    expect(error.issues.every((issue) => typeof issue.code === 'string' && Array.isArray(issue.path))).toBe(true);
    expect(consoleError).toHaveBeenCalledWith(`[ipc] schema drift on "get_db_stats" [${codes}]`);
    expect(reportError).toHaveBeenCalledWith(error, { command: 'get_db_stats', issueCodes: codes });
  });

  test('a failure with an empty issue list is logged as "unknown"', async () => {
    installFakeShell(() => 'anything');
    const { invokeValidated, reportError } = await loadBridge();
    const noIssues = { safeParse: () => ({ success: false, error: new z.ZodError([]) }) } as unknown as z.ZodType;
    await expect(invokeValidated('startup_failure', {}, noIssues)).rejects.toMatchObject({ issues: [] });
    expect(consoleError).toHaveBeenCalledWith('[ipc] schema drift on "startup_failure" [unknown]');
    expect(reportError).toHaveBeenCalledWith(expect.anything(), { command: 'startup_failure', issueCodes: 'unknown' });
  });

  test('a failing crash report does not change the thrown error', async () => {
    installFakeShell(() => 'not a number');
    const { invokeValidated, reportError, IpcSchemaValidationError } = await loadBridge();
    reportError.mockImplementationOnce(() => {
      throw new Error('reporter down');
    });
    await expect(invokeValidated('get_db_schema_version', {}, z.number())).rejects.toBeInstanceOf(IpcSchemaValidationError);
  });

  test('a native rejection reaches the caller unchanged', async () => {
    const refusal = { code: 'Locked', message: 'The database is busy. Try again.' };
    installFakeShell(() => Promise.reject(refusal));
    const { invokeValidated, invokeOrFallback } = await loadBridge();
    await expect(invokeValidated('get_db_stats', {}, z.unknown())).rejects.toBe(refusal);
    await expect(invokeOrFallback('list_students')).rejects.toBe(refusal);
  });

  test('members set to undefined are left out of the arguments', async () => {
    const shell = installFakeShell(() => 3);
    const { invokeValidated, invokeOrFallback, getDbSchemaVersion } = await loadBridge();
    await invokeValidated('list_snapshots', { isDemo: undefined, limit: 2 });
    await invokeOrFallback('update_session', { id: 's1', updates: { notes: 'n', tags: undefined }, isDemo: undefined });
    await invokeOrFallback('list_students');
    await expect(getDbSchemaVersion()).resolves.toBe(3);

    expect(shell.calls.map((call) => [call.command, call.args])).toEqual([
      ['list_snapshots', { limit: 2 }],
      ['update_session', { id: 's1', updates: { notes: 'n' } }],
      ['list_students', {}],
      ['get_db_schema_version', {}],
    ]);
    expect(Object.keys(shell.calls[0].args as object)).not.toContain('isDemo');
  });

  test('saveExportFile sends the bytes with the destination as base64 of its UTF-8 text', async () => {
    const shell = installFakeShell(() => 'ignored');
    const { saveExportFile } = await loadBridge();
    const bytes = new Uint8Array([37, 80, 68, 70]);
    await expect(saveExportFile('/home/zoë/Berichte/Übersicht.pdf', bytes)).resolves.toBeUndefined();
    expect(shell.calls).toHaveLength(1);
    const [call] = shell.calls;
    expect(call.command).toBe('save_export_file');
    expect(call.args).toBe(bytes);
    const header = call.options?.headers?.['x-export-path'] ?? '';
    const decoded = Uint8Array.from(atob(header), (c) => c.charCodeAt(0));
    expect(new TextDecoder().decode(decoded)).toBe('/home/zoë/Berichte/Übersicht.pdf');
  });

  test('a shell object without a usable call function counts as no shell for calls', async () => {
    window.__CORVANE_SHELL__ = { listen: async () => () => {} } as never;
    const { invokeValidated, invokeOrFallback, loadInMemoryBackend, getDbSchemaVersion } = await loadBridge();
    await expect(invokeValidated('get_db_stats')).resolves.toBeNull();
    await expect(getDbSchemaVersion()).resolves.toBeNull();
    await expect(invokeOrFallback('list_students')).resolves.toBe('in-memory answer to list_students');
    expect(loadInMemoryBackend).toHaveBeenCalledTimes(1);
  });
});

describe('getDbSchemaVersion in a plain browser', () => {
  test('checks the in-memory answer and throws the validator error, not a drift error', async () => {
    const { getDbSchemaVersion, IpcSchemaValidationError } = await loadBridge();
    const failure = await getDbSchemaVersion().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(z.ZodError);
    expect(failure).not.toBeInstanceOf(IpcSchemaValidationError);
  });
});
