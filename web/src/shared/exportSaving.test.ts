import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell } from '../ipc/testing/fakeShell';

// The bridge decides once per page load; each test is a fresh page.
async function loadSaving() {
  vi.resetModules();
  return import('./exportSaving');
}

const base64Path = (path: string) => btoa(String.fromCharCode(...new TextEncoder().encode(path)));

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

describe('saveExport', () => {
  test('a PDF goes to the chosen path and opens; the path travels as Base64 of its UTF-8', async () => {
    const shell = installFakeShell((command) => (command === 'plugin:dialog|save' ? '/home/ana/Bericht Ü.pdf' : null));
    const { saveExport } = await loadSaving();
    const outcome = await saveExport({ blob: new Blob([new Uint8Array([37, 80, 68, 70])]), format: 'pdf', filename: 'Report' });
    expect(outcome).toEqual({ cancelled: false, filePath: '/home/ana/Bericht Ü.pdf' });
    expect(shell.calls.map((c) => c.command)).toEqual(['plugin:dialog|save', 'save_export_file', 'open_saved_pdf']);
    expect(shell.calls[0].args).toEqual({ defaultPath: 'Report.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] });
    expect(shell.calls[1].options).toEqual({ headers: { 'x-export-path': base64Path('/home/ana/Bericht Ü.pdf') } });
    expect([...(shell.calls[1].args as Uint8Array)]).toEqual([37, 80, 68, 70]);
    expect(shell.calls[2].args).toEqual({ path: '/home/ana/Bericht Ü.pdf' });
  });

  test('a session file is saved under its filter and not opened; a CSV starts with the byte-order mark', async () => {
    const shell = installFakeShell((command, args) =>
      command === 'plugin:dialog|save' ? `/tmp/${(args as { defaultPath: string }).defaultPath}` : null,
    );
    const { saveExport } = await loadSaving();
    await expect(saveExport({ blob: new Blob(['c2VhbGVk']), format: 'corvane', filename: 'Ada_Lee_2026-03-05' })).resolves.toEqual({
      cancelled: false,
      filePath: '/tmp/Ada_Lee_2026-03-05.corvane',
    });
    expect(shell.calls[0].args).toEqual({ defaultPath: 'Ada_Lee_2026-03-05.corvane', filters: [{ name: 'Corvane file', extensions: ['corvane'] }] });
    await saveExport({ blob: new Blob(['a,b\n']), format: 'csv', filename: 'table' });
    expect(shell.calls.map((c) => c.command)).toEqual(['plugin:dialog|save', 'save_export_file', 'plugin:dialog|save', 'save_export_file']);
    expect([...(shell.calls[3].args as Uint8Array)]).toEqual([0xef, 0xbb, 0xbf, 97, 44, 98, 10]);
  });

  test('a cancelled panel writes nothing', async () => {
    const shell = installFakeShell(() => null);
    const { saveExport } = await loadSaving();
    await expect(saveExport({ blob: new Blob(['x']), format: 'pdf', filename: 'r' })).resolves.toEqual({ cancelled: true });
    expect(shell.calls.map((c) => c.command)).toEqual(['plugin:dialog|save']);
  });

  test('failures of the panel and the write each say what happened; a file no viewer opened is saved, with a note', async () => {
    let fail = 'dialog';
    installFakeShell((command) => {
      if (command === 'plugin:dialog|save') {
        if (fail === 'dialog') throw new Error('no display');
        if (fail === 'dialog-silent') throw {};
        return '/tmp/r.pdf';
      }
      if (command === 'save_export_file' && fail === 'write') throw 'Permission denied: choose the export location in the save dialog.';
      if (command === 'open_saved_pdf' && fail === 'open') throw 'Could not open the file: no handler';
      return null;
    });
    const { saveBlobWithDialog } = await loadSaving();
    const blob = new Blob(['x']);
    await expect(saveBlobWithDialog(blob, 'r.pdf')).resolves.toEqual({ cancelled: false, error: 'no display' });
    fail = 'dialog-silent';
    await expect(saveBlobWithDialog(blob, 'r.pdf')).resolves.toEqual({ cancelled: false, error: 'Could not open save dialog.' });
    fail = 'write';
    await expect(saveBlobWithDialog(blob, 'r.pdf')).resolves.toEqual({
      cancelled: false,
      error: "Corvane couldn't save there. Choose a different folder, such as Documents. On Windows, Controlled Folder Access in Windows Security can also block saves.",
    });
    fail = 'open';
    // Saved is saved: no error, only the note that says where the file is.
    await expect(saveBlobWithDialog(blob, 'r.pdf')).resolves.toEqual({
      cancelled: false,
      filePath: '/tmp/r.pdf',
      notOpened: 'Saved to /tmp/r.pdf, but Corvane could not open the file. Open it from that folder.',
    });
    expect(console.warn).toHaveBeenCalledWith('[export] open after save failed:', 'Could not open the file: no handler');
  });

  test("a saved file's folder is asked of the desktop by the file's path; its failure is thrown as the desktop's text", async () => {
    let refuse = false;
    const shell = installFakeShell((command) => {
      if (command === 'open_export_folder' && refuse) throw 'Could not open the folder: No application is registered as handling this file';
      return null;
    });
    const { openExportFolder } = await loadSaving();
    await openExportFolder('/home/ana/Reports/r.pdf');
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([['open_export_folder', { path: '/home/ana/Reports/r.pdf' }]]);
    refuse = true;
    await expect(openExportFolder('/home/ana/Reports/r.pdf')).rejects.toThrow('Could not open the folder: No application is registered as handling this file');
  });

  test('outside the desktop shell the panel cannot open', async () => {
    const { saveExport } = await loadSaving();
    await expect(saveExport({ blob: new Blob(['x']), format: 'pdf', filename: 'r' })).resolves.toEqual({
      cancelled: false,
      error: 'Native file saving is unavailable.',
    });
  });
});

describe('describeSaveFailure', () => {
  test.each([
    ['Could not save the export: Permission denied (os error 13)', 'access'],
    ['Could not save the export: os error 5', 'access'],
    ['ACCESS IS DENIED', 'access'],
    ['Could not save the export: os error 50', 'plain'],
    ['Could not save the export: No space left on device (os error 28)', 'plain'],
    [new Error('Network gone'), 'Network gone'],
    [new Error(''), 'plain'],
    [{ message: 'permission denied by policy' }, 'access'],
    [42, 'plain'],
  ])('%s', async (failure, expected) => {
    const { describeSaveFailure, SAVE_ACCESS_DENIED, SAVE_FAILED } = await loadSaving();
    const shown = describeSaveFailure(failure);
    expect(shown).toBe(expected === 'access' ? SAVE_ACCESS_DENIED : expected === 'plain' ? SAVE_FAILED : expected);
    expect(console.warn).toHaveBeenCalledWith('[export] write failed:', expect.anything());
  });
});
