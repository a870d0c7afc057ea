import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell, type FakeShell } from '../ipc/testing/fakeShell';

vi.mock('../shared/telemetry/crashReporting', () => ({ reportError: vi.fn() }));

const LOCKED = {
  kind: 'locked',
  title: "Corvane can't unlock your records",
  message: "Corvane's key for your records is not in this computer's keychain.\nSecond line.",
  restoreMayHelp: true,
  snapshotsDir: '/data/snapshots',
};
const TOKEN = '0123456789abcdef0123456789abcdef';
const PREVIEW = { studentCount: 12, sessionCount: 340, schemaVersion: 57, token: TOKEN };
const BACKUP = '/media/usb/corvane-backup-20261201-090000.db';
const PASSPHRASE_PROMPT =
  "Corvane couldn't open this file with this computer's key. If you saved it with a passphrase, enter that passphrase. Otherwise choose a different backup.";

type Reply = (command: string, args: unknown) => unknown;

/** A native side that answers the recovery commands, with `overrides` per command. */
function nativeSide(overrides: Record<string, Reply> = {}): Reply {
  return (command, args) => {
    if (overrides[command]) return overrides[command](command, args);
    if (command === 'startup_failure') return LOCKED;
    if (command === 'plugin:dialog|open') return BACKUP;
    if (command === 'startup_preview_restore') return PREVIEW;
    return null;
  };
}

const refuse = (value: unknown) => () => Promise.reject(value);

// The bridge decides once per page load; each test is a fresh page.
async function renderPage(reply?: Reply) {
  vi.resetModules();
  const shell = reply ? installFakeShell(reply) : null;
  const { RecoveryPage } = await import('./RecoveryPage');
  render(<RecoveryPage />);
  await screen.findByRole('heading', { level: 1 });
  return shell;
}

const commands = (shell: FakeShell | null) => shell!.calls.map((c) => c.command);
const argsOf = (shell: FakeShell | null, command: string) => shell!.calls.filter((c) => c.command === command).map((c) => c.args);
const buttonNames = () => screen.getAllByRole('button').map((b) => b.textContent);
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

async function choosePreviewedBackup(reply: Reply) {
  const shell = await renderPage(reply);
  click('Restore from a backup');
  return shell;
}

async function typePassphrase(text: string) {
  const field = await screen.findByLabelText('Passphrase');
  fireEvent.change(field, { target: { value: text } });
  fireEvent.submit(field.closest('form')!);
}

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.restoreAllMocks();
});

test('shows the title and message of the failure, line breaks kept, with Quit focused and the restore offered', async () => {
  await renderPage(nativeSide());
  expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(LOCKED.title);
  expect(screen.getByText(/Second line/).textContent).toBe(LOCKED.message);
  const quit = screen.getByRole('button', { name: 'Quit' });
  expect(document.activeElement).toBe(quit);
  expect(buttonNames()).toEqual(['Quit', 'Restore from a backup']);
  expect(screen.queryByRole('alert')).toBeNull();
});

test('a failure that a restore cannot help offers only Quit', async () => {
  await renderPage(nativeSide({ startup_failure: () => ({ ...LOCKED, kind: 'anotherInstance', restoreMayHelp: false }) }));
  expect(buttonNames()).toEqual(['Quit']);
});

test('Quit asks the native side to end the process', async () => {
  const shell = await renderPage(nativeSide());
  click('Quit');
  await vi.waitFor(() => expect(commands(shell)).toEqual(['startup_failure', 'startup_quit']));
});

describe('a failure record that cannot be read shows the fallback text and only Quit', () => {
  const FALLBACK_MESSAGE = 'Corvane could not read why it failed to start. Please quit and try again.';
  const cases: { name: string; reply?: Reply; note: RegExp | null }[] = [
    { name: 'outside the desktop shell', reply: undefined, note: null },
    {
      name: 'a refused call',
      reply: () => {
        throw 'Recovery commands are only available to the recovery window.';
      },
      note: /^Recovery commands are only available to the recovery window\.$/,
    },
    { name: 'a reply of the wrong shape', reply: () => ({ ...LOCKED, kind: 'somethingElse' }), note: /startup_failure/ },
    { name: 'a thrown non-error', reply: () => Promise.reject(42), note: /^Something went wrong\.$/ },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await renderPage(c.reply);
      expect(screen.getByRole('heading', { level: 1 }).textContent).toBe("Corvane can't start");
      expect(screen.getByText(FALLBACK_MESSAGE)).toBeTruthy();
      if (c.note) expect(screen.getByRole('alert').textContent).toMatch(c.note);
      else expect(screen.queryByRole('alert')).toBeNull();
      expect(buttonNames()).toEqual(['Quit']);
    });
  }
});

test('a chosen backup is previewed from the snapshots folder and replaced on confirmation', async () => {
  let finishRestore: (value: unknown) => void = () => {};
  const shell = await choosePreviewedBackup(
    nativeSide({ startup_confirm_restore: () => new Promise((resolve) => (finishRestore = resolve)) }),
  );
  await screen.findByText('This backup contains');
  expect(argsOf(shell, 'plugin:dialog|open')).toEqual([
    { multiple: false, directory: false, defaultPath: '/data/snapshots', filters: [{ name: 'Corvane backup', extensions: ['db'] }] },
  ]);
  expect(argsOf(shell, 'startup_preview_restore')).toEqual([{ path: BACKUP }]);
  const counts = [...document.querySelectorAll('dl div')].map((row) => [row.querySelector('dt')!.textContent, row.querySelector('dd')!.textContent]);
  expect(counts).toEqual([['Students', '12'], ['Observations', '340'], ['Data version', '57']]);
  expect(screen.getByText('Your current file will be set aside for support before it is replaced.')).toBeTruthy();
  expect(screen.queryByText(LOCKED.message.split('\n')[0], { exact: false })).toBeNull();
  expect(buttonNames()).toEqual(['Choose a different file', 'Replace and open']);

  click('Replace and open');
  const restoring = await screen.findByRole('button', { name: 'Restoring' });
  expect((restoring as HTMLButtonElement).disabled).toBe(true);
  expect((screen.getByRole('button', { name: 'Choose a different file' }) as HTMLButtonElement).disabled).toBe(true);
  expect(argsOf(shell, 'startup_confirm_restore')).toEqual([{ token: TOKEN }]);

  // Success: the native side swaps the windows; this page just stays as it is.
  finishRestore(null);
  await vi.waitFor(() => expect(commands(shell).at(-1)).toBe('startup_confirm_restore'));
  await Promise.resolve();
  expect(screen.getByRole('button', { name: 'Restoring' })).toBeTruthy();
});

test('no file chosen, or a cancelled dialog, changes nothing', async () => {
  for (const answer of [null, [BACKUP, '/tmp/other.db']]) {
    const shell = await choosePreviewedBackup(nativeSide({ 'plugin:dialog|open': () => answer }));
    await vi.waitFor(() => expect(commands(shell)).toContain('plugin:dialog|open'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(commands(shell)).not.toContain('startup_preview_restore');
    expect(buttonNames()).toEqual(['Quit', 'Restore from a backup']);
    cleanup();
  }
});

test('an empty snapshots folder opens the dialog without a starting folder', async () => {
  const shell = await choosePreviewedBackup(nativeSide({ startup_failure: () => ({ ...LOCKED, snapshotsDir: '' }) }));
  await screen.findByText('This backup contains');
  expect(argsOf(shell, 'plugin:dialog|open')[0]).not.toHaveProperty('defaultPath');
});

describe('a preview that is refused or fails returns to the failure with its text as a warning', () => {
  const cases: [string, Reply, string][] = [
    [
      'a plaintext backup',
      refuse({ kind: 'unencrypted', message: 'This file is not encrypted. Corvane restores only encrypted backups.' }),
      'This file is not encrypted. Corvane restores only encrypted backups.',
    ],
    ['a refusal of kind other', refuse({ kind: 'other', message: 'Restore is not available for this failure.' }), 'Restore is not available for this failure.'],
    ['a plain-text failure', refuse('The file could not be copied.'), 'The file could not be copied.'],
    ['a reply without a preview', () => null, 'No preview was returned.'],
    ['a preview whose token is too short', () => ({ ...PREVIEW, token: 'abc' }), 'startup_preview_restore'],
  ];
  for (const [name, preview, note] of cases) {
    test(name, async () => {
      await choosePreviewedBackup(nativeSide({ startup_preview_restore: preview }));
      const alert = await screen.findByRole('alert');
      expect(alert.textContent).toContain(note);
      expect(alert.className).toContain('warning');
      expect(screen.getByText(/Second line/)).toBeTruthy();
      expect(buttonNames()).toEqual(['Quit', 'Restore from a backup']);
    });
  }
});

describe('a backup saved with a passphrase', () => {
  const needsPassphrase = refuse({ kind: 'passphraseRequired', message: 'This backup needs its passphrase.', token: TOKEN });
  const WRONG = 'That passphrase did not open this backup. Check it and try again.';

  test('asks for it in a focused password field and unlocks to the preview', async () => {
    const shell = await choosePreviewedBackup(nativeSide({ startup_preview_restore: needsPassphrase, startup_unlock_restore: () => PREVIEW }));
    const field = (await screen.findByLabelText('Passphrase')) as HTMLInputElement;
    expect(field.type).toBe('password');
    expect(field.autocomplete).toBe('current-password');
    expect(document.activeElement).toBe(field);
    expect(screen.getByText(PASSPHRASE_PROMPT)).toBeTruthy();
    expect(field.getAttribute('aria-invalid')).toBeNull();
    expect(buttonNames()).toEqual(['Choose a different file', 'Unlock']);

    await typePassphrase('correct horse battery');
    await screen.findByText('This backup contains');
    expect(argsOf(shell, 'startup_unlock_restore')).toEqual([{ token: TOKEN, passphrase: 'correct horse battery' }]);
  });

  test('a wrong passphrase keeps the form, marks the field and says why; the next try goes out with the same token', async () => {
    let answer: Reply = refuse({ kind: 'cannotOpen', message: WRONG });
    const shell = await choosePreviewedBackup(nativeSide({ startup_preview_restore: needsPassphrase, startup_unlock_restore: (c, a) => answer(c, a) }));
    await typePassphrase('wrong one, twelve+');
    const error = await screen.findByRole('alert');
    expect(error.textContent).toBe(WRONG);
    const field = screen.getByLabelText('Passphrase') as HTMLInputElement;
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(field.getAttribute('aria-describedby')).toBe(error.id);
    expect(field.value).toBe('wrong one, twelve+');
    await vi.waitFor(() => expect(document.activeElement).toBe(field));

    answer = () => PREVIEW;
    await typePassphrase('the right passphrase');
    await screen.findByText('This backup contains');
    expect(argsOf(shell, 'startup_unlock_restore')).toEqual([
      { token: TOKEN, passphrase: 'wrong one, twelve+' },
      { token: TOKEN, passphrase: 'the right passphrase' },
    ]);
  });

  test('while unlocking, the form is busy and a second submit sends nothing', async () => {
    let finish: (value: unknown) => void = () => {};
    const shell = await choosePreviewedBackup(
      nativeSide({ startup_preview_restore: needsPassphrase, startup_unlock_restore: () => new Promise((resolve) => (finish = resolve)) }),
    );
    await typePassphrase('a long enough passphrase');
    const busy = await screen.findByRole('button', { name: 'Unlocking' });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByLabelText('Passphrase') as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Choose a different file' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.submit(screen.getByLabelText('Passphrase').closest('form')!);
    expect(argsOf(shell, 'startup_unlock_restore')).toHaveLength(1);
    finish(PREVIEW);
    await screen.findByText('This backup contains');
  });

  test('an unlock refused for another reason leaves the form for the failure with the refusal as a note', async () => {
    await choosePreviewedBackup(
      nativeSide({ startup_preview_restore: needsPassphrase, startup_unlock_restore: refuse({ kind: 'other', message: 'The backup expired. Choose it again.' }) }),
    );
    await typePassphrase('a long enough passphrase');
    expect((await screen.findByRole('alert')).textContent).toBe('The backup expired. Choose it again.');
    expect(screen.queryByLabelText('Passphrase')).toBeNull();
    expect(buttonNames()).toEqual(['Quit', 'Restore from a backup']);
  });

  test('choosing a different file cancels the token, even when the native side no longer knows it, and forgets the typed passphrase', async () => {
    const shell = await choosePreviewedBackup(
      nativeSide({ startup_preview_restore: needsPassphrase, cancel_restore: refuse('No restore is pending.') }),
    );
    fireEvent.change(await screen.findByLabelText('Passphrase'), { target: { value: 'half typed' } });
    click('Choose a different file');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(buttonNames()).toEqual(['Quit', 'Restore from a backup']);
    await vi.waitFor(() => expect(argsOf(shell, 'cancel_restore')).toEqual([{ token: TOKEN }]));

    click('Restore from a backup');
    expect(((await screen.findByLabelText('Passphrase')) as HTMLInputElement).value).toBe('');
  });
});

test('choosing a different file from the preview cancels its token', async () => {
  const shell = await choosePreviewedBackup(nativeSide());
  await screen.findByText('This backup contains');
  click('Choose a different file');
  await vi.waitFor(() => expect(argsOf(shell, 'cancel_restore')).toEqual([{ token: TOKEN }]));
  expect(buttonNames()).toEqual(['Quit', 'Restore from a backup']);
});

describe('a confirmation that fails', () => {
  const failure = (restoreMayHelp: boolean, startup: unknown) =>
    refuse({
      outcome: 'reopenFailed',
      message: 'The restore replaced your file, but Corvane could not open it.',
      restoreMayHelp,
      startup,
    });
  const MIGRATION = {
    kind: 'migration',
    title: "Corvane couldn't update your records",
    message: 'The data upgrade failed.',
    restoreMayHelp: true,
    snapshotsDir: '/data/snapshots',
  };

  test('with restoreMayHelp false shows why under the restore notice and hides the restore', async () => {
    await choosePreviewedBackup(nativeSide({ startup_confirm_restore: failure(false, null) }));
    await screen.findByText('This backup contains');
    click('Replace and open');
    const notice = await screen.findByRole('alert');
    expect(notice.textContent).toBe('The restore did not finishThe restore replaced your file, but Corvane could not open it.');
    expect(notice.className).toContain('danger');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(LOCKED.title);
    expect(screen.getByText(/Second line/)).toBeTruthy();
    expect(buttonNames()).toEqual(['Quit']);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Quit' }));
  });

  test('with a new start-up record shows that record, with the flag of the restore failure', async () => {
    await choosePreviewedBackup(nativeSide({ startup_confirm_restore: failure(true, { ...MIGRATION, restoreMayHelp: false }) }));
    await screen.findByText('This backup contains');
    click('Replace and open');
    await screen.findByText('The restore did not finish');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(MIGRATION.title);
    expect(screen.getByText(MIGRATION.message)).toBeTruthy();
    expect(buttonNames()).toEqual(['Quit', 'Restore from a backup']);
  });

  test('with a value that is no restore failure returns to the failure with its text', async () => {
    await choosePreviewedBackup(nativeSide({ startup_confirm_restore: refuse('The connection to the shell was lost.') }));
    await screen.findByText('This backup contains');
    click('Replace and open');
    expect((await screen.findByRole('alert')).textContent).toBe('The connection to the shell was lost.');
    expect(screen.queryByText('The restore did not finish')).toBeNull();
    expect(buttonNames()).toEqual(['Quit', 'Restore from a backup']);
  });
});
