// "View Results" hands a finished recording to the hub: its results open at
// once, the recording is saved exactly once (also under React's double
// effects), the recovery slot is cleared and the hand-over is taken.
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, expect, test, vi } from 'vitest';
import type { Navigation } from '../../shared/navigation';
import { ToastHost } from '../../shared/toasts';
import { storage } from '../../data/storage';
import { loadCrashSlot, saveCrashSlot } from '../recording/crashSlot';
import type { FinishedRecording } from '../../domain/recording/recordingScreen';
import StudentHub from './StudentHub';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

test('a finished recording opens its results over the hub and is saved once', async () => {
  const id = await storage.students.save({ name: 'Ada Byron' });
  const student = await storage.students.get(id);
  const start = Date.parse('2026-03-02T09:00:00.000Z');
  const recording: FinishedRecording = {
    config: { studentId: id, studentName: 'Ada Byron', method: 'PARTIAL_INTERVAL', behaviors: [{ name: 'Off task' }], intervalSec: 20, totalIntervals: 3, totalMin: 1 },
    elapsed: 60,
    startTime: start,
    endTime: start + 60_000,
    pauses: [],
    data: [[true], [false], [true]],
  };
  await saveCrashSlot({ config: recording.config, elapsed: 60, data: recording.data });
  const create = vi.spyOn(storage.sessions, 'save');
  const nav = {
    state: { selectedStudent: student, pendingRecording: recording },
    clearPendingRecording: vi.fn(),
    closePendingSession: vi.fn(),
    goToPicker: vi.fn(),
    selectStudent: vi.fn(),
    startObservation: vi.fn(),
    startManualEntryDetail: vi.fn(),
  } as unknown as Navigation;
  render(
    <StrictMode>
      <ToastHost>
        <StudentHub nav={nav} openSettings={() => {}} />
      </ToastHost>
    </StrictMode>,
  );
  expect(await screen.findByRole('heading', { name: 'Results · Ada Byron' })).toBeTruthy();
  await waitFor(async () => expect(await storage.students.sessions(id)).toHaveLength(1));
  await waitFor(async () => expect(await loadCrashSlot()).toBeNull());
  expect(create).toHaveBeenCalledTimes(1);
  expect(nav.clearPendingRecording).toHaveBeenCalled();
  const [saved] = (await storage.students.sessions(id)) as Record<string, unknown>[];
  expect(saved).toMatchObject({ method: 'PARTIAL_INTERVAL', data: [[true], [false], [true]], duration: 60 });
  expect(saved.source ?? null).toBeNull();
  expect(saved.sessionKind ?? null).toBeNull();
});
