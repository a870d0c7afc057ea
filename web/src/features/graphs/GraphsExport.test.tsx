// Exporting a figure from the list and from the editor, with the desktop shell
// stood in for at its command boundary: the renderer and the save panel answer
// as the test says, everything else goes to the in-memory backend.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeEach, expect, test, vi } from 'vitest';
import { handleInMemoryCommand } from '../../data/inMemoryBackend';
import { storage } from '../../data/storage';
import { installFakeShell, removeFakeShell, type FakeShell } from '../../ipc/testing/fakeShell';
import { draftFigure, graphSessionEntry } from './drafting';
import type { FigureDefinition } from './figure';
import { FigureExportButton } from './FigureExportButton';
import { GraphsPanel } from './GraphsPanel';
import { intervention, storedSession } from './graphFixtures';

type Reply = (command: string, args: unknown) => unknown;
const PNG = [137, 80, 78, 71];
let answer: Reply = () => undefined;
// One shell for the whole file: the bridge settles on the first one it sees.
const shell: FakeShell = installFakeShell((command, args) => {
  const given = answer(command, args);
  return given !== undefined ? given : handleInMemoryCommand(command, args as never);
});
const commands = () => shell.calls.map((c) => c.command).filter((c) => !/figure/.test(c) || c === 'export_figure');

beforeEach(() => {
  localStorage.clear();
  shell.calls.length = 0;
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});
afterAll(removeFakeShell);

const savedTo = (path: string, open: () => unknown = () => null): Reply => (command) => {
  if (command === 'export_figure') return PNG;
  if (command === 'plugin:dialog|save') return path;
  if (command === 'save_export_file') return null;
  if (command === 'open_saved_pdf') return open();
  return undefined;
};

const drawn = { svg: '<svg xmlns="http://www.w3.org/2000/svg" width="10pt" height="5pt"/>', widthPt: 10, heightPt: 5 };
const menuItems = () => screen.queryAllByRole('menuitem').map((m) => m.textContent);
const openMenu = async (name: RegExp | string) => {
  fireEvent.keyDown(screen.getByRole('button', { name }), { key: 'Enter' });
  await waitFor(() => expect(menuItems().length).toBeGreaterThan(0));
};
const choose = (text: string) => fireEvent.click(screen.getByRole('menuitem', { name: text }));

test('new sessions are asked about first; the format chosen then is rendered, saved and recorded', async () => {
  answer = savedTo('/home/ana/Hitting.png');
  const onInclude = vi.fn();
  const onExported = vi.fn();
  render(<FigureExportButton render={drawn} figureName="Hitting / A-B" waiting={{ count: 2, onInclude }} onExported={onExported} />);
  await openMenu('Export Hitting / A-B');
  expect(screen.getByRole('menu').getAttribute('aria-label')).toBe('Include 2 new sessions in this export?');
  expect(menuItems()).toEqual(['Include 2 sessions', 'Export without adding']);
  choose('Include 2 sessions');
  expect(onInclude).toHaveBeenCalledTimes(1);
  await waitFor(() => expect(menuItems()).toEqual(['PNG · 300 DPI', 'PDF']));
  expect(screen.getByRole('menu').getAttribute('aria-label')).toBe('Export formats');
  // The keyboard carries on in the formats.
  expect(document.activeElement?.textContent).toBe('PNG · 300 DPI');
  choose('PNG · 300 DPI');
  expect(await screen.findByRole('status')).toHaveProperty('textContent', 'Exported to /home/ana/Hitting.png');
  expect(commands()).toEqual(['export_figure', 'plugin:dialog|save', 'save_export_file']);
  expect(shell.calls[0].args).toEqual({ ...drawn, format: 'png', dpi: 300 });
  expect(shell.calls[1].args).toEqual({ defaultPath: 'Hitting - A-B.png', filters: [{ name: 'PNG', extensions: ['png'] }] });
  expect(onExported).toHaveBeenCalledTimes(1);
  expect(Number.isNaN(Date.parse(onExported.mock.calls[0][0]))).toBe(false);

  // Opened again, the question comes back; answered "without adding", nothing joins.
  await openMenu('Export Hitting / A-B');
  expect(menuItems()).toEqual(['Include 2 sessions', 'Export without adding']);
  choose('Export without adding');
  await waitFor(() => expect(menuItems()).toEqual(['PNG · 300 DPI', 'PDF']));
  expect(onInclude).toHaveBeenCalledTimes(1);
});

test.each<[string, Reply, { exported: boolean; role?: 'status' | 'alert'; text?: string; commands: string[] }]>([
  ['a cancelled save does nothing', (c) => (c === 'export_figure' ? PNG : c === 'plugin:dialog|save' ? null : undefined), { exported: false, commands: ['export_figure', 'plugin:dialog|save'] }],
  ['a PDF saved but not opened is exported, said as a success', savedTo('/home/ana/g.pdf', () => {
    throw new Error('no viewer');
  }), { exported: true, role: 'status', text: 'Saved to /home/ana/g.pdf, but Corvane could not open the file. Open it from that folder.', commands: ['export_figure', 'plugin:dialog|save', 'save_export_file', 'open_saved_pdf'] }],
  ['a PDF saved and opened', savedTo('/home/ana/g.pdf'), { exported: true, role: 'status', text: 'Exported to /home/ana/g.pdf', commands: ['export_figure', 'plugin:dialog|save', 'save_export_file', 'open_saved_pdf'] }],
  ['a write that fails is an error and not an export', (c) => {
    if (c === 'save_export_file') throw new Error('');
    return savedTo('/home/ana/g.pdf')(c, null);
  }, { exported: false, role: 'alert', text: 'Could not write the file.', commands: ['export_figure', 'plugin:dialog|save', 'save_export_file'] }],
  ['a renderer failure without a message', (c) => {
    if (c === 'export_figure') throw new Error('');
    return undefined;
  }, { exported: false, role: 'alert', text: 'Couldn’t export the figure.', commands: ['export_figure'] }],
])('PDF: %s', async (_, reply, expected) => {
  answer = reply;
  const onExported = vi.fn();
  render(<FigureExportButton render={drawn} figureName="g" onExported={onExported} />);
  await openMenu('Export g');
  choose('PDF');
  await waitFor(() => expect(screen.getByRole('button', { name: 'Export g' }).getAttribute('aria-busy')).toBeNull());
  await waitFor(() => expect(commands()).toEqual(expected.commands));
  expect(onExported).toHaveBeenCalledTimes(expected.exported ? 1 : 0);
  if (expected.role) expect(screen.getByRole(expected.role).textContent).toBe(expected.text);
  else expect(screen.queryByRole('status') ?? screen.queryByRole('alert')).toBeNull();
  // Only a success is ever a status; no success is an alert.
  if (expected.role === 'status') expect(screen.queryByRole('alert')).toBeNull();
});

test("a PDF no viewer opened offers its folder, and says so when the desktop cannot show that either", async () => {
  let folderOpens = true;
  answer = (command, args) => {
    if (command === 'open_export_folder') {
      if (!folderOpens) throw 'Could not open the folder: No application is registered as handling this file';
      return null;
    }
    return savedTo('/home/ana/Graphs/g.pdf', () => {
      throw new Error('no viewer');
    })(command, args);
  };
  render(<FigureExportButton render={drawn} figureName="g" onExported={() => {}} />);
  await openMenu('Export g');
  choose('PDF');
  const folder = await screen.findByRole('button', { name: 'Open folder' });
  fireEvent.click(folder);
  await waitFor(() => expect(shell.calls.filter((c) => c.command === 'open_export_folder').map((c) => c.args)).toEqual([{ path: '/home/ana/Graphs/g.pdf' }]));
  expect(screen.queryByRole('alert')).toBeNull();
  folderOpens = false;
  fireEvent.click(folder);
  expect((await screen.findByRole('alert')).textContent).toBe('Could not open the folder: No application is registered as handling this file');
  // The note itself stays: the file is saved.
  expect(screen.getByRole('status').textContent).toBe('Saved to /home/ana/Graphs/g.pdf, but Corvane could not open the file. Open it from that folder.');
});

test('a figure that cannot be drawn is not sent and says why', async () => {
  answer = savedTo('/home/ana/g.pdf');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const onExported = vi.fn();
  const broken = () => {
    throw new Error('session h9 is not on row fig-1-t1');
  };
  render(<FigureExportButton render={broken} figureName="g" onExported={onExported} />);
  await openMenu('Export g');
  choose('PDF');
  expect((await screen.findByRole('alert')).textContent).toBe('session h9 is not on row fig-1-t1');
  expect(commands()).toEqual([]);
  expect(onExported).not.toHaveBeenCalled();
});

test('outside the desktop app the button is disabled and says why', () => {
  const saved = window.__CORVANE_SHELL__;
  delete window.__CORVANE_SHELL__;
  try {
    render(<FigureExportButton render={drawn} figureName="g" onExported={() => {}} />);
    const button = screen.getByRole('button', { name: 'Export g' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.title).toBe('Export requires the desktop app');
  } finally {
    window.__CORVANE_SHELL__ = saved;
  }
});

// Graphs of a student, drafted before the last session was recorded.
const student = { id: 's1', name: 'Ada', interventions: [intervention('CICO', '2025-03-05')] };
const sessions = ['2025-03-01', '2025-03-03', '2025-03-06', '2025-03-08'].map((day, i) => storedSession(`h${i + 1}`, day, { hits: i }));
function drafted(from: readonly Record<string, unknown>[]): FigureDefinition {
  const result = draftFigure({ sessions: from.map(graphSessionEntry), interventions: { s1: student.interventions } }, { figureId: 'fig-1', studentId: 's1' });
  if (!result.ok) throw new Error(result.reason);
  return result.figure;
}
const storedFigure = async () => ((await handleInMemoryCommand('get_figure', { id: 'fig-1', isDemo: false })) as FigureDefinition | null)!;

test('from the list: Export opens the formats, the new session joins, and the export is remembered with what it showed', async () => {
  answer = savedTo('/home/ana/Hitting A-B.pdf');
  await storage.figures.save(drafted(sessions.slice(0, 3)));
  render(<GraphsPanel student={student} sessions={sessions} />);
  const row = (await screen.findByRole('button', { name: 'Hitting A-B' })).closest('li')!;
  expect(within(row).getByText('1 new session')).toBeTruthy();
  fireEvent.keyDown(screen.getByRole('button', { name: 'Open options for Hitting A-B' }), { key: 'Enter' });
  fireEvent.click(await screen.findByRole('menuitem', { name: 'Export' }));
  await waitFor(() => expect(menuItems()).toEqual(['Include 1 session', 'Export without adding']));
  choose('Include 1 session');
  await waitFor(() => expect(menuItems()).toEqual(['PNG · 300 DPI', 'PDF']));
  choose('PDF');
  await screen.findByText('Exported to /home/ana/Hitting A-B.pdf');
  // The file was drawn with the fourth session in it: four points on the line's path.
  const sent = shell.calls.find((c) => c.command === 'export_figure')!.args as { svg: string };
  const path = /<path d="([^"]*)"[^>]*data-line="fig-1-l1"/.exec(sent.svg)![1];
  expect(path.match(/[ML]/g)).toHaveLength(4);
  await waitFor(async () => expect((await storedFigure()).lastExport?.points.map((p) => p.sessionId)).toEqual(['h1', 'h2', 'h3', 'h4']));
  const figure = await storedFigure();
  expect(figure.tiers[0].lines[0].sessionIds).toEqual(['h1', 'h2', 'h3', 'h4']);
  expect(figure.lastExport!.points.map((p) => [p.value, p.phase.role])).toEqual([[0, 'baseline'], [25, 'baseline'], [50, 'intervention'], [75, 'intervention']]);
  expect(within(row).queryByText('1 new session')).toBeNull();
});

test('in the editor: an export is remembered, and a session left out afterwards shows as a change since', async () => {
  answer = savedTo('/home/ana/g.png');
  await storage.figures.save(drafted(sessions));
  render(<GraphsPanel student={student} sessions={sessions} />);
  fireEvent.click(await screen.findByRole('button', { name: 'Hitting A-B' }));
  expect(screen.queryByText(/Since your last export/)).toBeNull();
  await openMenu('Export Hitting A-B');
  choose('PNG · 300 DPI');
  await screen.findByText('Exported to /home/ana/g.png');
  await waitFor(async () => expect((await storedFigure()).lastExport?.points).toHaveLength(4));
  // No open step for a PNG.
  expect(commands()).not.toContain('open_saved_pdf');
  // The second session of the line is left off the graph.
  fireEvent.click(within(screen.getByRole('group', { name: /sessions$/ })).getAllByRole('checkbox')[1]);
  expect(screen.getByText('Since your last export: 1 session removed')).toBeTruthy();
});
