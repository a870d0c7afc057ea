// What the summary draft of a results screen is made from: the session's
// results as the screen holds them, turned into the drafting pipeline's input.
import type { Row } from '../../data/runtime';
import { isObject } from '../../data/records/session';
import type { SessionResults } from './resultsRecord';
import { meetsNarrativeFloor, summaryRouteFor, type DraftContext } from './summaryDraft/draftSessionSummary';
import type { NarrativeEntryInput } from './summaryDraft/groundedSummary';

const rows = (value: unknown): Row[] => (Array.isArray(value) ? value.filter(isObject) : []);
const finite = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

function primaryEntries(results: SessionResults): NarrativeEntryInput[] {
  return rows(results.narrativeEntries)
    .filter((entry) => entry.role === undefined || entry.role === 'primary')
    .map((entry) => {
      const elapsed = finite(entry.elapsed);
      return {
        elapsed,
        wallSec: Math.round(finite(entry.wallSec) ?? elapsed ?? 0),
        text: typeof entry.text === 'string' ? entry.text : null,
        tags: Array.isArray(entry.tags) ? entry.tags.filter((tag): tag is string => typeof tag === 'string') : [],
      };
    });
}

export interface SummaryDraftSource {
  offered: boolean;
  context: () => Omit<DraftContext, 'service'>;
}

export function summaryDraftSource(results: SessionResults): SummaryDraftSource {
  const config = results.config as Row;
  const route = summaryRouteFor(String(results.method ?? ''));
  const primary = primaryEntries(results);
  const offered = route.kind === 'single-shot' || (route.kind === 'grounded' && meetsNarrativeFloor(primary));
  const duration = finite(config.duration);
  return {
    offered,
    context: () => ({
      route,
      peerComparison: String(results.peerStatus ?? 'disabled'),
      peerReported: results.peerReported === true,
      config: { ...(config as DraftContext['config']), method: String(results.method ?? ''), peerEnabled: results.peerReported === true },
      primaryEntries: primary,
      noteEntries: rows(results.logEntries).filter((entry) => typeof entry.text === 'string' && entry.text.trim() !== ''),
      activityLog: rows(results.activityLog),
      sessionNotes: typeof results.sessionNotes === 'string' ? results.sessionNotes : '',
      narrativeStats: (results.narrativeStats as DraftContext['narrativeStats']) ?? null,
      passThrough: {
        data: results.sessionData,
        durationEntries: rows(results.durationEntries),
        latencyEntries: rows(results.latencyEntries),
        peerEnabled: results.peerReported === true,
        peerEveryN: finite(config.peerEveryN),
        duration,
        frameDurationSec: duration,
      },
      targetStats: (results.targetStats as unknown[] | null) ?? null,
      allStats: (results.allStats as unknown[] | null) ?? null,
      peerStats: (results.peerStats as unknown[] | null) ?? null,
      abcEntries: rows(results.abcEntries),
    }),
  };
}
