// The agreement section under a session's results: two observers' sessions
// with a kappa worked out by hand, a behaviour with nothing to compare (a
// dash, not perfect agreement), counts, failures, and the partner found by
// the shared code in the stored sessions.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, test } from 'vitest';
import type { SessionRecord } from '../../data/records/session';
import { storage } from '../../data/storage';
import AgreementReport from './AgreementReport';
import ResultsView from './ResultsView';

afterEach(cleanup);
beforeEach(() => localStorage.clear());

const T = true;
const F = false;

// "Off task": observer 1 T T T T F F F F F F, observer 2 T T T F T F F F F F.
// a (both yes) 3, b (only 1) 1, c (only 2) 1, d (both no) 5, N 10.
// Observed 8/10 = 0.8; chance (4·4 + 6·6) / 100 = 0.52; kappa 0.28 / 0.48 = 0.583 → "0.58", Moderate.
// Scored 3 / 5 = 60.0 %, unscored 5 / 7 = 71.4 %.
// "Calling out": observer 1 never scored it (all null), so no pair is comparable.
const off1 = [T, T, T, T, F, F, F, F, F, F];
const off2 = [T, T, T, F, T, F, F, F, F, F, T];
const session = (id: string, off: boolean[], extra: Record<string, unknown> = {}): SessionRecord => ({
  id,
  studentId: 'st1',
  studentName: 'Sam Lee',
  date: id === 'obs1' ? '2026-03-04T09:05:00' : '2026-03-04T09:05:30',
  method: 'PARTIAL_INTERVAL',
  sessionCode: 'CV-shared',
  behaviors: [{ name: 'Off task' }, { name: 'Calling out' }],
  data: off.map((v) => [v, id === 'obs1' ? null : F]),
  intervalSec: 15,
  observationDuration: off.length * 15,
  peerEnabled: false,
  ...extra,
});

const overall = (root: HTMLElement) => [...(root.querySelector('.cv-ioa-overall')?.children ?? [])].map((c) => c.textContent);
const cells = (row: HTMLElement) => within(row).getAllByRole('cell').map((c) => c.textContent);

test('two paired interval sessions: overall, table with the hand-worked kappa, the dash, warnings and the grid', () => {
  render(<AgreementReport session={session('obs1', off1)} partner={session('obs2', off2)} colors={['#2f6db5', '#c2570c']} />);
  const region = screen.getByRole('region', { name: 'Interobserver Agreement' });
  expect(within(region).getByText('Interval count mismatch: 10 vs 11 — only first 10 compared')).toBeTruthy();
  expect(overall(region)).toEqual(['80.0%', 'Acceptable agreement', '8 / 10 intervals']);

  const table = within(within(region).getByRole('region', { name: 'Scrollable agreement table' })).getByRole('table', { name: 'Agreement by behavior' });
  expect(within(table).getAllByRole('columnheader').map((h) => h.textContent)).toEqual(['Behavior', 'Total (%)', 'Scored (%)', 'Unscored (%)', "Cohen's κ"]);
  expect(within(table).getByRole('columnheader', { name: "Cohen's κ" }).getAttribute('title')).toBe('Chance-corrected agreement statistic (Landis & Koch scale)');
  const [off, calling] = within(table).getAllByRole('row').slice(1);
  expect(within(off).getByRole('rowheader').textContent).toBe('Off task');
  expect(cells(off)).toEqual(['80.0%', '60.0%', '71.4%', '0.58Moderate']);
  // Nothing compared is not perfect agreement: every figure and the kappa read as a dash, with no label.
  expect(cells(calling)).toEqual(['—', '—', '—', '—']);

  const tabs = within(region).getAllByRole('tab');
  expect(tabs.map((t) => t.textContent)).toEqual(['Off task', 'Calling out']);
  expect(within(region).getByRole('heading', { name: 'Interval Agreement: Off task' })).toBeTruthy();
  const grid = within(region).getByRole('group', { name: 'Interval agreement grid for Off task' });
  const squares = within(grid).getAllByRole('img');
  expect(squares.map((s) => s.getAttribute('aria-label')?.replace(/^Interval \d+: /, '')).join(',')).toBe(
    'Agreement,Agreement,Agreement,Disagreement,Disagreement,Agreement,Agreement,Agreement,Agreement,Agreement',
  );
  expect(squares[3].querySelector('title')?.textContent).toBe('Interval 4: Obs1=true, Obs2=false');
  expect(squares[4].querySelector('title')?.textContent).toBe('Interval 5: Obs1=false, Obs2=true');
  // The arrows walk the squares from the one tab stop.
  squares[0].focus();
  fireEvent.keyDown(squares[0], { key: 'ArrowRight' });
  expect(document.activeElement).toBe(squares[1]);
  fireEvent.keyDown(squares[1], { key: 'ArrowRight' });
  fireEvent.keyDown(squares[2], { key: 'ArrowRight' });
  // What the tooltip says of the square the keyboard is on shows under the grid.
  expect(region.querySelector('.cv-ioa-detail .cv-results-detail')?.textContent).toBe('Interval 4: Obs1=true, Obs2=false');

  // A behaviour with no compared interval has no grid to show.
  fireEvent.click(tabs[1]);
  expect(within(region).queryByRole('group', { name: /Interval agreement grid/ })).toBeNull();
});

type Failing = [what: string, partner: Record<string, unknown>, text: string];
const FAILING: Failing[] = [
  ['different methods', { method: 'WHOLE_INTERVAL' }, 'Cannot compute IOA: Method mismatch: PARTIAL_INTERVAL vs WHOLE_INTERVAL'],
];
test.each(FAILING)('%s: the reason instead of figures', (_what, extra, text) => {
  render(<AgreementReport session={session('obs1', off1)} partner={session('obs2', off2, extra)} colors={[]} />);
  expect(screen.getByText(text)).toBeTruthy();
  expect(screen.queryByRole('table')).toBeNull();
});

test('no interval scored by both observers: a dash and no level, and the table of empty figures', () => {
  render(<AgreementReport session={session('obs1', [T, F], { behaviors: [{ name: 'Off task' }] })} partner={session('obs2', [T, F], { behaviors: [{ name: 'Off task' }], data: [[null], ['needs_review']] })} colors={[]} />);
  expect(overall(document.body)).toEqual(['—', 'No jointly sampled intervals', '0 / 0 intervals']);
  expect(cells(screen.getAllByRole('row')[1])).toEqual(['—', '—', '—', '—']);
  expect(screen.queryByRole('group', { name: /Interval agreement grid/ })).toBeNull();
});

test('frequency: total-count agreement in marks, with no interval figures or kappa', () => {
  const events = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `e${i}`, behaviorIndex: 0, elapsed: i * 10, subject: 'target' }));
  const freq = (id: string, n: number): SessionRecord => ({ ...session(id, []), method: 'FREQUENCY', behaviors: [{ name: 'Hits' }], data: [], frequencyEvents: events(n), observationDuration: 600, duration: 600 });
  render(<AgreementReport session={freq('obs1', 12)} partner={freq('obs2', 15)} colors={[]} />);
  expect(overall(document.body)).toEqual(['80.0%', 'Acceptable agreement', '12 / 15 marks']);
  expect(cells(screen.getAllByRole('row')[1])).toEqual(['80.0%', '', '', '']);
});

test('the results screen finds the partner by its code among the stored sessions, and shows the history', async () => {
  await storage.sessions.save(session('obs1', off1));
  await storage.sessions.save(session('obs2', off2));
  await storage.sessions.save(session('other', off1, { sessionCode: 'CV-other' }));
  // An earlier coded pair of the same student makes a history of two points.
  await storage.sessions.save(session('old1', [T, F], { sessionCode: 'CV-old', date: '2026-02-02T09:00:00', behaviors: [{ name: 'Off task' }], data: [[T], [F]] }));
  await storage.sessions.save(session('old2', [T, T], { sessionCode: 'CV-old', date: '2026-02-02T09:00:00', behaviors: [{ name: 'Off task' }], data: [[T], [T]] }));
  const viewed = (await storage.sessions.get('obs1'))!;
  render(<ResultsView session={viewed} sessionId="obs1" saveError={false} onBack={() => {}} />);
  const region = await screen.findByRole('region', { name: 'Interobserver Agreement' });
  expect(within(region).getByText('8 / 10 intervals')).toBeTruthy();
  await within(region).findByRole('heading', { name: 'IOA History' });
  expect(within(region).getAllByRole('listitem').map((li) => li.getAttribute('aria-label'))).toEqual(['Feb 2: 50% Below threshold', 'Mar 4: 80% Acceptable']);
});

test('a session without a partner, or whose partner was handed in as none, shows no agreement', async () => {
  await storage.sessions.save(session('obs1', off1));
  await storage.sessions.save(session('obs2', off2));
  const viewed = (await storage.sessions.get('obs1'))!;
  render(<ResultsView session={viewed} sessionId="obs1" saveError={false} onBack={() => {}} pairedSession={null} />);
  render(<ResultsView session={{ ...viewed, sessionCode: null }} sessionId="obs1" saveError={false} onBack={() => {}} />);
  await waitFor(() => expect(screen.getAllByRole('region', { name: 'Session summary statistics' })).toHaveLength(2));
  await new Promise((r) => setTimeout(r, 50));
  expect(screen.queryByRole('region', { name: 'Interobserver Agreement' })).toBeNull();
});
