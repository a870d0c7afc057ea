// One analysis of a transcript: excerpts, extraction, merge and quote check.
import type { AnalysisCoverage, AnalysisIntent, ChunkExtraction, InterviewAnalysisState, InterviewEvidence } from '../record/interviewTypes';
import { analysisModeOf, coverageOf } from '../record/interviewStatus';
import { sourceRevision, type ExpectedAnalysis } from './analysisState';
import { mergeExtractions, gateAndIdentify } from './evidenceMerge';
import { EXTRACTION_SCHEMA } from './extractionSchema';
import { excerptMessage } from './extractionPrompts';
import { extractChunks, type ExtractionCall, type ExtractionProgress } from './extractChunks';
import { TranscriptRuns } from './quoteMatch';

export interface AnalysisHooks {
  onAnalysisCheckpoint?: (state: InterviewAnalysisState, extractions: (ChunkExtraction | null)[]) => Promise<void> | void;
  onStageComplete?: (stage: 'chunked' | 'extracted' | 'merged', data?: unknown) => void;
  onChunkExtracted?: (index: number, extraction: ChunkExtraction | null) => void;
}

export interface AnalysisResult {
  evidence: InterviewEvidence;
  analysisState: InterviewAnalysisState;
  coverage: AnalysisCoverage;
}

export async function analyseInterview(options: {
  expected: ExpectedAnalysis;
  call: ExtractionCall;
  intent: AnalysisIntent;
  resumeFrom?: ExtractionProgress | null;
  signal?: AbortSignal;
  hooks?: AnalysisHooks;
}): Promise<AnalysisResult> {
  const { expected, hooks = {}, intent } = options;
  const stateOf = async (progress: ExtractionProgress): Promise<InterviewAnalysisState> => {
    const base = { ...expected.state, chunks: progress.chunks, pendingIntent: intent };
    return { ...base, sourceRevision: await sourceRevision(base, progress.extractions) };
  };
  const start: ExtractionProgress = options.resumeFrom ?? { chunks: expected.state.chunks, extractions: expected.chunks.map(() => null) };
  await hooks.onAnalysisCheckpoint?.(await stateOf(start), start.extractions);
  hooks.onStageComplete?.('chunked', expected.chunks.length);

  const run = await extractChunks({
    chunks: expected.chunks,
    schema: EXTRACTION_SCHEMA,
    systemPrompt: expected.systemPrompt,
    call: options.call,
    stored: start,
    signal: options.signal,
    userMessage: (chunk, n, total) => excerptMessage(chunk.text, n, total),
    onCheckpoint: async (progress) => hooks.onAnalysisCheckpoint?.(await stateOf(progress), progress.extractions),
    onChunkExtracted: hooks.onChunkExtracted,
  });
  hooks.onStageComplete?.('extracted');

  const runs = new TranscriptRuns(expected.segments, analysisModeOf(expected.segments));
  const evidence = await gateAndIdentify(mergeExtractions(run.extractions, run.totalPasses), expected.segments, runs);
  hooks.onStageComplete?.('merged');
  return { evidence, analysisState: await stateOf(run), coverage: coverageOf(run.chunks) };
}
