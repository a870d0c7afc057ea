// The printable teacher form over the page's in-memory backend: the targets
// it ticks, the export gate, and what an export stores (a cancelled save
// nothing, a saved one one log, a failed store one log after Retry). The PDF
// and the save panel are stood in for; their own tests render the real PDF.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { DemoModeProvider } from '../demo';
import { storage } from '../../data/storage';
import type { SaveOutcome } from '../../shared/exportSaving';

const saved = vi.hoisted(() => ({ outcome: { cancelled: true } as SaveOutcome, calls: [] as string[] }));
vi.mock('../../shared/exportSaving', () => ({
  saveBlobWithDialog: vi.fn(async (_blob: Blob, name: string) => {
    saved.calls.push(name);
    return saved.outcome;
  }),
  OPEN_FOLDER: 'Open folder',
  openExportFolder: async (path: string) => {
    saved.calls.push(`openExportFolder ${path}`);
  },
}));
vi.mock('./renderTeacherFormPdf', () => ({
  renderTeacherFormPdf: vi.fn(async () => new Blob(['%PDF-1.3'])),
  // The layout is stood in for; the file's name is the real rule's.
  buildTeacherFormPdf: vi.fn(async (data: { snapshot: { studentName: string } }) => {
    const { teacherFormFileName } = await vi.importActual<typeof import('./teacherFormDocument')>('./teacherFormDocument');
    return { blob: new Blob(['%PDF-1.3']), filename: teacherFormFileName(data.snapshot.studentName) };
  }),
  drawTeacherFormPreview: vi.fn(async () => ({ pageCount: 1, pages: [] })),
  warmTeacherFormPreview: vi.fn(),
  warmTeacherFormSaving: vi.fn(),
  prepareTeacherFormPdf: vi.fn(),
  previewLaidOutOffPage: () => true,
}));
vi.mock('../exports/DrawnPage', () => ({
  useDrawnPreview: () => ({ drawing: null, status: { state: 'ready', pageCount: 3 } }),
  DrawnPage: () => null,
}));

import PrintableTeacherFormScreen from './PrintableTeacherFormScreen';

const STUDENT = { id: 'st-1', name: 'Jordan Avery', teacher: 'Ms. Rivera', grade: '3', school: 'Lincoln Elementary', archivedAt: null };
const NAMES = ['Calling out', 'Out of seat', 'Leaving the room', 'Tearing work', 'Hitting', 'Kicking', 'Spitting'];

function seed(targets: number) {
  localStorage.setItem('obs:students:st-1', JSON.stringify(STUDENT));
  localStorage.setItem('obs:library:custom:st-1', JSON.stringify(NAMES.map((name, i) => ({ id: `def-${i}`, name, definition: `${name}, as seen.` }))));
  localStorage.setItem('obs:caseBehaviors:st-1', JSON.stringify(NAMES.slice(0, targets).map((_, i) => ({ definitionId: `def-${i}` }))));
}

function mount(targets: number) {
  seed(targets);
  const onLeave = vi.fn();
  render(
    <DemoModeProvider storageReady>
      <PrintableTeacherFormScreen student={STUDENT} logId={null} onLeave={onLeave} />
    </DemoModeProvider>,
  );
  return { onLeave };
}

async function open(targets = 2) {
  const { onLeave } = mount(targets);
  await screen.findByRole('tab', { name: /Antecedents/ });
  await waitFor(() => expect(exportEnabled()).toBe(true));
  return { onLeave };
}

const logs = () => storage.indirectAbc.listSessionsForStudent('st-1');
const exportButton = () => screen.getByRole('button', { name: 'Export PDF' });
const exportEnabled = () => !(exportButton() as HTMLButtonElement).disabled;

beforeEach(() => {
  saved.calls = [];
  saved.outcome = { cancelled: true };
});
afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.restoreAllMocks();
});

// The screen loads several stores at once; a loaded machine needs more than the default time.
describe('the printable teacher form', () => {
  test('ticks the first five of seven targets and disables the other two', async () => {
    await open(7);
    const boxes = screen.getAllByRole('checkbox').filter((b) => NAMES.some((n) => b.parentElement?.textContent?.includes(n)));
    expect(boxes.map((b) => (b as HTMLInputElement).checked)).toEqual([true, true, true, true, true, false, false]);
    expect(boxes.map((b) => (b as HTMLInputElement).disabled)).toEqual([false, false, false, false, false, true, true]);
    expect(screen.getAllByText('Untick one behavior to add another.').length).toBeGreaterThan(0);
    fireEvent.click(boxes[0]);
    expect((boxes[5] as HTMLInputElement).disabled).toBe(false);
  });

  test.each([
    ['without targets, "Go to Target behaviors"', 0, 'Go to Target behaviors'],
    ['with targets, "Edit in FBA Workspace"', 2, 'Edit in FBA Workspace'],
  ])('%s leaves for the FBA Workspace at its target behaviours', async (_what, targets, button) => {
    const { onLeave } = mount(targets);
    fireEvent.click(await screen.findByRole('button', { name: button }));
    expect(onLeave).toHaveBeenCalledWith('targets');
  });

  test('needs a teacher name and a ticked behaviour before it prints', async () => {
    await open(1);
    const teacher = screen.getByPlaceholderText('Teacher name');
    fireEvent.change(teacher, { target: { value: '  ' } });
    expect(exportEnabled()).toBe(false);
    expect(screen.getByText("Add the teacher's name to print.")).toBeTruthy();
    fireEvent.change(teacher, { target: { value: 'Mr. Okafor' } });
    expect(exportEnabled()).toBe(true);
    fireEvent.click(screen.getByRole('checkbox', { name: /Calling out/ }));
    expect(exportEnabled()).toBe(false);
    expect(screen.getByText('Tick at least one behavior to print.')).toBeTruthy();
  });

  test('with nine antecedents the footer says so and nothing prints', async () => {
    await open();
    fireEvent.click(screen.getByRole('tab', { name: /Antecedents/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Add option' }));
    fireEvent.change(screen.getByPlaceholderText('Search, or type your own…'), { target: { value: 'Loud' } });
    fireEvent.click(await screen.findByRole('button', { name: /It was loud or noisy/ }));
    await screen.findByText('Antecedents has 1 too many');
    expect(exportEnabled()).toBe(false);
    expect(screen.getByText('Remove 1 to fit the form')).toBeTruthy();
  });

  test('a cancelled save stores nothing and leaves the screen as it was', async () => {
    const { onLeave } = await open();
    fireEvent.click(exportButton());
    await waitFor(() => expect(saved.calls).toEqual([expect.stringMatching(/^Teacher Form - Jordan Avery - \d{4}-\d{2}-\d{2}\.pdf$/)]));
    await waitFor(() => expect(exportEnabled()).toBe(true));
    expect(await logs()).toEqual([]);
    expect(onLeave).not.toHaveBeenCalled();
  });

  test('a saved PDF stores the log that waits with the teacher and leaves for the hub', async () => {
    saved.outcome = { cancelled: false, filePath: '/tmp/form.pdf' };
    const { onLeave } = await open();
    fireEvent.change(screen.getByPlaceholderText('Teacher name'), { target: { value: 'Mr. Okafor' } });
    fireEvent.click(exportButton());
    await waitFor(() => expect(onLeave).toHaveBeenCalledWith());
    const [log] = await logs();
    expect(log).toMatchObject({ studentId: 'st-1', authorName: 'Mr. Okafor', authorRole: '', sourceForm: 'corvane-form', enteredBy: 'self', caseId: null });
    expect(log.roundStatus ?? null).toBeNull();
    expect((log.formSnapshot as { rowCount: number; behaviors: unknown[] }).rowCount).toBe(8);
    expect((log.behaviors as { name: string }[]).map((b) => b.name)).toEqual(['Calling out', 'Out of seat']);
  });

  test('a PDF saved but not opened stores the log, says where it is as a success with its folder, and stays with Export PDF disabled', async () => {
    saved.outcome = { cancelled: false, filePath: '/tmp/form.pdf', notOpened: 'Saved to /tmp/form.pdf, but Corvane could not open the file. Open it from that folder.' };
    const { onLeave } = await open();
    fireEvent.click(exportButton());
    expect((await screen.findByText(saved.outcome.notOpened!)).getAttribute('role')).toBe('status');
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Open folder' }));
    await waitFor(() => expect(saved.calls).toContain('openExportFolder /tmp/form.pdf'));
    await waitFor(async () => expect(await logs()).toHaveLength(1));
    expect(onLeave).not.toHaveBeenCalled();
    expect(exportEnabled()).toBe(false);
  });

  test('a failed store offers Retry, which stores exactly one log', async () => {
    saved.outcome = { cancelled: false, filePath: '/tmp/form.pdf' };
    const create = storage.indirectAbc.createSession;
    const spy = vi.spyOn(storage.indirectAbc, 'createSession').mockRejectedValueOnce(new Error('database is locked'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { onLeave } = await open();
    fireEvent.click(exportButton());
    await screen.findByText('PDF saved; form not tracked');
    expect(error).toHaveBeenCalledWith('[teacher-form] creating the teacher log failed:', expect.any(Error));
    expect(exportEnabled()).toBe(false);
    expect(await logs()).toEqual([]);
    spy.mockImplementation(create);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Retry' })));
    await waitFor(() => expect(onLeave).toHaveBeenCalled());
    const stored = await logs();
    expect(stored).toHaveLength(1);
    // The retry wrote the record the failed attempt meant to write.
    expect(spy.mock.calls[1][0]).toEqual(spy.mock.calls[0][0]);
    expect(saved.calls).toHaveLength(1);
  });
});
