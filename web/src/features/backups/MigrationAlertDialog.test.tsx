import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell } from '../../ipc/testing/fakeShell';
import type { MigrationAlert } from './backupCommands';
import type { MigrationAlertStatus } from './MigrationAlertDialog';

vi.mock('../../shared/telemetry/crashReporting', () => ({ reportError: vi.fn() }));

const ALERT: MigrationAlert = {
  fromVersion: 41,
  toVersion: 57,
  appLatestMigration: 57,
  studentsBefore: 12,
  studentsAfter: 1,
  sessionsBefore: 340,
  sessionsAfter: 1,
  atUnix: 1_765_000_000,
  affectedTable: null,
  affectedInvariant: null,
};
const STATUS = {
  lastDailyUnix: null,
  schedulerEnabled: true,
  automaticBackupFailure: null,
  migrationAlert: ALERT,
  unprotectedMigrationVersion: null,
  migrationFailure: null,
  totalBytes: 0,
  snapshotDir: '/data/snapshots',
};
const CLOSING = 'Do not enter new data. Contact support for help checking available backups and recovering your records.';

// The bridge decides once per page load; each test is a fresh page.
async function renderDialog(reply: ((command: string) => unknown) | null, onOpenBackups?: () => void) {
  vi.resetModules();
  if (reply) installFakeShell(reply);
  const { MigrationAlertDialog } = await import('./MigrationAlertDialog');
  const reported: MigrationAlertStatus[] = [];
  render(<MigrationAlertDialog onOpenBackups={onOpenBackups} onStatus={(status) => reported.push(status)} />);
  return reported;
}

const answering = (status: unknown) => (command: string) => (command === 'get_snapshot_status' ? status : null);

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.restoreAllMocks();
});

describe('the text names what was lost', () => {
  const cases: [string, Partial<MigrationAlert>, string][] = [
    ['no table: the counts before and after, words always plural', {}, 'Before the update you had 12 students and 340 sessions; afterwards 1 and 1. ' + CLOSING],
    ['a table of its own: its label and no counts', { affectedTable: 'portraits' }, 'The lost records are your student portraits. ' + CLOSING],
    ['an unknown table is named as it is', { affectedTable: 'rooms_v2' }, 'The lost records are your rooms_v2. ' + CLOSING],
    [
      'the students table: its label and the counts',
      { affectedTable: 'students' },
      'The lost records are your students. Before the update you had 12 students and 340 sessions; afterwards 1 and 1. ' + CLOSING,
    ],
    ['a count that could not be taken (-1) drops the counts', { affectedTable: 'students', sessionsAfter: -1 }, 'The lost records are your students. ' + CLOSING],
    ['counts of zero are still counts', { studentsAfter: 0, sessionsAfter: 0 }, 'Before the update you had 12 students and 340 sessions; afterwards 0 and 0. ' + CLOSING],
  ];
  for (const [name, change, text] of cases) {
    test(name, async () => {
      const { migrationAlertText } = await import('./MigrationAlertDialog');
      expect(migrationAlertText({ ...ALERT, ...change })).toBe(text);
    });
  }
});

test('an alert opens a modal that Escape does not close, focused on its acknowledgement, and reports active then clear', async () => {
  const reported = await renderDialog(answering({ ...STATUS, migrationAlert: { ...ALERT, affectedTable: 'sessions' } }));
  const dialog = await screen.findByRole('alertdialog');
  expect(screen.getByRole('heading', { name: "This update's data upgrade lost records." })).toBeTruthy();
  expect(dialog.textContent).toContain('The lost records are your sessions. Before the update you had 12 students');
  expect(reported).toEqual(['pending', 'active']);
  expect(errors).toHaveBeenCalledWith('[snapshots] migration alert shown', expect.objectContaining({ affectedTable: 'sessions' }));
  // Without an open-backups handler only the acknowledgement is offered.
  expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['I understand']);
  await vi.waitFor(() => expect(document.activeElement?.textContent).toBe('I understand'));

  fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
  expect(screen.getByRole('alertdialog')).toBeTruthy();

  fireEvent.click(screen.getByRole('button', { name: 'I understand' }));
  await vi.waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
  expect(reported).toEqual(['pending', 'active', 'clear']);
});

test('"Open Backups in Settings" closes the dialog and hands over to Settings', async () => {
  const openBackups = vi.fn();
  const reported = await renderDialog(answering(STATUS), openBackups);
  await screen.findByRole('alertdialog');
  expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Open Backups in Settings', 'I understand']);
  fireEvent.click(screen.getByRole('button', { name: 'Open Backups in Settings' }));
  await vi.waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
  expect(openBackups).toHaveBeenCalledTimes(1);
  expect(reported.at(-1)).toBe('clear');
});

describe('no alert to show reports clear and shows nothing', () => {
  const cases: [string, ((command: string) => unknown) | null, string | null][] = [
    ['outside the desktop shell', null, null],
    ['no alert in the scheduler state', answering({ ...STATUS, migrationAlert: null }), null],
    ['a failed status call', () => Promise.reject('The snapshot state could not be read.'), '[snapshots] failed to fetch migration alert status'],
    ['a status of the wrong shape', answering({ ...STATUS, totalBytes: 'lots' }), '[snapshots] failed to fetch migration alert status'],
  ];
  for (const [name, reply, logged] of cases) {
    test(name, async () => {
      const reported = await renderDialog(reply, () => {});
      await vi.waitFor(() => expect(reported.at(-1)).toBe('clear'));
      expect(reported.filter((s) => s === 'active')).toEqual([]);
      expect(screen.queryByRole('alertdialog')).toBeNull();
      if (logged) expect(errors).toHaveBeenCalledWith(logged, expect.anything());
    });
  }
});
