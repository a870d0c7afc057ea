// The "Export records" dialog: the choice it needs before it saves, what a
// cancelled save panel and a failure leave on screen, and the import button.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { RecordsTransferGroup, STUDENTS_UNAVAILABLE, type RecordsTransferProps } from './RecordsTransferGroup';

afterEach(cleanup);

function group(props: Partial<RecordsTransferProps> = {}) {
  const all: RecordsTransferProps = {
    students: [
      { id: 'st-1', name: 'Ada Lee' },
      { id: 'st-2', name: 'Ben Ode' },
    ],
    studentsError: null,
    onExport: vi.fn(async () => true),
    describeExportFailure: (failure) => `shown: ${String(failure)}`,
    onImport: vi.fn(),
    importRunning: false,
    ...props,
  };
  render(<RecordsTransferGroup {...all} />);
  fireEvent.click(screen.getByRole('button', { name: 'Export records…' }));
  return all;
}

const save = () => screen.getByRole('button', { name: 'Save JSON…' }) as HTMLButtonElement;

test('one student needs a student chosen; the export gets that id and the dialog closes', async () => {
  const props = group();
  expect(screen.getByRole('dialog', { name: 'Export records' })).toBeTruthy();
  expect(screen.getByText('This file includes identifiable student records. Store and share it securely.')).toBeTruthy();
  fireEvent.click(screen.getByRole('radio', { name: /One student/ }));
  expect(save().disabled).toBe(true);
  fireEvent.change(screen.getByRole('combobox', { name: 'Student' }), { target: { value: 'st-2' } });
  expect(save().disabled).toBe(false);
  fireEvent.click(save());
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  expect(props.onExport).toHaveBeenCalledWith('st-2');
});

test('without students only the whole database can be chosen, and a listing failure is said', () => {
  group({ students: [], studentsError: STUDENTS_UNAVAILABLE });
  const one = screen.getByRole('radio', { name: /One student/ }) as HTMLInputElement;
  expect(one.disabled).toBe(true);
  expect(screen.getByText('No students available for individual export.')).toBeTruthy();
  expect(screen.getByText(STUDENTS_UNAVAILABLE)).toBeTruthy();
  expect(save().disabled).toBe(false);
});

test('a cancelled save panel keeps the dialog; a failure is shown in it', async () => {
  const onExport = vi.fn(async () => false);
  group({ onExport });
  fireEvent.click(save());
  await waitFor(() => expect(onExport).toHaveBeenCalledWith(null));
  // The button reads "Saving…" until the cancelled save has come back.
  await waitFor(() => expect(save().disabled).toBe(false));
  expect(screen.getByRole('dialog', { name: 'Export records' })).toBeTruthy();

  onExport.mockImplementationOnce(async () => Promise.reject('disk full'));
  fireEvent.click(save());
  expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'shown: disk full');
  expect(save().disabled).toBe(false);
});

test('the import button starts the import and reads busy while it runs', () => {
  const onImport = vi.fn();
  render(<RecordsTransferGroup students={[]} studentsError={null} onExport={vi.fn()} describeExportFailure={String} onImport={onImport} importRunning={false} />);
  fireEvent.click(screen.getByRole('button', { name: 'Import…' }));
  expect(onImport).toHaveBeenCalledTimes(1);
  cleanup();
  render(<RecordsTransferGroup students={[]} studentsError={null} onExport={vi.fn()} describeExportFailure={String} onImport={onImport} importRunning />);
  expect((screen.getByRole('button', { name: 'Importing…' }) as HTMLButtonElement).disabled).toBe(true);
});
