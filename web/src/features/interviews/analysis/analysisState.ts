// The fingerprints of an analysis: what transcript and what configuration it
// ran on, and how far it got, so that stale evidence is recognised and an
// unchanged transcript is never extracted twice.
import { sha256Hex } from '../record/hashing';
import type { AnalysisChunk, ChunkExtraction, Interview, InterviewAnalysisState, LabelledSegment } from '../record/interviewTypes';
import { analysisModeOf, labelSegments } from '../record/interviewStatus';
import { EXTRACTION_SCHEMA, isStoredExtractionValid } from './extractionSchema';
import { extractionSystemPrompt } from './extractionPrompts';
import { freshChunkStates } from './extractChunks';
import { CHUNK_OVERLAP, CHUNK_TARGET, chunkTranscript, type TranscriptChunk } from './transcriptChunks';

export const EXTRACTION_CONTEXT = 8192;
export const EXTRACTION_PRESET = { temperature: 0.1, top_p: 0.85, num_predict: 3200 } as const;
export const EVIDENCE_SCHEMA_VERSION = 7;

export interface ExtractionIdentity {
  modelId: string;
  runtime: string;
  template: string;
  thinkSuppression: string;
  sampling: { temperature: number; top_p: number; repeat_penalty: number; num_predict: number; num_ctx: number };
}

export const transcriptHash = (segments: readonly LabelledSegment[]) =>
  sha256Hex(JSON.stringify(segments.map((s) => ({ speaker: s.speaker, startSec: s.startSec, endSec: s.endSec, text: s.text }))));

export function configHash(identity: ExtractionIdentity, systemPrompt: string): Promise<string> {
  const { temperature, top_p, repeat_penalty, num_predict, num_ctx } = identity.sampling;
  return sha256Hex(
    JSON.stringify({
      modelId: identity.modelId,
      runtime: identity.runtime,
      template: identity.template,
      thinkSuppression: identity.thinkSuppression,
      sampling: { temperature, top_p, repeat_penalty, num_predict, num_ctx },
      systemPrompt,
      schema: EXTRACTION_SCHEMA,
      preset: EXTRACTION_PRESET,
      numCtx: EXTRACTION_CONTEXT,
      target: CHUNK_TARGET,
      overlap: CHUNK_OVERLAP,
      chunkFormatVersion: 1,
      quoteMatcherVersion: 1,
      mergeRecipeVersion: 1,
    }),
  );
}

export function sourceRevision(state: Omit<InterviewAnalysisState, 'sourceRevision'>, extractions: readonly (ChunkExtraction | null)[]): Promise<string> {
  return sha256Hex(
    JSON.stringify({
      transcriptHash: state.transcriptHash,
      configHash: state.configHash,
      chunks: state.chunks.map((c) => ({
        index: c.index,
        textHash: c.textHash,
        status: c.status,
        extraction: c.status === 'succeeded' ? (extractions[c.index] ?? null) : null,
      })),
    }),
  );
}

export interface ExpectedAnalysis {
  state: InterviewAnalysisState;
  chunks: TranscriptChunk[];
  segments: LabelledSegment[];
  systemPrompt: string;
}

export async function buildExpectedState(labelled: LabelledSegment[], identity: ExtractionIdentity): Promise<ExpectedAnalysis> {
  const chunks = chunkTranscript(labelled);
  const systemPrompt = extractionSystemPrompt(analysisModeOf(labelled));
  const base = {
    version: 1 as const,
    transcriptHash: await transcriptHash(labelled),
    configHash: await configHash(identity, systemPrompt),
    chunks: await freshChunkStates(chunks),
    pendingIntent: null,
  };
  return { state: { ...base, sourceRevision: await sourceRevision(base, chunks.map(() => null)) }, chunks, segments: labelled, systemPrompt };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const sameSpans = (a: AnalysisChunk['sourceSpans'], b: AnalysisChunk['sourceSpans']) => JSON.stringify(a) === JSON.stringify(b);

function hasStateForm(value: unknown): value is InterviewAnalysisState {
  return (
    isObject(value) &&
    value.version === 1 &&
    typeof value.sourceRevision === 'string' &&
    typeof value.transcriptHash === 'string' &&
    typeof value.configHash === 'string' &&
    Array.isArray(value.chunks) &&
    value.chunks.every((c) => isObject(c) && typeof c.index === 'number' && ['pending', 'succeeded', 'failed'].includes(c.status as string) && typeof c.attempts === 'number')
  );
}

export function isAnalysisCurrent(stored: unknown, expected: InterviewAnalysisState, extractions: unknown): stored is InterviewAnalysisState {
  if (!hasStateForm(stored) || !Array.isArray(extractions)) return false;
  if (extractions.length !== expected.chunks.length || stored.chunks.length !== expected.chunks.length) return false;
  if (stored.transcriptHash !== expected.transcriptHash || stored.configHash !== expected.configHash) return false;
  return stored.chunks.every((chunk, i) => {
    const want = expected.chunks[i];
    if (chunk.index !== i || chunk.textHash !== want.textHash || chunk.startSec !== want.startSec || chunk.endSec !== want.endSec) return false;
    if (!sameSpans(chunk.sourceSpans, want.sourceSpans)) return false;
    return chunk.status !== 'succeeded' || isStoredExtractionValid(extractions[i]);
  });
}

export async function isEvidenceCurrent(interview: Interview, identity: ExtractionIdentity): Promise<boolean> {
  if (!interview.evidence || interview.evidence.schemaVersion !== EVIDENCE_SCHEMA_VERSION || !interview.segments) return false;
  const expected = await buildExpectedState(labelSegments(interview.segments, interview.speakerRoles), identity);
  return isAnalysisCurrent(interview.analysisState, expected.state, interview.chunkExtractions);
}
