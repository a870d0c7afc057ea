// The share and import dialogs over real sealing and the in-memory records:
// password rules, a save panel that is cancelled or fails, and an import that
// reports wrong passwords, refuses demo mode and counts what it filed.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { handleInMemoryCommand } from '../../data/inMemoryBackend';
import type { StorageRuntime } from '../../data/runtime';
import { createStorage } from '../../data/storage';
import { ImportSessionDialog, ShareSessionsDialog } from './SessionFileDialogs';
import { openSessionFile, sealSessions, type SaveExport } from './sessionFile';

const SESSION = { id: 's1', studentId: 'st', studentName: 'Ada Lee', date: '2026-03-05T09:00:00Z', method: 'PARTIAL_INTERVAL', behaviors: [{ name: 'Calling out' }], intervalSec: 10, data: [[true]] };
const OTHER = { ...SESSION, id: 's2', date: '2026-03-06T09:00:00Z' };

function records() {
  const runtime: StorageRuntime = { callInvoke: async <T,>(command: string, args: Record<string, unknown> = {}) => (await handleInMemoryCommand(command, args)) as T, getIsDemo: () => false };
  return createStorage(runtime);
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('sharing sessions', () => {
  function open(save: SaveExport, sessions = [SESSION]) {
    const onClose = vi.fn();
    const onSaved = vi.fn();
    render(<ShareSessionsDialog open sessions={sessions} studentName="Ada Lee" onClose={onClose} onSaved={onSaved} save={save} />);
    return { onClose, onSaved };
  }

  test('refuses a short or unconfirmed password before anything is sealed', async () => {
    const save = vi.fn<SaveExport>();
    open(save);
    expect(screen.getByRole('heading', { name: 'Share Session' })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByLabelText('Password'));
    type('Password', '1234567');
    type('Confirm Password', '1234567');
    fireEvent.click(screen.getByRole('button', { name: 'Export' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Password must be at least 8 characters');
    type('Password', '12345678');
    fireEvent.submit(screen.getByLabelText('Confirm Password'));
    expect((await screen.findByRole('alert')).textContent).toBe('Passwords do not match');
    expect(save).not.toHaveBeenCalled();
  });

  test('two sessions are sealed into one file named after the student; the eye shows both fields', async () => {
    let saved: Blob | undefined;
    const save = vi.fn<SaveExport>(async ({ blob }) => {
      saved = blob;
      return { cancelled: false, filePath: '/tmp/Ada_Lee.corvane' };
    });
    const { onClose, onSaved } = open(save, [SESSION, OTHER]);
    expect(screen.getByRole('heading', { name: 'Share Sessions' })).toBeTruthy();
    type('Password', 'exactly8');
    type('Confirm Password', 'exactly8');
    fireEvent.click(screen.getByRole('button', { name: 'Show password' }));
    expect(screen.getByLabelText('Password').getAttribute('type')).toBe('text');
    expect(screen.getByLabelText('Confirm Password').getAttribute('type')).toBe('text');
    fireEvent.click(screen.getByRole('button', { name: 'Export' }));
    await waitFor(() => expect(onSaved).toHaveBeenCalledWith('/tmp/Ada_Lee.corvane'));
    expect(onClose).toHaveBeenCalled();
    expect(save.mock.calls[0][0]).toMatchObject({ format: 'corvane', filename: expect.stringMatching(/^Ada_Lee_\d{4}-\d{2}-\d{2}$/) });
    const sessions = await openSessionFile(await saved!.text(), 'exactly8');
    expect(sessions.map((s) => s.date)).toEqual([SESSION.date, OTHER.date]);
  });

  test('a cancelled panel keeps the dialog and both passwords; a failed save shows its text', async () => {
    let answer: Awaited<ReturnType<SaveExport>> = { cancelled: true };
    const save = vi.fn<SaveExport>(async () => answer);
    const { onClose } = open(save);
    type('Password', 'a good password');
    type('Confirm Password', 'a good password');
    fireEvent.click(screen.getByRole('button', { name: 'Export' }));
    await waitFor(() => expect(save).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Export' })).toHaveProperty('disabled', false));
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByLabelText('Password') as HTMLInputElement).value).toBe('a good password');
    expect((screen.getByLabelText('Confirm Password') as HTMLInputElement).value).toBe('a good password');
    answer = { cancelled: false, error: 'Could not write the file.' };
    fireEvent.click(screen.getByRole('button', { name: 'Export' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Could not write the file.');
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('importing a session file', () => {
  const fileOf = (text: string, name = 'Ada_Lee.corvane') => new File([text], name, { type: 'application/octet-stream' });

  function open(options: { isDemo?: boolean } = {}) {
    const storage = records();
    const onImported = vi.fn();
    const onClose = vi.fn();
    render(<ImportSessionDialog open onClose={onClose} onImported={onImported} storage={storage} isDemo={options.isDemo ?? false} agreementEnabled={false} />);
    const picker = document.querySelector('input[type=file]') as HTMLInputElement;
    const choose = (file: File) => fireEvent.change(picker, { target: { files: [file] } });
    return { storage, onImported, onClose, choose };
  }

  test('asks for a file, says a wrong password plainly, then files the sessions once', async () => {
    const { storage, onImported, onClose, choose } = open();
    expect(screen.getByText('No file selected')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Select a .corvane file');

    choose(fileOf(await sealSessions([SESSION, OTHER], 'the right one')));
    expect(screen.getByText('Ada_Lee.corvane')).toBeTruthy();
    type('Password', 'the wrong one');
    fireEvent.submit(screen.getByLabelText('Password'));
    expect((await screen.findByRole('alert')).textContent).toBe('Wrong password or corrupted file');
    expect(await storage.sessions.list({ includeArchived: true })).toEqual([]);

    type('Password', 'the right one');
    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    await waitFor(() => expect(onImported).toHaveBeenCalledWith({ imported: 2, alreadyPresent: 0, matchingObservation: false }));
    expect(onClose).toHaveBeenCalled();
    expect((await storage.sessions.list()).map((s) => s.date).sort()).toEqual([SESSION.date, OTHER.date]);
  });

  test('an unknown payload and an oversized file are refused with their own texts', async () => {
    const { choose } = open();
    const { sealJson } = await import('./sealed');
    choose(fileOf(await sealJson({ sessions: [] }, 'password1')));
    type('Password', 'password1');
    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Import failed: Unknown format: none');
    const huge = fileOf('x');
    Object.defineProperty(huge, 'size', { value: 64 * 1024 * 1024 + 1 });
    choose(huge);
    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('This file is larger than 64 MB, so it is not a session file. Choose the .corvane file you were sent.'));
  });

  test('demo mode refuses imports with the controls disabled', () => {
    open({ isDemo: true });
    expect(screen.getByRole('alert').textContent).toBe('Imports are disabled in demo mode. Turn demo off to import sessions.');
    expect(screen.getByRole('button', { name: 'Import' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: /Choose file/ })).toHaveProperty('disabled', true);
  });
});
