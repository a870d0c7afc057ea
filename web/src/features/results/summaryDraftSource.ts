// What the summary draft of a results screen is made from: the session's
// results as the screen holds them, turned into the drafting pipeline's input.
import type { Row } from '../../data/runtime';
import { isObject } from '../../data/records/session';
import type { SessionResults } from '../../domain/results/resultsRecord';
import { meetsNarrativeFloor, summaryRouteFor, type DraftContext } from './summaryDraft/draftSessionSummary';
import type { NarrativeEntryInput } from './summaryDraft/groundedSummary';
import { summarySourceDescription, summarySourceHash } from './summaryDraft/summarySource';
import { formatConfigDateTime, type DatedConfig } from './summaryDraft/summaryText';

const rows = (value: unknown): Row[] => (Array.isArray(value) ? value.filter(isObject) : []);
const finite = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

const primaryRows = (results: SessionResults) => rows(results.narrativeEntries).filter((entry) => entry.role === undefined || entry.role === 'primary');

function primaryEntries(results: SessionResults): NarrativeEntryInput[] {
  return primaryRows(results).map((entry) => {
      const elapsed = finite(entry.elapsed);
      return {
        elapsed,
        wallSec: Math.round(finite(entry.wallSec) ?? elapsed ?? 0),
        text: typeof entry.text === 'string' ? entry.text : null,
        tags: Array.isArray(entry.tags) ? entry.tags.filter((tag): tag is string => typeof tag === 'string') : [],
      };
    });
}

/** The fingerprint of the data a summary of these results is drafted from. */
export function summaryFingerprint(results: SessionResults): string {
  const config = results.config as Row;
  const elapsed = finite(config.duration);
  const frame = elapsed === null ? null : Math.max(Math.round(elapsed), Math.ceil(elapsed));
  const worded: DatedConfig = formatConfigDateTime<DatedConfig>({ date: (config.date as string | null | undefined) ?? null, dateOnly: config.dateOnly === true }, frame);
  return summarySourceHash(
    summarySourceDescription({
      method: results.method,
      abcEntries: results.abcEntries,
      narrativeEntries: primaryRows(results),
      durationEntries: results.durationEntries,
      latencyEntries: results.latencyEntries,
      latencyStimulus: config.latencyStimulus ?? null,
      data: results.sessionData,
      peerData: results.peerDataFull,
      activityLog: results.activityLog,
      window: { date: worded.date, time: worded.time },
      recordedSec: elapsed,
    }),
  );
}

export interface SummaryDraftSource {
  offered: boolean;
  fingerprint: string;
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
    fingerprint: summaryFingerprint(results),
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
