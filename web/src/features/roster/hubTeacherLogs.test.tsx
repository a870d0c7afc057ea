// Teacher logs in the student hub over the in-memory backend: the "Indirect
// data" rows after the sessions, the "Teacher report" section of the FBA
// Workspace, a finished log opened in the tray with the pager running on from
// the sessions, and the way to the entry screen and back.
import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { installHiddenFeatureKeys } from '../../shared/hiddenFeatures';
import type { Navigation } from '../../shared/navigation';
import { ToastHost } from '../../shared/toasts';
import type { SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { fixtureEntries, fixtureLog } from '../interviews/teacherLogResults.fixture';
import StudentHub from './StudentHub';

const STUDENT = 'st-1';
const SESSION = {
  id: 'sess-1',
  studentId: STUDENT,
  studentName: 'Avery Stone',
  date: '2025-10-08T10:00:00',
  method: 'PARTIAL_INTERVAL',
  context: 'Math',
  behaviors: [{ name: 'Elopement' }],
  data: [[true], [false]],
  intervalSec: 15,
  archivedAt: null,
};
const LOGS: Row[] = [
  { ...fixtureLog, id: 'log-finished', enteredAt: '2025-10-03T15:30:00.000Z' },
  { ...fixtureLog, id: 'log-out', roundStatus: null, enteredAt: '2025-10-20T15:30:00.000Z', dateRangeStart: '2025-10-20', dateRangeEnd: '2025-10-24' },
  { ...fixtureLog, id: 'log-none', roundStatus: 'none_reported', enteredAt: '2025-09-01T15:30:00.000Z', dateRangeStart: '2025-09-02', dateRangeEnd: '2025-09-02' },
];

let nav: Navigation;

function Frame({ state = {} }: { state?: Row }) {
  const [pending, setPending] = useState<{ id: string | null; session: unknown }>({ id: null, session: null });
  nav = {
    state: {
      selectedStudent: { id: STUDENT, name: 'Avery Stone' },
      pendingWriteUpSessionId: pending.id,
      pendingSession: pending.session,
      pendingSessionView: pending.id ? 'results' : 'writeUp',
      hubReturnDestination: null,
      hubReturnLogId: null,
      ...state,
    },
    goToPicker: vi.fn(),
    selectStudent: vi.fn(),
    startObservation: vi.fn(),
    startManualEntryDetail: vi.fn(),
    startPrintableTeacherForm: vi.fn(),
    clearHubReturn: vi.fn(),
    openSessionById: async (id: string) => setPending({ id, session: await storage.sessions.get(id) }),
    closePendingSession: () => setPending({ id: null, session: null }),
  } as unknown as Navigation;
  return (
    <ToastHost>
      <StudentHub nav={nav} openSettings={() => {}} />
    </ToastHost>
  );
}

beforeAll(async () => {
  (globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'America/New_York';
  const stop = installHiddenFeatureKeys(() => {});
  for (let i = 0; i < 5; i++) window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyL', ctrlKey: true, shiftKey: true }));
  stop();
});

afterAll(async () => {
  const stop = installHiddenFeatureKeys(() => {});
  await new Promise((resolve) => setTimeout(resolve, 0));
  for (let i = 0; i < 5; i++) window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyL', ctrlKey: true, shiftKey: true }));
  stop();
});

beforeEach(async () => {
  await storage.sessions.save(SESSION as unknown as SessionRecord);
  for (const log of LOGS) await storage.indirectAbc.createSession({ ...log, studentId: STUDENT });
  for (const entry of fixtureEntries) await storage.indirectAbc.createEntry({ ...entry, id: `${entry.id}`, sessionId: 'log-finished' });
});

// The diagram and the view controls render in full each time; a busy machine needs more than the default.
vi.setConfig({ testTimeout: 20_000 });
configure({ asyncUtilTimeout: 5_000 });

afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  await storage.sessions.delete(SESSION.id).catch(() => {});
  for (const log of LOGS) await storage.indirectAbc.deleteSession(String(log.id)).catch(() => {});
});

const indirectRows = async () => {
  const section = await screen.findByRole('region', { name: 'Indirect data' });
  await waitFor(() => expect(within(section).getAllByRole('listitem')).toHaveLength(3));
  return within(section).getAllByRole('listitem');
};

describe('the session list', () => {
  test('counts the logs beside the sessions and lists each with its state', async () => {
    render(<Frame />);
    const rows = await indirectRows();
    expect(rows.map((r) => r.textContent)).toEqual([
      'Oct 20 to 24Teacher logMs Rivera · Elopement, HittingInformant noteWith teacherCorvane form',
      'Oct 6 to 10Teacher logMs Rivera · Elopement, HittingInformant note5 incidentsCorvane form',
      'Sep 2Teacher logMs Rivera · Elopement, HittingInformant noteNo incidents reportedCorvane form',
    ]);
    expect(screen.getByText(/^1 direct session · 3 teacher-collected logs · Sep 1–Oct 24, 2025$/)).toBeTruthy();
  });

  test('a log still with the teacher goes to the entry screen, coming back to the sessions', async () => {
    render(<Frame />);
    const rows = await indirectRows();
    fireEvent.click(within(rows[0]).getByRole('button'));
    await waitFor(() => expect(nav.startManualEntryDetail).toHaveBeenCalledWith('teacher-log', { logId: 'log-out', returnTo: 'sessions' }));
  });

  test('a finished log opens in the tray; the pager runs from the sessions on to the logs and back', async () => {
    render(<Frame />);
    const rows = await indirectRows();
    fireEvent.click(within(rows[1]).getByRole('button'));
    await screen.findByText('Corvane form · 5 incidents');
    expect(screen.getByText('2 of 3')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Older session/ }));
    await screen.findByText('Corvane form · No incidents reported');
    expect(screen.getByText('3 of 3')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Newer session/ }));
    await screen.findByText('Corvane form · 5 incidents');
    expect(screen.getByText('2 of 3')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Newer session/ }));
    // The session's results load with their own code the first time.
    await waitFor(() => expect(screen.getByText('1 of 3')).toBeTruthy());
    expect(document.querySelector('.cv-log-results')).toBeNull();
  }, 30000);

  test('Add incidents reopens the log for entering and leaves with the way back to its results', async () => {
    render(<Frame />);
    const rows = await indirectRows();
    fireEvent.click(within(rows[1]).getByRole('button'));
    fireEvent.click(await screen.findByRole('button', { name: 'Add incidents' }));
    await waitFor(() => expect(nav.startManualEntryDetail).toHaveBeenCalledWith('teacher-log', { logId: 'log-finished', returnTo: 'sessions', reopenLog: true }));
    expect((await storage.indirectAbc.getSession('log-finished'))?.roundStatus).toBe('entering');
  });
});

describe('the FBA Workspace', () => {
  const openFba = async () => {
    render(<Frame />);
    await indirectRows();
    fireEvent.click(screen.getByRole('button', { name: 'FBA Workspace' }));
    return screen.findByRole('region', { name: /Teacher report/ });
  };

  test('rows newest first with what each needs next', async () => {
    const section = await openFba();
    expect(within(section).getByRole('heading').textContent).toBe('Teacher report 3');
    const rows = within(section).getAllByRole('listitem');
    expect(rows.map((r) => within(r).getAllByRole('button')[0].textContent)).toEqual([
      'Oct 20 to 24With teacherMs Rivera · Elopement, HittingEnter returned form',
      'Oct 6 to 10Ms Rivera · Elopement, Hitting5 incidents',
      'Sep 2Ms Rivera · Elopement, HittingNo incidents reported',
    ]);
    fireEvent.click(within(rows[0]).getAllByRole('button')[0]);
    expect(nav.startManualEntryDetail).toHaveBeenCalledWith('teacher-log', { logId: 'log-out', returnTo: 'fba' });
    fireEvent.pointerDown(within(section).getByRole('button', { name: 'Add a teacher form' }), { button: 0, ctrlKey: false });
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Print a form for the teacher' }));
    expect(nav.startPrintableTeacherForm).toHaveBeenCalledWith({ logId: null, returnTo: 'fba' });
  });

  test('marking a form none reported asks first, then the row says so', async () => {
    const section = await openFba();
    const out = within(section).getAllByRole('listitem')[0];
    fireEvent.pointerDown(within(out).getByRole('button', { name: 'Form actions' }), { button: 0, ctrlKey: false });
    const items = await screen.findAllByRole('menuitem');
    expect(items.map((i) => i.textContent)).toEqual(['Reprint', 'No incidents reported', 'Discard form']);
    fireEvent.click(items[1]);
    const dialog = await screen.findByRole('alertdialog');
    expect(within(dialog).getByText(/look for the teacher's tick in the no-incidents box near Dates\.$/)).toBeTruthy();
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Mark none reported' })));
    await waitFor(() => expect(within(within(section).getAllByRole('listitem')[0]).getAllByRole('button')[0].textContent).toMatch(/No incidents reported$/));
  });

  test('coming back with a log to reopen shows the tab and opens its results once finished', async () => {
    render(<Frame state={{ hubReturnDestination: 'fba', hubReturnLogId: 'log-finished' }} />);
    await screen.findByText('Corvane form · 5 incidents');
    expect(nav.clearHubReturn).toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: /Back to sessions/ }));
    await screen.findByRole('region', { name: 'Indirect data' });
  });
});
