// Which findings paragraph each observation method writes, and how the AI
// summary feature may draft a summary of such a session.
import { foldRefinedTags } from '../../abc/refinement';
import { computeAbcStats, type DurationStats, type LatencyStats, type Stat } from '../statistics';
import { findMethod, type MethodId } from '../../../data/records/methods';
import { abcNarrative, type AbcStatsInput } from './abcFindings';
import { type BreakdownDisplayRows, type NarrativeContext, sessionNarrative } from './sessionNarrative';
import { type DurationBreakdown, durationNarrative, latencyNarrative } from './timedFindings';

type StatList = readonly (Stat | null | undefined)[] | null;

/** What the results record hands over: its configuration merged with the observed time, entries and statistics. */
export interface NarrativeResults extends NarrativeContext {
  latencyStimulus?: unknown;
  abcEntries?: unknown;
  durationEntries?: unknown;
  latencyEntries?: unknown;
  allStats?: StatList;
  targetStats?: StatList;
  peerStats?: StatList;
  abcStats?: AbcStatsInput | null;
  durationStats?: DurationStats | null;
  latencyStats?: LatencyStats | null;
  activityBreakdownByBehavior?: BreakdownDisplayRows | DurationBreakdown | null;
  omitObservationContext?: boolean;
}

export type SummaryRoute =
  | { route: 'single-shot'; rows: 'behavior-stats' | 'abc-entries' }
  | { route: 'grounded' }
  | { route: 'unavailable'; message: string };

export interface NarrativeDescriptor {
  id: MethodId;
  buildNarrative(results: NarrativeResults): string;
  summary: SummaryRoute;
}

const omit = (results: NarrativeResults) => ({ omitObservationContext: results.omitObservationContext === true });

const statsNarrative = (results: NarrativeResults) =>
  sessionNarrative(
    results,
    results.allStats ?? null,
    results.targetStats ?? null,
    results.peerStats ?? null,
    (results.activityBreakdownByBehavior as BreakdownDisplayRows | null | undefined) ?? null,
    omit(results),
  );

function needs<T>(method: 'DURATION' | 'LATENCY', stats: T | null | undefined): T {
  if (stats === null || stats === undefined || typeof stats !== 'object') throw new Error(`${method} narrative needs the stated aggregate`);
  return stats;
}

const perStats = (id: MethodId): NarrativeDescriptor => ({ id, buildNarrative: statsNarrative, summary: { route: 'single-shot', rows: 'behavior-stats' } });

const REGISTRY: Readonly<Partial<Record<MethodId, NarrativeDescriptor>>> = {
  PARTIAL_INTERVAL: perStats('PARTIAL_INTERVAL'),
  WHOLE_INTERVAL: perStats('WHOLE_INTERVAL'),
  MOMENTARY_TIME: perStats('MOMENTARY_TIME'),
  FREQUENCY: perStats('FREQUENCY'),
  ABC: {
    id: 'ABC',
    // Counting folds refined specific tags into their broad tag; a record without counts is counted here the same way.
    buildNarrative: (results) =>
      abcNarrative(results, results.abcStats ?? computeAbcStats(foldRefinedTags(Array.isArray(results.abcEntries) ? results.abcEntries : [])), {
        abcEntries: results.abcEntries,
        ...omit(results),
      }),
    summary: { route: 'single-shot', rows: 'abc-entries' },
  },
  ANECDOTAL: { id: 'ANECDOTAL', buildNarrative: () => '', summary: { route: 'grounded' } },
  DURATION: {
    id: 'DURATION',
    buildNarrative: (results) =>
      durationNarrative(results, needs('DURATION', results.durationStats), results.activityBreakdownByBehavior as DurationBreakdown | null | undefined, {
        durationEntries: results.durationEntries,
        ...omit(results),
      }),
    summary: { route: 'single-shot', rows: 'behavior-stats' },
  },
  LATENCY: {
    id: 'LATENCY',
    buildNarrative: (results) => latencyNarrative(results, needs('LATENCY', results.latencyStats), { latencyEntries: results.latencyEntries, ...omit(results) }),
    summary: { route: 'unavailable', message: "Draft from data isn't available for Latency sessions yet." },
  },
};

/** The method's entry; a classroom observation or an unknown method reads like partial interval recording. */
export function narrativeFor(method: unknown): NarrativeDescriptor {
  const id = findMethod(method)?.id;
  return (id && REGISTRY[id]) || (REGISTRY.PARTIAL_INTERVAL as NarrativeDescriptor);
}

export const buildNarrative = (method: unknown, results: NarrativeResults): string => narrativeFor(method).buildNarrative(results);

export const summaryRoute = (method: unknown): SummaryRoute => narrativeFor(method).summary;

/** A narrative session is too thin to ground a summary with fewer than two primary entries or sixty words. */
const SPARSE_MIN_ENTRIES = 2;
const SPARSE_MIN_WORDS = 60;

export function narrativeBelowSparseFloor(narrativeEntries: unknown): boolean {
  const primary = (Array.isArray(narrativeEntries) ? narrativeEntries : []).filter(
    (e): e is { text?: unknown } => typeof e === 'object' && e !== null && (e as { role?: unknown }).role === 'primary',
  );
  const words = primary.reduce((sum, e) => sum + (typeof e.text === 'string' ? e.text.split(/\s+/).filter((w) => w !== '').length : 0), 0);
  return primary.length < SPARSE_MIN_ENTRIES || words < SPARSE_MIN_WORDS;
}

export function summaryAvailable(route: SummaryRoute, options: { narrativeBelowSparseFloor?: boolean } = {}): boolean {
  if (route.route === 'single-shot') return true;
  if (route.route === 'grounded') return options.narrativeBelowSparseFloor !== true;
  return false;
}
