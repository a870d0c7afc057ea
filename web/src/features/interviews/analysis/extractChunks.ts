// The extraction loop: each excerpt in turn, two attempts each, with the
// progress handed out before and after every model call so an interrupted
// analysis resumes at the first unfinished excerpt.
import { sha256Hex } from '../record/hashing';
import type { AnalysisChunk, ChunkExtraction } from '../record/interviewTypes';
import { checkSchemaKeywords, MESSAGE_LIMIT, normaliseExtraction, validateAgainst, type SchemaNode } from './extractionSchema';
import type { TranscriptChunk } from './transcriptChunks';

export const ATTEMPTS_PER_CHUNK = 2;
export const NOT_JSON = 'Extraction was not valid JSON.';

export interface ChatMessageLike {
  role: 'system' | 'user' | 'assistant';
  content: string;
}
/** Asks the extraction model one excerpt's messages, answering its reply text. */
export type ExtractionCall = (messages: ChatMessageLike[], schema: SchemaNode, signal?: AbortSignal) => Promise<string>;

export interface ExtractionProgress {
  chunks: AnalysisChunk[];
  extractions: (ChunkExtraction | null)[];
}

export interface ExtractionRun extends ExtractionProgress {
  totalPasses: number;
}

export function isAbort(error: unknown, signal?: AbortSignal): boolean {
  return Boolean(signal?.aborted) || (error instanceof Error && error.name === 'AbortError');
}

export async function freshChunkStates(chunks: readonly TranscriptChunk[]): Promise<AnalysisChunk[]> {
  return Promise.all(
    chunks.map(async (chunk) => ({
      index: chunk.index,
      textHash: await sha256Hex(chunk.text),
      startSec: chunk.startSec,
      endSec: chunk.endSec,
      sourceSpans: chunk.sourceSpans,
      status: 'pending' as const,
      attempts: 0,
      error: null,
    })),
  );
}

export interface ExtractOptions {
  chunks: readonly TranscriptChunk[];
  schema: SchemaNode;
  systemPrompt: string;
  call: ExtractionCall;
  stored?: ExtractionProgress | null;
  signal?: AbortSignal;
  onCheckpoint?: (progress: ExtractionProgress) => Promise<void> | void;
  onChunkExtracted?: (index: number, extraction: ChunkExtraction | null) => void;
  userMessage: (chunk: TranscriptChunk, n: number, total: number) => string;
}

type Attempt = { extraction: ChunkExtraction } | { error: AnalysisChunk['error'] };

async function attempt(options: ExtractOptions, chunk: TranscriptChunk): Promise<Attempt> {
  const { call, schema, systemPrompt, signal, chunks } = options;
  let reply: string;
  try {
    reply = await call(
      [
        { role: 'system', content: systemPrompt },
        { role: 'user', content: options.userMessage(chunk, chunk.index + 1, chunks.length) },
      ],
      schema,
      signal,
    );
  } catch (error) {
    if (isAbort(error, signal)) throw error;
    return { error: { kind: 'inference', message: (error instanceof Error ? error.message : String(error)).slice(0, MESSAGE_LIMIT) } };
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(reply);
  } catch {
    return { error: { kind: 'invalid-output', message: NOT_JSON } };
  }
  const problem = validateAgainst(schema, parsed);
  if (problem !== null) return { error: { kind: 'invalid-output', message: problem } };
  return { extraction: normaliseExtraction(parsed as Record<string, unknown>) };
}

export async function extractChunks(options: ExtractOptions): Promise<ExtractionRun> {
  checkSchemaKeywords(options.schema);
  const { chunks, signal } = options;
  const states = options.stored ? options.stored.chunks.map((c) => ({ ...c })) : await freshChunkStates(chunks);
  const extractions = options.stored ? [...options.stored.extractions] : chunks.map(() => null);
  const checkpoint = async () => options.onCheckpoint?.({ chunks: states.map((c) => ({ ...c })), extractions: [...extractions] });

  for (const chunk of chunks) {
    const state = states[chunk.index];
    if (state.status === 'succeeded' && extractions[chunk.index]) continue;
    let result: ChunkExtraction | null = null;
    for (let n = 0; n < ATTEMPTS_PER_CHUNK && result === null; n++) {
      if (signal?.aborted) throw signal.reason ?? new DOMException('Aborted', 'AbortError');
      Object.assign(state, { status: 'pending', attempts: state.attempts + 1, error: null });
      extractions[chunk.index] = null;
      await checkpoint();
      const outcome = await attempt(options, chunk);
      if ('extraction' in outcome) result = outcome.extraction;
      else state.error = outcome.error;
    }
    extractions[chunk.index] = result;
    if (result) Object.assign(state, { status: 'succeeded', error: null });
    else state.status = 'failed';
    await checkpoint();
    options.onChunkExtracted?.(chunk.index, result);
  }
  return { chunks: states, extractions, totalPasses: extractions.filter((e) => e !== null).length };
}
