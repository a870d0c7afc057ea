// The backup and restore-from-file flows against a stand-in shell that
// answers the dialogs and commands as the native side does.
import { afterAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { installScriptedShell } from './testing/scriptedShell';
import type { SettingsAdapter } from '../../shared/telemetry/analytics';
import { BACKUP_FOLDER_KEY, BACKUP_SAVED_MESSAGE, RESTORED_MESSAGE, backUpToFile, restoreFromFile, type FileFlowContext } from './backupFlows';
import type { PassphraseRequest } from './PassphraseDialog';
import type { ConfirmQuestion } from './useConfirmAsk';

const scripted = installScriptedShell();
const { commands, argsOf } = scripted;
afterAll(removeFakeShell);


function memorySettings(initial: Record<string, unknown> = {}, failSet = false): SettingsAdapter & { values: Record<string, unknown> } {
  const values = { ...initial };
  return {
    values,
    async get<T>(key: string) {
      return (values[key] ?? null) as T | null;
    },
    async set(key: string, value: unknown) {
      if (failSet) throw new Error('Database is locked');
      values[key] = value;
    },
  };
}

interface Seen {
  messages: string[];
  errors: (string | null)[];
  working: boolean[];
  passphraseRequests: PassphraseRequest[];
  questions: ConfirmQuestion[];
}

function context(
  overrides: Partial<FileFlowContext> & {
    passphrase?: (request: PassphraseRequest) => Promise<string | null>;
    confirm?: boolean;
  } = {},
): { context: FileFlowContext; seen: Seen } {
  const seen: Seen = { messages: [], errors: [], working: [], passphraseRequests: [], questions: [] };
  const { passphrase = async () => 'a long enough passphrase', confirm = true, ...rest } = overrides;
  return {
    seen,
    context: {
      demoActive: false,
      askPassphrase: (request) => {
        seen.passphraseRequests.push(request);
        return passphrase(request);
      },
      askConfirm: async (question) => {
        seen.questions.push(question);
        return confirm;
      },
      showMessage: (message) => seen.messages.push(message),
      setError: (text) => seen.errors.push(text),
      setWorking: (working) => seen.working.push(working),
      settings: memorySettings(),
      now: () => new Date(Date.UTC(2026, 2, 4, 5, 6, 7)),
      ...rest,
    },
  };
}

beforeEach(() => {
  scripted.reset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('backing up to a file', () => {
  test.each([
    ['no folder yet', undefined, 'corvane-backup-20260304-050607.db'],
    ['a stored folder', '/media/usb/Backups', '/media/usb/Backups/corvane-backup-20260304-050607.db'],
  ])('with %s the save panel proposes the default name there', async (_case, folder, proposed) => {
    scripted.replies['plugin:dialog|save'] = () => null;
    const settings = memorySettings(folder ? { [BACKUP_FOLDER_KEY]: folder } : {});
    const { context: flow, seen } = context({ settings });
    await backUpToFile(flow);
    expect(argsOf('plugin:dialog|save')).toEqual([{ defaultPath: proposed, filters: [{ name: 'SQLite Database', extensions: ['db'] }] }]);
    // Cancelled: nothing else happens and nothing is said.
    expect(commands()).toEqual(['plugin:dialog|save']);
    expect(seen.messages).toEqual([]);
    expect(seen.errors).toEqual([null]);
    expect(seen.passphraseRequests).toEqual([]);
  });

  test.each([
    ['/home/ann/Backups/b.db', '/home/ann/Backups'],
    ['/b.db', undefined],
    ['C:\\b.db', 'C:\\'],
  ])('a backup to %s remembers its folder (or none)', async (path, remembered) => {
    scripted.replies['plugin:dialog|save'] = () => path;
    scripted.replies.backup_database = () => null;
    const settings = memorySettings();
    const { context: flow, seen } = context({ settings });
    await backUpToFile(flow);
    expect(argsOf('backup_database')).toEqual([{ path, passphrase: 'a long enough passphrase' }]);
    expect(seen.passphraseRequests).toEqual([{ mode: 'set' }]);
    expect(settings.values[BACKUP_FOLDER_KEY]).toBe(remembered);
    expect(seen.messages).toEqual([BACKUP_SAVED_MESSAGE]);
    expect(seen.working).toEqual([true, false]);
  });

  test('a cancelled passphrase calls nothing', async () => {
    scripted.replies['plugin:dialog|save'] = () => '/home/ann/b.db';
    const { context: flow, seen } = context({ passphrase: async () => null });
    await backUpToFile(flow);
    expect(commands()).toEqual(['plugin:dialog|save']);
    expect(seen.messages).toEqual([]);
    expect(seen.errors).toEqual([null]);
  });

  test("the native side's refusal is shown as it is, and no folder is remembered", async () => {
    const refusal = 'Failed to copy database: Cannot write to /media/usb: Permission denied (os error 13)\nTry another folder.';
    scripted.replies['plugin:dialog|save'] = () => '/media/usb/b.db';
    scripted.replies.backup_database = () => Promise.reject(refusal);
    const settings = memorySettings();
    const { context: flow, seen } = context({ settings });
    await backUpToFile(flow);
    expect(seen.errors).toEqual([null, refusal]);
    expect(seen.messages).toEqual([]);
    expect(settings.values).toEqual({});
    expect(seen.working).toEqual([true, false]);
  });

  test('a folder that cannot be remembered still reports the backup as saved', async () => {
    scripted.replies['plugin:dialog|save'] = () => '/home/ann/b.db';
    scripted.replies.backup_database = () => null;
    const { context: flow, seen } = context({ settings: memorySettings({}, true) });
    await backUpToFile(flow);
    expect(seen.messages).toEqual([BACKUP_SAVED_MESSAGE]);
    expect(seen.errors).toEqual([null]);
  });

  test('in demo mode nothing happens', async () => {
    const { context: flow, seen } = context({ demoActive: true });
    await backUpToFile(flow);
    await restoreFromFile(flow);
    expect(commands()).toEqual([]);
    expect(seen.errors).toEqual([]);
  });
});

describe('restoring from a file', () => {
  const TOKEN = 'a'.repeat(32);
  const preview = (students: number, sessions: number) => ({ studentCount: students, sessionCount: sessions, schemaVersion: 57, token: TOKEN });
  const needsPassphrase = {
    kind: 'passphraseRequired',
    message: "Corvane couldn't open this file with this computer's key.",
    token: TOKEN,
  };
  const wrongPassphrase = { kind: 'cannotOpen', message: 'That passphrase did not open this file.' };

  test.each([
    [1, 1, 'This backup contains 1 student and 1 session. Restoring will replace all current data. This cannot be undone.'],
    [0, 2, 'This backup contains 0 students and 2 sessions. Restoring will replace all current data. This cannot be undone.'],
  ])('a backup of %d student(s) and %d session(s) asks, then restores', async (students, sessions, message) => {
    scripted.replies['plugin:dialog|open'] = () => '/home/ann/b.db';
    scripted.replies.restore_database = () => preview(students, sessions);
    scripted.replies.confirm_restore = () => null;
    const { context: flow, seen } = context();
    await restoreFromFile(flow);
    expect(argsOf('plugin:dialog|open')).toEqual([{ multiple: false, directory: false, filters: [{ name: 'SQLite Database', extensions: ['db'] }] }]);
    expect(seen.questions).toEqual([{ title: 'Restore from backup?', message, confirmLabel: 'Restore', danger: true }]);
    expect(commands()).toEqual(['plugin:dialog|open', 'restore_database', 'confirm_restore']);
    expect(argsOf('confirm_restore')).toEqual([{ token: TOKEN }]);
    expect(seen.messages).toEqual([RESTORED_MESSAGE]);
    expect(seen.passphraseRequests).toEqual([]);
  });

  test('no file chosen ends the flow', async () => {
    scripted.replies['plugin:dialog|open'] = () => null;
    const { context: flow, seen } = context();
    await restoreFromFile(flow);
    expect(commands()).toEqual(['plugin:dialog|open']);
    expect(seen.errors).toEqual([null]);
  });

  test('declining the confirmation cancels the token and says nothing', async () => {
    scripted.replies['plugin:dialog|open'] = () => '/home/ann/b.db';
    scripted.replies.restore_database = () => preview(2, 2);
    scripted.replies.cancel_restore = () => Promise.reject('Restore preview token is unknown, expired, or already used.');
    const { context: flow, seen } = context({ confirm: false });
    await restoreFromFile(flow);
    expect(commands()).toEqual(['plugin:dialog|open', 'restore_database', 'cancel_restore']);
    expect(argsOf('cancel_restore')).toEqual([{ token: TOKEN }]);
    expect(seen.errors).toEqual([null]);
    expect(seen.messages).toEqual([]);
  });

  test('a wrong passphrase keeps asking; the right one leads to the confirmation', async () => {
    scripted.replies['plugin:dialog|open'] = () => '/home/ann/b.db';
    scripted.replies.restore_database = () => Promise.reject(needsPassphrase);
    scripted.replies.unlock_pending_restore = (args) => (args.passphrase === 'right passphrase' ? preview(3, 4) : Promise.reject(wrongPassphrase));
    scripted.replies.confirm_restore = () => null;
    const answers: (string | void | null | undefined)[] = [];
    const { context: flow, seen } = context({
      passphrase: async (request) => {
        if (request.mode !== 'enter') throw new Error('expected enter mode');
        answers.push(await request.verify('wrong passphrase'));
        answers.push(await request.verify('right passphrase'));
        return 'right passphrase';
      },
    });
    await restoreFromFile(flow);
    expect(answers).toEqual([wrongPassphrase.message, undefined]);
    expect(argsOf('unlock_pending_restore')).toEqual([
      { token: TOKEN, passphrase: 'wrong passphrase' },
      { token: TOKEN, passphrase: 'right passphrase' },
    ]);
    expect(seen.questions[0].message).toBe(
      'This backup contains 3 students and 4 sessions. Restoring will replace all current data. This cannot be undone.',
    );
    expect(commands().at(-1)).toBe('confirm_restore');
    expect(seen.messages).toEqual([RESTORED_MESSAGE]);
  });

  test('cancelling the passphrase cancels the token without a message', async () => {
    scripted.replies['plugin:dialog|open'] = () => '/home/ann/b.db';
    scripted.replies.restore_database = () => Promise.reject(needsPassphrase);
    scripted.replies.cancel_restore = () => null;
    const { context: flow, seen } = context({ passphrase: async () => null });
    await restoreFromFile(flow);
    expect(commands()).toEqual(['plugin:dialog|open', 'restore_database', 'cancel_restore']);
    expect(seen.errors).toEqual([null]);
    expect(seen.messages).toEqual([]);
  });

  test('another refusal during the unlock fails the flow, cancels the token and shows the text', async () => {
    scripted.replies['plugin:dialog|open'] = () => '/home/ann/b.db';
    scripted.replies.restore_database = () => Promise.reject(needsPassphrase);
    scripted.replies.unlock_pending_restore = () => Promise.reject({ kind: 'other', message: 'Restore preview is no longer pending.' });
    scripted.replies.cancel_restore = () => null;
    const { context: flow, seen } = context({
      passphrase: async (request) => {
        if (request.mode === 'enter') await request.verify('whatever it is');
        return 'whatever it is';
      },
    });
    await restoreFromFile(flow);
    expect(seen.errors).toEqual([null, 'Restore preview is no longer pending.']);
    expect(argsOf('cancel_restore')).toEqual([{ token: TOKEN }]);
    expect(seen.questions).toEqual([]);
  });

  test.each([
    ['an unencrypted file', () => Promise.reject({ kind: 'unencrypted', message: 'This backup was made by a version of Corvane that did not encrypt its records, so it cannot be restored. Contact support for help converting it safely.' }), 'This backup was made by a version of Corvane that did not encrypt its records, so it cannot be restored. Contact support for help converting it safely.'],
    ['no preview at all', () => null, 'No preview was returned.'],
    ['a preview with a short token', () => ({ ...preview(1, 1), token: 'abc' }), 'IPC command "restore_database" returned data that failed schema validation'],
  ])('%s ends in the error box without a confirmation', async (_case, reply, text) => {
    scripted.replies['plugin:dialog|open'] = () => '/home/ann/b.db';
    scripted.replies.restore_database = reply;
    const { context: flow, seen } = context();
    await restoreFromFile(flow);
    expect(seen.errors).toEqual([null, text]);
    expect(seen.questions).toEqual([]);
    expect(commands()).not.toContain('cancel_restore');
  });

  test('a failed confirmation shows its text and does not cancel the consumed token', async () => {
    scripted.replies['plugin:dialog|open'] = () => '/home/ann/b.db';
    scripted.replies.restore_database = () => preview(1, 2);
    scripted.replies.confirm_restore = () => Promise.reject('Database is busy, cannot checkpoint. Please try again.');
    const { context: flow, seen } = context();
    await restoreFromFile(flow);
    expect(seen.errors).toEqual([null, 'Database is busy, cannot checkpoint. Please try again.']);
    expect(commands()).toEqual(['plugin:dialog|open', 'restore_database', 'confirm_restore']);
    expect(seen.messages).toEqual([]);
  });
});
