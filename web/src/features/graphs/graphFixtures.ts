// Stored sessions and Case Files small enough to read in a test: partial
// interval sessions whose value is the share of true intervals.
import type { InterventionLike } from '../../domain/results/resultsRecord';
import { graphSessionEntry, type GraphData, type GraphSession } from './drafting';

export interface SessionSpec {
  behavior?: string | string[];
  context?: string;
  method?: string;
  /** Intervals with the behaviour out of `of`; null leaves every interval unscored (no value). */
  hits?: number | null;
  of?: number;
  studentId?: string;
  kind?: string;
}

/** A stored session on a day; partial interval unless told otherwise. */
export function storedSession(id: string, day: string, spec: SessionSpec = {}): Record<string, unknown> {
  const names = Array.isArray(spec.behavior) ? spec.behavior : [spec.behavior ?? 'Hitting'];
  const of = spec.of ?? 4;
  const hits = spec.hits === undefined ? 1 : spec.hits;
  const data = Array.from({ length: of }, (_, i) => names.map(() => (hits === null ? null : i < hits)));
  const method = spec.method ?? 'PARTIAL_INTERVAL';
  const record: Record<string, unknown> = {
    id, studentId: spec.studentId ?? 's1', method, date: `${day}T09:00:00`, behaviors: names.map((name) => ({ name })),
    intervalSec: 10, data, duration: of * 10, observationDuration: of * 10, context: spec.context ?? '',
  };
  if (spec.kind) record.sessionKind = spec.kind;
  if (method === 'FREQUENCY') {
    record.frequencyEvents = Array.from({ length: hits ?? 0 }, (_, k) => ({ id: `${id}e${k}`, subject: 'target', behaviorIndex: 0, elapsed: k + 1 }));
  }
  return record;
}

export const entry = (id: string, day: string, spec?: SessionSpec): GraphSession => graphSessionEntry(storedSession(id, day, spec));

/** A Case File phase; its id is made from its name and start so tests can name it. */
export const intervention = (phase: string, startDate: string, endDate: string | null = null, context = ''): InterventionLike & { id: string } =>
  ({ id: `${phase.trim().toLowerCase()}@${startDate}`, phase, startDate, endDate, context });

export const graphData = (sessions: GraphSession[], interventions: InterventionLike[] = [], studentId = 's1'): GraphData => ({
  sessions, interventions: { [studentId]: interventions },
});
