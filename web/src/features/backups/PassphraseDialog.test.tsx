// The passphrase dialog as the user meets it: what it lets through in each
// mode, what it says, and that a cancel in any form leaves nothing behind.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { NO_MATCH, TOO_SHORT, usePassphraseDialog, type AskPassphrase } from './PassphraseDialog';

afterEach(cleanup);

function mount(): { ask: AskPassphrase } {
  const handle = {} as { ask: AskPassphrase };
  function Harness() {
    const { askPassphrase, passphraseDialog } = usePassphraseDialog();
    handle.ask = askPassphrase;
    return <>{passphraseDialog}</>;
  }
  render(<Harness />);
  return handle;
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, text: string) => fireEvent.change(field(label), { target: { value: text } });
const enter = (label: string) => fireEvent.submit(field(label).closest('form')!);

describe('"set" mode', () => {
  test.each([
    ['eleven ASCII characters', 'abcdefghijk', 'abcdefghijk', TOO_SHORT, 'Passphrase'],
    ['eleven two-byte letters', 'ééééééééééé', 'ééééééééééé', TOO_SHORT, 'Passphrase'],
    ['six emoji (twelve UTF-16 units)', '😀😀😀😀😀😀', '😀😀😀😀😀😀', TOO_SHORT, 'Passphrase'],
    ['two different texts', 'correct horse battery', 'correct horse battery!', NO_MATCH, 'Confirm passphrase'],
  ])('%s are refused under the right field and the dialog stays', async (_case, first, second, message, under) => {
    const { ask } = mount();
    let settled = false;
    act(() => void ask({ mode: 'set' }).then(() => (settled = true)));
    type('Passphrase', first);
    type('Confirm passphrase', second);
    enter('Passphrase');
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe(message);
    expect(field(under).getAttribute('aria-describedby')).toBe(alert.id);
    expect(field(under).getAttribute('aria-invalid')).toBe('true');
    expect(settled).toBe(false);
    // Typing again clears the message.
    type(under, `${second}x`);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  test('twelve multi-byte letters typed twice resolve with the passphrase on Enter', async () => {
    const { ask } = mount();
    let result: string | null | undefined;
    act(() => void ask({ mode: 'set' }).then((value) => (result = value)));
    expect(screen.getByRole('dialog', { name: 'Choose a passphrase for this backup' })).toBeTruthy();
    expect(document.activeElement).toBe(field('Passphrase'));
    expect(field('Passphrase').autocomplete).toBe('new-password');
    type('Passphrase', 'ééééééééééé€');
    type('Confirm passphrase', 'ééééééééééé€');
    enter('Confirm passphrase');
    await waitFor(() => expect(result).toBe('ééééééééééé€'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test.each([
    ['Cancel', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
    ['Escape', () => fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' })],
  ])('%s resolves with nothing, and the next opening starts empty', async (_how, close) => {
    const { ask } = mount();
    let result: string | null | undefined;
    act(() => void ask({ mode: 'set' }).then((value) => (result = value)));
    type('Passphrase', 'abc');
    enter('Passphrase');
    await screen.findByRole('alert');
    close();
    await waitFor(() => expect(result).toBeNull());
    act(() => void ask({ mode: 'set' }));
    expect(field('Passphrase').value).toBe('');
    expect(field('Confirm passphrase').value).toBe('');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('"enter" mode', () => {
  function deferred<T>() {
    let resolve!: (value: T) => void;
    let reject!: (error: unknown) => void;
    const promise = new Promise<T>((yes, no) => {
      resolve = yes;
      reject = no;
    });
    return { promise, resolve, reject };
  }

  test('a message from verify stays under the field; a later success resolves with that passphrase', async () => {
    const { ask } = mount();
    const answers = [deferred<string | void>(), deferred<string | void>()];
    const verify = vi.fn(() => answers[verify.mock.calls.length - 1].promise);
    let result: string | null | undefined;
    act(() => void ask({ mode: 'enter', verify }).then((value) => (result = value)));
    expect(screen.getByRole('dialog', { name: "Enter the backup's passphrase" })).toBeTruthy();
    expect(screen.queryByLabelText('Confirm passphrase')).toBeNull();
    expect(field('Passphrase').autocomplete).toBe('current-password');

    type('Passphrase', 'wrong one');
    enter('Passphrase');
    expect(verify).toHaveBeenLastCalledWith('wrong one');
    expect(screen.getByRole('button', { name: 'Unlocking' })).toBeTruthy();
    expect(field('Passphrase').disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(true);
    // A second Enter while verifying is ignored.
    enter('Passphrase');
    expect(verify).toHaveBeenCalledTimes(1);

    await act(async () => answers[0].resolve('That passphrase did not open this file.'));
    expect((await screen.findByRole('alert')).textContent).toBe('That passphrase did not open this file.');
    expect(screen.getByRole('button', { name: 'Unlock' })).toBeTruthy();
    expect(field('Passphrase').value).toBe('wrong one');
    // The keyboard is back in the field, the refused text selected for retyping.
    expect(document.activeElement).toBe(field('Passphrase'));
    expect([field('Passphrase').selectionStart, field('Passphrase').selectionEnd]).toEqual([0, 'wrong one'.length]);

    type('Passphrase', 'the right one');
    enter('Passphrase');
    await act(async () => answers[1].resolve());
    await waitFor(() => expect(result).toBe('the right one'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test('an error thrown by verify closes the dialog and rejects with it', async () => {
    const { ask } = mount();
    const failure = new Error('Backup file is empty.');
    let rejected: unknown;
    act(() => void ask({ mode: 'enter', verify: () => Promise.reject(failure) }).catch((error) => (rejected = error)));
    type('Passphrase', 'anything');
    enter('Passphrase');
    await waitFor(() => expect(rejected).toBe(failure));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test('closing while verifying resolves with nothing and ignores the late answer', async () => {
    const { ask } = mount();
    const answer = deferred<string | void>();
    let result: string | null | undefined;
    act(() => void ask({ mode: 'enter', verify: () => answer.promise }).then((value) => (result = value)));
    type('Passphrase', 'anything');
    enter('Passphrase');
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    await waitFor(() => expect(result).toBeNull());
    await act(async () => answer.resolve('too late'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
