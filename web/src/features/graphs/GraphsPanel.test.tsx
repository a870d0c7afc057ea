// The graphs destination over the in-memory backend: a new graph is drafted
// and stored at once, edits are saved without a save button, and refusals
// read as the practitioner needs them.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, test } from 'vitest';
import { handleInMemoryCommand } from '../../data/inMemoryBackend';
import { GraphsPanel, UNGRAPHABLE_TEXT, UNGRAPHABLE_TITLE } from './GraphsPanel';
import { intervention, storedSession } from './graphFixtures';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const student = { id: 's1', name: 'Ada', interventions: [intervention('CICO', '2025-03-05')] };
const sessions = ['2025-03-01', '2025-03-03', '2025-03-06', '2025-03-08'].map((day, i) => storedSession(`h${i + 1}`, day));

const stored = async () => (await handleInMemoryCommand('list_figures_by_case_file', { studentId: 's1', isDemo: false })) as Record<string, unknown>[];

test('a new graph is drafted, stored, and every edit typed into it is saved', async () => {
  render(<GraphsPanel student={student} sessions={sessions} />);
  fireEvent.click(await screen.findByRole('button', { name: 'Make a graph' }));
  expect(screen.getByRole('heading', { name: 'Hitting A-B' })).toBeTruthy();
  await waitFor(async () => expect(await stored()).toHaveLength(1));
  // The figure is drawn in the editor as it will print.
  const drawing = screen.getByRole('img', { name: 'Graph: Hitting A-B' });
  expect(drawing.querySelector('svg')).not.toBeNull();
  expect(drawing.textContent).toContain('Hitting');

  // Spaces typed at the end of a name stay in the field while the figure stores the trimmed name.
  fireEvent.change(screen.getByLabelText('Name of phase 2'), { target: { value: 'Check-in ' } });
  expect((screen.getByLabelText('Name of phase 2') as HTMLInputElement).value).toBe('Check-in ');
  fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Hitting in math' } });
  await waitFor(async () => {
    const [figure] = await stored();
    expect(figure.name).toBe('Hitting in math');
    expect((figure.tiers as { phases: { labelOverride?: string }[] }[])[0].phases[1].labelOverride).toBe('Check-in');
  });
  await waitFor(() => expect(screen.getByText('Saved')).toBeTruthy());
});

test('an edit the graph cannot take is explained and changes nothing', async () => {
  render(<GraphsPanel student={student} sessions={sessions} />);
  fireEvent.click(await screen.findByRole('button', { name: 'Make a graph' }));
  const start = screen.getByLabelText('Start of phase 2') as HTMLInputElement;
  fireEvent.change(start, { target: { value: '2025-03-01' } });
  // Nothing moves while the date is being typed.
  expect(screen.queryByRole('alert')).toBeNull();
  fireEvent.blur(start);
  expect(screen.getByRole('alert').textContent).toBe('a line on 2025-03-01 would leave a phase of row Hitting with no plotted session');
  // The typed date stays in the field beside the reason, in the form the field shows dates; the graph still follows the Case File.
  expect(start.value).toBe('03/01/2025');
  expect(screen.getByText('Same as the Case File')).toBeTruthy();
});

test('a student with only ABC records is told why nothing can be plotted', async () => {
  render(<GraphsPanel student={student} sessions={[storedSession('a1', '2025-03-01', { method: 'ABC' })]} />);
  const make = await screen.findByRole('button', { name: 'Make a graph' });
  await act(async () => {
    fireEvent.click(make);
  });
  expect(screen.getByRole('heading', { name: UNGRAPHABLE_TITLE })).toBeTruthy();
  expect(screen.getByText(UNGRAPHABLE_TEXT)).toBeTruthy();
});
