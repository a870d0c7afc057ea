// The hub's interview section asks the job manager which models are missing
// before it offers the file panel, and says where to download them.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { jobHarness, type ModelsOnDisk } from '../jobs/jobManager.fixture';

const held = vi.hoisted(() => ({ harness: null as ReturnType<typeof import('../jobs/jobManager.fixture').jobHarness> | null, picks: 0 }));

vi.mock('../jobs/interviewJobs', () => ({
  interviewJobs: () => held.harness!.manager,
  interviewRepository: { listForStudent: async () => [] },
}));
const recorder = vi.hoisted(() => ({ start: null as null | ((student: { id: string; name: string }) => Promise<{ started: boolean }>) }));
vi.mock('../recording/RecordingContext', () => ({
  useOptionalRecording: () => ({ isActive: false, start: (student: { id: string; name: string }) => recorder.start!(student) }),
}));
vi.mock('../../backups/fileDialogs', () => ({
  openFileDialog: async () => {
    held.picks += 1;
    return null;
  },
}));

const { InterviewsSection, NO_SPEECH_MODEL_TEXT } = await import('./InterviewsSection');

afterEach(cleanup);

const present = { platform_supported: true, diarization_supported: true, whisper: true, sortformer: true };

async function pressImport(models: ModelsOnDisk) {
  held.harness = jobHarness({}, undefined, models);
  held.picks = 0;
  const openSettings = vi.fn();
  render(<InterviewsSection studentId="st-1" studentName="Sam" openSettings={openSettings} />);
  fireEvent.click(screen.getByRole('button', { name: 'Import interview' }));
  await act(() => held.harness!.manager.whenSwept());
  return { openSettings };
}

describe('importing an interview', () => {
  it('names the missing models and opens their settings instead of the file panel', async () => {
    const { openSettings } = await pressImport({ audio: () => ({ ...present, whisper: false }), extractionInstalled: () => false });
    const note = await screen.findByRole('alert');
    expect(note.textContent).toContain('Download these models before importing an interview:');
    expect([...note.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      'Speech-to-text (Whisper medium.en) · ~1.5 GB · required',
      'Corvane Lookout · ~3 GB · required',
    ]);
    expect(held.picks).toBe(0);
    fireEvent.click(screen.getByRole('button', { name: 'Open Transcription settings' }));
    fireEvent.click(screen.getByRole('button', { name: 'Open AI Assistant settings' }));
    expect(openSettings.mock.calls).toEqual([['transcription'], ['ai']]);
  });

  it.each([
    { name: 'every model present', models: {}, note: false },
    { name: 'only the optional separation model missing', models: { audio: () => ({ ...present, sortformer: false }) }, note: true },
  ])('goes on to the file panel with $name', async ({ models, note }) => {
    await pressImport(models);
    await vi.waitFor(() => expect(held.picks).toBe(1));
    expect(screen.queryByRole('alert') !== null).toBe(note);
  });
});

describe('recording an interview', () => {
  it.each([
    { name: 'without the speech-to-text model says so first, and records only when asked to', whisper: false, warned: true },
    { name: 'with the model starts at once', whisper: true, warned: false },
  ])('$name', async ({ whisper, warned }) => {
    held.harness = jobHarness({}, undefined, { audio: () => ({ ...present, whisper }) });
    const started: string[] = [];
    recorder.start = async (student) => {
      started.push(student.id);
      return { started: true };
    };
    const openSettings = vi.fn();
    render(<InterviewsSection studentId="st-1" studentName="Sam" openSettings={openSettings} />);
    fireEvent.click(screen.getByRole('button', { name: 'Record interview' }));
    await act(() => held.harness!.manager.whenSwept());
    if (!warned) {
      await vi.waitFor(() => expect(started).toEqual(['st-1']));
      expect(screen.queryByText(NO_SPEECH_MODEL_TEXT)).toBeNull();
      return;
    }
    await screen.findByText(NO_SPEECH_MODEL_TEXT);
    expect(started).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Open Transcription settings' }));
    expect(openSettings).toHaveBeenCalledWith('transcription');
    fireEvent.click(screen.getByRole('button', { name: 'Record anyway' }));
    await vi.waitFor(() => expect(started).toEqual(['st-1']));
    expect(screen.queryByText(NO_SPEECH_MODEL_TEXT)).toBeNull();
  });
});
