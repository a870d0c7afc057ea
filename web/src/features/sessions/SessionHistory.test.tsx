// A student's sessions list inside the student hub, over real records in the
// in-memory backend: month groups with the phone's checkouts, filters and
// search with their empty texts, the student sort, archive with undo,
// restore and permanent delete, and opening a session's results.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { Navigation } from '../../shared/navigation';
import { ToastHost } from '../../shared/toasts';
import { storage } from '../../data/storage';
import StudentHub from '../roster/StudentHub';

const STUDENT = 'st-h';
const session = (id: string, date: string, method: string, context: string | null, behaviors: unknown[], extra: Record<string, unknown> = {}) => ({
  id,
  studentId: STUDENT,
  studentName: 'Ana Ruiz',
  date,
  method,
  context,
  behaviors,
  data: [[true]],
  intervalSec: 15,
  archivedAt: null,
  ...extra,
});

const SESSIONS = [
  session('mar-2', '2026-03-10T14:20:00', 'PARTIAL_INTERVAL', 'Math', [{ name: 'Off task' }]),
  session('mar-1', '2026-03-02T09:05:00', 'FREQUENCY', '  ', ['Calling Out'], { frequencyEvents: [], observationDuration: 60 }),
  session('jan-1', '2026-01-15T10:00:00', 'DURATION', 'math', ['Tantrum'], { writeUpStatus: 'complete' }),
  session('log-1', '2025-12-01', 'FREQUENCY', 'Recess', [], { sessionKind: 'manual-summary', summaryData: { sessionDurationMin: 20, behaviors: [{ name: 'Hitting', value: 2, type: 'frequency' }] } }),
  session('arch-1', '2025-11-05T08:00:00', 'WHOLE_INTERVAL', 'Science', ['On task'], { archivedAt: '2025-11-06 08:00:00' }),
];

const CHECKOUTS = [
  // On the phone since February, a month with no recorded session.
  { token: 'tok-feb', studentId: STUDENT, label: 'Reading check', manifest: { desktop_setting: 'Reading', desktop_behaviors: ['Off task'] }, checkedOutAt: '2026-02-20 15:00:00', status: 'checked-out' },
  { token: 'tok-mar', studentId: STUDENT, label: 'Math check', manifest: JSON.stringify({ desktop_setting: '', desktop_behaviors: [{ name: 'Humming' }] }), checkedOutAt: '2026-03-05 15:00:00', status: 'checked-out' },
  // Came back as "mar-2" and nobody has looked at it.
  { token: 'tok-back', studentId: STUDENT, label: 'Back', manifest: {}, checkedOutAt: '2026-03-09 15:00:00', status: 'returned', returnedSessionId: 'mar-2', reviewedAt: null },
];

let nav: Navigation;
let pending: { id: string | null; view: string };

function hub() {
  nav = {
    state: { selectedStudent: { id: STUDENT, name: 'Ana Ruiz' }, pendingWriteUpSessionId: pending.id, pendingSessionView: pending.view },
    goToPicker: vi.fn(),
    selectStudent: vi.fn(),
    startObservation: vi.fn(),
    startManualEntryDetail: vi.fn(),
    openSessionById: vi.fn(),
    closePendingSession: vi.fn(),
  } as unknown as Navigation;
  return (
    <ToastHost>
      <StudentHub nav={nav} openSettings={() => {}} />
    </ToastHost>
  );
}

async function openHub() {
  const view = render(hub());
  await screen.findByRole('heading', { name: 'Sessions' });
  await screen.findByRole('heading', { name: /^March 2026/ });
  return view;
}

const months = () => screen.queryAllByRole('heading', { level: 3 }).map((h) => h.textContent);
const rowNames = () =>
  screen
    .queryAllByRole('button', { name: /Open results$/ })
    .filter((b) => !b.closest('.cv-history-archived'))
    .map((b) => b.closest('[data-session-id]')?.getAttribute('data-session-id'));
const change = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(`obs:students:${STUDENT}`, JSON.stringify({ id: STUDENT, name: 'Ana Ruiz', archivedAt: null }));
  for (const s of SESSIONS) localStorage.setItem(`obs:sessions:${s.id}`, JSON.stringify(s));
  for (const c of CHECKOUTS) localStorage.setItem(`obs:checked-out-observations:${c.token}`, JSON.stringify(c));
  pending = { id: null, view: 'writeUp' };
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

test('sessions fall in month groups, newest first, with the phone checkouts heading their month', async () => {
  await openHub();
  expect(months()).toEqual([
    'March 2026 2 observations · 1 on phone',
    'February 2026 1 on phone',
    'January 2026 1 observation',
    'December 2025 1 observation',
    '▸ Archived 1 observation',
  ]);
  expect(rowNames()).toEqual(['mar-2', 'mar-1', 'jan-1', 'log-1']);
  const march = screen.getByRole('region', { name: /^March 2026/ });
  const items = within(march).getAllByRole('listitem');
  // The phone's row comes first under its month, then the sessions.
  expect(items[0].textContent).toMatch(/^On phone\d+ days?Math checkOtherHumming$/);
  expect(within(items[1]).getByRole('button', { name: /Open results$/ }).getAttribute('aria-label')).toBe(
    'Mar 10, 2:20 PM, Partial Interval, Math, Off task, Field return. Not yet reviewed.. Open results',
  );
  expect(items[2].textContent).toContain('Other');
  expect(within(screen.getByRole('region', { name: /^January 2026/ })).getByText('Completed write-up')).toBeTruthy();
  expect(within(screen.getByRole('region', { name: /^December 2025/ })).getByText('Log totals')).toBeTruthy();
});

test.each<[string, Record<string, string>, string[], string[]]>([
  ['a setting matches whatever its case', { Setting: 'Math' }, ['mar-2', 'jan-1'], []],
  ['a session without a setting is filed under Other', { Setting: 'Other' }, ['mar-1'], ['tok-mar']],
  ['a manual summary is filed under Log totals', { Setting: 'Log totals' }, ['log-1'], []],
  ['a method matches the stored method', { Method: 'FREQUENCY' }, ['mar-1', 'log-1'], []],
  ['a behaviour name is found in any case', { Search: 'calling out' }, ['mar-1'], []],
  ['the search reads the phone rows’ behaviours too', { Search: 'OFF TASK' }, ['mar-2'], ['tok-feb']],
  ['the search reads the setting label', { Search: 'log tot' }, ['log-1'], []],
])('%s', async (_what, edits, rows, phoneRows) => {
  await openHub();
  for (const [label, value] of Object.entries(edits)) change(label, value);
  expect(rowNames()).toEqual(rows);
  const phone = screen.queryAllByText(/^On phone/).map((el) => el.closest('li')?.textContent);
  expect(phone.length).toBe(phoneRows.length);
});

test('an empty result says why and its button brings the rows back', async () => {
  await openHub();
  change('Search', '  zzz ');
  expect(screen.getByText('No observations match “zzz”.', { exact: false })).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Clear search' }));
  expect(rowNames()).toHaveLength(4);

  change('Setting', 'Math');
  change('Method', 'FREQUENCY');
  expect(screen.getByText('No sessions match the current filter.', { exact: false })).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Clear filter' }));
  expect(rowNames()).toHaveLength(4);
  expect((screen.getByLabelText('Setting') as HTMLSelectElement).value).toBe('');
});

test('sorting by student drops the month headers', async () => {
  await openHub();
  change('Sort', 'student');
  expect(months()).toEqual(['▸ Archived 1 observation']);
  expect(rowNames()).toEqual(['mar-2', 'mar-1', 'jan-1', 'log-1']);
});

test('archive shows "Session archived" with Undo, which restores it', async () => {
  await openHub();
  fireEvent.click(screen.getByRole('button', { name: 'Archive session of Jan 15, 10:00 AM' }));
  await screen.findByText('Session archived');
  await waitFor(() => expect(rowNames()).toEqual(['mar-2', 'mar-1', 'log-1']));
  expect(months()).toContain('▸ Archived 2 observations');
  fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
  await screen.findByText('Session restored');
  await waitFor(() => expect(rowNames()).toEqual(['mar-2', 'mar-1', 'jan-1', 'log-1']));
  expect((await storage.sessions.get('jan-1'))?.archivedAt).toBeNull();
});

test('after an archive or a restore the keyboard stays in the list: on the next row, or on the restored one', async () => {
  await openHub();
  fireEvent.click(screen.getByRole('button', { name: 'Archive session of Mar 2, 9:05 AM' }));
  await waitFor(() => expect(document.activeElement?.closest('[data-session-id]')?.getAttribute('data-session-id')).toBe('jan-1'));
  fireEvent.click(screen.getByRole('button', { name: /Archived/ }));
  fireEvent.click(screen.getByRole('button', { name: 'Restore session of Mar 2, 9:05 AM' }));
  await waitFor(() => expect(document.activeElement?.closest('[data-session-id]')?.getAttribute('data-session-id')).toBe('mar-1'));
  expect(document.activeElement?.closest('.cv-history-archived')).toBeNull();
});

test.each([
  ['archive', 'archive', 'Archive session of Mar 10, 2:20 PM', 'Failed to archive session:', 'Failed to archive session'],
  ['restore', 'unarchive', 'Restore session of Nov 5, 8:00 AM', 'Failed to restore session:', 'Failed to restore session'],
] as const)('a failed %s is logged and said', async (_what, method, button, logged, said) => {
  await openHub();
  vi.spyOn(storage.sessions, method).mockRejectedValue(new Error('disk full'));
  const log = vi.spyOn(console, 'error').mockImplementation(() => {});
  fireEvent.click(screen.getByRole('button', { name: /Archived/ }));
  fireEvent.click(screen.getByRole('button', { name: button }));
  await screen.findByText(said);
  expect(log).toHaveBeenCalledWith(logged, expect.any(Error));
});

test('restore brings an archived session back into its month', async () => {
  await openHub();
  const toggle = screen.getByRole('button', { name: /Archived/ });
  expect(toggle.getAttribute('aria-expanded')).toBe('false');
  fireEvent.click(toggle);
  fireEvent.click(screen.getByRole('button', { name: 'Restore session of Nov 5, 8:00 AM' }));
  await screen.findByText('Session restored');
  await waitFor(() => expect(rowNames()).toContain('arch-1'));
  expect(months()).toContain('November 2025 1 observation');
});

test('delete asks in the danger style; Cancel keeps the session, confirming removes it and what hangs off it', async () => {
  await storage.refineAuditLog.append({ id: 'audit-1', sessionId: 'arch-1', timestamp: '2025-11-05T09:00:00Z' });
  await openHub();
  const calls: string[] = [];
  const del = vi.spyOn(storage.sessions, 'delete');
  del.mockImplementation(async (id) => {
    calls.push(`delete ${id}`);
    localStorage.removeItem(`obs:sessions:${id}`);
  });
  const audit = vi.spyOn(storage.refineAuditLog, 'deleteForSession');
  audit.mockImplementation(async (id) => void calls.push(`audit ${id}`));
  const reviewed = vi.spyOn(storage.checkedOutObservations, 'markReviewedBySessionId').mockImplementation(async (id) => void calls.push(`reviewed ${id}`));

  fireEvent.click(screen.getByRole('button', { name: /Archived/ }));
  fireEvent.click(screen.getByRole('button', { name: 'Delete session of Nov 5, 8:00 AM' }));
  const dialog = await screen.findByRole('alertdialog');
  expect(dialog.getAttribute('data-danger')).toBe('true');
  expect(within(dialog).getByRole('heading').textContent).toBe('Permanently delete this session?');
  expect(within(dialog).getByText(/^This will remove/).textContent).toBe(
    'This will remove the observation data, narrative write-up, refinement history, and any audio recordings. If this session is cited in a report, those citations will break.\n\nThis cannot be undone.',
  );
  fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
  await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
  expect(calls).toEqual([]);

  fireEvent.click(screen.getByRole('button', { name: 'Delete session of Nov 5, 8:00 AM' }));
  fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Delete permanently' }));
  await screen.findByText('Session deleted');
  expect(calls).toEqual(['delete arch-1', 'audit arch-1', 'reviewed arch-1']);
  await waitFor(() => expect(screen.queryByRole('button', { name: /Archived/ })).toBeNull());
  expect(reviewed).toHaveBeenCalledTimes(1);
});

test('the leftovers of a deleted session failing to go are only logged; a failed delete is said', async () => {
  await openHub();
  const log = vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(storage.refineAuditLog, 'deleteForSession').mockRejectedValue(new Error('audit'));
  vi.spyOn(storage.checkedOutObservations, 'markReviewedBySessionId').mockRejectedValue(new Error('checkout'));
  fireEvent.click(screen.getByRole('button', { name: /Archived/ }));
  fireEvent.click(screen.getByRole('button', { name: 'Delete session of Nov 5, 8:00 AM' }));
  fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Delete permanently' }));
  await screen.findByText('Session deleted');
  expect(log.mock.calls.map((c) => c[0])).toEqual(['audit-log cleanup on delete failed', 'resolve return on delete failed']);
  expect(await storage.sessions.get('arch-1')).toBeNull();
});

test('a failed delete is logged and said, and the session stays', async () => {
  await openHub();
  const log = vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(storage.sessions, 'delete').mockRejectedValue(new Error('locked'));
  const audit = vi.spyOn(storage.refineAuditLog, 'deleteForSession');
  fireEvent.click(screen.getByRole('button', { name: /Archived/ }));
  fireEvent.click(screen.getByRole('button', { name: 'Delete session of Nov 5, 8:00 AM' }));
  fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Delete permanently' }));
  await screen.findByText('Failed to delete session');
  expect(log).toHaveBeenCalledWith('Failed to delete session:', expect.any(Error));
  expect(audit).not.toHaveBeenCalled();
  expect(await storage.sessions.get('arch-1')).not.toBeNull();
});

test('a row opens its results through the frame, and a pending session shows them with a way back', async () => {
  const view = await openHub();
  fireEvent.click(screen.getByRole('button', { name: /^Mar 2, 9:05 AM, Frequency/ }));
  expect(nav.openSessionById).toHaveBeenCalledWith('mar-1', 'results');

  pending = { id: 'mar-2', view: 'results' };
  view.rerender(hub());
  expect(await screen.findByRole('region', { name: 'Session summary statistics' })).toBeTruthy();
  expect(screen.getByRole('heading', { level: 1, name: 'Results · Ana Ruiz' })).toBeTruthy();
  // The hub underneath stays mounted, out of sight.
  expect(document.querySelector('.cv-hub')?.getAttribute('data-results')).toBe('open');
  fireEvent.click(screen.getByRole('button', { name: 'Back to sessions' }));
  expect(nav.closePendingSession).toHaveBeenCalled();
  pending = { id: null, view: 'writeUp' };
  view.rerender(hub());
  await waitFor(() => expect(screen.queryByRole('region', { name: 'Session summary statistics' })).toBeNull());
  expect(screen.getByRole('heading', { name: /^March 2026/ })).toBeTruthy();
});

test('a pending session of another student is not shown', async () => {
  localStorage.setItem('obs:sessions:other', JSON.stringify({ ...SESSIONS[0], id: 'other', studentId: 'someone-else' }));
  pending = { id: 'other', view: 'results' };
  vi.spyOn(console, 'error').mockImplementation(() => {});
  render(hub());
  await screen.findByText("Couldn't open that session. It may have been deleted.");
  expect(nav.closePendingSession).toHaveBeenCalled();
  expect(screen.queryByRole('region', { name: 'Session summary statistics' })).toBeNull();
});
