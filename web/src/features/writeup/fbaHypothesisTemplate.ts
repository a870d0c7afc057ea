// The hypothesis statement written without the model, from fixed pack
// sentences and the behaviour's evidence. It stands in whenever a model-written
// statement is not available and is the preview prose of a function claim.
import { fillPolicyText, tagPhrase } from '../llm';
import {
  conditionClauseFor,
  consequenceConsistency,
  FUNCTIONS,
  functionQualifies,
  payoffPhrase,
  percentOf,
  tagCategory,
  type BehaviorCard,
  type CategoryMap,
  type Coverage,
  type FunctionEvidence,
} from './fbaHypothesisFacts';

export interface TemplateStatement {
  text: string;
  /** [start, end) of the primary payoff phrase in `text`; null when the evidence names no function. */
  anchorRange: [number, number] | null;
}

export interface FunctionClaim {
  func: string;
  count: number;
  total: number;
  pct: number;
  role: 'primary' | 'secondary';
}

export const roundedPercent = (count: number, total: number) => (total > 0 ? Math.round((count / total) * 100) : 0);

export function countsNote(count: number, total: number, pct: number, eventCount?: number | null): string {
  const unit = eventCount != null && eventCount !== total ? 'events with a recorded consequence' : 'events';
  return `(${count}/${total} ${unit}, ${pct}%)`;
}

export function rankFunctionClaims(evidence: Partial<Record<string, FunctionEvidence>>, eventCount: number): FunctionClaim[] {
  const ranked = FUNCTIONS.filter((fn) => functionQualifies(evidence[fn]?.count ?? 0, eventCount))
    .map((func) => {
      const count = evidence[func]?.count ?? 0;
      const total = evidence[func]?.total ?? eventCount;
      return { func, count, total, pct: roundedPercent(count, total) };
    })
    .sort((a, b) => b.count - a.count || (a.func < b.func ? -1 : 1));
  if (ranked.length === 0) return [];
  const claims: FunctionClaim[] = [{ ...ranked[0], role: 'primary' }];
  const second = ranked[1];
  if (second && second.count >= 3 && 10 * second.count >= 3 * second.total) claims.push({ ...second, role: 'secondary' });
  return claims;
}

export function studentFirstNameOf(name: unknown): string {
  if (typeof name !== 'string' || !name.trim()) return 'the student';
  const trimmed = name.trim();
  const comma = trimmed.indexOf(',');
  const given = comma >= 0 ? trimmed.slice(comma + 1).trim() : '';
  return (given || trimmed).split(/\s+/)[0];
}

const KEYWORDS: readonly [fn: string, words: readonly string[]][] = [
  ['escape', ['removed', 'avoided', 'avoidance', 'escape', 'delayed', 'lowered', 'removal', 'withdraw']],
  ['attention', ['attention', 'social', 'reaction', 'reprimand', 'redirection']],
  ['tangible', ['tangible', 'access', 'item', 'obtained', 'gained', 'activity gained']],
  ['automatic', ['sensory', 'automatic', 'stimulat', 'self-stimulat', 'no social', 'maintained']],
];

export function keywordCategory(tag: string, categoryMap: CategoryMap | undefined): string | null {
  if (categoryMap && Object.hasOwn(categoryMap, tag)) return categoryMap[tag] ?? null;
  const lower = tag.toLowerCase();
  return KEYWORDS.find(([, words]) => words.some((word) => lower.includes(word)))?.[0] ?? null;
}

const STOP_WORDS = new Set(
  (
    'a an the to of in on at by with from for and or his her hers their theirs its is are was were be been being this ' +
    'that these those it he she they them him onto into out up down over under off around toward towards against as ' +
    'while when during without within another other others some any each every both'
  ).split(' '),
);

const IRREGULAR: Readonly<Record<string, string>> = Object.fromEntries(
  (
    'bit bite broke break broken break came come crept creep drew draw fell fall flung fling gone go got get held hold ' +
    'hid hide kept keep knelt kneel lay lie left leave made make ran run sat sit said say shook shake slid slide spat spit ' +
    'spun spin stood stand struck strike swung swing taken take threw throw thrown throw told tell took take tore tear ' +
    'torn tear went go wrote write written write'
  )
    .split(' ')
    .reduce<[string, string][]>((pairs, word, i, words) => (i % 2 === 0 ? [...pairs, [word, words[i + 1]]] : pairs), []),
);

export function stemWord(word: string): string {
  let stem = word
    .toLowerCase()
    .replace(/['\u2019]s$/, '')
    .replace(/[^a-z]/g, '');
  if (IRREGULAR[stem]) stem = IRREGULAR[stem];
  else if (stem.length > 4 && stem.endsWith('ies')) stem = `${stem.slice(0, -3)}y`;
  else if (stem.length > 5 && stem.endsWith('ing')) stem = stem.slice(0, -3);
  else if (stem.length > 4 && stem.endsWith('ed')) stem = stem.slice(0, -2);
  else if (stem.length > 3 && stem.endsWith('s') && !stem.endsWith('ss')) stem = stem.slice(0, -1);
  if (stem.length > 3 && stem.endsWith('e')) stem = stem.slice(0, -1);
  if (stem.length > 3 && stem.at(-1) === stem.at(-2)) stem = stem.slice(0, -1);
  return stem;
}

export function meaningWords(text: string): string[] {
  return text
    .split(/[^A-Za-z'\u2019]+/)
    .filter((piece) => piece && !STOP_WORDS.has(piece.toLowerCase()))
    .map(stemWord)
    .filter(Boolean);
}

export function definitionExamples(definition: string | null | undefined, observedTexts: readonly string[]): string | null {
  if (!definition) return null;
  let scope: string;
  const includes = /\bincludes\b/i.exec(definition);
  if (includes) {
    scope = definition.slice(includes.index + includes[0].length);
    const excludes = /\bexcludes\b/i.exec(scope);
    if (excludes) scope = scope.slice(0, excludes.index);
  } else if (/\bexcludes\b/i.test(definition)) {
    return null;
  } else {
    scope = definition;
  }
  const observed = observedTexts.map((text) => new Set(meaningWords(text))).filter((words) => words.size > 0);
  const phrases = scope
    .split(/[;,]/)
    .map((phrase) =>
      phrase
        .trim()
        .toLowerCase()
        .replace(/^(and|or) /, '')
        .replace(/^(such as|e\.g\.) /, '')
        .replace(/[.!?]+$/, ''),
    )
    .filter((phrase) => phrase.length >= 3 && phrase.length <= 59)
    .filter((phrase) => {
      const words = meaningWords(phrase);
      return words.length > 0 && observed.some((seen) => words.every((word) => seen.has(word)));
    });
  return phrases.length > 0 ? phrases.slice(0, 3).join(', ') : null;
}

const FIXED_CONSEQUENCE: Readonly<Record<string, string>> = {
  escape: 'escape from task demands',
  attention: 'access to social attention',
  tangible: 'access to preferred items or activities',
  automatic: 'automatic reinforcement',
};

const NO_CONSEQUENCE = 'No consequence observed';

function antecedentPhrase(card: BehaviorCard, topChain: { antecedent?: string | null } | null): string | null {
  const phrases = card.antDistribution
    .filter((entry) => (entry.pct ?? roundedPercent(entry.count, entry.total ?? card.eventCount)) >= 15)
    .slice(0, 3)
    .map((entry) => tagPhrase(entry.tag, 'antecedent'))
    .filter((phrase): phrase is string => !!phrase);
  if (phrases.length > 0) return phrases.join(' or ');
  return topChain?.antecedent ? tagPhrase(topChain.antecedent, 'antecedent') : null;
}

function consequenceSentence(card: BehaviorCard, primary: string, map: CategoryMap | undefined): string {
  const typical =
    card.conDistribution
      .filter((entry) => entry.tag && entry.tag !== NO_CONSEQUENCE && keywordCategory(entry.tag, map) === primary)
      .map((entry) => tagPhrase(entry.tag, 'consequence'))
      .find((phrase) => !!phrase) ??
    FIXED_CONSEQUENCE[primary] ??
    primary;
  if (consequenceConsistency(primary, card.conDistribution, map) === 'mixed') {
    let contrast: { tag: string; count: number } | null = null;
    for (const entry of card.conDistribution) {
      if (!entry.tag || entry.tag === NO_CONSEQUENCE) continue;
      const category = tagCategory(entry.tag, map);
      if (category && category !== primary && (!contrast || entry.count > contrast.count)) contrast = entry;
    }
    if (contrast) {
      return fillPolicyText('web.hyp.s2_mixed', { phrase: typical, contrast: tagPhrase(contrast.tag, 'consequence') ?? '' });
    }
  }
  return fillPolicyText('web.hyp.s2_typical', { phrase: typical });
}

export interface TemplateOptions {
  chosenFunction?: string | null;
  observedBehaviorTexts?: readonly string[];
}

export function templateHypothesis(
  card: BehaviorCard,
  topChain: { antecedent?: string | null } | null,
  coverage: Coverage | undefined,
  categoryMap: CategoryMap | undefined,
  conditionSource: string | null | undefined,
  { chosenFunction = null, observedBehaviorTexts = [] }: TemplateOptions = {},
): TemplateStatement {
  const behavior = card.behavior.trim().toLowerCase();
  const sessionCount = coverage?.sessionCount ?? 1;
  const claims = rankFunctionClaims(card.functionEvidence, card.eventCount);
  if (claims.length === 0) {
    return {
      text: fillPolicyText('web.hyp.insufficient', {
        count: sessionCount,
        sessionWord: sessionCount === 1 ? 'session' : 'sessions',
        behavior,
      }),
      anchorRange: null,
    };
  }
  let [primary, secondary]: (Omit<FunctionClaim, 'role'> | undefined)[] = claims;
  let chosenApplied = false;
  const chosen = chosenFunction ? card.functionEvidence[chosenFunction] : undefined;
  if (chosenFunction && chosen && chosenFunction !== primary?.func) {
    const total = chosen.total ?? card.eventCount;
    secondary = primary;
    primary = { func: chosenFunction, count: chosen.count, total, pct: roundedPercent(chosen.count, total) };
    chosenApplied = true;
  }
  const main = primary as Omit<FunctionClaim, 'role'>;
  const first = studentFirstNameOf(coverage?.studentName);

  const examples = definitionExamples(card.definition, observedBehaviorTexts);
  const antecedent = antecedentPhrase(card, topChain);
  const parts = [conditionClauseFor(card.behavior, coverage, conditionSource), antecedent ? `when ${antecedent}` : null].filter(
    (part): part is string => !!part,
  );
  const engages = `${first} engages in ${behavior}${examples ? ` (e.g., ${examples})` : ''}.`;
  const opening = parts.length > 0 ? `${parts.join(', ')}, ${engages}` : engages;
  const sentences = [opening.charAt(0).toUpperCase() + opening.slice(1), consequenceSentence(card, main.func, categoryMap)];

  const payoff = payoffPhrase(main.func, card.conDistribution, categoryMap);
  const lead = `It is hypothesized that ${first}'s ${behavior} is maintained by `;
  sentences.push(`${lead}${payoff} ${countsNote(main.count, main.total, main.pct, card.eventCount)}.`);
  const anchorStart = sentences.slice(0, 2).join(' ').length + 1 + lead.length;

  if (secondary) {
    const rivalPayoff = payoffPhrase(secondary.func, card.conDistribution, categoryMap);
    const ties = !chosenApplied && percentOf(main.count, main.total) === percentOf(secondary.count, secondary.total);
    sentences.push(
      ties
        ? fillPolicyText('web.hyp.s4_tie', { payoff: rivalPayoff, primary: payoff })
        : fillPolicyText('web.hyp.s4_nontie', { payoff: rivalPayoff }),
    );
  }
  return { text: sentences.join(' '), anchorRange: [anchorStart, anchorStart + payoff.length] };
}
