// The hub's details editor over real records in the in-memory backend.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { Navigation } from '../../app/navigation';
import { ToastHost } from '../../app/toasts';
import { storage } from '../../data/storage';
import StudentHub from './StudentHub';

let nav: Navigation;

async function openHub(student: Record<string, unknown>) {
  const id = await storage.students.save(student);
  const record = await storage.students.get(id);
  nav = { state: { selectedStudent: record }, goToPicker: vi.fn(), selectStudent: vi.fn(), startObservation: vi.fn(), startManualEntryDetail: vi.fn() } as unknown as Navigation;
  render(
    <ToastHost>
      <StudentHub nav={nav} openSettings={() => {}} />
    </ToastHost>,
  );
  await screen.findByRole('heading', { name: 'Case File' });
  return id;
}
const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement | HTMLSelectElement;

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

test('a student with no sessions and no details opens on the case file, ready to type the name', async () => {
  await openHub({ name: 'Ada Byron' });
  await waitFor(() => expect(document.activeElement).toBe(input('Name')));
});

test.each<[string, Record<string, string>, Record<string, unknown> | null, string | null]>([
  ["another student's name in capitals is refused", { Name: 'BO DIDDLEY' }, null, 'A student with this name already exists'],
  ['an archived student counts too', { Name: 'cy twombly' }, null, 'A student with this name already exists'],
  ['the own name with blanks around sends nothing', { Name: '  Ada Byron ' }, null, null],
  ['only the teacher changed sends only the teacher', { Teacher: 'Ms. Kay' }, { teacher: 'Ms. Kay' }, null],
  ['cleared pronouns go as null', { Pronouns: '' }, { pronouns: null }, null],
])('%s', async (_what, edits, sent, error) => {
  await storage.students.save({ name: 'Bo Diddley' });
  const cy = await storage.students.save({ name: 'Cy Twombly' });
  await storage.students.archive(cy);
  await openHub({ name: 'Ada Byron', pronouns: 'she/her/her', grade: '3' });
  const update = vi.spyOn(storage.students, 'update');
  for (const [label, value] of Object.entries(edits)) fireEvent.change(input(label), { target: { value } });
  const save = screen.queryByRole('button', { name: 'Save' });
  if (save) await act(async () => fireEvent.click(save));
  if (error) expect(await screen.findByText(error)).toBeTruthy();
  await waitFor(() => expect(update.mock.calls.map((call) => call[1])).toEqual(sent ? [sent] : []));
  if (!error) await waitFor(() => expect(screen.queryByText(/not saved$/)).toBeNull());
});

test('leaving with a staged edit asks first; keeping on editing stays', async () => {
  await openHub({ name: 'Ada Byron' });
  fireEvent.change(input('Teacher'), { target: { value: 'Mr. Jay' } });
  expect(screen.getByText('1 edit not saved')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Back to Students' }));
  expect(await screen.findByText('Leave without saving?')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Keep editing' }));
  await waitFor(() => expect(screen.queryByText('Leave without saving?')).toBeNull());
  expect(nav.goToPicker).not.toHaveBeenCalled();
  expect((input('Teacher') as HTMLInputElement).value).toBe('Mr. Jay');
});
