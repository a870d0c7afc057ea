// The cross-session write-up drafts of the compare view. The computed summary
// needs no model. The AI summary runs in two stages: one short digest per
// session (cached on the session under a key of everything that shaped it),
// then one cross-session prompt over the digests, the phase statistics and the
// ABC chains, whose streamed answer becomes the draft. The model's answer is
// only ever text; the panel shows it as text.
import type { Row } from '../../data/runtime';
import { abortError, chatWithPreset, createLLMService as defaultCreateLLMService, digestPreset, isAbortError, isClassifiedAiError, type LLMService, type LLMSettings, type Sampling, type ServiceStatus, ServingRequestError, throwIfAborted, withServingRequest } from '../llm';
import { conventionalCrossSessionNarrative } from './conventionalNarrative';
import { analyzeABCChains } from './crossSessionFindings';
import {
  abcChainInput, digestDateWording, isEligibleSession, needsModelDigest, noNotesDigest, NOT_ENOUGH_OBSERVATIONS, phaseStatsInput,
  selectionDateRange, withNarrativeNote, type AnalyzeAbcChains, type PhaseAnalysisEntry,
} from './crossSessionInputs';
import { digestCacheKey, digestContextSize } from './digestCache';
import { buildAbcDigestEntries, buildDurationDigestEntries, buildIntervalDigestEntries, type DigestEntry, type TrendRow } from './digestEntries';
import { buildCrossSessionSummaryPrompt, buildSessionDigestPrompt } from './digestPrompts';

export { digestPreset };

export const FAILED_DIGEST_NOTICE_MS = 5000;
export const DEFAULT_CONTEXT_CEILING = 4096;

export interface CrossSessionArgs {
  student: { id: string; name: string; pronouns?: string | null };
  sessions: readonly Row[];
  allSessionsSorted: readonly Row[];
  intervalSessions: readonly Row[];
  abcSessions: readonly Row[];
  durationSessions: readonly Row[];
  latencySessions: readonly Row[];
  phaseAnalysis: readonly PhaseAnalysisEntry[];
  durationPhaseAnalysis?: unknown;
  latencyPhaseAnalysis?: unknown;
  allBehaviorNames: readonly string[];
  intervalTrendData: readonly TrendRow[];
  llmSettings: Pick<LLMSettings, 'enabled' | 'provider' | 'model'>;
}

export interface CrossSessionDeps {
  analyzeABCChains: AnalyzeAbcChains;
  conventionalNarrative: (args: CrossSessionArgs) => string;
  createLLMService: (settings: CrossSessionArgs['llmSettings']) => LLMService;
  buildCrossSessionSummaryPrompt: typeof buildCrossSessionSummaryPrompt;
  buildSessionDigestPrompt: typeof buildSessionDigestPrompt;
  storage: { updateSession(id: string, changes: Row): Promise<unknown> };
  logger: Pick<Console, 'warn' | 'error'>;
  notify: (message: string, durationMs: number) => void;
  digestOptions: Partial<Sampling>;
}

export interface CrossSessionSummary {
  readonly llmStatus: ServiceStatus;
  readonly hasLLM: boolean;
  generateConventionalNarrative(): string;
  generateAISummary(override?: { studentPronouns?: string | null }, onDraft?: (text: string) => void): Promise<string | undefined>;
  /** Leaving the view: the running AI draft stops. */
  dispose(): void;
}

async function defaultStorage(): Promise<CrossSessionDeps['storage']> {
  const { storage } = await import('../../data/storage');
  return { updateSession: (id, changes) => storage.sessions.update(id, changes) };
}

const defaults = (): CrossSessionDeps => ({
  analyzeABCChains,
  conventionalNarrative: (args) => conventionalCrossSessionNarrative({ studentName: args.student.name, sessions: args.allSessionsSorted }),
  createLLMService: defaultCreateLLMService,
  buildCrossSessionSummaryPrompt,
  buildSessionDigestPrompt,
  storage: { updateSession: async (id, changes) => (await defaultStorage()).updateSession(id, changes) },
  logger: console,
  notify: () => {},
  digestOptions: digestPreset,
});

/** A stop of the run, or a refusal that no other session would escape either: the whole run ends. */
const endsRun = (error: unknown): boolean =>
  isAbortError(error) ||
  error instanceof ServingRequestError ||
  (isClassifiedAiError(error) && (error.category === 'cancelled' || error.category === 'generation-unavailable'));

const quiet = (error: unknown): boolean => isAbortError(error) || (isClassifiedAiError(error) && error.category === 'cancelled');

export function failedDigestNotice(dates: readonly string[]): string {
  return `Narrative draft excludes ${dates.length} observation${dates.length === 1 ? '' : 's'}: ${dates.join(', ')}. Their summaries could not be generated.`;
}

export function createCrossSessionSummary(args: CrossSessionArgs, overrides: Partial<CrossSessionDeps> = {}): CrossSessionSummary {
  const deps: CrossSessionDeps = { ...defaults(), ...overrides };
  const service = deps.createLLMService(args.llmSettings);
  const llmStatus = service.getStatus();
  const memory = new Map<string, { digest: string; key: string }>();
  let controller: AbortController | null = null;
  let latestRun = 0;

  const eligibleCount = () => args.allSessionsSorted.filter(isEligibleSession).length;
  const requireEligible = () => {
    if (eligibleCount() < 2) throw new Error(NOT_ENOUGH_OBSERVATIONS);
  };

  async function digestOne(entry: DigestEntry, servingRequest: string | undefined, bound: Parameters<typeof chatWithPreset>[0], binding: Parameters<typeof digestCacheKey>[1], ceiling: number, signal: AbortSignal) {
    const messages = await deps.buildSessionDigestPrompt({ ...entry, ...(servingRequest ? { servingRequest } : {}) });
    const numCtx = digestContextSize(messages, deps.digestOptions.num_predict ?? digestPreset.num_predict!, ceiling);
    const key = await digestCacheKey(messages, binding, deps.digestOptions, numCtx);
    if (entry.sessionDigest && entry.sessionDigestKey === key) return entry.sessionDigest;
    const remembered = entry.id === null ? undefined : memory.get(entry.id);
    if (remembered && remembered.key === key) return remembered.digest;
    const digest = (await chatWithPreset(bound, messages, { preset: deps.digestOptions, numCtx, signal, enforceBudget: false })).trim();
    if (entry.id !== null) {
      memory.set(entry.id, { digest, key });
      void deps.storage.updateSession(entry.id, { sessionDigest: digest, sessionDigestKey: key }).catch((error: unknown) => {
        deps.logger.warn('[digest] cache write failed:', error);
      });
    }
    return digest;
  }

  async function run(override: { studentPronouns?: string | null } | undefined, onDraft: ((text: string) => void) | undefined): Promise<string | undefined> {
    const pronouns = override ? (override.studentPronouns ?? null) : (args.student.pronouns ?? null);
    requireEligible();
    controller?.abort();
    const own = new AbortController();
    controller = own;
    const runNumber = ++latestRun;
    const signal = own.signal;
    const isLatest = () => runNumber === latestRun && !signal.aborted;

    const phaseStats = phaseStatsInput(args.phaseAnalysis, args.intervalSessions, args.allBehaviorNames);
    const abcChainData = abcChainInput(args.abcSessions, deps.analyzeABCChains);
    const unit = { studentName: args.student.name, runPronouns: pronouns, intervalTrendData: args.intervalTrendData, allBehaviorNames: args.allBehaviorNames };
    const entries = [
      ...buildIntervalDigestEntries({ ...unit, sessions: args.intervalSessions }),
      ...buildAbcDigestEntries({ ...unit, sessions: args.abcSessions }),
      ...buildDurationDigestEntries({ ...unit, sessions: [...args.durationSessions, ...args.latencySessions].filter(isEligibleSession) }),
    ];

    // Stage one: a digest per session, one after another under one serving request.
    const digests = new Map<DigestEntry, string>();
    const failed: string[] = [];
    for (const entry of entries) if (!needsModelDigest(entry)) digests.set(entry, noNotesDigest(entry));
    const waiting = entries.filter(needsModelDigest);
    if (waiting.length > 0) {
      await service.detectProvider();
      const ceiling = service.getStatus().contextSize ?? DEFAULT_CONTEXT_CEILING;
      await withServingRequest(
        service,
        'digest',
        async ({ service: bound, servingRequest, binding }) => {
          for (const entry of waiting) {
            throwIfAborted(signal);
            try {
              digests.set(entry, await digestOne(entry, servingRequest, bound, binding, ceiling, signal));
            } catch (error) {
              if (endsRun(error)) throw error;
              deps.logger.error('[digest] session digest failed:', error);
              failed.push(digestDateWording(entry.date));
            }
          }
        },
        signal,
      );
    }
    if (signal.aborted) throw abortError();
    if (failed.length > 0) deps.notify(failedDigestNotice(failed), FAILED_DIGEST_NOTICE_MS);
    const sessionDigests = entries.flatMap((entry) => {
      const digest = digests.get(entry);
      return digest === undefined ? [] : [{ date: digestDateWording(entry.date), context: entry.context, digest }];
    });

    // Stage two: the cross-session draft, streamed.
    let draft = '';
    await withServingRequest(
      service,
      'cross_session_summary',
      async ({ service: bound, servingRequest }) => {
        const messages = await deps.buildCrossSessionSummaryPrompt({
          ...(servingRequest ? { servingRequest } : {}),
          studentName: args.student.name,
          studentPronouns: pronouns,
          dateRange: selectionDateRange(args.sessions),
          sessionCount: eligibleCount(),
          phaseStats,
          abcChainData,
          mode: 'descriptive',
          providerTier: llmStatus.providerTier ?? null,
          sessionDigests,
        });
        await bound.stream(
          messages,
          (_chunk, full) => {
            if (!isLatest()) return;
            draft = full;
            onDraft?.(full);
          },
          { signal },
        );
      },
      signal,
    );
    if (!isLatest()) return undefined;
    return draft === '' ? draft : withNarrativeNote(draft, args.allSessionsSorted);
  }

  return {
    llmStatus,
    hasLLM: args.llmSettings.enabled,
    generateConventionalNarrative: () => {
      requireEligible();
      return deps.conventionalNarrative(args);
    },
    async generateAISummary(override, onDraft) {
      try {
        return await run(override, onDraft);
      } catch (error) {
        if (quiet(error)) return undefined;
        throw error;
      }
    },
    dispose() {
      controller?.abort();
      latestRun += 1;
    },
  };
}
