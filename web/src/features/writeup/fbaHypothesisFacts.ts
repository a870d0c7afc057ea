// From the case's ABC evidence to the facts one hypothesis statement must
// carry: which mode it takes, the setting clause, antecedent and consequence
// prose, the "maintained by" tail, the rivals' payoffs and the events that
// illustrate the pattern. Pack wording is read from the texts current for the
// serving request in force.
import { ABC_CATALOG } from '../../domain/abc/catalogue';
import { policyText, tagPhrase } from '../llm';
import {
  buildFbaHypothesisPrompt,
  NATIVE_RUNTIME_REQUIRED,
  type HypothesisEventRow,
  type HypothesisMixedAlternative,
  type PromptMessage,
} from './fbaHypothesisInput';

export const FUNCTIONS = ['escape', 'attention', 'tangible', 'automatic'] as const;
export type FunctionName = (typeof FUNCTIONS)[number];
export type ConditionSource = 'setting' | 'activity' | 'none';

export interface TagCount {
  tag: string;
  count: number;
  pct?: number;
  total?: number;
}

export interface FunctionEvidence {
  count: number;
  total?: number;
}

export interface BehaviorCard {
  behavior: string;
  eventCount: number;
  sessionCount?: number;
  definition?: string | null;
  definitionHistory?: unknown[];
  functionEvidence: Partial<Record<string, FunctionEvidence>>;
  antDistribution: TagCount[];
  conDistribution: TagCount[];
  /** The behaviour's most frequent ABC chains, strongest first. */
  topChains?: { antecedent?: string | null }[];
}

export interface AbcEntryPart {
  tags: string[];
  text: string;
}

export interface HypothesisAbcEntry {
  behaviors: string[];
  behaviorDescription?: string | null;
  antecedent?: AbcEntryPart | null;
  consequence?: AbcEntryPart | null;
  activity?: string | null;
  activityText?: string | null;
}

export interface HypothesisAbcSession {
  context?: string | null;
  abcEntries: HypothesisAbcEntry[];
}

export interface Coverage {
  conditionSource?: Partial<Record<string, ConditionSource>>;
  occurrenceContexts?: Partial<Record<string, string[]>>;
  occurrenceActivities?: Partial<Record<string, { counts: Record<string, number>; stamped: number; total: number }>>;
  activityLabels?: Record<string, string>;
  settings?: string[];
  sessionCount?: number;
  studentName?: string | null;
}

export type CategoryMap = Partial<Record<string, string | null>>;

export type HypothesisMode =
  | { mode: null }
  | { mode: 'single'; functions: string[] }
  | { mode: 'competing'; functions: string[]; primary: string; rivals: string[] }
  | { mode: 'context_split'; functions: string[]; anchors: { fn: string; context: string }[] };

export interface HypothesisEvidence {
  coverage?: Coverage;
  consequenceCategoryMap?: CategoryMap;
  hypothesisModeByBehavior?: Partial<Record<string, HypothesisMode>>;
}

export interface SettingCounts {
  totalEvents: number;
  contexts: Record<string, { total: number; functions: Partial<Record<string, number>> }>;
}

export const BUILT_IN_ACTIVITIES: Readonly<Record<string, string>> = {
  'large-group': 'Large group instruction',
  'small-group': 'Small group work',
  independent: 'Independent work',
  'free-choice': 'Free choice',
  unstructured: 'Unstructured time',
  transition: 'Transition',
};

const ADULT_ATTENTION = [
  'Adult attention given',
  'Corrective attention',
  'Comfort given',
  'Help given',
  'Reprimand/redirection',
  'Adult comfort/co-regulation',
  'Help/assistance given',
  'Verbal reprimand/redirection',
];
const PEER_ATTENTION = ['Peer attention/reaction'];
const BOTH_ATTENTION = ['Attention delivered (adult/peer)'];
const ESCAPE_LISTS: readonly [key: string, tags: readonly string[]][] = [
  [
    'web.payoff.escape_task',
    ['Task ended or reduced', 'Task ended', 'Task ended by adult', 'Break provided', 'Task/activity avoided', 'Task removed/delayed', 'Task removed/avoided'],
  ],
  ['web.payoff.escape_demand', ['Demand lowered', 'Demand/expectation lowered']],
  ['web.payoff.escape_peers', ['Peers disengage', 'Peers walk away/disengaged']],
  ['web.payoff.escape_adult', ['Adult interaction ended']],
  [
    'web.payoff.escape_generic',
    [
      'Removed from group/room',
      'Sent to office/timeout',
      'Moved away from noise/sensation',
      'Escape from setting/activity',
      'Environment modified',
      'Attention avoided',
      'Adult attention avoided',
    ],
  ],
];

const CATALOGUE_CATEGORY = new Map(ABC_CATALOG.filter((tag) => tag.column === 'consequence').map((tag) => [tag.label, tag.category ?? null]));

export const percentOf = (count: number, total: number) => (total > 0 ? Math.floor((100 * count) / total) : 0);

export function functionQualifies(count: number, total: number): boolean {
  return count >= 2 && 20 * count >= 3 * total;
}

export function tagCategory(tag: string, categoryMap: CategoryMap | undefined): string | null {
  if (categoryMap && Object.hasOwn(categoryMap, tag)) return categoryMap[tag] ?? null;
  return CATALOGUE_CATEGORY.get(tag) ?? null;
}

const byCountThenName = <T extends { count: number; name: string }>(a: T, b: T) =>
  b.count - a.count || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

export function decideHypothesisMode(
  summaries: Partial<Record<string, { functionEvidence?: Partial<Record<string, FunctionEvidence>>; totalEvents?: number }>>,
  perSetting: Partial<Record<string, SettingCounts>>,
  behavior: string,
): HypothesisMode {
  const summary = summaries[behavior];
  const evidence = summary?.functionEvidence ?? {};
  const totalEvents = summary?.totalEvents ?? 0;
  const qualifying = FUNCTIONS.filter((fn) => functionQualifies(evidence[fn]?.count ?? 0, totalEvents))
    .map((name) => ({ name, count: evidence[name]?.count ?? 0 }))
    .sort(byCountThenName);
  const functions = qualifying.map((fn) => fn.name);
  if (functions.length === 0) return { mode: null };
  if (functions.length === 1) return { mode: 'single', functions };

  const contexts = Object.entries(perSetting[behavior]?.contexts ?? {});
  const anchors = functions.map((fn) => {
    let best: { context: string; count: number } | null = null;
    for (const [context, counts] of contexts) {
      const count = counts.functions[fn] ?? 0;
      if (functionQualifies(count, counts.total) && (!best || count > best.count)) best = { context, count };
    }
    return best ? { fn, context: best.context } : null;
  });
  const anchored = anchors.every((anchor) => anchor !== null);
  if (anchored && new Set(anchors.map((anchor) => anchor.context)).size === anchors.length) {
    const exclusive = anchors.every(({ fn, context }) => {
      const counts = perSetting[behavior]?.contexts[context];
      return functions.every((other) => other === fn || !functionQualifies(counts?.functions[other] ?? 0, counts?.total ?? 0));
    });
    if (exclusive) return { mode: 'context_split', functions, anchors };
  }

  const [strongest] = qualifying;
  const h = evidence[strongest.name]?.total ?? totalEvents;
  const rivals = qualifying
    .slice(1)
    .filter(({ count }) => count >= 3 && h > 0 && ((strongest.count - count) / h) * 100 <= 15)
    .map((fn) => fn.name);
  return rivals.length > 0
    ? { mode: 'competing', functions, primary: strongest.name, rivals }
    : { mode: 'single', functions };
}

export function payoffPhrase(fn: string, distribution: readonly TagCount[], categoryMap: CategoryMap | undefined): string {
  if (fn === 'tangible') return policyText('web.payoff.tangible');
  if (fn === 'automatic') return policyText('web.payoff.automatic');
  const ofFunction = distribution.filter((entry) => tagCategory(entry.tag, categoryMap) === fn);
  if (fn === 'attention') {
    const tags = ofFunction
      .map((entry) => entry.tag)
      .filter((tag) => ADULT_ATTENTION.includes(tag) || PEER_ATTENTION.includes(tag) || BOTH_ATTENTION.includes(tag));
    if (tags.length === 0) return policyText('web.payoff.attention_generic');
    const adult = tags.some((tag) => ADULT_ATTENTION.includes(tag));
    const peer = tags.some((tag) => PEER_ATTENTION.includes(tag));
    if (tags.some((tag) => BOTH_ATTENTION.includes(tag)) || (adult && peer)) return policyText('web.payoff.attention_both');
    return policyText(peer ? 'web.payoff.attention_peer' : 'web.payoff.attention_adult');
  }
  const escapeKey = (tag: string) => ESCAPE_LISTS.find(([, tags]) => tags.includes(tag))?.[0];
  const listed = ofFunction.filter((entry) => escapeKey(entry.tag) !== undefined);
  if (listed.length === 0) return policyText('web.payoff.escape_generic');
  const end = listed.findIndex((entry) => entry.count !== listed[0].count);
  const run = end === -1 ? listed : listed.slice(0, end);
  const keys = [...new Set(run.map((entry) => escapeKey(entry.tag) as string))];
  return keys.map((key) => policyText(key)).join(' or ');
}

export function consequenceConsistency(
  fn: string,
  distribution: readonly TagCount[],
  categoryMap: CategoryMap | undefined,
): 'consistent' | 'mixed' {
  const sums = new Map<string, number>();
  let total = 0;
  for (const entry of distribution) {
    const category = tagCategory(entry.tag, categoryMap);
    if (!category) continue;
    sums.set(category, (sums.get(category) ?? 0) + entry.count);
    total += entry.count;
  }
  if (total <= 0) return 'consistent';
  for (const [category, sum] of sums) if (category !== fn && sum >= 3 && 10 * sum >= 3 * total) return 'mixed';
  return 'consistent';
}

export function rivalConsistency(primary: string, rivals: readonly string[], entryCategories: readonly Set<string>[]) {
  let both = 0;
  let one = 0;
  for (const categories of entryCategories) {
    const hasPrimary = categories.has(primary);
    const hasRival = rivals.some((rival) => categories.has(rival));
    if (hasPrimary && hasRival) both += 1;
    else if (hasPrimary || hasRival) one += 1;
  }
  return both > one ? 'consistent' : 'mixed';
}

export function mixedAlternativeOf(
  distribution: readonly TagCount[],
  topTag: string | null,
  consistency: string,
): HypothesisMixedAlternative | null {
  if (consistency !== 'mixed') return null;
  const proses: string[] = [];
  let count: number | null = null;
  for (const entry of distribution) {
    if (entry.tag === topTag) continue;
    const phrase = tagPhrase(entry.tag, 'consequence');
    if (!phrase) continue;
    if (count === null) count = entry.count;
    else if (entry.count !== count) break;
    proses.push(phrase);
  }
  return count === null ? null : { proses, count };
}

const collapse = (text: string | null | undefined) => (text ?? '').trim().replace(/\s+/g, ' ');

export function joinWithOxfordComma(items: readonly string[]): string {
  if (items.length <= 1) return items[0] ?? '';
  if (items.length === 2) return `${items[0]} and ${items[1]}`;
  return `${items.slice(0, -1).join(', ')}, and ${items[items.length - 1]}`;
}

const joinNames = (names: readonly string[]) =>
  names.length <= 1 ? (names[0] ?? '') : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;

export type RowFilter = (entry: HypothesisAbcEntry) => 'show' | 'count' | 'skip';

export function collectEventRows(
  sessions: readonly HypothesisAbcSession[],
  behavior: string,
  filter: RowFilter = () => 'show',
): { rows: HypothesisEventRow[]; total: number } {
  const rows: HypothesisEventRow[] = [];
  let total = 0;
  for (const entry of entriesOf(sessions, behavior)) {
    const verdict = filter(entry);
    if (verdict === 'skip') continue;
    total += 1;
    if (verdict !== 'show') continue;
    const before = collapse(entry.antecedent?.text);
    const after = collapse(entry.consequence?.text);
    const description = collapse(entry.behaviorDescription);
    let described = description;
    if (entry.behaviors.length > 1) {
      const names = joinNames(entry.behaviors.map((name) => collapse(name)));
      described = description ? `${names}: ${description}` : names;
    }
    if (before || description || after) rows.push({ before, behavior: described, after });
  }
  return { rows, total };
}

export function entriesOf(sessions: readonly HypothesisAbcSession[], behavior: string): HypothesisAbcEntry[] {
  return sessions.flatMap((session) => session.abcEntries.filter((entry) => entry.behaviors.includes(behavior)));
}

export function activityKey(entry: HypothesisAbcEntry): string | null {
  if (!entry.activity) return null;
  if (entry.activity !== 'other') return entry.activity;
  const typed = (entry.activityText ?? '').replace(/[\u200B-\u200D\uFEFF]/g, '').trim();
  return typed || null;
}

export function activityConditionCoverage(behavior: string, coverage: Coverage | undefined) {
  const activities = coverage?.occurrenceActivities?.[behavior];
  const stamped = activities?.stamped ?? 0;
  const total = activities?.total ?? 0;
  const qualifying =
    stamped > 0
      ? Object.entries(activities?.counts ?? {})
          .filter(([, count]) => count >= 0.15 * stamped)
          .sort((a, b) => b[1] - a[1])
          .slice(0, 2)
      : [];
  const joinedCount = qualifying.reduce((sum, [, count]) => sum + count, 0);
  const recorded = total > 0 && stamped / total >= 0.75;
  const enabled = recorded && stamped > 0 && joinedCount / stamped >= 0.8;
  const reason = enabled
    ? null
    : !recorded
      ? `Activity recorded for ${stamped} of ${total} events. At least 75% of events need an activity to use this option.`
      : `Up to 2 of the most common activities, each recorded for at least 15% of events with an activity, cover ${joinedCount} of ${stamped} such events. They must cover at least 80% to use this option.`;
  return { enabled, reason, qualifying: qualifying.map(([key]) => key), qualifyingCount: qualifying.length, joinedCount, stamped, total };
}

export function lowerFirstLetter<T>(text: T): T {
  if (typeof text !== 'string' || text === '') return text;
  const firstWord = text.split(/\s/)[0];
  if (firstWord.length > 1 && firstWord === firstWord.toUpperCase()) return text;
  return (text.charAt(0).toLowerCase() + text.slice(1)) as T;
}

function activityWord(key: string, labels: Record<string, string>): string {
  const builtIn = BUILT_IN_ACTIVITIES[key];
  if (builtIn && (labels[key] === undefined || labels[key] === builtIn)) {
    return key === 'transition' ? 'transitions' : builtIn.toLowerCase();
  }
  if (labels[key] !== undefined) return labels[key].toLowerCase();
  return lowerFirstLetter(key);
}

export function sourceFor(behavior: string, coverage: Coverage | undefined, source?: string | null): string {
  return source ?? coverage?.conditionSource?.[behavior] ?? 'setting';
}

export function conditionClauseFor(behavior: string, coverage: Coverage | undefined, source?: string | null): string | null {
  const chosen = sourceFor(behavior, coverage, source);
  if (chosen === 'none') return null;
  if (chosen === 'activity') {
    const allowed = activityConditionCoverage(behavior, coverage);
    if (!allowed.enabled) return null;
    const words = allowed.qualifying.map((key) => activityWord(key, coverage?.activityLabels ?? {}));
    return words.length > 0 ? `During ${joinWithOxfordComma(words)}` : null;
  }
  const contexts = (coverage?.occurrenceContexts?.[behavior] ?? []).map((context) => lowerFirstLetter(context));
  return contexts.length > 0 ? `During ${joinWithOxfordComma(contexts)}` : null;
}

/** Tags of the behaviour's entries, each once per entry, most frequent first (ties by first appearance). */
function distributionOf(entries: readonly HypothesisAbcEntry[], part: 'antecedent' | 'consequence'): TagCount[] {
  const counts = new Map<string, number>();
  for (const entry of entries) for (const tag of new Set(entry[part]?.tags ?? [])) counts.set(tag, (counts.get(tag) ?? 0) + 1);
  return [...counts].map(([tag, count]) => ({ tag, count })).sort((a, b) => b.count - a.count);
}

const firstOfCategory = (distribution: readonly TagCount[], fn: string, map: CategoryMap | undefined) =>
  distribution.find((entry) => tagCategory(entry.tag, map) === fn) ?? distribution[0] ?? null;

interface StatementScope {
  fn: string;
  antDistribution: TagCount[];
  conDistribution: TagCount[];
}

export interface HypothesisFacts {
  topAntecedentProse: string | null;
  topConsequence: string | null;
  rivalConsequences: (string | null)[];
  rivalTies: boolean[];
  sensoryLane: boolean;
  consistency: string | null;
  hypothesisTail: string | null;
  rivalPayoffs: string[];
  mixedAlternative: HypothesisMixedAlternative | null;
  statementConsequences: (string | null)[];
  statementTails: string[];
  statementConsistencies: string[];
  statementAntecedentProses: (string | null)[];
  statementMixedAlternatives: (HypothesisMixedAlternative | null)[];
}

export function deriveHypothesisFacts(args: {
  antDistribution: readonly TagCount[];
  conDistribution: readonly TagCount[];
  primary: string;
  rivals: readonly string[];
  primaryPct: number | null;
  rivalPcts: readonly number[];
  statements: readonly StatementScope[] | null;
  categoryMap: CategoryMap | undefined;
  entryCategories: readonly Set<string>[];
}): HypothesisFacts {
  const { conDistribution, primary, rivals, categoryMap: map, statements } = args;
  const split = statements !== null;
  const topAnt = args.antDistribution[0]?.tag;
  const topCon = split ? null : firstOfCategory(conDistribution, primary, map);
  const topConsequence = topCon ? tagPhrase(topCon.tag, 'consequence') : null;
  const facts: HypothesisFacts = {
    topAntecedentProse: topAnt ? tagPhrase(topAnt, 'antecedent') : null,
    topConsequence,
    rivalConsequences: rivals.map((rival) => {
      const entry = firstOfCategory(conDistribution, rival, map);
      return entry ? tagPhrase(entry.tag, 'consequence') : null;
    }),
    rivalTies: rivals.map((_, i) => args.primaryPct !== null && args.primaryPct === args.rivalPcts[i]),
    sensoryLane: !split && primary === 'automatic' && topCon !== null && tagCategory(topCon.tag, map) === 'automatic',
    consistency: null,
    hypothesisTail: null,
    rivalPayoffs: [],
    mixedAlternative: null,
    statementConsequences: [],
    statementTails: [],
    statementConsistencies: [],
    statementAntecedentProses: [],
    statementMixedAlternatives: [],
  };
  if (split) {
    for (const statement of statements) {
      const top = firstOfCategory(statement.conDistribution, statement.fn, map);
      const consistency = consequenceConsistency(statement.fn, statement.conDistribution, map);
      facts.statementConsequences.push(top ? tagPhrase(top.tag, 'consequence') : null);
      facts.statementTails.push(`maintained by ${payoffPhrase(statement.fn, statement.conDistribution, map)}`);
      facts.statementConsistencies.push(consistency);
      const ant = statement.antDistribution[0]?.tag;
      facts.statementAntecedentProses.push(ant ? tagPhrase(ant, 'antecedent') : null);
      facts.statementMixedAlternatives.push(mixedAlternativeOf(statement.conDistribution, top?.tag ?? null, consistency));
    }
    return facts;
  }
  facts.hypothesisTail = `maintained by ${payoffPhrase(primary, conDistribution, map)}`;
  facts.rivalPayoffs = rivals.map((rival) => payoffPhrase(rival, conDistribution, map));
  facts.consistency =
    rivals.length > 0
      ? rivalConsistency(primary, rivals, args.entryCategories)
      : consequenceConsistency(primary, conDistribution, map);
  facts.mixedAlternative = mixedAlternativeOf(conDistribution, topCon?.tag ?? null, facts.consistency);
  return facts;
}

export interface ComposeRequest {
  behaviorCard: BehaviorCard;
  digest: { sessionCount?: number; settings?: string[] };
  abcSessions?: readonly HypothesisAbcSession[] | null;
  evidence: HypothesisEvidence;
  studentFirstName?: string | null;
  studentPronouns?: string | null;
  conditionSource?: string | null;
  mode?: HypothesisMode | null;
  chosenFunction?: string | null;
  servingRequest?: string;
}

export interface ComposeResult extends Pick<
  HypothesisFacts,
  'rivalTies' | 'sensoryLane' | 'hypothesisTail' | 'rivalPayoffs' | 'statementTails' | 'topConsequence' | 'statementConsequences'
> {
  messages: PromptMessage[];
  conditionClause: string | null;
  nonOccurrenceContext: null;
  hypothesisMode: ActiveMode;
  eventRows: HypothesisEventRow[];
  statementEventRows: HypothesisEventRow[][];
}

type ActiveMode = Exclude<HypothesisMode, { mode: null }>;

function effectiveMode(request: ComposeRequest): { mode: ActiveMode; chosenApplied: boolean } | null {
  const card = request.behaviorCard;
  let mode = request.mode ?? null;
  if (!mode) {
    const decided = decideHypothesisMode(
      { [card.behavior]: { functionEvidence: card.functionEvidence, totalEvents: card.eventCount } },
      {},
      card.behavior,
    );
    mode = decided.mode === null ? decided : { mode: 'single', functions: decided.functions };
  }
  if (mode.mode === null) return null;
  const chosen = request.chosenFunction;
  const first = mode.functions[0];
  if (chosen && chosen !== first) {
    return { mode: { mode: 'competing', functions: [chosen, first], primary: chosen, rivals: [first] }, chosenApplied: true };
  }
  return { mode, chosenApplied: false };
}

export async function buildHypothesisComposeMessages(request: ComposeRequest): Promise<ComposeResult | null> {
  const card = request.behaviorCard;
  const sessions = request.abcSessions ?? [];
  const map = request.evidence.consequenceCategoryMap;
  const coverage = request.evidence.coverage;
  const source = request.conditionSource ?? 'setting';
  const firstName = request.studentFirstName || 'the student';
  const effective = effectiveMode(request);
  if (!effective) return null;
  const { mode, chosenApplied } = effective;

  const primary = mode.mode === 'competing' ? mode.primary : mode.functions[0];
  const split = mode.mode === 'context_split';
  const rivals = mode.mode === 'competing' ? mode.rivals : [];
  const pctOf = (fn: string) => {
    const entry = card.functionEvidence[fn];
    return percentOf(entry?.count ?? 0, entry?.total || card.eventCount);
  };
  const behaviourEntries = entriesOf(sessions, card.behavior);
  const anchorEntries = split
    ? mode.anchors.map(({ context }) =>
        entriesOf(
          sessions.filter((session) => session.context === context),
          card.behavior,
        ),
      )
    : [];
  const statementScopes = split
    ? mode.anchors.map(({ fn }, i) => ({
        fn,
        antDistribution: distributionOf(anchorEntries[i], 'antecedent'),
        conDistribution: distributionOf(anchorEntries[i], 'consequence'),
      }))
    : null;
  const facts = deriveHypothesisFacts({
    antDistribution: card.antDistribution,
    conDistribution: card.conDistribution,
    primary,
    rivals,
    primaryPct: split ? null : pctOf(primary),
    rivalPcts: rivals.map(pctOf),
    statements: statementScopes,
    categoryMap: map,
    entryCategories: behaviourEntries.map(
      (entry) => new Set((entry.consequence?.tags ?? []).map((tag) => tagCategory(tag, map)).filter((c): c is string => !!c)),
    ),
  });
  if (chosenApplied) facts.rivalTies = facts.rivalTies.map(() => false);

  let events = { rows: [] as HypothesisEventRow[], total: 0 };
  const perAnchor = split
    ? mode.anchors.map(({ context }) => collectEventRows(sessions.filter((session) => session.context === context), card.behavior))
    : [];
  if (!split) {
    const allowed = source === 'activity' ? activityConditionCoverage(card.behavior, coverage) : null;
    const qualifying = new Set(allowed?.qualifying.map((key) => key.toLowerCase()));
    const filter: RowFilter | undefined = allowed?.enabled
      ? (entry) => {
          const key = activityKey(entry);
          if (key === null) return 'count';
          return qualifying.has(key.toLowerCase()) ? 'show' : 'skip';
        }
      : undefined;
    events = collectEventRows(sessions, card.behavior, filter);
  }
  const conditionClause = split ? null : conditionClauseFor(card.behavior, coverage, source);
  const statements = split ? mode.anchors.map(({ context }) => ({ anchor: `During ${lowerFirstLetter(context)}` })) : [];

  const messages = await buildFbaHypothesisPrompt({
    servingRequest: request.servingRequest,
    firstName,
    studentPronouns: request.studentPronouns ?? null,
    behavior: card.behavior,
    definition: card.definition ?? null,
    definitionHistory: card.definitionHistory ?? [],
    eventCount: card.eventCount,
    sessionCount: request.digest.sessionCount || 1,
    settings: request.digest.settings ?? [],
    primaryFunc: primary,
    conditionClause,
    mode: mode.mode,
    statements,
    rivalLabels: rivals,
    ...facts,
    eventRows: events.rows,
    eventTotal: events.total,
    statementEventRows: perAnchor.map((scope) => scope.rows),
    statementEventTotals: perAnchor.map((scope) => scope.total),
  });
  if (messages === null) throw new Error(NATIVE_RUNTIME_REQUIRED);
  return {
    messages,
    conditionClause,
    nonOccurrenceContext: null,
    hypothesisMode: mode,
    rivalTies: facts.rivalTies,
    sensoryLane: facts.sensoryLane,
    hypothesisTail: facts.hypothesisTail,
    rivalPayoffs: facts.rivalPayoffs,
    statementTails: facts.statementTails,
    eventRows: events.rows,
    statementEventRows: perAnchor.map((scope) => scope.rows),
    topConsequence: facts.topConsequence,
    statementConsequences: facts.statementConsequences,
  };
}
