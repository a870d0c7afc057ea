// A session opened from the student's list carries the detail bar: back, the
// date, the method badge and the pager through the list as it was shown
// (manual summaries skipped). Paging writes what was typed first, a phone
// return is marked reviewed on opening, and Escape closes the session.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { Navigation } from '../../shared/navigation';
import { ToastHost } from '../../shared/toasts';
import type { SessionRecord } from '../../data/records/session';
import { storage } from '../../data/storage';
import StudentHub from './StudentHub';

const STUDENT = 'st-pager';
const session = (id: string, date: string, method: string, extra: Record<string, unknown> = {}) => ({
  id,
  studentId: STUDENT,
  studentName: 'Noor Haddad',
  date,
  method,
  context: 'Math',
  behaviors: [{ name: 'Off task' }],
  data: [[true], [false]],
  intervalSec: 15,
  archivedAt: null,
  ...extra,
});

const SESSIONS = [
  session('newest', '2026-03-10T14:20:00', 'PARTIAL_INTERVAL'),
  session('summary', '2026-03-05', 'FREQUENCY', { sessionKind: 'manual-summary', summaryData: { sessionDurationMin: 20, behaviors: [{ name: 'Off task', value: 2, type: 'frequency' }] } }),
  session('middle', '2026-02-02T09:05:00', 'WHOLE_INTERVAL', { context: 'Reading' }),
  session('oldest', '2025-11-15T10:00:00', 'ABC', { data: [], abcEntries: [] }),
];

let openSpy: ReturnType<typeof vi.fn<(id: string, view: string) => void>>;
let closeSpy: ReturnType<typeof vi.fn<() => void>>;

/** The hub with a frame that opens a session the way the real one does: by reading it and handing it over. */
function Frame() {
  const [pending, setPending] = useState<{ id: string | null; session: unknown }>({ id: null, session: null });
  const nav = {
    state: { selectedStudent: { id: STUDENT, name: 'Noor Haddad' }, pendingWriteUpSessionId: pending.id, pendingSession: pending.session, pendingSessionView: pending.id ? 'results' : 'writeUp' },
    goToPicker: vi.fn(),
    selectStudent: vi.fn(),
    startObservation: vi.fn(),
    startManualEntryDetail: vi.fn(),
    openSessionById: async (id: string, view: string) => {
      openSpy(id, view);
      setPending({ id, session: await storage.sessions.get(id) });
    },
    closePendingSession: () => {
      closeSpy();
      setPending({ id: null, session: null });
    },
  } as unknown as Navigation;
  return (
    <ToastHost>
      <StudentHub nav={nav} openSettings={() => {}} />
    </ToastHost>
  );
}

beforeEach(async () => {
  openSpy = vi.fn();
  closeSpy = vi.fn();
  for (const s of SESSIONS) await storage.sessions.save(s as SessionRecord);
});

afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  for (const s of SESSIONS) await storage.sessions.delete(s.id).catch(() => {});
});

const openRow = async (name: RegExp) => {
  render(<Frame />);
  await screen.findByRole('heading', { name: 'Sessions' });
  fireEvent.click(await screen.findByRole('button', { name }));
};
const position = () => document.querySelector('.cv-results-pager-position')?.textContent;
const shownId = () => document.querySelector('.cv-results')?.getAttribute('data-session-id');
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

// The first test also loads the results screen's code.
test('the pager walks the list as shown, skipping the manual summary, disabled at both ends', async () => {
  await openRow(/^Mar 10, 2:20 PM, Partial Interval/);
  await waitFor(() => expect(position()).toBe('1 of 3'));
  expect(shownId()).toBe('newest');
  expect(screen.getByRole('toolbar', { name: 'Session' }).textContent).toContain('Partial');
  expect(button('Back to sessions').title).toBe('Back to sessions');
  expect(button('Newer session').disabled).toBe(true);

  fireEvent.click(button('Older session'));
  await waitFor(() => expect(shownId()).toBe('middle'));
  expect(position()).toBe('2 of 3');
  expect(openSpy).toHaveBeenLastCalledWith('middle', 'results');
  // The keyboard stays on the button that was used.
  expect(document.activeElement?.textContent).toContain('Older session');

  fireEvent.click(button('Older session'));
  await waitFor(() => expect(shownId()).toBe('oldest'));
  expect(position()).toBe('3 of 3');
  // Last year's session carries its year.
  expect(screen.getByText('Sat, Nov 15, 2025')).toBeTruthy();
  expect(button('Older session').disabled).toBe(true);
  expect(document.activeElement?.textContent).toContain('Newer session');

  fireEvent.click(button('Newer session'));
  await waitFor(() => expect(shownId()).toBe('middle'));

  fireEvent.click(button('Back to sessions'));
  await waitFor(() => expect(document.querySelector('.cv-results')).toBeNull());
  expect(closeSpy).toHaveBeenCalled();
});

test('a filtered list pages through the rows it showed only', async () => {
  render(<Frame />);
  await screen.findByRole('heading', { name: 'Sessions' });
  fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'math' } });
  fireEvent.click(await screen.findByRole('button', { name: /^Mar 10, 2:20 PM, Partial Interval/ }));
  await waitFor(() => expect(position()).toBe('1 of 2'));
  fireEvent.click(button('Older session'));
  await waitFor(() => expect(shownId()).toBe('oldest'));
});

test('text being typed is written before the next session opens', async () => {
  await openRow(/^Mar 10, 2:20 PM, Partial Interval/);
  await waitFor(() => expect(position()).toBe('1 of 3'));
  fireEvent.click(screen.getByTitle('Click to edit context'));
  fireEvent.change(screen.getByLabelText('Context notes'), { target: { value: 'Fire drill at 9:10' } });
  await act(async () => fireEvent.click(button('Older session')));
  await waitFor(() => expect(shownId()).toBe('middle'));
  expect(((await storage.sessions.get('newest')) as SessionRecord).sessionNotes).toBe('Fire drill at 9:10');
});

test.each([
  ['marked reviewed', null],
  ['opened anyway when marking fails', new Error('locked')],
])('a session recorded on the phone without a live link is %s', async (_name, failure) => {
  await storage.sessions.update('middle', { source: 'companion-untethered' });
  const mark = vi.spyOn(storage.checkedOutObservations, 'markReviewedBySessionId');
  if (failure) mark.mockRejectedValue(failure);
  const log = vi.spyOn(console, 'error').mockImplementation(() => {});
  await openRow(/^Feb 2, 9:05 AM, Whole Interval/);
  await waitFor(() => expect(shownId()).toBe('middle'));
  expect(mark).toHaveBeenCalledWith('middle');
  if (failure) expect(log).toHaveBeenCalledWith('mark return reviewed failed', failure);
  else expect(log).not.toHaveBeenCalledWith('mark return reviewed failed', expect.anything());
});

test('Escape closes the session, but not while a text field has it', async () => {
  await openRow(/^Mar 10, 2:20 PM, Partial Interval/);
  await waitFor(() => expect(shownId()).toBe('newest'));
  fireEvent.click(screen.getByTitle('Click to edit context'));
  const notes = screen.getByLabelText('Context notes');
  fireEvent.keyDown(notes, { key: 'Escape' });
  expect(shownId()).toBe('newest');
  fireEvent.keyDown(document.body, { key: 'Escape' });
  await waitFor(() => expect(document.querySelector('.cv-results')).toBeNull());
  expect(closeSpy).toHaveBeenCalled();
});
