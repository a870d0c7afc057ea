// The steps of an interview job: convert, create, transcribe, settle the
// speakers, analyse and draft, each a patch of the stored interview written
// through its queue, each failure stored on the interview with what to do.
import { analyseInterview } from '../analysis/analyseInterview';
import { buildExpectedState, EVIDENCE_SCHEMA_VERSION, isAnalysisCurrent, type ExtractionIdentity } from '../analysis/analysisState';
import { isAbort, type ExtractionCall } from '../analysis/extractChunks';
import { draftInterview, draftInterviewFallback, type DraftInput, type DraftResult, type DraftServices } from '../drafting/draftInterview';
import { normaliseDirection } from '../record/interviewDirection';
import { coverageOf, fallbackStatus, labelSegments, statusOfExistingDocument } from '../record/interviewStatus';
import type { AnalysisIntent, Interview, InterviewDirection, InterviewPatch } from '../record/interviewTypes';
import { createWriteQueues, type InterviewStore } from '../record/interviewWriteQueue';
import { interviewTranscriptOf } from '../transcriptResult';
import type { TranscriptionResult } from '../transcriptionCommands';
import { runTranscription } from '../transcriptionRunner';
import type { AudioEngine } from './audioEngine';
import { PipelineLock } from './pipelineLock';
import { errorText, MESSAGES } from './pipelineMessages';

export interface InterviewRepo extends InterviewStore {
  create(fields: Partial<Interview> & { id: string; studentId: string }): Promise<string>;
  listForStudent(studentId: string): Promise<Interview[]>;
}

export interface PipelineServices {
  extract: ExtractionCall;
  draft: DraftServices;
  identity: ExtractionIdentity;
}

export interface JobEnvironment {
  appDataDir: string;
  modelDir: string;
  sortformerPath: string | null;
}

export interface JobContext {
  interviewId: string;
  studentId: string;
  studentName: string;
  signal: AbortSignal;
  services: PipelineServices;
  environment?: JobEnvironment;
}

export type PipelineIntent = AnalysisIntent | 'redraft';

const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
const withoutIntent = (current: Interview): InterviewPatch => (current.analysisState ? { analysisState: { ...current.analysisState, pendingIntent: null } } : {});

export class InterviewPipeline {
  readonly lock = new PipelineLock();
  readonly queueOf: ReturnType<typeof createWriteQueues>;

  constructor(
    private readonly store: InterviewRepo,
    private readonly audio: AudioEngine,
    private readonly log: (line: string) => void = (line) => console.info(line),
  ) {
    this.queueOf = createWriteQueues(store);
  }

  private async locked<T>(held: boolean, run: () => Promise<T>): Promise<T> {
    const release = held ? () => {} : this.lock.take();
    try {
      return await run();
    } finally {
      release();
    }
  }

  private queue(id: string, change: (current: Interview) => InterviewPatch | null) {
    return this.queueOf(id).enqueue(change);
  }

  private async read(id: string, missing: string): Promise<Interview> {
    await this.queueOf(id).flush();
    const interview = await this.store.get(id);
    if (!interview) throw new Error(missing);
    return interview;
  }

  runImport(ctx: JobContext, srcPath: string, direction: InterviewDirection | null): Promise<string> {
    return this.locked(false, async () => {
      const env = ctx.environment!;
      const audioPath = await this.audio.convertInterviewAudio(srcPath, ctx.interviewId, env.appDataDir);
      await this.store.create({ id: ctx.interviewId, studentId: ctx.studentId, status: 'imported', audioPath, direction: direction ?? null });
      await this.transcribe(ctx, audioPath);
      return ctx.interviewId;
    });
  }

  private async transcribe(ctx: JobContext, audioPath: string): Promise<void> {
    const id = ctx.interviewId;
    await this.queue(id, () => ({ status: 'transcribing' }));
    const env = ctx.environment!;
    let payload: TranscriptionResult;
    try {
      payload = await runTranscription(this.audio.transcription, { audioPath, modelDir: env.modelDir, sortformerPath: env.sortformerPath }, ctx.signal);
    } catch (error) {
      const aborted = isAbort(error, ctx.signal);
      await this.queue(id, (current) => ({ status: fallbackStatus(current, aborted), ...(current.document ? {} : { error: aborted ? null : errorText(error) }) }));
      throw error;
    }
    const { segments, speakerRoles, status, requiresConfirmation: requiresConfirm, marginLine } = interviewTranscriptOf(payload);
    await this.queue(id, () => ({ segments, speakerRoles, status, error: null }));
    if (ctx.signal.aborted) {
      await this.queue(id, (current) => ({ status: fallbackStatus(current, true), error: null }));
      return;
    }
    this.log(marginLine);
    if (!requiresConfirm) await this.runAnalysis(ctx, 'initial', true);
  }

  resumeImport(ctx: JobContext): Promise<void> {
    return this.locked(false, async () => {
      const id = ctx.interviewId;
      const interview = await this.read(id, MESSAGES.lookupMissing(id));
      if (interview.status === 'ready' || interview.status === 'ready-incomplete') return;
      const intent = interview.analysisState?.pendingIntent ?? null;
      if ((interview.status === 'drafting' || interview.status === 'checking') && interview.document && !intent) {
        await this.queue(id, (current) => ({ status: statusOfExistingDocument(current) }));
        return;
      }
      const clearError = () => this.queue(id, (current) => (current.status === 'error' ? { error: null } : null));
      if (interview.segments) {
        await clearError();
        await this.runAnalysis(ctx, intent ?? (interview.document ? 'retry-failed' : 'initial'), true);
        return;
      }
      if (!interview.audioPath) throw new Error(MESSAGES.lookupNoAudio(id));
      await clearError();
      await this.transcribe(ctx, interview.audioPath);
    });
  }

  confirmAndExtract(ctx: JobContext): Promise<void> {
    return this.locked(false, async () => {
      const id = ctx.interviewId;
      const interview = await this.read(id, MESSAGES.lookupMissing(id));
      if (!interview.segments) throw new Error(MESSAGES.lookupNoTranscript(id));
      await this.queue(id, () => ({ status: 'transcribed', error: null }));
      await this.runAnalysis(ctx, 'initial', true);
    });
  }

  swapAndRerun(ctx: JobContext): Promise<void> {
    return this.locked(false, async () => {
      const id = ctx.interviewId;
      const interview = await this.read(id, MESSAGES.lookupMissing(id));
      const roles = interview.speakerRoles;
      if (!roles?.interviewer) throw new Error(MESSAGES.lookupNoSecondSpeaker(id));
      await this.queue(id, () => ({
        speakerRoles: { teacher: roles.interviewer!, interviewer: roles.teacher },
        chunkExtractions: null,
        analysisState: null,
        evidence: null,
        proseRaw: null,
        error: null,
        status: 'transcribed',
      }));
      await this.runAnalysis(ctx, interview.document ? 'reanalyze' : 'initial', true);
    });
  }

  runAnalysis(ctx: JobContext, intent: PipelineIntent, held = false): Promise<void> {
    if (intent === 'redraft') return this.redraftAndRerun(ctx, held);
    return this.locked(held, async () => {
      const id = ctx.interviewId;
      const interview = await this.read(id, MESSAGES.notFound);
      try {
        await this.analyseAndDraft(ctx, interview, intent);
      } catch (error) {
        const aborted = isAbort(error, ctx.signal);
        await this.queue(id, (current) => ({
          ...withoutIntent(current),
          status: fallbackStatus(current, aborted),
          ...(current.document ? {} : { error: aborted ? null : errorText(error) }),
        }));
        throw error;
      }
    });
  }

  private async analyseAndDraft(ctx: JobContext, interview: Interview, intent: AnalysisIntent): Promise<void> {
    const id = ctx.interviewId;
    const { services, signal } = ctx;
    if (!interview.segments) throw new Error(MESSAGES.noSegments);
    const expected = await buildExpectedState(labelSegments(interview.segments, interview.speakerRoles), services.identity);
    const current =
      isAnalysisCurrent(interview.analysisState, expected.state, interview.chunkExtractions) &&
      (!interview.evidence || interview.evidence.schemaVersion === EVIDENCE_SCHEMA_VERSION);
    const hasAnalysis = Boolean(interview.analysisState || interview.chunkExtractions || interview.evidence);
    if (intent !== 'reanalyze' && hasAnalysis && !current) throw new Error(MESSAGES.stale);
    const stored = interview.analysisState;
    const resume = current && stored && (intent !== 'reanalyze' || stored.pendingIntent === 'reanalyze');
    const result = await analyseInterview({
      expected,
      call: services.extract,
      intent,
      signal,
      resumeFrom: resume ? { chunks: stored.chunks, extractions: interview.chunkExtractions ?? [] } : null,
      hooks: {
        onAnalysisCheckpoint: (analysisState, chunkExtractions) => {
          void this.queue(id, () => ({ analysisState, chunkExtractions, status: 'extracting', error: null })).catch(() => undefined);
        },
      },
    });
    await this.queue(id, () => ({ evidence: result.evidence, analysisState: result.analysisState, status: 'extracted' }));
    if (intent !== 'initial' || interview.document || result.coverage.kind === 'failed') {
      const failed = result.coverage.kind === 'failed';
      await this.queue(id, (now) => ({
        ...withoutIntent(now),
        ...(now.document ? { status: statusOfExistingDocument(now) } : failed ? { status: 'error', error: MESSAGES.nothingAnalysable } : { status: 'paused', error: null }),
      }));
      return;
    }
    await this.queue(id, () => ({ status: 'drafting' }));
    const before = await this.read(id, MESSAGES.notFound);
    const input: DraftInput = {
      evidence: result.evidence,
      direction: before.direction ?? null,
      reviewOverrides: before.reviewOverrides ?? { version: 1, removedFactIds: [] },
      sourceRevision: result.analysisState.sourceRevision,
      coverage: result.coverage,
      interviewId: id,
      studentName: ctx.studentName,
    };
    let draft: DraftResult;
    let draftError: string | null = null;
    try {
      draft = await draftInterview(input, services.draft, { signal, onStage: (stage) => stage === 'drafted' && void this.queue(id, () => ({ status: 'checking' })).catch(() => undefined) });
    } catch (error) {
      if (isAbort(error, signal)) throw error;
      draft = draftInterviewFallback(input);
      draftError = MESSAGES.fellBack;
    }
    await this.queue(id, (now) => {
      const changed = !same(now.direction, before.direction) || !same(now.reviewOverrides, before.reviewOverrides) || now.analysisState?.sourceRevision !== input.sourceRevision;
      if (changed) return { ...withoutIntent(now), status: fallbackStatus(now, true), error: MESSAGES.inputsChanged };
      return {
        ...withoutIntent(now),
        status: result.coverage.kind === 'partial' ? 'ready-incomplete' : 'ready',
        proseRaw: draft.proseRaw,
        document: draft.document,
        error: draftError,
      };
    });
  }

  redraftAndRerun(ctx: JobContext, held = false): Promise<void> {
    return this.locked(held, async () => {
      const id = ctx.interviewId;
      const interview = await this.read(id, MESSAGES.lookupMissing(id));
      const state = interview.analysisState;
      const evidenceCurrent =
        interview.evidence && interview.segments && state
          ? isAnalysisCurrent(state, (await buildExpectedState(labelSegments(interview.segments, interview.speakerRoles), ctx.services.identity)).state, interview.chunkExtractions)
          : false;
      if (!interview.evidence || !state || !evidenceCurrent || state.chunks.some((c) => c.status === 'pending')) {
        await this.queue(id, () => ({ error: MESSAGES.redraftStale }));
        return;
      }
      const coverage = coverageOf(state.chunks);
      if (coverage.kind === 'failed') {
        await this.queue(id, () => ({ error: MESSAGES.nothingAnalysable }));
        return;
      }
      const evidence = interview.evidence;
      const remembered = (record: Interview) =>
        JSON.stringify([
          normaliseDirection(record.direction),
          [...new Set(record.reviewOverrides?.removedFactIds ?? [])].sort(),
          record.evidence,
          record.analysisState?.sourceRevision ?? null,
        ]);
      const before = remembered(interview);
      await this.queue(id, () => ({ status: 'drafting', error: null }));
      let stored = false;
      let failure: unknown = null;
      try {
        const draft = await draftInterview(
          {
            evidence,
            direction: interview.direction ?? null,
            reviewOverrides: interview.reviewOverrides ?? null,
            sourceRevision: state.sourceRevision,
            coverage,
            interviewId: id,
            studentName: ctx.studentName,
          },
          ctx.services.draft,
          { signal: ctx.signal },
        );
        await this.queue(id, (now) => {
          if (ctx.signal.aborted || remembered(now) !== before) return null;
          stored = true;
          return { proseRaw: draft.proseRaw, document: draft.document, status: coverage.kind === 'partial' ? 'ready-incomplete' : 'ready', error: null };
        });
        if (!stored && !ctx.signal.aborted) await this.queue(id, () => ({ error: MESSAGES.inputsChanged }));
      } catch (error) {
        failure = error;
        if (!isAbort(error, ctx.signal)) await this.queue(id, () => ({ error: MESSAGES.redraftFailed(errorText(error)) }));
      } finally {
        const aborted = ctx.signal.aborted;
        if (!stored) {
          await this.queue(id, (now) => ({ status: fallbackStatus(now, true), ...(aborted ? { error: MESSAGES.redraftCancelled } : {}) }));
        }
      }
      if (failure) throw failure;
    });
  }
}
