// The data-only summary across a student's sessions: for each behaviour the
// average level per phase and the largest phase-to-phase differences, the
// activities where it differed most, and the most common antecedent →
// consequence patterns of the ABC sessions. Fixed sentence templates over the
// phase statistics, so the same sessions always read the same way.
import { isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import {
  activityPhrase, behaviorPhrase, capitalize, durationWords, joinAnd, measureDifference, percentText, quotedResponse, secondsWords, timesPerMinute,
} from '../../domain/results/findings/wording';
import type { FindingClaim, FindingFact, SessionFindings } from '../../domain/results/findings/sessionFindings';
import { findingsText } from '../../domain/results/findings/sessionFindings';
import { distinctExtremes } from '../../domain/results/findings/extremes';
import { resolveMethodAlias } from '../../data/records/methods';
import { NO_TAG } from '../abc';
import type { LevelChange, Regression } from '../../domain/results/phaseStatistics';
import { sessionPhase, UNASSIGNED_PHASE } from '../../domain/results/phaseStatistics';

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const nameKey = (name: unknown) => (isText(name) ? name.trim().toLowerCase() : '');
export const sessionCountText = (n: number): string => `${n} ${n === 1 ? 'session' : 'sessions'}`;
const eventsText = (n: number) => `${n} ${n === 1 ? 'event' : 'events'}`;

/** Phase-to-phase and activity differences smaller than this many percentage points are not called out. */
const CLAIM_MIN_POINTS = 15;
const MAX_CLAIMS = 2;
const TOLERANCE = 1e-9;

// Inputs

export interface NarrativePhaseStats {
  mean: number;
  n: number;
  min?: number;
  max?: number;
  percentageSummaryComparable?: boolean;
}

export interface NarrativePhaseGroup {
  phase: string;
  stats: NarrativePhaseStats | null;
  regression?: Regression | null;
  comparisonFromPrevious: {
    fromPhase: string;
    toPhase: string;
    fromPhaseIndex?: number;
    toPhaseIndex?: number;
    notComparable: boolean;
    levelChange: LevelChange | null;
    pnd: number | null;
  } | null;
}

export type NarrativeMeasure = 'percentage' | 'frequency' | 'duration' | 'latency';

export interface NarrativeSummary {
  measure?: NarrativeMeasure;
  intervalMethod?: string | null;
  dateRange?: string | null;
  totalSessions?: number;
  levelChange?: LevelChange | null;
  pnd?: number | null;
}

const usable = (stats: NarrativePhaseStats | null | undefined): stats is NarrativePhaseStats =>
  !!stats && isNum(stats.mean) && isNum(stats.n) && stats.n > 0;
const combinable = (stats: NarrativePhaseStats) => stats.percentageSummaryComparable !== false;
const rangeOf = (stats: NarrativePhaseStats): [number, number] | null =>
  isNum(stats.min) && isNum(stats.max) && stats.min <= stats.max ? [stats.min, stats.max] : null;

/** Trimmed names; an empty one reads `empty` with its position; a name used by several phases is numbered. */
export function phaseLabels(phases: readonly string[], empty: (position: number) => string = (i) => `Phase ${i}`): string[] {
  const names = phases.map((p, i) => (isText(p) && p.trim() !== '' ? p.trim() : empty(i + 1)));
  const totals = new Map<string, number>();
  for (const n of names) totals.set(n, (totals.get(n) ?? 0) + 1);
  const seen = new Map<string, number>();
  return names.map((n) => {
    if (totals.get(n)! < 2) return n;
    const k = (seen.get(n) ?? 0) + 1;
    seen.set(n, k);
    return `${n} ${k}`;
  });
}

const insufficient = (studentName: string) => `Insufficient data for cross-session narrative for ${studentName}.`;

function relationFor(method: unknown): string {
  const id = resolveMethodAlias(method);
  return id === 'MOMENTARY_TIME' ? 'was occurring at the end of' : id === 'WHOLE_INTERVAL' ? 'was maintained throughout' : 'was recorded in';
}

// Percentage phase findings

export interface PhaseFindingsInput {
  studentName: string;
  behaviorName?: string | null;
  method?: unknown;
  phaseGroups: readonly NarrativePhaseGroup[];
  dateRange?: string | null;
  totalSessions?: number;
}

export function phaseFindings(input: PhaseFindingsInput): SessionFindings {
  const groups = input.phaseGroups;
  if (groups.length === 0) {
    return { facts: [{ key: 'compare-insufficient-data', section: 'finding', text: insufficient(input.studentName) }], claims: [] };
  }
  const B = behaviorPhrase(isText(input.behaviorName) && input.behaviorName.trim() !== '' ? input.behaviorName : 'the target behavior');
  const range = isText(input.dateRange) && input.dateRange !== '' ? input.dateRange : null;
  const D = range ? ` from ${range}` : '';
  const relation = relationFor(input.method);
  const labels = phaseLabels(groups.map((g) => g.phase));
  const total = isNum(input.totalSessions) ? input.totalSessions : 0;
  const notCombined = `no combined phase percentage was reported for ${B} because the sessions did not establish one consistent interval method and recorded cadence.`;

  const item = (i: number, first: boolean, dateClause: string) => {
    const stats = groups[i].stats as NarrativePhaseStats;
    const r = rangeOf(stats);
    const spread = r && percentText(r[0]) !== percentText(r[1]) ? `; range ${percentText(r[0])}–${percentText(r[1])}` : '';
    return `${percentText(stats.mean)}${first ? ' of scored intervals per session' : ''} during ${labels[i]} (${sessionCountText(stats.n)}${dateClause}${spread})`;
  };
  const averageSentence = (indices: number[], dateClause: string) =>
    `On average, ${B} ${relation} ${joinAnd(indices.map((i, k) => item(i, k === 0, dateClause)))}.`;

  const facts: FindingFact[] = [];
  if (groups.length === 1) {
    const stats = groups[0].stats;
    if (usable(stats) && combinable(stats)) facts.push({ key: 'compare-single-phase', section: 'finding', text: averageSentence([0], D) });
    else if (usable(stats)) {
      facts.push({
        key: 'compare-single-phase-not-comparable',
        section: 'finding',
        text: `Across ${sessionCountText(stats.n)}${D} during ${labels[0]}, ${notCombined}`,
      });
    } else {
      const opening = total > 0 ? `Across ${sessionCountText(total)}${D} during ${labels[0]}` : range ? `Across sessions${D} during ${labels[0]}` : `During ${labels[0]}`;
      facts.push({ key: 'compare-single-phase-unscored', section: 'finding', text: `${opening}, no scorable data was recorded for ${B}.` });
    }
    return { facts, claims: [] };
  }

  const count = total > 0 ? total : groups.reduce((sum, g) => sum + (usable(g.stats) ? g.stats.n : 0), 0);
  if (count > 0) facts.push({ key: 'compare-context', section: 'context', text: `The comparison included ${sessionCountText(count)}${D}.` });
  else if (range) facts.push({ key: 'compare-context', section: 'context', text: `The comparison covered sessions${D}.` });
  const combined = groups.map((g, i) => i).filter((i) => usable(groups[i].stats) && combinable(groups[i].stats!));
  if (combined.length > 0) facts.push({ key: 'compare-phases', section: 'finding', text: averageSentence(combined, '') });
  groups.forEach((g, i) => {
    if (usable(g.stats) && !combinable(g.stats)) {
      facts.push({ key: `compare-phase-${i}-not-comparable`, section: 'finding', text: `During ${labels[i]}, ${notCombined}` });
    } else if (!usable(g.stats)) {
      facts.push({ key: `compare-phase-${i}-unscored`, section: 'finding', text: `No scorable data was recorded for ${B} during ${labels[i]}.` });
    }
  });

  const claims: (FindingClaim & { phaseIndex: number })[] = [];
  for (let i = 1; i < groups.length; i++) {
    const before = groups[i - 1].stats;
    const now = groups[i].stats;
    if (!usable(before) || !usable(now) || !combinable(before) || !combinable(now)) continue;
    const link = groups[i].comparisonFromPrevious;
    if (link) {
      if (link.notComparable) continue;
      if (isNum(link.fromPhaseIndex) && link.fromPhaseIndex !== i - 1) continue;
      if (isNum(link.toPhaseIndex) && link.toPhaseIndex !== i) continue;
    }
    const v = now.mean - before.mean;
    if (Math.abs(v) + TOLERANCE < CLAIM_MIN_POINTS) continue;
    const apart = measureDifference('percent', now.mean, before.mean);
    claims.push({
      key: `compare-phase-${i - 1}-${i}`,
      kind: 'phase',
      behaviorIndex: 0,
      magnitudePoints: Math.abs(v),
      sentences: [`The session-level mean was ${apart !== null ? `${apart} percentage points ` : ''}${v > 0 ? 'higher' : 'lower'} in ${labels[i]} than in ${labels[i - 1]}.`],
      phaseIndex: i,
    });
  }
  const kept = claims
    .sort((a, b) => b.magnitudePoints - a.magnitudePoints || a.phaseIndex - b.phaseIndex)
    .slice(0, MAX_CLAIMS)
    .sort((a, b) => a.phaseIndex - b.phaseIndex)
    .map(({ phaseIndex: _, ...claim }) => claim);
  return { facts, claims: kept };
}

// ABC chains

export interface TagCount {
  tag: string;
  count: number;
  pct: number;
}

export interface ChainCount {
  pair: string;
  count: number;
  pct: number;
}

export interface AbcChainAnalysis {
  chains: ChainCount[];
  antecedents: TagCount[];
  consequences: TagCount[];
  total: number;
}

const distinctTags = (side: unknown): string[] => {
  const tags = typeof side === 'object' && side !== null ? (side as { tags?: unknown }).tags : undefined;
  const out: string[] = [];
  if (Array.isArray(tags)) for (const tag of tags) if (isText(tag) && !out.includes(tag)) out.push(tag);
  return out.length > 0 ? out : [NO_TAG];
};

const entriesNaming = (session: Row, key: string): Row[] =>
  (Array.isArray(session.abcEntries) ? session.abcEntries : []).filter(
    (e): e is Row => typeof e === 'object' && e !== null && Array.isArray((e as Row).behaviors) && ((e as Row).behaviors as unknown[]).some((n) => nameKey(n) === key),
  );

const byCount = <T extends { count: number }>(a: T, b: T) => b.count - a.count;
const plainOrder = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** The antecedents, consequences and antecedent → consequence pairs of the entries naming the behaviour, most frequent first. */
export function analyzeABCChains(sessions: readonly Row[], behavior: string): AbcChainAnalysis {
  const key = nameKey(behavior);
  const antecedents = new Map<string, number>();
  const consequences = new Map<string, number>();
  const chains = new Map<string, { antecedent: string; consequence: string; count: number }>();
  let total = 0;
  for (const session of sessions) {
    for (const entry of entriesNaming(session, key)) {
      total += 1;
      const ants = distinctTags(entry.antecedent);
      const cons = distinctTags(entry.consequence);
      for (const tag of ants) antecedents.set(tag, (antecedents.get(tag) ?? 0) + 1);
      for (const tag of cons) consequences.set(tag, (consequences.get(tag) ?? 0) + 1);
      // Each pair once per entry: a tag listed twice must not count its pattern twice.
      for (const a of ants) {
        for (const c of cons) {
          const id = JSON.stringify([a, c]);
          const held = chains.get(id);
          if (held) held.count += 1;
          else chains.set(id, { antecedent: a, consequence: c, count: 1 });
        }
      }
    }
  }
  if (total === 0) return { chains: [], antecedents: [], consequences: [], total: 0 };
  const pct = (count: number) => Math.round((count / total) * 100);
  const tagCounts = (counts: Map<string, number>) => [...counts].map(([tag, count]) => ({ tag, count, pct: pct(count) })).sort(byCount);
  return {
    chains: [...chains.values()]
      .sort((a, b) => byCount(a, b) || plainOrder(a.antecedent, b.antecedent) || plainOrder(a.consequence, b.consequence))
      .map((c) => ({ pair: `${c.antecedent} → ${c.consequence}`, count: c.count, pct: pct(c.count) })),
    antecedents: tagCounts(antecedents),
    consequences: tagCounts(consequences),
    total,
  };
}

const closing = (patterns: boolean) =>
  ` These descriptive ${patterns ? 'patterns' : 'data'} can inform a working hypothesis, but they do not establish behavioral function.`;

/** The ABC sentences of a cross-session narrative; the top chain of the first and last phase when the sessions span two or more. */
export function abcPatternText(sessions: readonly Row[], behavior: string): string {
  const analysis = analyzeABCChains(sessions, behavior);
  const key = nameKey(behavior);
  const withEvents = sessions.filter((s) => entriesNaming(s, key).length > 0).length;
  let text = `The ABC data included ${eventsText(analysis.total)} from ${sessionCountText(withEvents)}.`;
  const top = analysis.chains[0];
  if (top) text += ` The most common recorded antecedent-consequence pattern was ${top.pair} (${top.pct}% of events).`;
  const phases: string[] = [];
  for (const s of sessions) if (!phases.includes(sessionPhase(s))) phases.push(sessionPhase(s));
  if (phases.length >= 2) {
    const topOf = (phase: string) => analyzeABCChains(sessions.filter((s) => sessionPhase(s) === phase), behavior).chains[0];
    const first = topOf(phases[0]);
    const last = topOf(phases[phases.length - 1]);
    if (first && last) {
      text += ` During ${phases[0]}, the most common recorded pattern was ${first.pair} (${first.pct}%).`;
      if (last.pair !== first.pair || last.pct !== first.pct) {
        text += ` During ${phases[phases.length - 1]}, the most common recorded pattern was ${last.pair} (${last.pct}%).`;
      }
    }
  }
  return text + closing(!!top);
}

// Narratives

export function generateCrossSessionNarrative(
  studentName: string,
  behaviorName: string,
  phaseGroups: readonly NarrativePhaseGroup[],
  summary: NarrativeSummary | null | undefined,
  abcSessions?: readonly Row[] | null,
): string {
  if (!summary) return insufficient(studentName);
  const abc = abcSessions && phaseGroups.length > 0 && analyzeABCChains(abcSessions, behaviorName).total > 0 ? ` ${abcPatternText(abcSessions, behaviorName)}` : '';
  const range = isText(summary.dateRange) && summary.dateRange !== '' ? summary.dateRange : null;
  const D = range ? ` from ${range}` : '';
  const total = isNum(summary.totalSessions) ? summary.totalSessions : 0;
  const measure = summary.measure ?? 'percentage';
  if (measure === 'percentage') {
    const findings = phaseFindings({ studentName, behaviorName, method: summary.intervalMethod, phaseGroups, dateRange: range, totalSessions: total });
    return `${findingsText(findings)}${abc}`.trim();
  }
  if (phaseGroups.length === 0) return insufficient(studentName);
  const phrase = behaviorPhrase(behaviorName);
  const quoted = quotedResponse(behaviorName);
  const F = (mean: number) =>
    measure === 'frequency' ? `${phrase} was recorded an average of ${timesPerMinute(mean)}`
      : measure === 'duration' ? `episodes of ${phrase} lasted ${durationWords(mean)} on average`
        : measure === 'latency' ? `mean latency for ${quoted} was ${secondsWords(mean)}`
          : `${phrase} had an average recorded value of ${mean.toFixed(1)}`;
  const N =
    measure === 'frequency' ? `no frequency data were recorded for ${phrase}`
      : measure === 'duration' ? `no completed duration data were recorded for ${phrase}`
        : measure === 'latency' ? `no responses were recorded for ${quoted}`
          : `no scorable data were recorded for ${phrase}`;
  const labels = phaseLabels(phaseGroups.map((g) => g.phase), () => UNASSIGNED_PHASE);
  const summed = phaseGroups.reduce((sum, g) => sum + (usable(g.stats) ? g.stats.n : 0), 0);
  const count = total > 0 ? total : summed;
  let text: string;
  if (phaseGroups.length === 1) {
    const stats = phaseGroups[0].stats;
    text = `${count === 1 ? 'In ' : 'Across '}${count} ${labels[0]}${count === 1 ? ' session' : ' sessions'}${D}, ${usable(stats) ? F(stats.mean) : N}.`;
  } else {
    const parts = [`The comparison included ${sessionCountText(count)}${D}.`];
    phaseGroups.forEach((g, i) => {
      parts.push(usable(g.stats) ? `During ${labels[i]}, ${F(g.stats.mean)} (${sessionCountText(g.stats.n)}).` : `${capitalize(N)} during ${labels[i]}.`);
    });
    text = parts.join(' ');
  }
  return `${text}${abc}`.trim();
}

export function generateCrossSessionABCNarrative(studentName: string, behaviorName: string, analysis: AbcChainAnalysis): string {
  const T = analysis.total;
  if (T === 0) return `No events involving ${behaviorName} were recorded for ${studentName} across sessions.`;
  let text = `Across sessions, ${eventsText(T)} involving ${behaviorName} ${T === 1 ? 'was' : 'were'} recorded for ${studentName}.`;
  const ant = analysis.antecedents[0];
  const con = analysis.consequences[0];
  const chain = analysis.chains[0];
  if (ant) text += ` The most frequently recorded antecedent was ${ant.tag} (${eventsText(ant.count)}, ${ant.pct}%).`;
  if (con) text += ` The most frequently recorded consequence was ${con.tag} (${eventsText(con.count)}, ${con.pct}%).`;
  if (chain) text += ` The most common recorded antecedent-consequence pattern was ${chain.pair} (${eventsText(chain.count)}, ${chain.pct}%).`;
  return text + closing(!!(ant || con || chain));
}

// Activity narrative

export interface ActivityNarrativeCell {
  /** Mean over the comparison-eligible sessions; null when none. */
  eligibleMean: number | null;
  eligibleCount: number;
}

export interface ActivityNarrativeRow {
  activity: string;
  /** The activity set's full wording of the activity, when it has one. */
  fullLabel?: string | null;
  values: Record<string, ActivityNarrativeCell | undefined>;
}

export interface ActivityNarrativeTable {
  kind: string;
  unit: string;
  rows: readonly ActivityNarrativeRow[];
}

const PROCEDURE: Record<string, string> = {
  MOMENTARY_TIME: 'momentary time sampling',
  WHOLE_INTERVAL: 'whole interval recording',
  PARTIAL_INTERVAL: 'partial interval recording',
};

interface ActivitySpread {
  index: number;
  spread: number;
  sentence: string;
}

function activitySpread(
  name: string, index: number, table: ActivityNarrativeTable, labels: Readonly<Record<string, string | null>>, relation: string, scope: string, measureName: string,
): ActivitySpread | null {
  const candidates: { label: string; mean: number; n: number }[] = [];
  for (const row of table.rows) {
    if (row.activity === '_untracked') continue;
    const cell = row.values[name];
    if (!cell || !isNum(cell.eligibleMean) || cell.eligibleCount < 2) continue;
    // An activity worded differently between sessions has no single label and cannot be named.
    if (Object.prototype.hasOwnProperty.call(labels, row.activity) && labels[row.activity] == null) continue;
    const label = activityPhrase(labels[row.activity] ?? (isText(row.fullLabel) && row.fullLabel !== '' ? row.fullLabel : row.activity));
    candidates.push({ label, mean: cell.eligibleMean, n: cell.eligibleCount });
  }
  const extremes = distinctExtremes(candidates, (c) => c.label, (c) => c.mean);
  if (!extremes || extremes.spread + TOLERANCE < CLAIM_MIN_POINTS) return null;
  const { high, low, spread } = extremes;
  const apart = measureDifference('percent', high.mean, low.mean);
  const sentence =
    `On average, ${behaviorPhrase(name)} ${relation} ${percentText(high.mean)} of scored intervals per session during ${high.label} (${sessionCountText(high.n)}), ` +
    `compared with ${percentText(low.mean)} during ${low.label} (${sessionCountText(low.n)}), ${scope}. ` +
    `The ${measureName} was ${apart !== null ? `${apart} percentage points ` : ''}higher during ${high.label} than during ${low.label}.`;
  return { index, spread, sentence };
}

/** The activities where each behaviour's interval percent differed most: at most two sentences, largest spread first. */
export function generateCrossSessionActivityNarrative(
  behaviorNames: readonly string[],
  table: ActivityNarrativeTable | null | undefined,
  labels: Readonly<Record<string, string | null>>,
  method: unknown,
  scope: { sessionCount?: number | null; intervalSec?: number | null } = {},
): string {
  return activitySpreads(behaviorNames, table, labels, method, scope).map((s) => s.sentence).join(' ');
}

export function activitySpreads(
  behaviorNames: readonly string[],
  table: ActivityNarrativeTable | null | undefined,
  labels: Readonly<Record<string, string | null>>,
  method: unknown,
  scope: { sessionCount?: number | null; intervalSec?: number | null } = {},
): ActivitySpread[] {
  if (!table || table.kind !== 'activity' || table.unit !== '%') return [];
  const id = resolveMethodAlias(method);
  const relation = relationFor(id);
  const measureName = id === 'MOMENTARY_TIME' ? 'mean percentage of scored intervals' : 'mean interval percentage';
  const k = scope.sessionCount;
  const L = scope.intervalSec;
  const scopeText =
    isNum(k) && Number.isInteger(k) && k > 0 && isNum(L) && L > 0
      ? `across ${sessionCountText(k)} recorded with ${PROCEDURE[String(id)] ?? PROCEDURE.PARTIAL_INTERVAL} using ${L}-second intervals`
      : 'across sessions with activity data';
  const best = new Map<string, ActivitySpread>();
  behaviorNames.forEach((name, index) => {
    const found = activitySpread(name, index, table, labels, relation, scopeText, measureName);
    if (!found) return;
    const key = nameKey(name);
    const held = best.get(key);
    if (!held || found.spread > held.spread) best.set(key, found);
  });
  return [...best.values()].sort((a, b) => b.spread - a.spread || a.index - b.index).slice(0, MAX_CLAIMS);
}
