// The case as the FBA write-up reads it: the student's ABC sessions, and per
// target behaviour its card (events, sessions, antecedent and consequence
// shares, how many events each function's consequences account for), the
// settings it occurred in and the hypothesis mode its evidence supports.
import { abcAnalysis } from '../../abc';
import {
  activityKey,
  decideHypothesisMode,
  FUNCTIONS,
  tagCategory,
  type BehaviorCard,
  type CategoryMap,
  type ConditionSource,
  type Coverage,
  type FunctionEvidence,
  type HypothesisAbcEntry,
  type HypothesisAbcSession,
  type HypothesisEvidence,
  type HypothesisMode,
  type SettingCounts,
} from '../fbaHypothesisFacts';
import { rankFunctionClaims } from '../fbaHypothesisTemplate';

type Row = Record<string, unknown>;

export interface FbaBehaviorCard extends BehaviorCard {
  sessionCount: number;
  topChains: { antecedent: string; consequence: string; count: number }[];
}

export interface FbaCase {
  cards: FbaBehaviorCard[];
  abcSessions: HypothesisAbcSession[];
  evidence: HypothesisEvidence;
  /** The ABC sessions read, in the order given, with their dates. */
  sessionIds: string[];
  sessionDates: string[];
  entryCount: number;
}

const isRow = (value: unknown): value is Row => typeof value === 'object' && value !== null && !Array.isArray(value);
const textOr = (value: unknown, fallback: string | null = null) => (typeof value === 'string' ? value : fallback);
const textList = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);

function sideOf(value: unknown): { tags: string[]; text: string } {
  return isRow(value) ? { tags: textList(value.tags), text: textOr(value.text, '') ?? '' } : { tags: [], text: '' };
}

function entryOf(raw: Row): HypothesisAbcEntry {
  return {
    behaviors: textList(raw.behaviors),
    behaviorDescription: textOr(raw.behaviorDescription),
    antecedent: sideOf(raw.antecedent),
    consequence: sideOf(raw.consequence),
    activity: textOr(raw.activity),
    activityText: textOr(raw.activityText),
  };
}

/** The sessions that hold ABC entries, as the hypothesis reads them. */
export function abcSessionsOf(sessions: readonly Row[]): { session: Row; abc: HypothesisAbcSession }[] {
  return sessions
    .filter((s) => Array.isArray(s.abcEntries) && s.abcEntries.some(isRow))
    .map((session) => {
      const context = textOr(session.context)?.trim() || null;
      return { session, abc: { context, abcEntries: (session.abcEntries as unknown[]).filter(isRow).map(entryOf) } };
    });
}

/** Per function, the events whose consequences carry that function's category; the total is the events with a consequence recorded. */
function functionEvidenceOf(entries: readonly HypothesisAbcEntry[], eventCount: number, map: CategoryMap | undefined) {
  const withConsequence = entries.filter((e) => (e.consequence?.tags.length ?? 0) > 0).length;
  const evidence: Partial<Record<string, FunctionEvidence>> = {};
  for (const fn of FUNCTIONS) {
    const count = entries.filter((e) => (e.consequence?.tags ?? []).some((tag) => tagCategory(tag, map) === fn)).length;
    if (count > 0) evidence[fn] = withConsequence === eventCount ? { count } : { count, total: withConsequence };
  }
  return evidence;
}

export interface FbaCaseOptions {
  studentName?: string | null;
  conditionSource?: Partial<Record<string, ConditionSource>>;
  categoryMap?: CategoryMap;
}

export function fbaCaseOf(sessions: readonly Row[], targets: readonly string[], options: FbaCaseOptions = {}): FbaCase {
  const read = abcSessionsOf(sessions);
  const abcSessions = read.map((r) => r.abc);
  const names = [...new Set(targets)];
  const analysis = abcAnalysis(
    abcSessions.map((s) => ({ abcEntries: s.abcEntries })),
    names,
  );
  const map = options.categoryMap;
  const settings = [...new Set(abcSessions.map((s) => s.context).filter((c): c is string => !!c))];
  const occurrenceContexts: Record<string, string[]> = {};
  const occurrenceActivities: NonNullable<Coverage['occurrenceActivities']> = {};
  const perSetting: Record<string, SettingCounts> = {};
  const modes: Record<string, HypothesisMode> = {};

  const cards = analysis.abcBehaviorSummaries.map((summary): FbaBehaviorCard => {
    const behavior = summary.behavior;
    const entries = abcSessions.flatMap((s) => s.abcEntries.filter((e) => e.behaviors.includes(behavior)));
    const functionEvidence = functionEvidenceOf(entries, summary.eventCount, map);

    occurrenceContexts[behavior] = [
      ...new Set(abcSessions.filter((s) => s.context && s.abcEntries.some((e) => e.behaviors.includes(behavior))).map((s) => s.context as string)),
    ];
    const counts: Record<string, number> = {};
    let stamped = 0;
    for (const entry of entries) {
      const key = activityKey(entry);
      if (!key) continue;
      stamped += 1;
      counts[key] = (counts[key] ?? 0) + 1;
    }
    occurrenceActivities[behavior] = { counts, stamped, total: entries.length };

    const contexts: SettingCounts['contexts'] = {};
    for (const session of abcSessions) {
      if (!session.context) continue;
      const own = session.abcEntries.filter((e) => e.behaviors.includes(behavior));
      if (own.length === 0) continue;
      const slot = (contexts[session.context] ??= { total: 0, functions: {} });
      slot.total += own.length;
      for (const fn of FUNCTIONS) {
        const n = own.filter((e) => (e.consequence?.tags ?? []).some((tag) => tagCategory(tag, map) === fn)).length;
        if (n > 0) slot.functions[fn] = (slot.functions[fn] ?? 0) + n;
      }
    }
    perSetting[behavior] = { totalEvents: summary.eventCount, contexts };

    return {
      behavior,
      eventCount: summary.eventCount,
      sessionCount: summary.sessionCount,
      functionEvidence,
      antDistribution: summary.antDistribution,
      conDistribution: summary.conDistribution,
      topChains: (analysis.topChains.get(behavior) ?? []).map(({ antecedent, consequence, count }) => ({ antecedent, consequence, count })),
    };
  });

  const summaries = Object.fromEntries(cards.map((c) => [c.behavior, { functionEvidence: c.functionEvidence, totalEvents: c.eventCount }]));
  for (const card of cards) modes[card.behavior] = decideHypothesisMode(summaries, perSetting, card.behavior);

  return {
    cards,
    abcSessions,
    evidence: {
      coverage: {
        conditionSource: options.conditionSource ?? {},
        occurrenceContexts,
        occurrenceActivities,
        activityLabels: {},
        settings,
        sessionCount: abcSessions.length,
        studentName: options.studentName ?? null,
      },
      consequenceCategoryMap: map,
      hypothesisModeByBehavior: modes,
    },
    sessionIds: read.map((r) => textOr(r.session.id, '') ?? ''),
    sessionDates: read.map((r) => textOr(r.session.date, '') ?? ''),
    entryCount: abcSessions.reduce((n, s) => n + s.abcEntries.length, 0),
  };
}

/** The function the behaviour's evidence ranks first, or null when none qualifies. */
export const dataPrimaryOf = (card: BehaviorCard): string | null => rankFunctionClaims(card.functionEvidence, card.eventCount)[0]?.func ?? null;
