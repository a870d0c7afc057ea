// The managed data folder's text, as the audio commands receive it.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell } from '../ipc/testing/fakeShell';

vi.mock('../shared/telemetry/crashReporting', () => ({ reportError: vi.fn() }));

// Each test is a fresh page: the bridge and the folder are decided once per page.
async function loadPage() {
  vi.resetModules();
  return import('./dataFolder');
}

afterEach(() => removeFakeShell());

describe('the managed data folder', () => {
  test.each([
    ['/home/ada/.local/share/com.corvane.app', '/home/ada/.local/share/com.corvane.app/corvane-data'],
    ['/home/ada/.local/share/com.corvane.app/', '/home/ada/.local/share/com.corvane.app/corvane-data'],
    ['C:\\Users\\Ada\\AppData\\Local\\com.corvane.app\\', 'C:\\Users\\Ada\\AppData\\Local\\com.corvane.app\\corvane-data'],
  ])('inside %s is %s', async (base, expected) => {
    const { managedDataFolder } = await loadPage();
    expect(managedDataFolder(base)).toBe(expected);
  });

  test('is asked of the shell once per page', async () => {
    const shell = installFakeShell((command) =>
      command === 'plugin:path|resolve_directory' ? '/home/ada/.local/share/com.corvane.app' : null,
    );
    const { getDataDir } = await loadPage();
    await expect(getDataDir()).resolves.toBe('/home/ada/.local/share/com.corvane.app/corvane-data');
    await expect(getDataDir()).resolves.toBe('/home/ada/.local/share/com.corvane.app/corvane-data');
    expect(shell.calls).toEqual([
      { command: 'plugin:path|resolve_directory', args: { directory: 'AppLocalData' }, options: undefined },
    ]);
  });

  test('a refused question is asked again on the next call', async () => {
    let refuse = true;
    const shell = installFakeShell(() => {
      if (refuse) throw 'Command plugin:path|resolve_directory not allowed by ACL';
      return '/data';
    });
    const { getDataDir } = await loadPage();
    await expect(getDataDir()).rejects.toBe('Command plugin:path|resolve_directory not allowed by ACL');
    refuse = false;
    await expect(getDataDir()).resolves.toBe('/data/corvane-data');
    expect(shell.calls).toHaveLength(2);
  });

  test('outside the desktop application there is none, and the caller is told so', async () => {
    const { getDataDir } = await loadPage();
    await expect(getDataDir()).rejects.toThrow('The data folder is only available in the Corvane desktop application.');
  });
});
