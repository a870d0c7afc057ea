// The recording context: one interview recording for the whole page, made
// when the page starts together with the job manager it hands recordings to.
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { InterviewRecorder } from '../jobs/interviewRecorder';
import type { InterviewDirection } from '../record/interviewTypes';
import { removeRawRecording, saveRawRecording } from './rawRecordings';
import { RECORDING_TEXTS, RecordingController, recordingView, type RecordingStartAnswer, type RecordingView } from './recordingController';

export interface Recording extends RecordingView {
  start: (student: { id: string; name: string }) => Promise<RecordingStartAnswer>;
  pause: () => void;
  resume: () => void;
  stopAndImport: (direction: InterviewDirection | null) => Promise<void>;
  discard: () => void;
  retry: () => Promise<void>;
}

const RecordingContext = createContext<RecordingController | null>(null);

// The pipeline's code loads with the first need of it, not with the page.
const pageJobs = () => import('../jobs/interviewJobs');

function desktopController(): RecordingController {
  return new RecordingController({
    recorder: new InterviewRecorder(),
    jobs: async () => (await pageJobs()).interviewJobs(),
    interviewExists: async (id) => (await (await pageJobs()).interviewRepository.get(id)) !== null,
    saveRecording: saveRawRecording,
    removeRecording: removeRawRecording,
  });
}

/**
 * Provides the recording to every screen. Once `enabled` (the database is
 * open, in the desktop application) it creates the job manager and settles
 * what an earlier hand-over left.
 */
export function RecordingProvider({ enabled, children, controller: given }: { enabled: boolean; children: ReactNode; controller?: RecordingController }) {
  const [controller] = useState(() => given ?? desktopController());
  useEffect(() => {
    if (!enabled) return;
    let stop: (() => void) | null = null;
    let ended = false;
    controller
      .attach()
      .then((unsubscribe) => (ended ? unsubscribe() : (stop = unsubscribe)))
      .catch((error: unknown) => console.error('Failed to start the interview job manager:', error));
    return () => {
      ended = true;
      stop?.();
    };
  }, [controller, enabled]);
  return <RecordingContext.Provider value={controller}>{children}</RecordingContext.Provider>;
}

function useRecordingOf(controller: RecordingController | null): Recording | null {
  const state = useSyncExternalStore(
    (listener) => (controller ? controller.subscribe(listener) : () => {}),
    () => controller?.state ?? null,
  );
  return useMemo(() => {
    if (!controller || !state) return null;
    return {
      ...recordingView(state),
      start: (student) => controller.start(student),
      pause: controller.pause,
      resume: controller.resume,
      stopAndImport: (direction) => controller.stopAndImport(direction),
      discard: () => controller.discard(),
      retry: () => controller.retry(),
    };
  }, [controller, state]);
}

export function useRecording(): Recording {
  const recording = useRecordingOf(useContext(RecordingContext));
  if (!recording) throw new Error(RECORDING_TEXTS.outsideProvider);
  return recording;
}

/** The recording, or null where no provider is mounted (a screen shown on its own). */
export function useOptionalRecording(): Recording | null {
  return useRecordingOf(useContext(RecordingContext));
}
