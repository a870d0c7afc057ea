// The hub's details editor over real records in the in-memory backend.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { Navigation } from '../../shared/navigation';
import { ToastHost } from '../../shared/toasts';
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

// The hub opens on the copy of the student the navigation holds, which is
// older than the stored record once the case file was saved and the
// practitioner went to another screen and came back. The stored record is
// read after the case file has shown, as it is when the sessions come first.
async function comeBack() {
  cleanup();
  const read = storage.students.get.bind(storage.students);
  let release = () => {};
  const gate = new Promise<void>((resolve) => (release = resolve));
  vi.spyOn(storage.students, 'get').mockImplementation(async (id, options) => {
    await gate;
    return read(id, options);
  });
  render(
    <ToastHost>
      <StudentHub nav={nav} openSettings={() => {}} />
    </ToastHost>,
  );
  await screen.findByRole('heading', { name: 'Case File' });
  await act(async () => release());
}

async function saveThenComeBack(edits: Record<string, string>) {
  await openHub({ name: 'Ada Byron', teacher: 'Ms. Old', grade: '3' });
  for (const [label, value] of Object.entries(edits)) fireEvent.change(input(label), { target: { value } });
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
  await waitFor(() => expect(screen.queryByText(/not saved$/)).toBeNull());
  await comeBack();
}

test('after a save and a trip away the case file shows what is stored, with nothing to save and nothing to ask', async () => {
  await saveThenComeBack({ Teacher: 'Mr. New', Grade: '4' });
  await waitFor(() => expect((input('Teacher') as HTMLInputElement).value).toBe('Mr. New'));
  expect(input('Grade').value).toBe('4');
  expect(screen.getByText('Grade 4 · Mr. New', { selector: '.cv-hub-meta span' })).toBeTruthy();
  expect(screen.queryByText(/not saved$/)).toBeNull();
  expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
  fireEvent.click(screen.getByRole('button', { name: 'Back to Students' }));
  await waitFor(() => expect(nav.goToPicker).toHaveBeenCalledTimes(1));
  expect(screen.queryByText('Leave without saving?')).toBeNull();
});

test('the background editor opens on the notes as stored, not on the older copy', async () => {
  await openHub({ name: 'Ada Byron', notes: 'Placed in grade 3.' });
  fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
  fireEvent.change(screen.getByLabelText('Background', { selector: 'textarea' }), { target: { value: 'Moved to grade 4 in March.' } });
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
  await screen.findByText('Moved to grade 4 in March.');
  await comeBack();
  await screen.findByText('Moved to grade 4 in March.');
  fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
  expect((screen.getByLabelText('Background', { selector: 'textarea' }) as HTMLTextAreaElement).value).toBe('Moved to grade 4 in March.');
  fireEvent.click(screen.getByRole('button', { name: 'Back to Students' }));
  await waitFor(() => expect(nav.goToPicker).toHaveBeenCalledTimes(1));
});

test.each<[string, (label: string) => void]>([
  ['Revert', () => fireEvent.click(screen.getByRole('button', { name: 'Revert' }))],
  ['typing the stored value back', (label) => fireEvent.change(input(label), { target: { value: 'Ms. Old' } })],
])('after %s nothing is unsaved, and leaving does not ask', async (_how, undo) => {
  await openHub({ name: 'Ada Byron', teacher: 'Ms. Old' });
  fireEvent.change(input('Teacher'), { target: { value: 'Mr. Jay' } });
  expect(screen.getByText('1 edit not saved')).toBeTruthy();
  act(() => undo('Teacher'));
  await waitFor(() => expect(screen.queryByText(/not saved$/)).toBeNull());
  for (let attempt = 0; attempt < 3; attempt++) fireEvent.click(screen.getByRole('button', { name: 'Back to Students' }));
  await waitFor(() => expect(nav.goToPicker).toHaveBeenCalledTimes(3));
  expect(screen.queryByText('Leave without saving?')).toBeNull();
});

test('a student that the navigation drops and then gives back while the hub is open shows the hub again', async () => {
  const record = await storage.students.get(await storage.students.save({ name: 'Ada Byron' }));
  const base = { goToPicker: vi.fn(), selectStudent: vi.fn(), startObservation: vi.fn(), startManualEntryDetail: vi.fn() };
  const hub = (selectedStudent: unknown) => (
    <ToastHost>
      <StudentHub nav={{ ...base, state: { selectedStudent } } as unknown as Navigation} openSettings={() => {}} />
    </ToastHost>
  );
  const errors = vi.spyOn(console, 'error');
  const view = render(hub(record));
  await screen.findByRole('heading', { name: 'Case File' });
  view.rerender(hub(null));
  await waitFor(() => expect(screen.queryByRole('heading', { name: 'Ada Byron' })).toBeNull());
  view.rerender(hub(record));
  expect(await screen.findByRole('heading', { name: 'Ada Byron' })).toBeTruthy();
  expect(errors.mock.calls.map((call) => String(call[0])).filter((text) => /hook/i.test(text))).toEqual([]);
});
