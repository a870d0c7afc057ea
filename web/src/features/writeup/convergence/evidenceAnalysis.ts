// What the FBA workspace asks the native evidence analysis: per selected ABC
// session, the session's calendar date, setting, observer and its own
// per-behaviour function analysis; and the analysis' answer, read as the
// "Convergence" card needs it. Outside the desktop application, and when the
// call fails, the answer is empty: the card simply does not show.
import { invokeValidated } from '../../../ipc';
import { abcAnalysis, type AnalysisEntry } from '../../abc';
import { FUNCTIONS, tagCategory, type CategoryMap } from '../fbaHypothesisFacts';

export type EvidenceConfidence = 'strong' | 'moderate' | 'preliminary' | 'insufficient';

export interface SessionFunctionEvidence {
  count: number;
  total: number;
  probability: number;
  confidence: EvidenceConfidence;
}

export interface TagProbability {
  tag: string;
  count: number;
  total: number;
  probability: number;
}

export interface BehaviorFunctionAnalysis {
  totalEvents: number;
  votingEntries: number;
  noObservableConsequenceEvents: number;
  uncategorizedConsequenceEvents: number;
  antecedentProbabilities: TagProbability[];
  consequenceProbabilities: TagProbability[];
  topChains: { antecedent: string; consequence: string; count: number; pct: number }[];
  functionEvidence: Record<(typeof FUNCTIONS)[number], SessionFunctionEvidence>;
}

export interface SessionEvidence {
  date: string;
  context: string | null;
  observer: string | null;
  fbaAnalysis: Record<string, BehaviorFunctionAnalysis>;
}

export interface ContradictionSession {
  date: string;
  context: string | null;
  function: string;
  confidence: string;
}

export interface EvidenceAnnotations {
  contradictions: { behavior: string; sessions: ContradictionSession[] }[];
  convergentEvidence: { behavior: string; function: string; supportingSessions: number; totalSessions: number }[];
}

export const EMPTY_EVIDENCE: EvidenceAnnotations = Object.freeze({ contradictions: [], convergentEvidence: [] }) as EvidenceAnnotations;

type Row = Record<string, unknown>;
const isRow = (v: unknown): v is Row => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v.trim() : null);

/** "strong", "moderate", "preliminary" or "insufficient" for `count` of `total` voting entries. */
export function evidenceConfidence(count: number, total: number): EvidenceConfidence {
  const probability = total > 0 ? count / total : 0;
  if (count >= 10 && probability >= 0.7) return 'strong';
  if (count >= 5 && probability >= 0.5) return 'moderate';
  if ((count >= 3 && 2 * count >= total) || (count >= 2 && 2 * count > total)) return 'preliminary';
  return 'insufficient';
}

const tagsOf = (side: unknown): string[] =>
  isRow(side) && Array.isArray(side.tags) ? [...new Set(side.tags.filter((t): t is string => typeof t === 'string'))] : [];

const behaviorsOf = (entry: Row): string[] =>
  Array.isArray(entry.behaviors) ? [...new Set(entry.behaviors.filter((b): b is string => typeof b === 'string' && b.trim() !== ''))] : [];

/** The consequence tag → function map of a session's own tag set (its labels with a category). */
export function sessionCategoryMap(session: Row): CategoryMap {
  const config = isRow(session.config) ? session.config : {};
  const tagSet = isRow(config.abcTags) ? config.abcTags : isRow(session.abcTags) ? session.abcTags : null;
  const map: CategoryMap = {};
  const consequences = tagSet && Array.isArray(tagSet.consequences) ? tagSet.consequences : [];
  for (const tag of consequences) {
    if (isRow(tag) && typeof tag.label === 'string' && Object.hasOwn(tag, 'category'))
      map[tag.label] = typeof tag.category === 'string' ? tag.category : null;
  }
  return map;
}

/**
 * One session's analysis of each behaviour recorded in its ABC entries: an
 * entry votes for every function one of its consequence tags serves; an
 * entry whose consequences serve none does not vote.
 */
export function sessionFunctionAnalysis(entries: readonly unknown[], categoryMap: CategoryMap = {}): Record<string, BehaviorFunctionAnalysis> {
  const rows = entries.filter(isRow);
  const names: string[] = [];
  for (const entry of rows) for (const name of behaviorsOf(entry)) if (!names.includes(name)) names.push(name);
  const tagged = abcAnalysis([{ abcEntries: rows as AnalysisEntry[] }], names);
  const result: Record<string, BehaviorFunctionAnalysis> = {};
  names.forEach((name, index) => {
    const counts = { escape: 0, attention: 0, tangible: 0, automatic: 0 };
    let total = 0;
    let voting = 0;
    let noConsequence = 0;
    let uncategorized = 0;
    for (const entry of rows) {
      if (!behaviorsOf(entry).includes(name)) continue;
      total += 1;
      const consequences = tagsOf(entry.consequence);
      if (consequences.length === 0) {
        noConsequence += 1;
        continue;
      }
      const served = new Set(consequences.map((tag) => tagCategory(tag, categoryMap)).filter((c): c is keyof typeof counts => c !== null && Object.hasOwn(counts, c)));
      if (served.size === 0) {
        uncategorized += 1;
        continue;
      }
      voting += 1;
      for (const fn of served) counts[fn] += 1;
    }
    const summary = tagged.abcBehaviorSummaries[index];
    const probabilities = (shares: typeof summary.antDistribution): TagProbability[] =>
      shares.map((s) => ({ tag: s.tag, count: s.count, total, probability: total > 0 ? s.count / total : 0 }));
    const evidence = Object.fromEntries(
      FUNCTIONS.map((fn) => [fn, { count: counts[fn], total: voting, probability: voting > 0 ? counts[fn] / voting : 0, confidence: evidenceConfidence(counts[fn], voting) }]),
    ) as BehaviorFunctionAnalysis['functionEvidence'];
    result[name] = {
      totalEvents: total,
      votingEntries: voting,
      noObservableConsequenceEvents: noConsequence,
      uncategorizedConsequenceEvents: uncategorized,
      antecedentProbabilities: probabilities(summary.antDistribution),
      consequenceProbabilities: probabilities(summary.conDistribution),
      topChains: tagged.topChains.get(name) ?? [],
      functionEvidence: evidence,
    };
  });
  return result;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The session's start time, else its date, else its session date, as the local date YYYY-MM-DD; null when none reads as a time. */
export function evidenceDate(session: Row): string | null {
  for (const value of [session.startTime, session.date, session.sessionDate]) {
    if (typeof value === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(value)) return value;
    if (typeof value !== 'string' && typeof value !== 'number') continue;
    const time = new Date(value);
    if (!Number.isNaN(time.getTime())) return `${time.getFullYear()}-${pad(time.getMonth() + 1)}-${pad(time.getDate())}`;
  }
  return null;
}

/** The analysis input for the selected sessions; sessions that cannot be dated are left out, as the analysis needs a date. */
export function evidenceInput(sessions: readonly Row[], categoryMap: CategoryMap = {}): { sessions: SessionEvidence[] } {
  const out: SessionEvidence[] = [];
  for (const session of sessions) {
    const date = evidenceDate(session);
    if (date === null) continue;
    const entries = Array.isArray(session.abcEntries) ? session.abcEntries : [];
    out.push({
      date,
      context: text(session.context),
      observer: text(session.observer),
      fbaAnalysis: sessionFunctionAnalysis(entries, { ...sessionCategoryMap(session), ...categoryMap }),
    });
  }
  return { sessions: out };
}

/** Reads the analysis' reply; anything not of its shape is left out. */
export function readEvidenceReply(reply: unknown): EvidenceAnnotations {
  if (!isRow(reply)) return EMPTY_EVIDENCE;
  const contradictions = (Array.isArray(reply.contradictions) ? reply.contradictions : []).filter(isRow).flatMap((item) =>
    typeof item.behavior === 'string' && Array.isArray(item.sessions)
      ? [
          {
            behavior: item.behavior,
            sessions: item.sessions
              .filter(isRow)
              .filter((s) => typeof s.date === 'string' && typeof s.function === 'string')
              .map((s) => ({ date: s.date as string, context: typeof s.context === 'string' ? s.context : null, function: s.function as string, confidence: typeof s.confidence === 'string' ? s.confidence : '' })),
          },
        ]
      : [],
  );
  const convergentEvidence = (Array.isArray(reply.convergentEvidence) ? reply.convergentEvidence : []).filter(isRow).flatMap((item) =>
    typeof item.behavior === 'string' && typeof item.function === 'string' && typeof item.supportingSessions === 'number' && typeof item.totalSessions === 'number'
      ? [{ behavior: item.behavior, function: item.function, supportingSessions: item.supportingSessions, totalSessions: item.totalSessions }]
      : [],
  );
  return { contradictions, convergentEvidence };
}

/** The workspace's own call of the analysis: no reply schema; outside the desktop application, the empty answer without a call. */
export async function analyzeSessionEvidence(input: { sessions: SessionEvidence[] }): Promise<EvidenceAnnotations> {
  const reply = await invokeValidated('analyze_cross_session_evidence', { input });
  return reply === null ? EMPTY_EVIDENCE : readEvidenceReply(reply);
}
