// What the "Convergence" card shows for the behaviour in view: nothing, the
// analysing line, or its rows: every sign of one function across sessions
// first, then every behaviour that served different functions by context.
import type { EvidenceAnnotations } from './evidenceAnalysis';

export const CONVERGENCE_HEADING = 'Convergence';
export const ANALYZING_TEXT = 'Analyzing cross-session patterns…';
export const NO_EVIDENCE_NOTE = 'No behavior evidence to analyze yet.';

export interface ConvergentRow {
  kind: 'convergent';
  behavior: string;
  /** The function with its first letter upper-cased. */
  functionLabel: string;
  /** "3/4". */
  counts: string;
}

export interface ContradictionPart {
  functionLabel: string;
  /** "Math (Mar 5)", or "Mar 5" without a context. */
  place: string;
}

export interface ContradictionRow {
  kind: 'contradiction';
  behavior: string;
  parts: ContradictionPart[];
}

export type ConvergenceRow = ConvergentRow | ContradictionRow;

export type ConvergenceView = { state: 'hidden' } | { state: 'loading' } | { state: 'rows'; rows: ConvergenceRow[] };

const NO_BREAK_SPACE = '\u00a0';
const MONTH = new Intl.DateTimeFormat('en-US', { month: 'short' });

export const upperFirst = (text: string): string => (text === '' ? text : text[0].toUpperCase() + text.slice(1));

/** A YYYY-MM-DD date read as a local date: "Mar 5" (month and day joined by a no-break space); any other text as it is. */
export function shortSessionDate(date: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) return date;
  const local = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  if (Number.isNaN(local.getTime())) return date;
  return `${MONTH.format(local)}${NO_BREAK_SPACE}${local.getDate()}`;
}

export function sessionPlace(session: { date: string; context: string | null }): string {
  const date = shortSessionDate(session.date);
  return session.context ? `${session.context} (${date})` : date;
}

/**
 * The card for `behavior` (all behaviours when null). Nothing while there is
 * no answer or the answer holds nothing for the behaviour.
 */
export function convergenceView(annotations: EvidenceAnnotations | null, loading: boolean, behavior: string | null): ConvergenceView {
  if (loading) return { state: 'loading' };
  if (!annotations) return { state: 'hidden' };
  const inView = <T extends { behavior: string }>(items: readonly T[]) => (behavior === null ? items : items.filter((item) => item.behavior === behavior));
  const rows: ConvergenceRow[] = [
    ...inView(annotations.convergentEvidence).map((item): ConvergentRow => ({
      kind: 'convergent',
      behavior: item.behavior,
      functionLabel: upperFirst(item.function),
      counts: `${item.supportingSessions}/${item.totalSessions}`,
    })),
    ...inView(annotations.contradictions).map((item): ContradictionRow => ({
      kind: 'contradiction',
      behavior: item.behavior,
      parts: item.sessions.map((s) => ({ functionLabel: upperFirst(s.function), place: sessionPlace(s) })),
    })),
  ];
  return rows.length === 0 ? { state: 'hidden' } : { state: 'rows', rows };
}

/** The row as one sentence, as a screen reader or a copy of the card reads it. */
export function rowSentence(row: ConvergenceRow): string {
  if (row.kind === 'convergent') return `${row.behavior} → ${row.functionLabel} was consistent across ${row.counts} sessions.`;
  const parts = row.parts.map((p) => `${p.functionLabel} in ${p.place}`).join(', ');
  return `${row.behavior} showed different functions by context: ${parts}. It may serve multiple functions across contexts.`;
}
