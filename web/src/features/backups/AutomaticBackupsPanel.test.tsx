// The automatic-backups panel over a stand-in shell: what it shows for each
// scheduler state, and which commands its buttons send.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ToastHost } from '../../shared/toasts';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { installScriptedShell, type Reply } from './testing/scriptedShell';
import { AutomaticBackupsPanel } from './AutomaticBackupsPanel';
import { BACKUP_SAVED_MESSAGE } from './backupFlows';

const scripted = installScriptedShell();
const { commands, argsOf } = scripted;
afterAll(removeFakeShell);

const NOW = Date.UTC(2026, 0, 10, 12, 0, 0);
const status = (changes: Record<string, unknown> = {}) => ({
  lastDailyUnix: NOW / 1000 - 3600,
  schedulerEnabled: true,
  automaticBackupFailure: null,
  migrationAlert: null,
  unprotectedMigrationVersion: null,
  migrationFailure: null,
  totalBytes: 5 * 1048576,
  snapshotDir: '/home/ann/.local/share/com.corvane.app/snapshots',
  ...changes,
});
const entry = (n: number, changes: Record<string, unknown> = {}) => ({
  fileName: `corvane-daily-2026010${n}T030405Z.db`,
  class: 'daily',
  timestamp: `2026010${n}T030405Z`,
  studentCount: n,
  sessionCount: 1,
  schemaVersion: 57,
  sizeBytes: 2 * 1048576,
  ...changes,
});

// The list of `reply` for both of its calls: at once (each entry checked, as
// when every check was kept) and checked.
const listReply =
  (reply: () => unknown): Reply =>
  (args) =>
    Promise.resolve(reply()).then((list) => (args.atOnce ? (list as Record<string, unknown>[]).map((e) => ({ ...e, checked: true })) : list));
const replyList = (reply: () => unknown) => {
  scripted.replies.list_snapshots = listReply(reply);
};
const RESTORE = /^Restore the backup from /;
const EXPORT = /^Export the backup from .*…$/;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
  scripted.reset({ get_snapshot_status: () => status(), list_snapshots: listReply(() => [entry(3), entry(2)]) });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function showPanel() {
  return render(
    <ToastHost>
      <AutomaticBackupsPanel />
    </ToastHost>,
  );
}

describe('the status row', () => {
  test.each([
    ['on, 3 days ago', { lastDailyUnix: NOW / 1000 - 3 * 86400 }, 'Last automatic backup: 3 days ago', true],
    ['on, 47 hours ago', { lastDailyUnix: NOW / 1000 - 47 * 3600 }, 'Last automatic backup: 1 day ago', false],
    ['on, never', { lastDailyUnix: null }, 'No automatic backup yet.', true],
    ['off', { schedulerEnabled: false }, 'Automatic backups are off.', true],
  ])('%s reads as it should', async (_case, changes: Record<string, unknown>, text, warns) => {
    scripted.replies.get_snapshot_status = () => status(changes);
    showPanel();
    const label = await screen.findByText(text);
    expect(label.classList.contains('cv-backup-warning-text')).toBe(warns);
    expect((screen.getByRole('switch', { name: 'Automatic backups' }) as HTMLButtonElement).getAttribute('aria-checked')).toBe(
      String(changes.schedulerEnabled ?? true),
    );
  });

  test.each([
    [[], 0, 'No backups stored.'],
    [[entry(1)], 500, '1 backup · under 1 MB'],
    [[entry(1), entry(2)], 3 * 1073741824, '2 backups · 3.0 GB'],
  ])('a list of %j with %d bytes: %s', async (list, totalBytes, detail) => {
    scripted.replies.get_snapshot_status = () => status({ totalBytes });
    replyList(() => list);
    showPanel();
    expect(await screen.findByText(detail)).toBeTruthy();
  });
});

test('four backups show three rows and a link to all of them; three show no link', async () => {
  replyList(() => [entry(4), entry(3), entry(2, { class: 'preMigration' }), entry(1, { class: 'manual' })]);
  const { unmount } = showPanel();
  const link = await screen.findByRole('button', { name: 'Show all 4 backups' });
  expect(screen.getAllByRole('button', { name: RESTORE })).toHaveLength(3);
  fireEvent.click(link);
  expect(screen.getAllByRole('button', { name: RESTORE })).toHaveLength(4);
  expect(screen.getByText(/Before update$/)).toBeTruthy();
  expect(screen.getByText('1 student · 1 session · 2 MB')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Show fewer' }));
  expect(screen.getAllByRole('button', { name: RESTORE })).toHaveLength(3);
  unmount();

  replyList(() => [entry(3), entry(2), entry(1)]);
  showPanel();
  await waitFor(() => expect(screen.getAllByRole('button', { name: RESTORE })).toHaveLength(3));
  expect(screen.queryByRole('button', { name: /Show all/ })).toBeNull();
});

describe('notices', () => {
  const failure = { occurrenceId: '17-1', atUnix: NOW / 1000 - 60, reason: 'No space left on device' };

  test.each([
    [true, 'Corvane will retry automatically. Existing backups are unchanged.'],
    [false, 'Automatic backups are off. Existing backups are unchanged.'],
  ])('a failed automatic backup with backups on=%s; dismissed until Settings opens again', async (enabled, hint) => {
    scripted.replies.get_snapshot_status = () => status({ schedulerEnabled: enabled, automaticBackupFailure: failure });
    const first = showPanel();
    expect(await screen.findByText('An automatic backup failed.')).toBeTruthy();
    expect(screen.getByText(hint)).toBeTruthy();
    expect(screen.getByText(/: No space left on device$/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss automatic backup warning' }));
    expect(screen.queryByText('An automatic backup failed.')).toBeNull();
    first.unmount();
    showPanel();
    expect(await screen.findByText('An automatic backup failed.')).toBeTruthy();
  });

  test('the migration notices, all at once, in their order', async () => {
    scripted.replies.get_snapshot_status = () =>
      status({
        migrationFailure: 'Failed to run database migrations: no space',
        migrationAlert: {
          fromVersion: 14, toVersion: 57, appLatestMigration: 57,
          studentsBefore: 3, studentsAfter: 2, sessionsBefore: 9, sessionsAfter: 9,
          atUnix: Date.UTC(2025, 0, 5, 12) / 1000, affectedTable: 'rooms', affectedInvariant: null,
        },
        unprotectedMigrationVersion: 57,
      });
    showPanel();
    await screen.findByText('A data upgrade did not finish.');
    const titles = Array.from(document.querySelectorAll('.cv-backup-notice-title')).map((node) => node.textContent);
    expect(titles).toEqual([
      'A data upgrade did not finish.',
      'A data upgrade finished, but records went missing.',
      "Corvane couldn't create or verify a safety backup before the last update.",
    ]);
    expect(screen.getByText('Failed to run database migrations: no space')).toBeTruthy();
    expect(screen.getByText(/Affected records: rooms\. Corvane will refuse/)).toBeTruthy();
    expect(screen.queryByText(/Before the update:/)).toBeNull();
    expect(screen.getByText('Do not enter new data until this is resolved.')).toBeTruthy();
  });

  test('a status that fails its check shows its failure in place of the panel', async () => {
    scripted.replies.get_snapshot_status = () => status({ automaticBackupFailure: { ...failure, extra: 1 } });
    showPanel();
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('get_snapshot_status');
    expect(screen.getByRole('heading', { name: 'Automatic backups' })).toBeTruthy();
    expect(screen.queryByRole('switch')).toBeNull();
  });

  test('a failed list does not hide the status', async () => {
    replyList(() => Promise.reject('Cannot read the snapshots folder: Permission denied'));
    showPanel();
    expect(await screen.findByText("Couldn't load the list of backups")).toBeTruthy();
    expect(screen.getByText('Cannot read the snapshots folder: Permission denied')).toBeTruthy();
    expect(screen.getByText('Last automatic backup: 1 hour ago')).toBeTruthy();
  });

  test('before the status arrives the group says it is checking', async () => {
    scripted.replies.get_snapshot_status = () => new Promise(() => {});
    showPanel();
    expect(screen.getByText('Checking backups…')).toBeTruthy();
  });
});

describe('each half shows as it arrives', () => {
  test('the list shows, with its buttons, while the status is still pending; the status joins it later', async () => {
    let answer!: () => void;
    scripted.replies.get_snapshot_status = () => new Promise((resolve) => (answer = () => resolve(status())));
    replyList(() => [entry(4), entry(3), entry(2), entry(1)]);
    showPanel();
    await waitFor(() => expect(screen.getAllByRole('button', { name: RESTORE })).toHaveLength(3));
    expect(screen.getByText('Checking backups…')).toBeTruthy();
    expect(screen.getByText('4 students · 1 session · 2 MB')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Show all 4 backups' })).toBeTruthy();
    expect(screen.queryByRole('switch')).toBeNull();
    await act(async () => answer());
    expect(await screen.findByText('Last automatic backup: 1 hour ago')).toBeTruthy();
    expect(screen.getByText('4 backups · 5 MB')).toBeTruthy();
    expect(screen.queryByText('Checking backups…')).toBeNull();
    expect(screen.getAllByRole('button', { name: RESTORE })).toHaveLength(3);
  });

  test('the status shows while the list is still pending, without claiming there are no backups', async () => {
    let answer!: () => void;
    replyList(() => new Promise((resolve) => (answer = () => resolve([entry(2)]))));
    showPanel();
    expect(await screen.findByText('Last automatic backup: 1 hour ago')).toBeTruthy();
    expect(screen.getByRole('switch', { name: 'Automatic backups' })).toBeTruthy();
    expect(screen.getByText('Checking backups…')).toBeTruthy();
    expect(screen.queryByText('No backups stored.')).toBeNull();
    await act(async () => answer());
    expect(await screen.findByText('1 backup · 5 MB')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: RESTORE })).toHaveLength(1);
  });

  test('a failed status leaves the list usable', async () => {
    scripted.replies.get_snapshot_status = () => Promise.reject('Cannot read the snapshot state: Permission denied');
    scripted.replies.restore_managed_snapshot = () => null;
    showPanel();
    expect((await screen.findByRole('alert')).textContent).toContain('Cannot read the snapshot state: Permission denied');
    await waitFor(() => expect(screen.getAllByRole('button', { name: RESTORE })).toHaveLength(2));
    expect(screen.queryByText('Checking backups…')).toBeNull();
    fireEvent.click(screen.getAllByRole('button', { name: RESTORE })[0]);
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Replace my data' }));
    expect(await screen.findByText('Backup restored.')).toBeTruthy();
    expect(argsOf('restore_managed_snapshot')).toEqual([{ fileName: 'corvane-daily-20260103T030405Z.db' }]);
  });

  test('a slow answer to an earlier refresh does not overwrite a later one', async () => {
    const pending: Array<(list: unknown) => void> = [];
    replyList(() => new Promise((resolve) => pending.push(resolve)));
    scripted.replies.create_snapshot_now = () => null;
    showPanel();
    fireEvent.click(await screen.findByRole('button', { name: 'Back up now' }));
    await waitFor(() => expect(pending).toHaveLength(2));
    await act(async () => pending[1]([entry(3), entry(2), entry(1)]));
    await act(async () => pending[0]([entry(1)]));
    await screen.findByRole('button', { name: 'Back up now' });
    expect(screen.getAllByRole('button', { name: RESTORE })).toHaveLength(3);
  });
});

describe('rows before their checks', () => {
  // A new "Before restore" snapshot that no listing has checked yet, beside one checked before.
  const unchecked = { ...entry(2, { class: 'preRestore', sizeBytes: 152 * 1048576 }), studentCount: null, sessionCount: null, schemaVersion: null, checked: false };
  const checkedNow = entry(2, { class: 'preRestore', sizeBytes: 152 * 1048576 });
  const row = (label: RegExp) => screen.getByText(label).closest('.cv-settings-row') as HTMLElement;
  const buttons = (label: RegExp) => within(row(label)).getAllByRole('button') as HTMLButtonElement[];

  test.each([
    ['passes', () => [entry(3), checkedNow], '2 students · 1 session · 152 MB', '2 backups'],
    ['fails', () => [entry(3)], null, '1 backup'],
    ['cannot be listed', () => Promise.reject('Cannot read snapshots dir: Input/output error'), 'Not checked yet · 152 MB', '2 backups'],
  ])('the rows show at once, the unchecked one marked while its check runs; then its check %s', async (_case, checkedList, after, count) => {
    let finish!: () => void;
    scripted.replies.list_snapshots = (args) =>
      args.atOnce ? [{ ...entry(3), checked: true }, unchecked] : new Promise((resolve) => (finish = () => resolve(checkedList())));
    showPanel();
    expect(await screen.findByText('Checking this backup… · 152 MB')).toBeTruthy();
    expect(screen.getByText(`2 backups · 5 MB`)).toBeTruthy();
    expect(buttons(/Before restore$/).map((b) => b.disabled)).toEqual([true, true]);
    expect(buttons(/ Daily$/).map((b) => b.disabled)).toEqual([false, false]);
    expect(argsOf('list_snapshots')).toEqual([{ atOnce: true }, {}]);

    await act(async () => finish());
    await waitFor(() => expect(screen.queryByText('Checking this backup… · 152 MB')).toBeNull());
    if (after === null) expect(screen.queryByText(/Before restore$/)).toBeNull();
    else {
      expect(within(row(/Before restore$/)).getByText(after)).toBeTruthy();
      expect(buttons(/Before restore$/).map((b) => b.disabled)).toEqual(after.startsWith('Not checked') ? [true, true] : [false, false]);
    }
    expect(screen.getByText(`${count} · 5 MB`)).toBeTruthy();
    expect(buttons(/ Daily$/).map((b) => b.disabled)).toEqual([false, false]);
  });

  test('a list whose every entry was checked before asks for nothing more', async () => {
    showPanel();
    await screen.findByText('3 students · 1 session · 2 MB');
    await screen.findByText('2 backups · 5 MB');
    expect(argsOf('list_snapshots')).toEqual([{ atOnce: true }]);
  });
});

describe('actions', () => {
  test('"Back up now" works, says so, refreshes; the buttons wait meanwhile', async () => {
    let finish!: () => void;
    scripted.replies.create_snapshot_now = () => new Promise<null>((resolve) => (finish = () => resolve(null)));
    showPanel();
    fireEvent.click(await screen.findByRole('button', { name: 'Back up now' }));
    const working = await screen.findByRole('button', { name: 'Working…' });
    expect((working as HTMLButtonElement).disabled).toBe(true);
    for (const button of screen.getAllByRole('button', { name: /^(Restore|Export) the backup from / })) expect((button as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('switch') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish());
    expect(await screen.findByText('Backup saved.')).toBeTruthy();
    await screen.findByRole('button', { name: 'Back up now' });
    expect(commands().filter((c) => c === 'get_snapshot_status')).toHaveLength(2);
  });

  test('a failed switch shows the failure and the stored state again', async () => {
    scripted.replies.set_snapshots_enabled = () => Promise.reject('Cannot save the snapshot state: Read-only file system');
    showPanel();
    fireEvent.click(await screen.findByRole('switch', { name: 'Automatic backups' }));
    expect((await screen.findByRole('alert')).textContent).toContain('Cannot save the snapshot state: Read-only file system');
    expect(argsOf('set_snapshots_enabled')).toEqual([{ enabled: false }]);
    expect(screen.getByRole('switch').getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  test('Restore asks first; only a confirmation restores', async () => {
    scripted.replies.restore_managed_snapshot = () => null;
    showPanel();
    fireEvent.click((await screen.findAllByRole('button', { name: RESTORE }))[0]);
    const question = await screen.findByRole('alertdialog', { name: 'Restore this backup?' });
    expect(question.textContent).toContain(': 3 students, 1 session. Anything recorded since then will be gone');
    fireEvent.click(within(question).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(commands()).not.toContain('restore_managed_snapshot');

    fireEvent.click(screen.getAllByRole('button', { name: RESTORE })[1]);
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Replace my data' }));
    expect(await screen.findByText('Backup restored.')).toBeTruthy();
    expect(argsOf('restore_managed_snapshot')).toEqual([{ fileName: 'corvane-daily-20260102T030405Z.db' }]);
  });

  test.each([
    ['the save panel', () => null, undefined],
    ['the passphrase dialog', () => '/media/usb/copy.db', 'cancel'],
  ])('cancelling %s of Export… calls nothing and says nothing', async (_case, savePanel, passphrase) => {
    scripted.replies['plugin:dialog|save'] = savePanel;
    showPanel();
    fireEvent.click((await screen.findAllByRole('button', { name: EXPORT }))[0]);
    if (passphrase) fireEvent.click(await screen.findByRole('button', { name: 'Cancel' }));
    await screen.findByRole('button', { name: 'Back up now' });
    expect(argsOf('plugin:dialog|save')).toEqual([
      { defaultPath: 'corvane-daily-20260103T030405Z.db', filters: [{ name: 'SQLite Database', extensions: ['db'] }] },
    ]);
    expect(commands()).not.toContain('export_snapshot');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  test('Export… re-keys the snapshot with the passphrase chosen, and does not refresh', async () => {
    scripted.replies['plugin:dialog|save'] = () => '/media/usb/copy.db';
    scripted.replies.export_snapshot = () => null;
    showPanel();
    fireEvent.click((await screen.findAllByRole('button', { name: EXPORT }))[1]);
    fireEvent.change(await screen.findByLabelText('Passphrase'), { target: { value: 'twelve chars!' } });
    fireEvent.change(screen.getByLabelText('Confirm passphrase'), { target: { value: 'twelve chars!' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save backup' }));
    expect(await screen.findByText(BACKUP_SAVED_MESSAGE)).toBeTruthy();
    expect(argsOf('export_snapshot')).toEqual([
      { fileName: 'corvane-daily-20260102T030405Z.db', destPath: '/media/usb/copy.db', passphrase: 'twelve chars!' },
    ]);
    expect(commands().filter((c) => c === 'get_snapshot_status')).toHaveLength(1);
  });
});
