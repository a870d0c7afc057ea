// The list of a student's graphs: what each figure shows read off its plotted
// sessions, the sessions waiting to join it, and its menu by keyboard, with a
// delete that asks first and touches nothing but the figure.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, test } from 'vitest';
import { handleInMemoryCommand } from '../../data/inMemoryBackend';
import { storage } from '../../data/storage';
import { draftFigure, graphSessionEntry } from './drafting';
import type { FigureDefinition } from './figure';
import { figureSummary, GraphsPanel, NO_GRAPHS_TEXT, NO_GRAPHS_TITLE } from './GraphsPanel';
import { intervention, storedSession } from './graphFixtures';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const student = { id: 's1', name: 'Ada', interventions: [intervention('CICO', '2025-03-05')] };
const days = ['2025-03-01', '2025-03-03', '2025-03-06', '2025-03-08'];
const sessions = days.map((day, i) => storedSession(`h${i + 1}`, day));

function drafted(from: readonly Record<string, unknown>[], id = 'fig-1'): FigureDefinition {
  const result = draftFigure({ sessions: from.map(graphSessionEntry), interventions: { s1: student.interventions } }, { figureId: id, studentId: 's1' });
  if (!result.ok) throw new Error(result.reason);
  return { ...result.figure, modifiedAt: '2025-03-09T15:00:00.000Z' };
}

const stored = async () => (await handleInMemoryCommand('list_figures_by_case_file', { studentId: 's1', isDemo: false })) as { id: string }[];
const item = (name: string) => screen.getByRole('button', { name }).closest('li')!;

test.each<[string, FigureDefinition, readonly Record<string, unknown>[], string]>([
  ['four sessions of this year', drafted(sessions), sessions, '4 sessions · Mar 1 to Mar 8 · Report look · Updated Mar 9'],
  ['one session, the journal look', { ...drafted(sessions.slice(0, 1)), style: 'journal' }, sessions.slice(0, 1), '1 session · Mar 1 · Journal look · Updated Mar 9'],
  // A session deleted since no longer counts; the others keep their range.
  ['a plotted session deleted since', drafted(sessions), sessions.slice(1), '3 sessions · Mar 3 to Mar 8 · Report look · Updated Mar 9'],
])('summary: %s', (_, figure, present, expected) => {
  expect(figureSummary(figure, present, '2025-06-01')).toBe(expected);
});

test('dates of another year carry the year', () => {
  expect(figureSummary(drafted(sessions), sessions, '2026-01-02')).toBe('4 sessions · Mar 1, 2025 to Mar 8, 2025 · Report look · Updated Mar 9, 2025');
});

test('an empty list says what a graph is made from and makes one', async () => {
  render(<GraphsPanel student={student} sessions={sessions} />);
  expect(screen.getByRole('heading', { name: 'Graphs' })).toBeTruthy();
  expect(screen.getByText("Graphs from Ada's sessions for a report or meeting.")).toBeTruthy();
  await screen.findByRole('heading', { name: NO_GRAPHS_TITLE });
  expect(screen.getByText(NO_GRAPHS_TEXT)).toBeTruthy();
  expect(screen.queryByRole('button', { name: 'New graph' })).toBeNull();
  fireEvent.click(screen.getByRole('button', { name: 'Make a graph' }));
  expect(screen.getByRole('heading', { name: 'Hitting A-B' })).toBeTruthy();
  await waitFor(async () => expect(await stored()).toHaveLength(1));
});

test('a figure lists what it shows and the sessions recorded since', async () => {
  // Drafted from the first three sessions: the fourth was recorded after.
  await storage.figures.save(drafted(sessions.slice(0, 3)));
  render(<GraphsPanel student={student} sessions={sessions} />);
  const row = await waitFor(() => item('Hitting A-B'));
  expect(within(row).getByText('3 sessions · Mar 1, 2025 to Mar 6, 2025 · Report look · Updated Mar 9, 2025')).toBeTruthy();
  expect(within(row).getByText('1 new session')).toBeTruthy();
  expect(screen.getByRole('button', { name: 'New graph' })).toBeTruthy();
});

test('the row menu opens by keyboard, closes on Escape back to its button, and deletes only after the question', async () => {
  await storage.figures.save(drafted(sessions));
  await storage.figures.save({ ...drafted(sessions, 'fig-2'), name: 'Second', nameIsAuto: false });
  render(<GraphsPanel student={student} sessions={sessions} />);
  const options = await screen.findByRole('button', { name: 'Open options for Hitting A-B' });
  const items = () => screen.queryAllByRole('menuitem').map((m) => m.textContent);

  options.focus();
  fireEvent.keyDown(options, { key: 'Enter' });
  await waitFor(() => expect(items()).toEqual(['Export', 'Delete graph']));
  fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
  await waitFor(() => expect(items()).toEqual([]));
  expect(document.activeElement).toBe(options);

  fireEvent.keyDown(options, { key: ' ' });
  await waitFor(() => expect(items()).toEqual(['Export', 'Delete graph']));
  fireEvent.click(screen.getByRole('menuitem', { name: 'Delete graph' }));
  const question = await screen.findByRole('alertdialog');
  expect(within(question).getByText('Delete graph?')).toBeTruthy();
  expect(within(question).getByText('Delete “Hitting A-B”? Sessions and the Case File will stay unchanged.')).toBeTruthy();
  fireEvent.click(within(question).getByRole('button', { name: 'Cancel' }));
  await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
  expect((await stored()).map((f) => f.id).sort()).toEqual(['fig-1', 'fig-2']);

  fireEvent.keyDown(screen.getByRole('button', { name: 'Open options for Hitting A-B' }), { key: 'Enter' });
  fireEvent.click(await screen.findByRole('menuitem', { name: 'Delete graph' }));
  fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Delete graph' }));
  await waitFor(() => expect(screen.queryByRole('button', { name: 'Hitting A-B' })).toBeNull());
  expect((await stored()).map((f) => f.id)).toEqual(['fig-2']);
  expect(screen.getByRole('button', { name: 'Second' })).toBeTruthy();
});
