// The grounded route of a narrative session's summary: the model lists the
// claims the notes support, the native checks keep or drop them, the summary
// is written under the kept claims, and its prose is checked for clock times
// and numbers the record does not hold. One revision is allowed; a draft that
// still fails is discarded. Model text is only ever handled as text.
import { type ChatMessage, type ChatService, claimExtractionPreset, claimsOutputSchema, type GenerationProgress, type Provenance, type SamplingPreset, type ServingContext, summaryPreset, withServingRequest } from '../../llm';
import { keepWellFormedClaims, parseClaimOutput, type ExtractedClaim } from './claimParse';
import { checkedDraft } from './checkedDraft';
import { buildClaimExtractionPrompt, buildSummaryPrompt, validateClaims, type ClaimCheck } from './summaryCommands';
import { categoryOf, isStop } from './summaryErrors';
import { resolveSummaryParams } from './summaryParams';
import { PLAN_CLOSE, stripClockSeconds, stripSummaryPlan } from './summaryText';

export { DRAFT_DISCARDED } from './checkedDraft';
export const DEFAULT_CONTEXT_CEILING = 16384;
export const GROUNDED_OUTPUT_LIMIT = 3000;
export const RECORD_TOO_LARGE = 'record too large for on-device validation';

export type PipelineStep = 'analyzing' | 'validating' | 'writing' | 'checking' | 'rewriting' | 'complete';

export interface DraftHooks {
  signal?: AbortSignal;
  onStep?(step: PipelineStep, timings?: Record<string, number | boolean>): void;
  onProgress?(progress: GenerationProgress): void;
  /** The summary as written so far, seconds already cut from its clock times. */
  onText?(text: string): void;
}

export interface NarrativeEntryInput {
  elapsed?: number | null;
  wallSec?: number;
  text?: string | null;
  tags?: string[] | null;
  [key: string]: unknown;
}

export interface GroundedSummaryInput {
  /** The session header, date and time already worded. */
  config: Record<string, unknown> & { method: string; date?: string | null; time?: string | null };
  narrativeEntries: NarrativeEntryInput[];
  activityLog: Record<string, unknown>[];
  activitySet: unknown[] | null;
  sessionNotes: string;
  narrativeStats?: { totalEntries?: number | null; tagCounts?: Record<string, number> | null } | null;
  providerTier: string | null;
  contextSize: number | null;
  /** Passed through to the builders unchanged: data, durationEntries, latencyEntries, peerEnabled, peerEveryN, duration, frameDurationSec. */
  passThrough: Record<string, unknown> & { frameDurationSec?: number | null };
}

export interface SummaryDraft {
  text: string;
  provenance: Provenance | null;
}

const estimateTokens = (messages: readonly ChatMessage[]) =>
  Math.ceil(messages.map((message) => message.content).join('\n').length / 3);

export function claimBudgets(entryCount: number, ceiling: number, promptTokens: number) {
  const room = ceiling - promptTokens;
  return {
    first: Math.min(Math.max(1600, 110 * (entryCount + 8)), room),
    higher: Math.min(Math.max(2000, 130 * (entryCount + 8)), room),
  };
}

/** What both checks are told of the record. */
function checkedRecord(input: GroundedSummaryInput) {
  const { config, narrativeStats, passThrough } = input;
  return {
    narrativeEntries: input.narrativeEntries.map((entry) => ({
      elapsed: entry.elapsed ?? null,
      ...(entry.wallSec !== undefined ? { wallSec: entry.wallSec } : {}),
      text: entry.text ?? '',
      tags: entry.tags ?? [],
    })),
    sessionNotes: input.sessionNotes,
    ...(narrativeStats
      ? { narrativeStats: { totalEntries: narrativeStats.totalEntries ?? null, tagCounts: narrativeStats.tagCounts ?? null } }
      : {}),
    ...(passThrough.frameDurationSec != null ? { resolvedElapsedSec: passThrough.frameDurationSec } : {}),
    ...(config.date ? { observationDate: config.date } : {}),
    ...(config.time ? { observationTime: config.time } : {}),
  };
}

function builderInput(input: GroundedSummaryInput) {
  return {
    config: input.config,
    stats: null,
    logEntries: [],
    abcEntries: [],
    activitySet: input.activitySet,
    narrativeEntries: input.narrativeEntries,
    sessionNotes: input.sessionNotes,
    providerTier: input.providerTier,
    activityLog: input.activityLog,
    ...input.passThrough,
  };
}

const isTruncation = (error: unknown) => categoryOf(error) === 'constraint-truncation';

async function extractClaims(
  service: ChatService,
  input: GroundedSummaryInput,
  ceiling: number,
  hooks: DraftHooks,
): Promise<ExtractedClaim[]> {
  return withServingRequest(
    service,
    'claim_extraction',
    async ({ service: bound, servingRequest }) => {
      const messages = await buildClaimExtractionPrompt(builderInput(input), servingRequest);
      const budgets = claimBudgets(input.narrativeEntries.length, ceiling, estimateTokens(messages));
      const generate = (budget: number) =>
        bound.chat(messages, {
          options: { ...claimExtractionPreset, num_predict: budget },
          format: claimsOutputSchema,
          signal: hooks.signal,
          onProgress: hooks.onProgress,
        });
      let raisedBudget = false;
      const generateHigher = async () => {
        raisedBudget = true;
        if (budgets.higher <= budgets.first) throw new Error(RECORD_TOO_LARGE);
        try {
          return await generate(budgets.higher);
        } catch (error) {
          throw isTruncation(error) ? new Error(RECORD_TOO_LARGE) : error;
        }
      };
      let output: string;
      try {
        output = await generate(budgets.first);
      } catch (error) {
        if (!isTruncation(error)) throw error;
        console.warn('[summaryPipeline] claim extraction ran out of tokens (attempt 1); retrying at a higher budget');
        output = await generateHigher();
      }
      let parsed = parseClaimOutput(output);
      if (!parsed.ok && !raisedBudget) parsed = parseClaimOutput(await generateHigher());
      if (!parsed.ok) throw new Error(RECORD_TOO_LARGE);
      return keepWellFormedClaims(parsed.value);
    },
    hooks.signal,
  );
}

async function writeSummary(
  summary: ServingContext,
  messages: readonly ChatMessage[],
  preset: SamplingPreset,
  hooks: DraftHooks,
): Promise<string> {
  const output = await summary.service.stream(
    messages,
    (_piece, visible) => hooks.onText?.(stripClockSeconds(visible)),
    { options: preset, signal: hooks.signal, onProgress: hooks.onProgress, repetitionSplitAt: PLAN_CLOSE },
  );
  return stripClockSeconds(stripSummaryPlan(output).text);
}

export async function draftGroundedSummary(
  service: ChatService,
  input: GroundedSummaryInput,
  hooks: DraftHooks = {},
): Promise<SummaryDraft> {
  if (input.config.method !== 'ANECDOTAL') throw new Error('Grounded summaries support ANECDOTAL sessions only');
  const started = performance.now();
  return withServingRequest(
    service,
    'summary_narrative',
    async (summary) => {
      const ceiling = input.contextSize ?? DEFAULT_CONTEXT_CEILING;
      const params = await resolveSummaryParams({ narrativeEntries: input.narrativeEntries, activityLog: input.activityLog });
      const preset: SamplingPreset = {
        ...summaryPreset,
        temperature: params.overrides.temperature,
        min_p: params.overrides.min_p,
        num_predict: GROUNDED_OUTPUT_LIMIT,
      };

      hooks.onStep?.('analyzing');
      let claims: ExtractedClaim[];
      try {
        claims = await extractClaims(service, input, ceiling, hooks);
      } catch (error) {
        if (!isStop(error)) console.error('[summaryPipeline] narrative grounded path failed (no fallback):', error instanceof Error ? error.message : error);
        throw error;
      }
      const extracted = performance.now();

      hooks.onStep?.('validating');
      const record = checkedRecord(input);
      const check: ClaimCheck = await validateClaims({ claims, stats: null, logEntries: [], ...record });
      console.info(
        `[summaryPipeline] validation: ${check.validated.length} validated, ${check.dropped.length} dropped, ${check.rewritten.length} rewritten`,
      );
      const validatedAt = performance.now();

      hooks.onStep?.('writing');
      const messages = await buildSummaryPrompt(
        {
          ...builderInput(input),
          contextSize: input.contextSize,
          constraints: { validated: check.validated, dropped: check.dropped },
          shedLevel: 3,
        },
        summary.servingRequest,
      );
      const prose = await writeSummary(summary, messages, preset, hooks);
      const written = performance.now();

      const text = await checkedDraft(
        prose,
        messages,
        (revised) => writeSummary(summary, revised, preset, hooks),
        { ...record, activityLog: input.activityLog, ...(input.activitySet ? { activitySet: input.activitySet } : {}) },
        hooks.onStep,
      );
      const accepted = performance.now();
      hooks.onText?.(text);
      hooks.onStep?.('complete', {
        total_ms: Math.round(accepted - started),
        claim_extraction_ms: Math.round(extracted - started),
        validation_ms: Math.round(validatedAt - extracted),
        narrative_ms: Math.round(written - validatedAt),
        output_pass_ms: Math.round(accepted - written),
        fallback: false,
      });
      return { text, provenance: summary.getProvenance() };
    },
    hooks.signal,
  );
}
