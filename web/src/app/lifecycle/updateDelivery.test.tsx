// The update-delivery state as checks and downloads drive it through the
// native commands, and what a quit or restart then passes on.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell } from '../../ipc/testing/fakeShell';
import { createCloseGuard, quitWithUpdate, registerCloseGuard, restartToUpdate } from './quitGuard';
import { checkForUpdatesShared } from './updateCheck';
import {
  applyCheckResult,
  getUpdateDeliveryState,
  setUpdateDeliveryState,
  snoozeReadyUpdate,
  type UpdateCheckResult,
  type UpdateDeliveryState,
} from './updateDelivery';

const events = vi.hoisted(() => [] as string[]);
vi.mock('../../shared/telemetry/analytics', async (original) => ({
  ...(await original<typeof import('../../shared/telemetry/analytics')>()),
  captureEvent: (name: string) => void events.push(name),
}));

interface PendingDownload {
  version: string;
  finish: () => void;
  fail: (text: string) => void;
}
let downloads: PendingDownload[] = [];
let checkReply: () => unknown = () => ({ available: false, version: null, body: null });
let needsCopy = false;
let exitFailure: string | null = null;
const shell = installFakeShell((command, args) => {
  const { version } = (args ?? {}) as { version?: string };
  switch (command) {
    case 'check_for_update_native':
      return checkReply();
    case 'check_app_relocatable':
      return { needsCopy };
    case 'download_update':
      return new Promise((resolve, reject) =>
        downloads.push({ version: version!, finish: () => resolve(null), fail: (text) => reject(text) }),
      );
    case 'quit_app':
    case 'restart_app':
      return exitFailure === null ? null : Promise.reject(exitFailure);
    default:
      return null;
  }
});
const calls = (name: string) => shell.calls.filter((c) => c.command === name).map((c) => c.args);
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const NOW = Date.UTC(2026, 11, 18, 9);
beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
  shell.calls.length = 0;
  downloads = [];
  events.length = 0;
  needsCopy = false;
  exitFailure = null;
  setUpdateDeliveryState({ kind: 'none' });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const found = (version: string, copy = false): UpdateCheckResult => ({ available: true, version, body: '', needsCopy: copy });
const none: UpdateCheckResult = { available: false };
const failed: UpdateCheckResult = { available: false, error: true, errorKind: 'transient', message: 'connection reset' };

type Step =
  | ['check', UpdateCheckResult]
  | ['finish' | 'fail', number]
  | ['snooze'];

const ready = (version: string, snoozedUntil = 0): UpdateDeliveryState => ({ kind: 'ready', version, readyAt: NOW, snoozedUntil });

describe('transitions', () => {
  test.each<[string, UpdateDeliveryState, Step[], UpdateDeliveryState, string[]]>([
    ['a found update downloads and becomes ready', { kind: 'none' }, [['check', found('1.1.0')], ['finish', 0]], ready('1.1.0'), ['1.1.0']],
    ['a found update that needs a copy first is not downloaded', { kind: 'none' }, [['check', found('1.1.0', true)]], { kind: 'needsCopy', version: '1.1.0' }, []],
    ['a check while downloading the same version leaves the download alone', { kind: 'none' }, [['check', found('1.1.0')], ['check', found('1.1.0')]], { kind: 'downloading', version: '1.1.0' }, ['1.1.0']],
    ['the same version found again once ready stays ready', { kind: 'none' }, [['check', found('1.1.0')], ['finish', 0], ['check', found('1.1.0')]], ready('1.1.0'), ['1.1.0']],
    ['a newer version while ready starts a new download', { kind: 'none' }, [['check', found('1.1.0')], ['finish', 0], ['check', found('1.2.0')]], { kind: 'downloading', version: '1.2.0' }, ['1.1.0', '1.2.0']],
    ['the older download finishing after a newer one started changes nothing', { kind: 'none' }, [['check', found('1.1.0')], ['check', found('1.2.0')], ['finish', 0]], { kind: 'downloading', version: '1.2.0' }, ['1.1.0', '1.2.0']],
    ['the older download failing after a newer one started changes nothing', { kind: 'none' }, [['check', found('1.1.0')], ['check', found('1.2.0')], ['fail', 0]], { kind: 'downloading', version: '1.2.0' }, ['1.1.0', '1.2.0']],
    ['a download of the same version from before a "no update" is not taken for the new one', { kind: 'none' }, [['check', found('1.1.0')], ['check', none], ['check', found('1.1.0')], ['finish', 0]], { kind: 'downloading', version: '1.1.0' }, ['1.1.0', '1.1.0']],
    ['the newer download finishing makes it ready', { kind: 'none' }, [['check', found('1.1.0')], ['check', found('1.2.0')], ['finish', 0], ['finish', 1]], ready('1.2.0'), ['1.1.0', '1.2.0']],
    ['a failed download returns to none', { kind: 'none' }, [['check', found('1.1.0')], ['fail', 0]], { kind: 'none' }, ['1.1.0']],
    ['no update clears a ready one', { kind: 'none' }, [['check', found('1.1.0')], ['finish', 0], ['check', none]], { kind: 'none' }, ['1.1.0']],
    ['a failed check changes nothing', { kind: 'none' }, [['check', found('1.1.0')], ['finish', 0], ['check', failed]], ready('1.1.0'), ['1.1.0']],
    ['nothing changes while installing', { kind: 'installing', version: '1.1.0' }, [['check', found('1.2.0')], ['check', none]], { kind: 'installing', version: '1.1.0' }, []],
    ['"Later" puts the card off by a day', { kind: 'none' }, [['check', found('1.1.0')], ['finish', 0], ['snooze']], ready('1.1.0', NOW + 86_400_000), ['1.1.0']],
  ])('%s', async (_label, start, steps, end, downloaded) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    setUpdateDeliveryState(start);
    for (const step of steps) {
      if (step[0] === 'check') applyCheckResult(step[1]);
      else if (step[0] === 'finish') downloads[step[1]].finish();
      else if (step[0] === 'fail') downloads[step[1]].fail('Download request failed with status: 404 Not Found');
      else snoozeReadyUpdate();
      await flush();
    }
    expect(getUpdateDeliveryState()).toEqual(end);
    expect(downloads.map((d) => d.version)).toEqual(downloaded);
  });

  test('a failed download is logged with its version', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    applyCheckResult(found('3.0.1'));
    await flush();
    downloads[0].fail('update no longer available — check for updates again');
    await flush();
    expect(error).toHaveBeenCalledWith('[updateDelivery] downloading 3.0.1 failed:', 'update no longer available — check for updates again');
  });

  test('usage events: found once per version, ready when downloaded, Later when put off', async () => {
    applyCheckResult(found('4.0.0'));
    applyCheckResult(none);
    applyCheckResult(found('4.0.0'));
    await flush();
    downloads[1].finish();
    await flush();
    snoozeReadyUpdate();
    applyCheckResult(found('4.0.1', true));
    expect(events).toEqual(['update_found', 'update_ready', 'update_later_clicked', 'update_found']);
  });
});

describe('the shared check', () => {
  test('callers that ask while a check runs get the same result, and it drives the delivery state', async () => {
    let answerCheck!: (reply: unknown) => void;
    checkReply = () => new Promise((resolve) => (answerCheck = resolve));
    const first = checkForUpdatesShared();
    const second = checkForUpdatesShared();
    await flush();
    answerCheck({ available: true, version: '5.0.0', body: 'Fixes.' });
    const [a, b] = await Promise.all([first, second]);
    expect(a).toBe(b);
    expect(a.result).toEqual({ available: true, version: '5.0.0', body: 'Fixes.', needsCopy: false });
    expect(calls('check_for_update_native')).toHaveLength(1);
    expect(getUpdateDeliveryState()).toEqual({ kind: 'downloading', version: '5.0.0' });
    expect(calls('download_update')).toEqual([{ version: '5.0.0' }]);
    downloads[0].finish();
    await a.download;
    expect(getUpdateDeliveryState()).toEqual(ready('5.0.0'));
    // Once settled, the next caller starts a check of its own.
    checkReply = () => ({ available: true, version: '5.0.0', body: null });
    expect((await checkForUpdatesShared()).result).toEqual({ available: true, version: '5.0.0', body: '', needsCopy: false });
    expect(calls('check_for_update_native')).toHaveLength(2);
  });

  test.each([
    ['the first proxy text', "Your network's proxy blocked Corvane. Ask your IT team to allow the hosts listed at corvane.test/security.", 'proxy'],
    [
      'the second proxy text',
      "Your network's proxy asks for a sign-in, which Corvane can't do yet. Ask your IT team to let Corvane's hosts through without one. They're listed at corvane.test/security.",
      'proxy',
    ],
    ['any other failure', 'Could not fetch a valid release JSON from the remote', 'transient'],
    ['a proxy text with more after it', "Your network's proxy blocked Corvane. Ask your IT team to allow the hosts listed at corvane.test/security. (407)", 'transient'],
  ])('a check failing with %s is classified', async (_label, text, kind) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    setUpdateDeliveryState({ kind: 'needsCopy', version: '1.0.9' });
    checkReply = () => Promise.reject(text);
    const { result } = await checkForUpdatesShared();
    expect(result).toEqual({ available: false, error: true, errorKind: kind, message: text });
    expect(error).toHaveBeenCalledWith('[updater] check failed:', text);
    expect(getUpdateDeliveryState()).toEqual({ kind: 'needsCopy', version: '1.0.9' });
  });

  test('a build that names no update server has nothing to check: no failure is logged and nothing changes', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'info').mockImplementation(() => {});
    setUpdateDeliveryState({ kind: 'none' });
    checkReply = () => Promise.reject('Updater does not have any endpoints set.');
    const { result, download } = await checkForUpdatesShared();
    expect(result).toMatchObject({ available: false, error: true, noUpdateServer: true });
    expect(download).toBeNull();
    expect(error).not.toHaveBeenCalled();
    expect(getUpdateDeliveryState()).toEqual({ kind: 'none' });
  });

  test('a reply of the wrong shape is a failed check', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    checkReply = () => ({ available: true, version: null, body: null });
    expect((await checkForUpdatesShared()).result).toMatchObject({ error: true, errorKind: 'transient' });
    expect(calls('download_update')).toEqual([]);
  });

  test('an update that needs a copy is recorded for the launch gate and not downloaded', async () => {
    needsCopy = true;
    checkReply = () => ({ available: true, version: '1.0.5', body: null });
    const { result, download } = await checkForUpdatesShared();
    expect(result).toMatchObject({ available: true, version: '1.0.5', needsCopy: true });
    expect(download).toBeNull();
    expect(calls('record_pending_update')).toEqual([{ version: '1.0.5' }]);
    expect(calls('download_update')).toEqual([]);
    expect(getUpdateDeliveryState()).toEqual({ kind: 'needsCopy', version: '1.0.5' });
  });
});

describe('quitting with a ready update', () => {
  const guard = (observation: boolean, asked: string[]) =>
    createCloseGuard({
      confirm: async (text) => (asked.push(text), true),
      observationActive: () => observation,
      interviewRecording: () => ({ isActive: false, status: 'idle' }),
    });

  test.each([
    ['nothing to confirm installs', false, true],
    ['an observation the user confirmed stopping does not install', true, false],
  ])('a quit with %s', async (_label, observation, install) => {
    applyCheckResult(found('6.0.0'));
    await flush();
    downloads[0].finish();
    await flush();
    expect(getUpdateDeliveryState().kind).toBe('ready');
    shell.calls.length = 0;
    const asked: string[] = [];
    await guard(observation, asked)(quitWithUpdate);
    expect(asked).toEqual(observation ? ['Quitting will stop this observation. Changes since the last auto-save may be lost. Quit anyway?'] : []);
    expect(calls('quit_app')).toEqual([{ install }]);
    // The install intent is written before the quit, and only when installing.
    expect(shell.calls.map((c) => c.command)).toEqual(install ? ['set_setting', 'quit_app'] : ['quit_app']);
    if (install) {
      expect(calls('set_setting')).toEqual([{ key: 'updateInstallIntent', value: { to: '6.0.0' }, isDemo: false }]);
      expect(getUpdateDeliveryState()).toEqual({ kind: 'installing', version: '6.0.0' });
    } else {
      expect(getUpdateDeliveryState()).toEqual(ready('6.0.0'));
    }
  });

  test.each([
    ['quit', (guard: ReturnType<typeof createCloseGuard>) => guard(quitWithUpdate), 'quit_app'],
    ['restart', () => restartToUpdate('chip'), 'restart_app'],
  ])('a %s that fails leaves the update ready and takes the install note back', async (_label, exit, command) => {
    applyCheckResult(found('6.0.0'));
    await flush();
    downloads[0].finish();
    await flush();
    const readyState = getUpdateDeliveryState();
    const closeGuard = guard(false, []);
    const unregister = registerCloseGuard(closeGuard);
    shell.calls.length = 0;
    exitFailure = 'the window could not close';
    try {
      await expect(exit(closeGuard)).rejects.toBe('the window could not close');
    } finally {
      unregister();
    }
    expect(calls(command)).toEqual([{ install: true }]);
    expect(getUpdateDeliveryState()).toEqual(readyState);
    // Written before the exit, removed once it failed: the next start reports no install.
    expect(shell.calls.map((c) => c.command)).toEqual(['set_setting', command, 'delete_setting']);
    expect(calls('delete_setting')).toEqual([{ key: 'updateInstallIntent', isDemo: false }]);
  });
});
