// The members of the cross-session prompt the page computes itself: which
// sessions take part, the phase statistics, the ABC chains per behaviour, the
// date range, the digest written without the model for a session with nothing
// to condense, and the note on narrative sessions left out.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { parseSessionDate } from '../../domain/results/resultsRecord';
import { isPercentOfIntervalsMethod, resolveMethodAlias } from '../../data/records/methods';
import type { AbcChainAnalysis } from './crossSessionFindings';
import { targetBehaviors, type DigestEntry } from './digestEntries';

export { NOT_ENOUGH_OBSERVATIONS } from './conventionalNarrative';

const ELIGIBLE_METHODS = new Set(['ABC', 'PARTIAL_INTERVAL', 'WHOLE_INTERVAL', 'MOMENTARY_TIME', 'FREQUENCY', 'DURATION', 'LATENCY']);

export const isEligibleSession = (session: Row): boolean =>
  session.sessionKind !== 'manual-summary' && ELIGIBLE_METHODS.has(String(resolveMethodAlias(session.method)));

export const isNarrativeSession = (session: Row): boolean => resolveMethodAlias(session.method) === 'ANECDOTAL';

export function narrativeNote(sessionsSorted: readonly Row[]): string | null {
  const count = sessionsSorted.filter(isNarrativeSession).length;
  if (count === 0) return null;
  return count === 1
    ? 'This synthesis covers quantitative sessions only. 1 narrative session in the selected range is not included.'
    : `This synthesis covers quantitative sessions only. ${count} narrative sessions in the selected range are not included.`;
}

export function withNarrativeNote(draft: string, sessionsSorted: readonly Row[]): string {
  const note = narrativeNote(sessionsSorted);
  if (note === null) return draft;
  return draft === '' ? note : `${draft}\n\n${note}`;
}

const dateText = (session: Row | undefined) => (session && isText(session.date) ? session.date.slice(0, 10) : '');

export function selectionDateRange(sessions: readonly Row[]): string {
  if (sessions.length === 0) return '';
  if (sessions.length === 1) return dateText(sessions[0]);
  return `${dateText(sessions[0])} to ${dateText(sessions[sessions.length - 1])}`;
}

/** The session date as the month name and day, in local time (March 4). */
export function digestDateWording(date: string): string {
  const parsed = parseSessionDate(date);
  return parsed ? new Intl.DateTimeFormat('en-US', { month: 'long', day: 'numeric' }).format(parsed) : date;
}

// Phase statistics

export interface PhaseBehaviorStat {
  name: string;
  stats?: { mean: number; sd: number; min?: number | null; max?: number | null; n: number } | null;
  regression?: { slope?: number | null; direction?: string | null } | null;
}

export interface PhaseAnalysisEntry {
  phase: string;
  sessions: readonly Row[];
  behaviorStats: readonly PhaseBehaviorStat[];
}

/** Behaviours measured only as a percentage of intervals across the interval sessions. */
function percentOnlyBehaviors(intervalSessions: readonly Row[], allBehaviorNames: readonly string[]): Set<string> {
  const percent = new Set<string>();
  const rate = new Set<string>();
  for (const session of intervalSessions) {
    const into = isPercentOfIntervalsMethod(session.method) ? percent : resolveMethodAlias(session.method) === 'FREQUENCY' ? rate : null;
    for (const name of targetBehaviors(session, allBehaviorNames)) into?.add(name.trim().toLowerCase());
  }
  return new Set([...percent].filter((key) => !rate.has(key)));
}

export function phaseStatsInput(phases: readonly PhaseAnalysisEntry[], intervalSessions: readonly Row[], allBehaviorNames: readonly string[]): Row[] | null {
  const percentOnly = percentOnlyBehaviors(intervalSessions, allBehaviorNames);
  const seen = new Map<string, number>();
  for (const p of phases) seen.set(p.phase, (seen.get(p.phase) ?? 0) + 1);
  let anyBehavior = false;
  const out = phases.map((p, i) => {
    const kept = p.behaviorStats.filter((b) => b.stats && percentOnly.has(b.name.trim().toLowerCase()));
    if (kept.length > 0) anyBehavior = true;
    return {
      phase: (seen.get(p.phase) ?? 0) > 1 ? `${p.phase} (phase ${i + 1})` : p.phase,
      startDate: p.sessions.length > 0 ? dateText(p.sessions[0]) : null,
      endDate: p.sessions.length > 0 ? dateText(p.sessions[p.sessions.length - 1]) : null,
      sessionCount: p.sessions.length,
      behaviors: kept.map(({ name, stats }) => ({
        name,
        mean: stats!.mean,
        sd: stats!.sd,
        min: stats!.min ?? stats!.mean - stats!.sd,
        max: stats!.max ?? stats!.mean + stats!.sd,
        n: stats!.n,
      })),
      regression: kept.map(({ name, regression }) => ({ name, slope: regression?.slope ?? 0, direction: regression?.direction ?? 'stable' })),
    };
  });
  return anyBehavior ? out : null;
}

// ABC chains

export type AnalyzeAbcChains = (sessions: readonly Row[], behavior: string) => AbcChainAnalysis;

export function abcChainInput(abcSessions: readonly Row[], analyze: AnalyzeAbcChains): Row[] | null {
  if (abcSessions.length === 0) return null;
  const names: string[] = [];
  for (const session of abcSessions) {
    for (const raw of Array.isArray(session.behaviors) ? session.behaviors : []) {
      const name = isText(raw) ? raw : isObject(raw) && isText(raw.name) ? raw.name : null;
      if (name !== null && name.trim() !== '' && !names.includes(name)) names.push(name);
    }
  }
  const out: Row[] = [];
  for (const behavior of names) {
    const analysis = analyze(abcSessions, behavior);
    if (!(analysis.total > 0)) continue;
    const top = analysis.chains[0];
    out.push({
      behavior,
      total: analysis.total,
      topChain: top ? { pair: top.pair, count: top.count } : null,
      antecedents: analysis.antecedents.map(({ tag, count }) => ({ tag, count })),
      consequences: analysis.consequences.map(({ tag, count }) => ({ tag, count })),
    });
  }
  return out;
}

// The digest of a session with nothing for the model to condense

export const needsModelDigest = (entry: DigestEntry): boolean =>
  entry.notes.length > 0 ||
  entry.sessionNotes.trim() !== '' ||
  entry.abcEntries.length > 0 ||
  (entry.durationEntries?.length ?? 0) > 0 ||
  (entry.latencyEntries?.length ?? 0) > 0;

export function noNotesDigest(entry: DigestEntry): string {
  const method = entry.method.toLowerCase().replace(/_/g, ' ');
  const minutes = Math.floor(entry.duration / 60 + 0.5);
  const rates = entry.behaviorRates.map(({ name, pct, count }) => {
    if (count === undefined) return `${name}: ${(pct ?? 0).toFixed(1)}%`;
    return pct === undefined ? `${name}: ${count} occurrences` : `${name}: ${count} occurrences (${pct.toFixed(1)}/min)`;
  });
  const tail = rates.length > 0 ? `: ${rates.join(', ')}` : '';
  return `No observer notes were recorded for this session. ${method} observation, ${minutes} minutes${tail}.`;
}
