import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell } from '../../ipc/testing/fakeShell';
import { NotificationProvider } from '../notifications';
import { checkUpdateNeedsCopy, INSTANCE_LOCK_WARNING, relocationNoteText, takeRelocationNote, type RelocationNote } from './relocation';
import { useInstanceLockWarning, useRelocationNoteBanner } from './RelocationNoteBanner';

let answer: (command: string, args: unknown) => unknown = () => null;
const shell = installFakeShell((command, args) => answer(command, args));
const commandNames = () => shell.calls.map((c) => c.command);

beforeEach(() => {
  shell.calls.length = 0;
  answer = () => null;
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('checkUpdateNeedsCopy', () => {
  const fail = (text: string) => () => {
    throw new Error(text);
  };
  test.each([
    ['needs a copy', { check: () => ({ needsCopy: true }) }, true, ['check_app_relocatable', 'record_pending_update'], null],
    ['can be updated where it is', { check: () => ({ needsCopy: false }) }, false, ['check_app_relocatable'], null],
    ['the probe fails', { check: fail('no') }, false, ['check_app_relocatable'], '[updater] could not check whether this installation needs a copy:'],
    ['the probe answers nonsense', { check: () => ({ needs: 1 }) }, false, ['check_app_relocatable'], '[updater] could not check whether this installation needs a copy:'],
    ['recording fails', { check: () => ({ needsCopy: true }), record: fail('disk') }, true, ['check_app_relocatable', 'record_pending_update'], '[updater] could not record the waiting update for the launch gate:'],
  ])('when this installation %s', async (_label, replies, result, sequence, logged) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    answer = (command) => {
      if (command === 'check_app_relocatable') return replies.check();
      if (command === 'record_pending_update' && 'record' in replies) return replies.record?.();
      return null;
    };
    await expect(checkUpdateNeedsCopy('1.0.5')).resolves.toBe(result);
    expect(commandNames()).toEqual(sequence);
    if (sequence.includes('record_pending_update')) expect(shell.calls[1].args).toEqual({ version: '1.0.5' });
    if (logged) expect(error).toHaveBeenCalledWith(logged, expect.anything());
    else expect(error).not.toHaveBeenCalled();
  });
});

describe('takeRelocationNote', () => {
  test.each([
    [null, null],
    [{ kind: 'copied' }, { kind: 'copied' }],
    [{ kind: 'updatedFromIt', version: '1.0.4' }, { kind: 'updatedFromIt', version: '1.0.4' }],
  ])('accepts %j', async (reply, expected) => {
    answer = () => reply;
    await expect(takeRelocationNote()).resolves.toEqual(expected);
  });
  test.each([[{ kind: 'moved' }], [{ kind: 'updatedFromIt' }], ['copied']])('refuses %j', async (reply) => {
    answer = () => reply;
    await expect(takeRelocationNote()).rejects.toThrow();
  });
});

function Frame({ initial }: { initial: RelocationNote | null }) {
  const [note, setNote] = useState<RelocationNote | null>(initial);
  useRelocationNoteBanner(note, setNote);
  return null;
}

describe('the relocation banner', () => {
  test.each([
    [{ kind: 'copied' }, 'Corvane now runs from the Applications folder in your home folder. Start it from there from now on.'],
    [
      { kind: 'oldCopyOpened' },
      'You opened the old copy of Corvane. Corvane opened your own copy instead, from the Applications folder in your home folder. Start that copy from now on.',
    ],
    [{ kind: 'updatedFromIt', version: '1.0.4' }, 'Corvane updated your copy to version 1.0.4 using the newer version installed by IT.'],
  ] as [RelocationNote, string][])('shows %j until dismissed', async (note, text) => {
    expect(relocationNoteText(note)).toBe(text);
    render(
      <NotificationProvider>
        <Frame initial={note} />
      </NotificationProvider>,
    );
    const shown = await screen.findByText(text);
    expect(shown.getAttribute('aria-live')).toBe('polite');
    expect(shown.closest('.cv-banner')).not.toBeNull();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Dismiss' })));
    expect(screen.queryByText(text)).toBeNull();
    expect(commandNames()).toEqual([]);
  });

  test('no note, no banner', () => {
    const view = render(
      <NotificationProvider>
        <Frame initial={null} />
      </NotificationProvider>,
    );
    expect(view.container.querySelector('.cv-banner')).toBeNull();
  });
});

function LockProbe({ ready }: { ready: boolean }) {
  useInstanceLockWarning(ready);
  return null;
}

describe('the single-instance warning', () => {
  test.each([
    ['not enforced', { enforced: false }, true],
    ['enforced', { enforced: true }, false],
    ['an odd reply', { enforced: 'no' }, false],
  ])('when the lock is %s', async (_label, reply, warned) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    answer = (command) => (command === 'instance_lock_status' ? reply : null);
    const view = render(
      <NotificationProvider>
        <LockProbe ready={false} />
      </NotificationProvider>,
    );
    expect(commandNames()).toEqual([]);
    view.rerender(
      <NotificationProvider>
        <LockProbe ready />
      </NotificationProvider>,
    );
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(commandNames()).toEqual(['instance_lock_status']);
    expect(screen.queryByText(INSTANCE_LOCK_WARNING) !== null).toBe(warned);
  });
});
