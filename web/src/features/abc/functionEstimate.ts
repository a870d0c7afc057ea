// A first guess at what a behaviour gets the student, from the ABC tags
// recorded with it. Consequence tags that carry a function are counted; when
// no tag carries one, the words of the most frequent tags decide.
import type { AbcCategory, AbcConsequenceTag } from '../../domain/abc/catalogue';

export interface TagCount {
  tag: string;
  count: number;
}

export interface FunctionEstimate {
  primary: AbcCategory | 'undetermined';
  confidence: 'strong' | 'moderate' | 'insufficient';
}

const ORDER: AbcCategory[] = ['escape', 'attention', 'tangible', 'automatic'];
const UNDETERMINED: FunctionEstimate = { primary: 'undetermined', confidence: 'insufficient' };

const WORDS: Record<AbcCategory, { antecedent: string[]; consequence: string[] }> = {
  escape: {
    antecedent: ['demand', 'task', 'direction', 'correction', 'non-preferred', 'academic'],
    consequence: ['removed', 'avoided', 'avoidance', 'escape', 'delayed', 'lowered', 'removal', 'withdraw'],
  },
  attention: {
    antecedent: ['attention removed', 'diverted', 'alone', 'no interaction'],
    consequence: ['attention', 'social', 'reaction', 'reprimand', 'redirection'],
  },
  tangible: {
    antecedent: ['denied', 'removed', 'preferred item', 'told no'],
    consequence: ['tangible', 'access', 'item', 'obtained', 'gained', 'activity gained'],
  },
  automatic: {
    antecedent: ['alone', 'unstructured', 'no interaction', 'sensory change'],
    consequence: ['sensory', 'automatic', 'stimulat', 'self-stimulat', 'no social', 'maintained'],
  },
};

/** The consequence tags of the sessions' tag sets, one per label: a later one with a function replaces a first without. */
export function sessionConsequenceTags(sessions: readonly { config?: { abcTags?: { consequences?: AbcConsequenceTag[] } | null } | null }[]): AbcConsequenceTag[] {
  const byLabel = new Map<string, AbcConsequenceTag>();
  for (const session of sessions) {
    for (const tag of session.config?.abcTags?.consequences ?? []) {
      if (typeof tag?.label !== 'string') continue;
      const key = tag.label.toLowerCase();
      const first = byLabel.get(key);
      if (!first || tag.category != null) byLabel.set(key, tag);
    }
  }
  return [...byLabel.values()];
}

/** Counts are ordered by count, highest first. */
export function estimateFunction(counts: { antecedents: readonly TagCount[]; consequences: readonly TagCount[] }, tagSet: readonly AbcConsequenceTag[]): FunctionEstimate {
  if (counts.antecedents.length === 0 && counts.consequences.length === 0) return UNDETERMINED;
  if (tagSet.some((t) => t.category != null)) {
    const categoryOf = new Map(tagSet.filter((t) => t.category != null).map((t) => [t.label.toLowerCase(), t.category as AbcCategory]));
    const sums = new Map<AbcCategory, number>(ORDER.map((c) => [c, 0]));
    for (const { tag, count } of counts.consequences) {
      const category = categoryOf.get(tag.toLowerCase());
      if (category) sums.set(category, sums.get(category)! + count);
    }
    const total = [...sums.values()].reduce((a, b) => a + b, 0);
    if (total > 0) {
      const primary = ORDER.reduce((best, c) => (sums.get(c)! > sums.get(best)! ? c : best), ORDER[0]);
      const share = sums.get(primary)! / total;
      return { primary, confidence: share >= 0.7 ? 'strong' : share >= 0.5 ? 'moderate' : 'insufficient' };
    }
  }
  const antecedent = counts.antecedents[0]?.tag.toLowerCase();
  const consequence = counts.consequences[0]?.tag.toLowerCase();
  if (antecedent === undefined || consequence === undefined) return UNDETERMINED;
  const has = (text: string, words: string[]) => words.some((w) => text.includes(w));
  if (has(antecedent, WORDS.escape.antecedent) && has(consequence, WORDS.escape.consequence)) return { primary: 'escape', confidence: 'strong' };
  if (has(consequence, WORDS.attention.consequence)) return { primary: 'attention', confidence: 'moderate' };
  if (has(antecedent, WORDS.automatic.antecedent) && has(consequence, WORDS.automatic.consequence)) return { primary: 'automatic', confidence: 'moderate' };
  if (has(consequence, WORDS.tangible.consequence)) return { primary: 'tangible', confidence: 'moderate' };
  return UNDETERMINED;
}
