// The interview recording every screen can reach: the microphone recorder,
// the raw recording saved to disk when stopped, and its hand-over to the job
// manager, followed until the interview made from it exists (or says why it
// does not).
import type { JobPhase, StartAnswer, Who } from '../jobs/interviewJobManager';
import type { InterviewRecorder, RecorderSnapshot } from '../jobs/interviewRecorder';
import type { InterviewDirection } from '../record/interviewTypes';

export const RECORDING_TEXTS = {
  outsideProvider: 'useRecording must be used within a RecordingProvider',
  empty: 'Recording was empty.',
  couldNotSave: 'Could not save the recording.',
  couldNotStart: 'Could not start recording.',
  importIncomplete: 'Import did not complete. The recording is still saved; try again.',
  couldNotFinish: 'Could not finish saving the recording.',
} as const;

export type RecordingStatus = 'importing' | 'paused' | 'recording' | 'idle';

/** What the job manager offers the recording: its phase, its changes and `start`. */
export interface RecordingJobs {
  getState(): { phase: JobPhase };
  subscribe(listener: () => void): () => void;
  start(request: Who & { srcPath: string; direction: InterviewDirection | null }): Promise<StartAnswer>;
}

export interface RecordingControllerDeps {
  recorder: InterviewRecorder;
  /** The page's job manager; asking for it creates it. */
  jobs: () => Promise<RecordingJobs>;
  interviewExists: (interviewId: string) => Promise<boolean>;
  /** Stores the recording as a raw recording file; answers its path. */
  saveRecording: (recording: Blob) => Promise<string>;
  removeRecording: (path: string) => Promise<void>;
}

export interface RecordingState {
  recorder: RecorderSnapshot;
  error: string | null;
  student: { id: string; name: string } | null;
  pendingPath: string | null;
  /** A recording whose save failed, kept until it is saved or discarded. */
  unsaved: Blob | null;
  direction: InterviewDirection | null;
  interviewId: string | null;
  saving: boolean;
  started: boolean;
  starting: boolean;
  startRejected: boolean;
  reconciling: boolean;
  importFailed: boolean;
}

/** What screens read of the recording. */
export interface RecordingView {
  status: RecordingStatus;
  level: number;
  elapsedMs: number;
  error: string | null;
  studentName: string | null;
  isActive: boolean;
  importFailed: boolean;
}

export type RecordingStartAnswer = { started: true } | { started: false; reason: 'busy' | 'recorder-error'; message?: string };

const messageOf = (error: unknown, fallback: string): string => {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return fallback;
};

const awaitingHandOver = (s: RecordingState) => s.pendingPath !== null || s.unsaved !== null;

export function recordingView(s: RecordingState): RecordingView {
  const recorder = s.recorder.status;
  const status: RecordingStatus =
    s.saving || awaitingHandOver(s)
      ? 'importing'
      : recorder === 'paused'
        ? 'paused'
        : recorder === 'recording' || recorder === 'requesting'
          ? 'recording'
          : 'idle';
  return {
    status,
    level: s.recorder.level,
    elapsedMs: s.recorder.elapsedMs,
    error: s.error ?? s.recorder.error,
    studentName: s.student?.name ?? null,
    isActive: recorder === 'recording' || recorder === 'paused' || recorder === 'requesting' || s.saving || awaitingHandOver(s),
    importFailed: s.importFailed,
  };
}

const CLEARED = {
  error: null,
  student: null,
  pendingPath: null,
  unsaved: null,
  direction: null,
  interviewId: null,
  saving: false,
  started: false,
  startRejected: false,
  importFailed: false,
} as const;

export class RecordingController {
  private current: RecordingState;
  private readonly listeners = new Set<(state: RecordingState) => void>();
  private jobs: RecordingJobs | null = null;
  private reconcileAgain = false;

  constructor(private readonly deps: RecordingControllerDeps) {
    this.current = { ...CLEARED, recorder: deps.recorder.state, starting: false, reconciling: false };
    deps.recorder.subscribe((recorder) => this.set({ recorder }));
  }

  get state(): RecordingState {
    return this.current;
  }

  get view(): RecordingView {
    return recordingView(this.current);
  }

  subscribe(listener: (state: RecordingState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<RecordingState>) {
    this.current = { ...this.current, ...patch };
    for (const listener of this.listeners) listener(this.current);
  }

  /** Creates the job manager, follows its changes and settles what a hand-over left; answers the unsubscribe. */
  async attach(): Promise<() => void> {
    const jobs = await this.deps.jobs();
    this.jobs = jobs;
    const stop = jobs.subscribe(() => void this.reconcile());
    void this.reconcile();
    return stop;
  }

  async start(student: { id: string; name: string }): Promise<RecordingStartAnswer> {
    if (this.view.isActive) return { started: false, reason: 'busy' };
    this.set({ error: null, importFailed: false, student });
    const answer = await this.deps.recorder.start();
    if (answer.ok) return { started: true };
    return { started: false, reason: 'recorder-error', message: answer.message || RECORDING_TEXTS.couldNotStart };
  }

  pause = () => this.deps.recorder.pause();
  resume = () => this.deps.recorder.resume();

  async stopAndImport(direction: InterviewDirection | null): Promise<void> {
    const { status } = this.deps.recorder.state;
    if (status !== 'recording' && status !== 'paused') return;
    this.set({ direction });
    const recording = await this.deps.recorder.stop();
    if (!recording) {
      this.set({ error: RECORDING_TEXTS.empty });
      return;
    }
    if (await this.save(recording)) await this.handOver();
  }

  /** Saves the recording as a raw recording file; a failure keeps it in memory for Retry. */
  private async save(recording: Blob): Promise<boolean> {
    this.set({ saving: true, unsaved: null });
    try {
      const pendingPath = await this.deps.saveRecording(recording);
      this.set({ saving: false, pendingPath });
      return true;
    } catch (error) {
      // The native side writes under a staging name: a failed save left no file.
      this.set({ saving: false, unsaved: recording, error: messageOf(error, RECORDING_TEXTS.couldNotSave), importFailed: true });
      return false;
    }
  }

  private async handOver(): Promise<void> {
    this.set({ started: false, interviewId: null, startRejected: false });
    await this.submit();
    await this.reconcile();
  }

  private async submit(): Promise<void> {
    const { pendingPath, student, starting, direction } = this.current;
    if (!pendingPath || !student || starting) return;
    this.set({ starting: true });
    try {
      const jobs = this.jobs ?? (this.jobs = await this.deps.jobs());
      const answer = await jobs.start({ studentId: student.id, studentName: student.name, srcPath: pendingPath, direction });
      if (answer.started) this.set({ started: true, interviewId: answer.interviewId });
      else if (answer.reason === 'busy') this.set({ startRejected: true });
      else this.set({ startRejected: true, error: answer.message ?? RECORDING_TEXTS.importIncomplete, importFailed: true });
    } finally {
      this.set({ starting: false });
    }
  }

  /** Settles a handed-over recording: removes its file once its interview exists, submits it again, or says it failed. */
  async reconcile(): Promise<void> {
    if (this.current.reconciling || this.current.starting) {
      this.reconcileAgain = true;
      return;
    }
    this.set({ reconciling: true });
    try {
      await this.reconcileOnce();
    } catch (error) {
      this.set({ error: messageOf(error, RECORDING_TEXTS.couldNotFinish) });
    } finally {
      this.set({ reconciling: false });
      if (this.reconcileAgain) {
        this.reconcileAgain = false;
        void this.reconcile();
      }
    }
  }

  private async reconcileOnce(): Promise<void> {
    const { pendingPath, started, interviewId, importFailed } = this.current;
    if (!pendingPath || !this.jobs || importFailed) return;
    if (started && interviewId && (await this.deps.interviewExists(interviewId))) {
      await this.deps.removeRecording(pendingPath).catch(() => undefined);
      // A discard or a new hand-over meanwhile is not undone.
      if (this.current.pendingPath === pendingPath) this.set({ ...CLEARED });
      return;
    }
    const { phase } = this.jobs.getState();
    if (phase !== 'idle') {
      if (phase !== 'waiting') this.set({ startRejected: false });
      return;
    }
    if (!started && !this.current.startRejected) {
      await this.submit();
      if (this.current.started) this.reconcileAgain = true;
      return;
    }
    if (started) this.set({ error: RECORDING_TEXTS.importIncomplete, importFailed: true });
  }

  async retry(): Promise<void> {
    const { importFailed, unsaved, pendingPath } = this.current;
    if (!importFailed) return;
    this.set({ importFailed: false, error: null });
    if (unsaved) {
      if (await this.save(unsaved)) await this.handOver();
    } else if (pendingPath) {
      await this.handOver();
    }
  }

  discard(): void {
    const s = this.current;
    // A recording on its way to the job manager is not thrown away.
    if ((s.saving || s.pendingPath !== null) && !s.importFailed) return;
    this.deps.recorder.discard();
    // A raw recording file stays on disk until the start-up clean-up a week on.
    this.set({ ...CLEARED });
  }
}
