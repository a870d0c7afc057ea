import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell } from '../../ipc/testing/fakeShell';
import { draftedFigure } from './figureDrawing.fixture';

// The bridge decides once per page load; each test is a fresh page.
async function load() {
  vi.resetModules();
  return import('./figureExport');
}

const NOW = () => new Date('2026-03-05T10:00:00.000Z');
const { figure, sessions } = draftedFigure();
const named = { ...figure, name: 'Hitting / Yelling: A-B' };

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

describe('exportFigure', () => {
  test.each([
    ['png', { dpi: 300 }, 'Hitting - Yelling- A-B.png', [{ name: 'PNG', extensions: ['png'] }], ['plugin:dialog|save', 'save_export_file']],
    ['pdf', {}, 'Hitting - Yelling- A-B.pdf', [{ name: 'PDF', extensions: ['pdf'] }], ['plugin:dialog|save', 'save_export_file', 'open_saved_pdf']],
  ] as const)('%s: the drawn SVG at its declared size goes to export_figure; the bytes are saved under the figure name', async (key, dpi, defaultPath, filters, after) => {
    const shell = installFakeShell((command) => (command === 'export_figure' ? [137, 80, 78, 71] : command === 'plugin:dialog|save' ? `/home/ana/${defaultPath}` : null));
    const { exportFigure, figureExportPresets } = await load();
    const result = await exportFigure(named, sessions, figureExportPresets.find((p) => p.key === key)!, NOW);
    expect(result).toEqual({ status: 'exported', path: `/home/ana/${defaultPath}`, at: '2026-03-05T10:00:00.000Z', message: `Exported to /home/ana/${defaultPath}` });
    expect(shell.calls.map((c) => c.command)).toEqual(['export_figure', ...after]);
    const args = shell.calls[0].args as { svg: string; widthPt: number; heightPt: number };
    expect(args).toEqual({ svg: expect.stringMatching(/^<svg /), format: key, widthPt: 497, heightPt: expect.any(Number), ...dpi });
    expect(args.svg).toContain(`width="497pt" height="${args.heightPt}pt"`);
    expect(shell.calls[1].args).toEqual({ defaultPath, filters });
    expect([...(shell.calls[2].args as Uint8Array)]).toEqual([137, 80, 78, 71]);
  });

  test.each<[string, (command: string) => unknown, object]>([
    ['a cancelled save does nothing', (c) => (c === 'export_figure' ? [1] : null), { status: 'cancelled' }],
    ['the renderer\u2019s refusal is shown as it is', (c) => {
      if (c === 'export_figure') throw 'figure size mismatch: requested 497x10pt, SVG declares 497x11pt';
      return null;
    }, { status: 'failed', message: 'figure size mismatch: requested 497x10pt, SVG declares 497x11pt' }],
    ['a reply that is not bytes fails', (c) => (c === 'export_figure' ? 'nope' : null), { status: 'failed', message: expect.stringContaining('export_figure') }],
    ['a failed write fails', (c) => {
      if (c === 'export_figure') return [1];
      if (c === 'plugin:dialog|save') return '/tmp/x.pdf';
      throw new Error('');
    }, { status: 'failed', message: 'Could not write the file.' }],
    ['saved but not opened counts as exported, with the note that says where', (c) => {
      if (c === 'export_figure') return [1];
      if (c === 'plugin:dialog|save') return '/tmp/x.pdf';
      if (c === 'open_saved_pdf') throw new Error('no viewer');
      return null;
    }, { status: 'exported', path: '/tmp/x.pdf', notOpened: 'Saved to /tmp/x.pdf, but Corvane could not open the file. Open it from that folder.' }],
  ])('%s', async (_, reply, expected) => {
    installFakeShell(reply);
    const { exportFigure, figureExportPresets } = await load();
    expect(await exportFigure(figure, sessions, figureExportPresets[1], NOW)).toMatchObject(expected);
  });

  test('outside the desktop shell nothing is drawn to a file and the reason is given', async () => {
    const { exportFigure, figureExportPresets } = await load();
    expect(await exportFigure(figure, sessions, figureExportPresets[0], NOW)).toEqual({
      status: 'failed', message: 'The command "export_figure" is unavailable outside the desktop shell.',
    });
  });

  test.each([
    ['an empty SVG', { svg: '', format: 'png', widthPt: 1, heightPt: 1 }],
    ['another format', { svg: '<svg/>', format: 'jpg', widthPt: 1, heightPt: 1 }],
    ['a size of 0', { svg: '<svg/>', format: 'pdf', widthPt: 0, heightPt: 1 }],
    ['dpi above 1200', { svg: '<svg/>', format: 'png', widthPt: 1, heightPt: 1, dpi: 1201 }],
    ['a fractional dpi', { svg: '<svg/>', format: 'png', widthPt: 1, heightPt: 1, dpi: 72.5 }],
  ])('requestFigureExport refuses %s before calling', async (_, request) => {
    const shell = installFakeShell(() => [1]);
    const { requestFigureExport } = await load();
    await expect(requestFigureExport(request as never)).rejects.toThrow();
    expect(shell.calls).toHaveLength(0);
  });
});
