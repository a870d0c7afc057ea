// The fingerprint of the data a session summary was drafted from. The summary
// keeps the fingerprint it was drafted under; when the session's data is
// corrected later, the fingerprint of the data now differs and the summary is
// flagged as out of date.
import { hashSessionInput } from '../../../domain/writeup/writeUpWording';

export { hashSessionInput };

/** The source fingerprint saved with a summary as `aiSummarySourceHash`: "src1:" and the sorted-key FNV-1a of the description. */
export const summarySourceHash = (description: SummarySourceDescription): string => `src1:${hashSessionInput(description)}`;

export type SourceKind = 'abc' | 'narrative' | 'duration' | 'latency' | 'frequency' | 'grid';

export type SummarySourceDescription = { method: SourceKind } & Record<string, unknown>;

type Row = Record<string, unknown>;

const KIND_OF_METHOD: Record<string, SourceKind> = {
  ABC: 'abc',
  ANECDOTAL: 'narrative',
  DURATION: 'duration',
  LATENCY: 'latency',
  FREQUENCY: 'frequency',
};

export const sourceKindOf = (method: unknown): SourceKind => (typeof method === 'string' && KIND_OF_METHOD[method]) || 'grid';

const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const num = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const rounded = (value: unknown): number | null => {
  const n = num(value);
  return n === null ? null : Math.round(n);
};
const rows = (value: unknown): Row[] =>
  Array.isArray(value) ? value.filter((item): item is Row => item !== null && typeof item === 'object' && !Array.isArray(item)) : [];
const strings = (value: unknown): string[] => (Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : []);
/** The entry's second in the wall-clock frame: its own placement, else its elapsed second. */
const wallOf = (entry: Row, own: string, elapsed: string) => rounded(num(entry[own]) ?? num(entry[elapsed]));

function abcPart(value: unknown) {
  const part = value !== null && typeof value === 'object' ? (value as Row) : {};
  return { tags: strings(part.tags), text: text(part.text) };
}

function abcEntry(entry: Row) {
  const behaviors = strings(entry.behaviors).length ? strings(entry.behaviors) : strings(text(entry.behavior) !== null ? [entry.behavior] : []);
  return {
    behavior: behaviors[0] ?? '',
    ...(behaviors.length >= 2 ? { behaviors } : {}),
    behaviorDescription: text(entry.behaviorDescription),
    antecedent: abcPart(entry.antecedent),
    consequence: abcPart(entry.consequence),
    elapsed: num(entry.elapsed),
    wallSec: wallOf(entry, 'wallSec', 'elapsed'),
    activity: text(entry.activity),
    activityText: text(entry.activityText),
  };
}

const narrativeEntry = (entry: Row) => ({
  text: text(entry.text),
  elapsed: num(entry.elapsed),
  wallSec: wallOf(entry, 'wallSec', 'elapsed'),
  tags: strings(entry.tags),
});

const durationEntry = (entry: Row) => ({
  behaviorName: text(entry.behaviorName),
  duration: num(entry.duration),
  startElapsed: num(entry.startElapsed),
  endElapsed: num(entry.endElapsed),
  wallSec: wallOf(entry, 'wallSec', 'startElapsed'),
});

const latencyEntry = (entry: Row) => ({
  behaviorName: text(entry.behaviorName),
  latency: num(entry.latency),
  noResponse: entry.noResponse === true,
});

const activityPeriod = (entry: Row) => ({
  activity: text(entry.activity),
  text: text(entry.text),
  startElapsed: num(entry.startElapsed),
  endElapsed: num(entry.endElapsed),
  startWallSec: wallOf(entry, 'startWallSec', 'startElapsed'),
  endWallSec: wallOf(entry, 'endWallSec', 'endElapsed'),
});

export interface SummarySourceInput {
  method: unknown;
  abcEntries?: unknown;
  /** The session's primary narrative entries. */
  narrativeEntries?: unknown;
  durationEntries?: unknown;
  latencyEntries?: unknown;
  latencyStimulus?: unknown;
  data?: unknown;
  peerData?: unknown;
  activityLog?: unknown;
  /** The session's date and time as the prompts word them. */
  window: { date: unknown; time: unknown };
  /** The resolved elapsed seconds. */
  recordedSec: unknown;
}

/** The description object a summary's fingerprint is taken of. */
export function summarySourceDescription(input: SummarySourceInput): SummarySourceDescription {
  const method = sourceKindOf(input.method);
  const byKind: Row =
    method === 'abc'
      ? { abc: rows(input.abcEntries).map(abcEntry) }
      : method === 'narrative'
        ? { narrative: rows(input.narrativeEntries).map(narrativeEntry) }
        : method === 'duration'
          ? { duration: rows(input.durationEntries).map(durationEntry) }
          : method === 'latency'
            ? { latency: rows(input.latencyEntries).map(latencyEntry), stimulus: input.latencyStimulus ?? null }
            : { data: input.data ?? null, peerData: input.peerData ?? null };
  return {
    method,
    ...byKind,
    activity: rows(input.activityLog).map(activityPeriod),
    window: { date: text(input.window.date), time: text(input.window.time), recordedSec: rounded(input.recordedSec) },
  };
}
