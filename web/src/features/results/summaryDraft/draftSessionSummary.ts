// Drafting a session's summary: the route follows the recording method.
// Narrative sessions take the grounded route; interval, event and ABC
// sessions are written in one pass from their statistics or entries. Either
// way the draft is checked against the record before it is used.
import { type ChatMessage, type ChatService, summaryPreset, withServingRequest } from '../../llm';
import {
  draftGroundedSummary,
  type DraftHooks,
  type GroundedSummaryInput,
  type NarrativeEntryInput,
  type SummaryDraft,
} from './groundedSummary';
import { checkedDraft } from './checkedDraft';
import { buildSummaryPrompt } from './summaryCommands';
import { categoryOf, isNotReady, isStop, messageOf, draftRefusal } from './summaryErrors';
import { resolveSummaryParams } from './summaryParams';
import { formatConfigDateTime, stripClockSeconds, type DatedConfig } from './summaryText';

export type SummaryRoute =
  | { kind: 'single-shot'; rows: 'behavior-stats' | 'abc-entries' }
  | { kind: 'grounded' }
  | { kind: 'unavailable'; message: string };

export const LATENCY_UNAVAILABLE = "Draft from data isn't available for Latency sessions yet.";
export const BELOW_FLOOR =
  'AI drafting needs at least 2 entries and 60 words of observation text. The standard summary covers this record.';

export function summaryRouteFor(method: string): SummaryRoute {
  if (method === 'ANECDOTAL') return { kind: 'grounded' };
  if (method === 'ABC') return { kind: 'single-shot', rows: 'abc-entries' };
  if (method === 'LATENCY') return { kind: 'unavailable', message: LATENCY_UNAVAILABLE };
  return { kind: 'single-shot', rows: 'behavior-stats' };
}

export function meetsNarrativeFloor(entries: readonly { text?: string | null }[]): boolean {
  const words = entries.reduce((count, entry) => {
    const text = (entry.text ?? '').trim();
    return count + (text ? text.split(/\s+/).length : 0);
  }, 0);
  return entries.length >= 2 && words >= 60;
}

export interface DraftContext {
  /** The LLM service; one that can look up its model's context size in the catalogue is asked before drafting. */
  service: ChatService & { resolveContextSize?(): Promise<number | null> };
  route: SummaryRoute;
  peerComparison: string;
  peerReported: boolean;
  /** The session header with `peerEnabled` set to whether peer data was reported; `date` is the start time. */
  config: DatedConfig & { method: string; activitySet?: { activities?: unknown[] } | null };
  /** Narrative entries, placed in the wall-clock frame. */
  primaryEntries: NarrativeEntryInput[];
  noteEntries: Record<string, unknown>[];
  activityLog: Record<string, unknown>[];
  sessionNotes: string;
  narrativeStats?: GroundedSummaryInput['narrativeStats'];
  passThrough: GroundedSummaryInput['passThrough'] & { duration?: number | null; durationEntries?: unknown[] | null };
  targetStats: unknown[] | null;
  allStats: unknown[] | null;
  peerStats: unknown[] | null;
  abcEntries: Record<string, unknown>[];
  onAttemptStart?(): void;
}

const activitiesOf = (config: DraftContext['config']) => config.activitySet?.activities ?? null;

function headerOf(context: DraftContext) {
  const { activitySet: _set, ...config } = context.config;
  return formatConfigDateTime(config, context.passThrough.duration);
}

/** The model's context size: as the service knows it, else the catalogue's, else unknown. */
async function knownContextSize(service: DraftContext['service']): Promise<number | null> {
  return service.getStatus().contextSize ?? (await service.resolveContextSize?.()) ?? null;
}

async function groundedInput(context: DraftContext): Promise<GroundedSummaryInput> {
  const status = context.service.getStatus();
  return {
    config: headerOf(context),
    narrativeEntries: context.primaryEntries,
    activityLog: context.activityLog,
    activitySet: activitiesOf(context.config),
    sessionNotes: context.sessionNotes,
    narrativeStats: context.narrativeStats,
    providerTier: status.providerTier ?? null,
    contextSize: await knownContextSize(context.service),
    passThrough: context.passThrough,
  };
}

/**
 * What the prose check is told of a session summarised in one pass: the
 * figures the summary prompt was given, under the keys it was given them.
 */
function singleShotRecord(prompt: Record<string, unknown> & { config: DatedConfig }) {
  const { config, sessionNotes, activityLog, activitySet, frameDurationSec } = prompt;
  return {
    sessionNotes,
    ...(typeof frameDurationSec === 'number' ? { resolvedElapsedSec: frameDurationSec } : {}),
    ...(config.date ? { observationDate: config.date } : {}),
    ...(config.time ? { observationTime: config.time } : {}),
    activityLog,
    ...(activitySet ? { activitySet } : {}),
    config,
    ...Object.fromEntries(CHECKED_FIGURES.filter((key) => prompt[key] !== undefined).map((key) => [key, prompt[key]])),
  };
}

const CHECKED_FIGURES = ['stats', 'peerStats', 'logEntries', 'abcEntries', 'durationEntries', 'latencyEntries', 'data', 'peerEnabled', 'peerEveryN'];

async function draftSingleShot(context: DraftContext, rows: 'behavior-stats' | 'abc-entries', hooks: DraftHooks) {
  const status = context.service.getStatus();
  const abc = rows === 'abc-entries';
  return withServingRequest(
    context.service,
    'summary_narrative',
    async (summary) => {
      const stats = abc ? null : context.peerComparison === 'disabled' ? context.allStats : context.targetStats;
      const prompt = {
        config: headerOf(context),
        stats,
        ...(!abc && context.peerReported ? { peerStats: context.peerStats } : {}),
        logEntries: context.noteEntries,
        abcEntries: abc ? context.abcEntries : [],
        activitySet: activitiesOf(context.config),
        narrativeEntries: [],
        sessionNotes: context.sessionNotes,
        providerTier: status.providerTier ?? null,
        contextSize: await knownContextSize(context.service),
        activityLog: context.activityLog,
        ...context.passThrough,
        shedLevel: 3,
      };
      hooks.onStep?.('writing');
      const messages = await buildSummaryPrompt(prompt, summary.servingRequest);
      const params = await resolveSummaryParams({
        logEntries: context.noteEntries,
        ...(abc ? { abcEntries: context.abcEntries } : {}),
        activityLog: context.activityLog,
      });
      const overlaid = { ...summaryPreset, ...params.overrides };
      const options = { ...overlaid, num_predict: overlaid.num_predict || SINGLE_SHOT_OUTPUT_LIMIT };
      const write = async (sent: readonly ChatMessage[]) =>
        stripClockSeconds(
          await summary.service.stream(sent, (_piece, visible) => hooks.onText?.(stripClockSeconds(visible)), {
            options,
            signal: hooks.signal,
            onProgress: hooks.onProgress,
          }),
        );
      const text = await checkedDraft(await write(messages), messages, write, singleShotRecord(prompt), hooks.onStep);
      hooks.onText?.(text);
      return { text, provenance: summary.getProvenance() };
    },
    hooks.signal,
  );
}

const SINGLE_SHOT_OUTPUT_LIMIT = 2000;

const passesThrough = (error: unknown) =>
  isStop(error) || isNotReady(error) || categoryOf(error) === 'unsupported-figure';

export async function draftSessionSummary(context: DraftContext, hooks: DraftHooks = {}): Promise<SummaryDraft> {
  const { route } = context;
  if (route.kind === 'unavailable') throw new Error(route.message);
  if (route.kind === 'single-shot') {
    context.onAttemptStart?.();
    return draftSingleShot(context, route.rows, hooks);
  }
  if (!meetsNarrativeFloor(context.primaryEntries)) throw draftRefusal('below-floor', BELOW_FLOOR);
  context.onAttemptStart?.();
  try {
    return await draftGroundedSummary(context.service, await groundedInput(context), hooks);
  } catch (error) {
    if (passesThrough(error)) throw error;
    throw new Error(
      `Validation unavailable — no AI draft was produced (${messageOf(error)}). The standard summary remains available.`,
      { cause: error },
    );
  }
}
