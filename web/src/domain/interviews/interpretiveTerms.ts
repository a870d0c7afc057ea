// Words in a teacher's description of a behaviour that read as interpretation
// (tier 1) or hide what was actually done (tier 2). Found as whole words,
// ignoring case; a flag the practitioner dismissed is kept with the incident
// so the dismissal survives saving and reopening.
import { z } from 'zod';

export interface InterpretiveTerm {
  term: string;
  tier: 1 | 2;
}

export interface TermMatch {
  term: string;
  tier: 1 | 2;
  field: string;
  startIndex: number;
  endIndex: number;
}

export type FlagStatus = 'active' | 'dismissed';

/** A stored flag, as the raw-data export checks it. */
export const flaggedTermSchema = z.looseObject({
  term: z.string(),
  tier: z.union([z.literal(1), z.literal(2)]),
  field: z.string(),
  startIndex: z.number().int().nonnegative(),
  endIndex: z.number().int().nonnegative(),
  status: z.enum(['active', 'dismissed']),
});

export interface FlaggedTerm extends TermMatch {
  status: FlagStatus;
}

const TIER_1 = [
  'defiant',
  'disrespectful',
  'manipulative',
  'lazy',
  'oppositional',
  'stubborn',
  'entitled',
  'spoiled',
  'unmotivated',
  'apathetic',
  'attention-seeking',
  'seeking attention',
  'acting out',
  'doing it on purpose',
  'deliberately',
  'knows better',
  'being manipulative',
  'wants attention',
  'bad attitude',
  'poor attitude',
  'misbehaving',
  'acting up',
  'being bad',
  'naughty',
  'ADHD behavior',
  'autistic behavior',
  'OCD about',
  'psychotic',
  'traumatized',
];
const TIER_2 = ['refuses', 'refused', 'refusing', 'non-compliant', 'noncompliant', 'aggressive', 'violent', 'inappropriate', 'out of control', 'unsafe'];

/** The fixed list, in the order it is checked. */
export const INTERPRETIVE_TERMS: readonly InterpretiveTerm[] = [
  ...TIER_1.map((term) => ({ term, tier: 1 as const })),
  ...TIER_2.map((term) => ({ term, tier: 2 as const })),
];

/** The field that is checked. */
export const BEHAVIOR_FIELD = 'behavior';

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// \b in a JavaScript pattern without the u flag counts exactly a-z, A-Z, 0-9
// and "_" as word characters, which is the boundary wanted here.
const PATTERNS = INTERPRETIVE_TERMS.map((entry) => ({ ...entry, pattern: new RegExp(`\\b${escapeRegExp(entry.term)}\\b`, 'gi') }));

/** The flags of a text: each whole-word match, earliest first, a longer match winning over one it overlaps. */
export function flagInterpretiveTerms(text: unknown, field: string): TermMatch[] {
  if (typeof text !== 'string' || text.trim() === '') return [];
  const candidates: TermMatch[] = [];
  for (const { term, tier, pattern } of PATTERNS) {
    pattern.lastIndex = 0;
    for (let match = pattern.exec(text); match !== null; match = pattern.exec(text)) {
      candidates.push({ term, tier, field, startIndex: match.index, endIndex: match.index + match[0].length });
    }
  }
  candidates.sort((a, b) => a.startIndex - b.startIndex || b.endIndex - b.startIndex - (a.endIndex - a.startIndex));
  const kept: TermMatch[] = [];
  for (const candidate of candidates) {
    if (!kept.some((k) => candidate.startIndex < k.endIndex && k.startIndex < candidate.endIndex)) kept.push(candidate);
  }
  return kept;
}

/** A flag's identity: the term and its offsets, so an edit before it gives it a new one. */
export function flagKey(flag: Pick<TermMatch, 'term' | 'startIndex' | 'endIndex'>): string {
  return `${flag.term}@${flag.startIndex}-${flag.endIndex}`;
}

export function withFlagStatus(flags: readonly TermMatch[], dismissed: Iterable<string>): FlaggedTerm[] {
  const keys = new Set(dismissed);
  return flags.map((flag) => ({ ...flag, status: keys.has(flagKey(flag)) ? 'dismissed' : 'active' }));
}

/** The dismissed keys that still name a flag of the text; the others are dropped after an edit. */
export function keepMatchingDismissals(flags: readonly TermMatch[], dismissed: readonly string[]): string[] {
  const current = new Set(flags.map(flagKey));
  return dismissed.filter((key) => current.has(key));
}

/** The keys of the stored flags that were dismissed, the starting dismissals when an incident is opened. */
export function dismissedKeysOf(stored: unknown): string[] {
  if (!Array.isArray(stored)) return [];
  const keys: string[] = [];
  for (const item of stored) {
    if (typeof item !== 'object' || item === null) continue;
    const flag = item as Record<string, unknown>;
    if (flag.status !== 'dismissed' || typeof flag.term !== 'string') continue;
    if (typeof flag.startIndex !== 'number' || typeof flag.endIndex !== 'number') continue;
    keys.push(flagKey({ term: flag.term, startIndex: flag.startIndex, endIndex: flag.endIndex }));
  }
  return keys;
}

/** The flag that raises the notice: the first active tier-1 flag; tier 2 never does. */
export function noticeFlag(flags: readonly FlaggedTerm[]): FlaggedTerm | null {
  return flags.find((flag) => flag.tier === 1 && flag.status === 'active') ?? null;
}

export function interpretiveNoticeText(flag: Pick<TermMatch, 'term'>): string {
  return `⚠ “${flag.term}” reads as interpretation. Try describing the observable behavior.`;
}
export const NOTICE_REWRITE = 'rewrite';
export const NOTICE_DISMISS = 'dismiss';

/**
 * The state of the flagging field after its text changed: the current flags
 * with their statuses and the dismissals that still apply.
 */
export function reflagText(text: string, field: string, dismissed: readonly string[]): { flags: FlaggedTerm[]; dismissed: string[] } {
  const matches = flagInterpretiveTerms(text, field);
  const kept = keepMatchingDismissals(matches, dismissed);
  return { flags: withFlagStatus(matches, kept), dismissed: kept };
}
