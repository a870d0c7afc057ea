// What the menu bar may do over the screens: New Session, Recent Students and
// Open Latest Session Results go through the guard of the screen on display
// (the hub asks "Leave without saving?" for its case file and "Leave the
// setup?" for an open setup, the roster for a setup opened over it), and
// Export Report… opens a session's report workspace while its results show.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { NativeMenuProvider, useNativeMenuHost, type NativeMenuHost } from '../../shared/nativeMenu';
import type { Navigation } from '../../shared/navigation';
import { ToastHost } from '../../shared/toasts';
import { DemoModeProvider } from '../demo';
import { storage } from '../../data/storage';
import ResultsView from '../results/ResultsView';
import { rosterNav, settle } from './rosterTestSupport';
import RosterScreen from './RosterScreen';
import StudentHub from './StudentHub';

class NoResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}

let menu!: NativeMenuHost;
function MenuBar() {
  menu = useNativeMenuHost();
  return null;
}
function Framed({ children }: { children: ReactNode }) {
  return (
    <ToastHost>
      <DemoModeProvider storageReady>
        <NativeMenuProvider>
          <MenuBar />
          {children}
        </NativeMenuProvider>
      </DemoModeProvider>
    </ToastHost>
  );
}

beforeEach(() => {
  localStorage.clear();
  globalThis.ResizeObserver ??= NoResizeObserver as never;
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function openHub(name: string) {
  const id = await storage.students.save({ name });
  const nav = {
    state: { selectedStudent: await storage.students.get(id) },
    goToPicker: vi.fn(),
    selectStudent: vi.fn(),
    startObservation: vi.fn(),
  } as unknown as Navigation;
  render(
    <Framed>
      <StudentHub nav={nav} openSettings={() => {}} />
    </Framed>,
  );
  await screen.findByRole('heading', { name: 'Case File' });
  return nav;
}

/** A menu item's navigation, as the menu bridge runs it. */
const chooseFromMenu = (action: () => void) => act(() => menu.runGuarded(action));

test('the hub: a staged case-file edit is asked about first; nothing staged goes at once', async () => {
  await openHub('Ada Byron');
  const newSession = vi.fn();
  chooseFromMenu(newSession);
  expect(newSession).toHaveBeenCalledTimes(1);

  fireEvent.change(screen.getByLabelText('Teacher'), { target: { value: 'Mr. Jay' } });
  const recentStudent = vi.fn();
  chooseFromMenu(recentStudent);
  const question = await screen.findByRole('alertdialog', { name: 'Leave without saving?' });
  fireEvent.click(within(question).getByRole('button', { name: 'Keep editing' }));
  await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
  expect(recentStudent).not.toHaveBeenCalled();
  expect((screen.getByLabelText('Teacher') as HTMLInputElement).value).toBe('Mr. Jay');

  chooseFromMenu(recentStudent);
  fireEvent.click(within(await screen.findByRole('alertdialog', { name: 'Leave without saving?' })).getByRole('button', { name: 'Leave' }));
  await waitFor(() => expect(recentStudent).toHaveBeenCalledTimes(1));
}, 30000);

test('the hub: a setup with something set up asks before the menu leaves it, and is closed when it goes', async () => {
  await openHub('Maya Lopez');
  fireEvent.click(screen.getByRole('button', { name: 'Start Observation' }));
  const add = await screen.findByPlaceholderText('Add behavior…', undefined, { timeout: 20000 });
  fireEvent.change(add, { target: { value: 'Out of seat' } });
  fireEvent.keyDown(add, { key: 'Enter' });
  await screen.findByDisplayValue('Out of seat');

  const openLatest = vi.fn();
  chooseFromMenu(openLatest);
  const question = await screen.findByRole('alertdialog', { name: 'Leave the setup?' });
  fireEvent.click(within(question).getByRole('button', { name: 'Keep editing' }));
  await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
  expect(openLatest).not.toHaveBeenCalled();
  expect(screen.getByDisplayValue('Out of seat')).toBeTruthy();

  chooseFromMenu(openLatest);
  fireEvent.click(within(await screen.findByRole('alertdialog', { name: 'Leave the setup?' })).getByRole('button', { name: 'Leave' }));
  await waitFor(() => expect(openLatest).toHaveBeenCalledTimes(1));
  await waitFor(() => expect(screen.queryByRole('heading', { name: 'New observation · Maya Lopez' })).toBeNull());
}, 30000);

test('the roster: a setup opened from the Library over it asks before the menu leaves it', async () => {
  render(
    <Framed>
      <RosterScreen nav={rosterNav} openSettings={() => {}} />
    </Framed>,
  );
  await settle();
  const nothingOpen = vi.fn();
  chooseFromMenu(nothingOpen);
  expect(nothingOpen).toHaveBeenCalledTimes(1);

  fireEvent.click(await screen.findByRole('button', { name: 'Library' }));
  const library = await screen.findByRole('dialog', { name: 'Library' });
  fireEvent.click(await within(library).findByRole('button', { name: /^Compliance Latency/ }));
  fireEvent.click(within(library).getByRole('button', { name: 'Use' }));
  await screen.findByDisplayValue('Begins the directed action', undefined, { timeout: 20000 });

  const newSession = vi.fn();
  chooseFromMenu(newSession);
  fireEvent.click(within(await screen.findByRole('alertdialog', { name: 'Leave the setup?' })).getByRole('button', { name: 'Keep editing' }));
  await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
  expect(newSession).not.toHaveBeenCalled();
  expect(screen.getByDisplayValue('Begins the directed action')).toBeTruthy();
}, 30000);

test("a session's results offer Export Report…: it opens the report workspace, and is not offered again while that is open", async () => {
  const studentId = await storage.students.save({ name: 'Sam Lee' });
  const session = { id: 's1', studentId, studentName: 'Sam Lee', date: '2026-03-04T09:05:00', method: 'FREQUENCY', behaviors: ['Out of seat'], observationDuration: 600, frequencyEvents: [] };
  const view = render(
    <Framed>
      <ResultsView session={session} sessionId="s1" saveError={false} onBack={() => {}} />
    </Framed>,
  );
  await settle();
  expect(menu.exportAvailable).toBe(true);
  act(() => menu.runExport());
  expect(await screen.findByRole('dialog', { name: 'Export document · Results' }, { timeout: 20000 })).toBeTruthy();
  await waitFor(() => expect(menu.exportAvailable).toBe(false));

  // Leaving the results takes the export off the menu.
  view.rerender(
    <Framed>
      <p>elsewhere</p>
    </Framed>,
  );
  await settle();
  expect(menu.exportAvailable).toBe(false);
}, 30000);
