// The page's one interview job manager: starts, resumes and re-runs jobs one
// at a time, tells its subscribers where the running job is, and queues the
// resumptions of interviews left unfinished.
import { generateUUID } from '../../../data/runtime';
import { isEvidenceCurrent } from '../analysis/analysisState';
import { coverageOf, statusOfExistingDocument } from '../record/interviewStatus';
import type { InterviewDirection } from '../record/interviewTypes';
import { readTranscriptionProgress, sortformerPathFor, TRANSCRIPTION_PROGRESS_EVENT } from '../transcriptionCommands';
import type { AudioEngine } from './audioEngine';
import { InterviewPipeline, type InterviewRepo, type JobContext, type JobEnvironment, type PipelineIntent, type PipelineServices } from './interviewPipeline';
import { errorText, MESSAGES } from './pipelineMessages';

export type JobOperation = 'initial' | 'retry-failed' | 'reanalyze' | 'redraft' | null;
export type JobPhase = 'idle' | 'converting' | 'running' | 'cancelling' | 'waiting';

export interface JobState {
  operation: JobOperation;
  phase: JobPhase;
  interviewId: string | null;
  studentId: string | null;
  transcriptionProgress: { done: number; total: number } | null;
}

export type StartAnswer = { started: true; interviewId: string } | { started: false; reason: 'busy' | 'setup-error' | 'analysis-update-required'; message?: string };
export interface Who {
  studentId: string;
  studentName: string;
}

export interface MissingModel {
  id: string;
  label: string;
  size: string;
  required: boolean;
}
export type Preflight = { ok: true } | { ok: false; reason: 'busy' | 'platform' | 'models'; missing?: MissingModel[] };

export interface JobManagerDeps {
  store: InterviewRepo;
  audio: AudioEngine;
  dataDir: () => Promise<string>;
  services: () => Promise<PipelineServices>;
  extractionModelInstalled: () => Promise<boolean>;
  log?: (line: string) => void;
  retryDelayMs?: number;
}

const IDLE: JobState = { operation: null, phase: 'idle', interviewId: null, studentId: null, transcriptionProgress: null };
const RESUMABLE = new Set(['imported', 'transcribing', 'transcribed', 'extracting', 'extracted', 'drafting', 'checking']);

export class InterviewJobManager {
  readonly pipeline: InterviewPipeline;
  private state: JobState = IDLE;
  private readonly listeners = new Set<(state: JobState) => void>();
  private controller: AbortController | null = null;
  private readonly swept: Promise<unknown>;
  private modelCheck: Promise<{ platform: boolean | null; diarization: boolean | null; whisper: boolean; sortformer: boolean }> | null = null;
  private readonly resumedStudents = new Set<string>();
  private resumeQueue: { interviewId: string; who: Who }[] = [];
  private retryTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: JobManagerDeps) {
    this.pipeline = new InterviewPipeline(deps.store, deps.audio, deps.log);
    // Audio files no interview names any more are swept before any job of the page starts.
    this.swept = deps
      .dataDir()
      .then((dir) => deps.audio.sweepInterviewWavs(dir))
      .catch(() => 0);
  }

  /** Resolves once the start-up sweep has ended, whatever it found. */
  whenSwept(): Promise<unknown> {
    return this.swept;
  }

  getState = (): JobState => this.state;

  subscribe(listener: (state: JobState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<JobState>) {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener(this.state);
  }

  get busy(): boolean {
    return this.pipeline.lock.isHeld || (this.state.phase !== 'idle' && this.state.phase !== 'waiting');
  }

  /**
   * The audio engine's answer, asked once per manager; `fresh` asks again, for
   * which models are on disk changes while the page runs (a download in Settings).
   */
  private checkModels(fresh = false) {
    if (fresh) this.modelCheck = null;
    this.modelCheck ??= this.deps
      .dataDir()
      .then((dir) => this.deps.audio.checkAudioModels(`${dir}/audio-models`))
      .then(
        (check) => ({ platform: check.platform_supported, diarization: check.diarization_supported, whisper: check.whisper, sortformer: check.sortformer }),
        () => ({ platform: null, diarization: null, whisper: false, sortformer: false }),
      );
    return this.modelCheck;
  }

  async platformSupported(): Promise<boolean | null> {
    return (await this.checkModels()).platform;
  }
  async diarizationSupported(): Promise<boolean | null> {
    return (await this.checkModels()).diarization;
  }

  async preflight(): Promise<Preflight> {
    await this.swept;
    if (this.busy) return { ok: false, reason: 'busy' };
    const check = await this.checkModels(true);
    if (check.platform === false) return { ok: false, reason: 'platform' };
    const missing: MissingModel[] = [];
    if (!check.whisper) missing.push({ id: 'whisper-medium-en', label: 'Speech-to-text (Whisper medium.en)', size: '~1.5 GB', required: true });
    if (check.diarization && !check.sortformer) missing.push({ id: 'sortformer', label: 'Speaker separation (Sortformer)', size: '~469 MB', required: false });
    if (!(await this.deps.extractionModelInstalled().catch(() => false))) missing.push({ id: 'qwen3.5:4b', label: 'Corvane Lookout', size: '~3 GB', required: true });
    return missing.length ? { ok: false, reason: 'models', missing } : { ok: true };
  }

  private async environment(): Promise<JobEnvironment> {
    const appDataDir = await this.deps.dataDir();
    const modelDir = `${appDataDir}/audio-models`;
    const check = await this.checkModels(true);
    return { appDataDir, modelDir, sortformerPath: sortformerPathFor(modelDir, { diarization_supported: Boolean(check.diarization), sortformer: check.sortformer }) };
  }

  /** Runs one job: sets the phase, builds what it needs, follows progress, returns to idle. */
  private async runJob(
    phase: 'converting' | 'running',
    operation: JobOperation,
    interviewId: string,
    who: Who,
    needsEnvironment: boolean,
    body: (ctx: JobContext) => Promise<unknown>,
  ): Promise<StartAnswer> {
    await this.swept;
    if (this.busy) return { started: false, reason: 'busy' };
    const controller = new AbortController();
    this.controller = controller;
    this.set({ operation, phase, interviewId, studentId: who.studentId, transcriptionProgress: null });
    let ctx: JobContext;
    try {
      ctx = {
        interviewId,
        studentId: who.studentId,
        studentName: who.studentName,
        signal: controller.signal,
        services: await this.deps.services(),
        ...(needsEnvironment ? { environment: await this.environment() } : {}),
      };
    } catch (error) {
      this.finish(controller);
      return { started: false, reason: 'setup-error', message: errorText(error) };
    }
    const stopProgress = await this.deps.audio.transcription
      .listen(TRANSCRIPTION_PROGRESS_EVENT, (payload) => {
        const progress = readTranscriptionProgress(payload);
        if (!progress || this.controller !== controller) return;
        this.set({ transcriptionProgress: progress, phase: this.state.phase === 'cancelling' ? 'cancelling' : 'running' });
      })
      .catch(() => () => {});
    void body(ctx)
      .catch(() => undefined) // the interview row carries the job's own failure
      .finally(() => {
        stopProgress();
        this.finish(controller);
      });
    return { started: true, interviewId };
  }

  private finish(controller: AbortController) {
    if (this.controller === controller) this.controller = null;
    this.set(IDLE);
    this.serveResumeQueue();
  }

  start(request: Who & { srcPath: string; direction: InterviewDirection | null }): Promise<StartAnswer> {
    const interviewId = generateUUID();
    return this.runJob('converting', 'initial', interviewId, request, true, (ctx) => this.pipeline.runImport(ctx, request.srcPath, request.direction));
  }

  cancel(): void {
    if (!this.controller) return;
    this.set({ phase: 'cancelling' });
    this.controller.abort();
  }

  async resume(interviewId: string, who: Who): Promise<StartAnswer> {
    const interview = await this.deps.store.get(interviewId);
    const operation: JobOperation = interview?.analysisState?.pendingIntent ?? (interview?.document ? 'retry-failed' : 'initial');
    return this.runJob('running', operation, interviewId, who, true, (ctx) => this.pipeline.resumeImport(ctx));
  }

  confirmRoles(interviewId: string, who: Who): Promise<StartAnswer> {
    return this.runJob('running', 'initial', interviewId, who, false, (ctx) => this.pipeline.confirmAndExtract(ctx));
  }

  swapSpeakers(interviewId: string, who: Who): Promise<StartAnswer> {
    return this.runJob('running', 'initial', interviewId, who, false, (ctx) => this.pipeline.swapAndRerun(ctx));
  }

  private async rerun(intent: PipelineIntent, interviewId: string, who: Who): Promise<StartAnswer> {
    await this.swept;
    if (this.busy) return { started: false, reason: 'busy' };
    const interview = await this.deps.store.get(interviewId);
    if (!interview?.segments) return { started: false, reason: 'setup-error', message: MESSAGES.noTranscript };
    if (intent !== 'reanalyze') {
      let services: PipelineServices;
      try {
        services = await this.deps.services();
      } catch (error) {
        return { started: false, reason: 'setup-error', message: errorText(error) };
      }
      const stale = !(await isEvidenceCurrent(interview, services.identity));
      const failed = intent === 'redraft' && interview.analysisState && coverageOf(interview.analysisState.chunks).kind === 'failed';
      if (stale || failed) return { started: false, reason: 'analysis-update-required', message: MESSAGES.stale };
    }
    return this.runJob('running', intent, interviewId, who, false, (ctx) => this.pipeline.runAnalysis(ctx, intent));
  }

  redraft = (interviewId: string, who: Who) => this.rerun('redraft', interviewId, who);
  retryFailed = (interviewId: string, who: Who) => this.rerun('retry-failed', interviewId, who);
  reanalyze = (interviewId: string, who: Who) => this.rerun('reanalyze', interviewId, who);

  async autoResumeForStudent(studentId: string, studentName: string): Promise<void> {
    if (this.resumedStudents.has(studentId)) return;
    this.resumedStudents.add(studentId);
    try {
      for (const interview of await this.deps.store.listForStudent(studentId)) {
        const intent = interview.analysisState?.pendingIntent ?? null;
        if ((interview.status === 'drafting' || interview.status === 'checking') && interview.document && !intent) {
          await this.pipeline.queueOf(interview.id).enqueue((current) => ({ status: statusOfExistingDocument(current) }));
          continue;
        }
        if (RESUMABLE.has(interview.status) && interview.id !== this.state.interviewId) this.resumeQueue.push({ interviewId: interview.id, who: { studentId, studentName } });
      }
    } catch {
      this.resumedStudents.delete(studentId);
      return;
    }
    this.serveResumeQueue();
  }

  private serveResumeQueue() {
    if (this.retryTimer) return;
    if (this.resumeQueue.length === 0) {
      if (this.state.phase === 'waiting') this.set({ phase: 'idle' });
      return;
    }
    if (this.busy) {
      if (this.state.phase === 'idle') this.set({ phase: 'waiting' });
      this.retryTimer = setTimeout(() => {
        this.retryTimer = null;
        this.serveResumeQueue();
      }, this.deps.retryDelayMs ?? 2000);
      return;
    }
    const next = this.resumeQueue.shift()!;
    if (this.state.phase === 'waiting') this.set({ phase: 'idle' });
    void this.resume(next.interviewId, next.who);
  }
}
