// The Privacy & Data page: which groups appear where, the file buttons while
// a flow works, the shared error box, and the set-aside copies.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ToastHost } from '../../shared/toasts';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { installScriptedShell } from '../backups/testing/scriptedShell';
import { PrivacyDataSection, type PrivacyDataSectionProps } from './PrivacySection';

const scripted = installScriptedShell();
const { shell, commands } = scripted;
afterAll(removeFakeShell);

const status = {
  lastDailyUnix: null,
  schedulerEnabled: true,
  automaticBackupFailure: null,
  migrationAlert: null,
  unprotectedMigrationVersion: null,
  migrationFailure: null,
  totalBytes: 0,
  snapshotDir: '/data/snapshots',
};

beforeEach(() => {
  scripted.reset({ get_snapshot_status: () => status, list_snapshots: () => [], list_recovery_folders: () => [] });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function page(props: Partial<PrivacyDataSectionProps> = {}) {
  const all: PrivacyDataSectionProps = {
    inShell: true,
    demoActive: false,
    analyticsOn: true,
    crashReportsOn: false,
    onAnalyticsChange: vi.fn(),
    onCrashReportsChange: vi.fn(),
    onBackup: vi.fn(),
    onRestore: vi.fn(),
    fileFlowRunning: null,
    fileError: null,
    onDismissFileError: vi.fn(),
    onResetLibrary: vi.fn(async () => {}),
    notify: vi.fn(),
    transfer: {
      students: [],
      studentsError: null,
      onExport: vi.fn(async () => true),
      describeExportFailure: () => '',
      onImport: vi.fn(),
      importRunning: false,
    },
    ...props,
  };
  render(
    <ToastHost>
      <PrivacyDataSection {...all} />
    </ToastHost>,
  );
  return all;
}

const groupTitles = () => Array.from(document.querySelectorAll('h3')).map((h) => h.textContent);

test('each Export… button says by its name what it exports', async () => {
  const snapshot = (stamp: string, cls: string) => ({
    fileName: `${cls}-${stamp}.db`, class: cls, timestamp: stamp, studentCount: 2, sessionCount: 5, schemaVersion: 57, sizeBytes: 1048576, checked: true,
  });
  scripted.replies.list_snapshots = () => [snapshot('20260103T030405Z', 'daily'), snapshot('20260102T030405Z', 'manual'), snapshot('20260101T030405Z', 'preRestore')];
  page();
  await screen.findAllByText(/Before restore$/);
  const exports = screen.getAllByRole('button').filter((button) => button.textContent === 'Export…');
  expect(exports).toHaveLength(4);
  const names = exports.map((button) => button.getAttribute('aria-label'));
  expect(names[3]).toBe('Export records…');
  expect(names.slice(0, 3)).toEqual([
    expect.stringMatching(/^Export the backup from .+ \(Daily\)…$/),
    expect.stringMatching(/^Export the backup from .+ \(Manual\)…$/),
    expect.stringMatching(/^Export the backup from .+ \(Before restore\)…$/),
  ]);
  expect(new Set(names).size).toBe(4);
  // Each is reached by that name.
  for (const name of names) expect(screen.getByRole('button', { name: name! })).toBeTruthy();
});

describe('which groups appear', () => {
  test('in the shell, out of demo mode: privacy, backups, backup file, transfer records, library, in that order', async () => {
    page();
    await screen.findByText('No automatic backup yet.');
    expect(groupTitles()).toEqual(['Privacy', 'Automatic backups', 'Backup file', 'Transfer records', 'Library']);
    expect(screen.getByRole('switch', { name: 'Anonymous analytics' }).getAttribute('aria-checked')).toBe('true');
    expect(screen.getByRole('switch', { name: 'Crash reports' }).getAttribute('aria-checked')).toBe('false');
    expect(screen.getByRole('button', { name: 'Reset library to defaults' })).toBeTruthy();
  });

  test('in demo mode: one Backups row, and no backup command is sent', async () => {
    page({ demoActive: true });
    expect(screen.getByText('Exit demo mode to manage backups')).toBeTruthy();
    expect(groupTitles()).toEqual(['Privacy', 'Backups', 'Library']);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(commands()).toEqual([]);
  });

  test('outside the shell: only Privacy and Library', () => {
    page({ inShell: false });
    expect(groupTitles()).toEqual(['Privacy', 'Library']);
    expect(commands()).toEqual([]);
  });
});

describe('the file buttons', () => {
  test.each([
    [null, 'Back up…', 'Restore…', false],
    ['backup', 'Backing up…', 'Restore…', true],
    ['restore', 'Back up…', 'Restoring…', true],
  ] as const)('while %s runs they read %s and %s', async (running, backup, restore, disabled) => {
    const props = page({ fileFlowRunning: running });
    const backupButton = screen.getByRole('button', { name: backup }) as HTMLButtonElement;
    const restoreButton = screen.getByRole('button', { name: restore }) as HTMLButtonElement;
    expect([backupButton.disabled, restoreButton.disabled]).toEqual([disabled, disabled]);
    fireEvent.click(backupButton);
    fireEvent.click(restoreButton);
    expect(props.onBackup).toHaveBeenCalledTimes(disabled ? 0 : 1);
    expect(props.onRestore).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });

  test('the shared error keeps its line breaks and goes with Dismiss', () => {
    const props = page({ fileError: 'Cannot use path inside /etc\nChoose another folder.' });
    const box = screen.getByRole('alert');
    expect(within(box).getByText(/Cannot use path inside \/etc/).textContent).toBe('Cannot use path inside /etc\nChoose another folder.');
    fireEvent.click(within(box).getByRole('button', { name: 'Dismiss' }));
    expect(props.onDismissFileError).toHaveBeenCalled();
  });
});

describe('set-aside copies', () => {
  const folders = [
    { name: 'damaged-20260102T030405Z-1', sizeBytes: 3 * 1048576, modifiedUnix: 1767323045 },
    { name: 'damaged-20250102T030405Z', sizeBytes: 10, modifiedUnix: 1735787045 },
  ];

  test('each copy is listed and removed only after a confirmation', async () => {
    let listed = folders;
    scripted.replies.list_recovery_folders = () => listed;
    scripted.replies.remove_recovery_folder = (args) => {
      listed = listed.filter((folder) => folder.name !== args.name);
      return null;
    };
    const props = page();
    const remove = await screen.findByRole('button', { name: 'Remove damaged-20260102T030405Z-1' });
    expect(screen.getByText('damaged-20250102T030405Z · under 1 MB')).toBeTruthy();
    fireEvent.click(remove);
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(commands()).not.toContain('remove_recovery_folder');

    fireEvent.click(screen.getByRole('button', { name: 'Remove damaged-20260102T030405Z-1' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Remove copy' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Remove damaged-20260102T030405Z-1' })).toBeNull());
    expect(shell.calls.filter((call) => call.command === 'remove_recovery_folder').map((call) => call.args)).toEqual([
      { name: 'damaged-20260102T030405Z-1' },
    ]);
    expect(props.notify).toHaveBeenCalledWith('Set-aside copy removed.');
    expect(screen.getByRole('button', { name: 'Remove damaged-20250102T030405Z' })).toBeTruthy();
  });

  test('a refused removal is shown and the copy stays listed', async () => {
    scripted.replies.list_recovery_folders = () => folders;
    scripted.replies.remove_recovery_folder = () => Promise.reject('That set-aside copy is no longer there. Reopen Settings to see the current list.');
    page();
    fireEvent.click(await screen.findByRole('button', { name: 'Remove damaged-20250102T030405Z' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Remove copy' }));
    expect((await screen.findByRole('alert')).textContent).toContain('That set-aside copy is no longer there.');
    expect(screen.getByRole('button', { name: 'Remove damaged-20250102T030405Z' })).toBeTruthy();
  });

  test('with none, the group does not appear', async () => {
    page();
    await screen.findByText('No automatic backup yet.');
    await waitFor(() => expect(commands()).toContain('list_recovery_folders'));
    expect(groupTitles()).not.toContain('Set-aside copies');
  });
});
