// The findings paragraph of an ABC session: how many events, which behaviours,
// and what came before and after them, in fixed sentences over the counts so
// the same session always reads the same way.
import { foldRefinedTags, type RefinableEntry } from '../../abc/refinement';
import { type NarrativeContext, observationContextSentence } from './sessionNarrative';
import { behaviorPhrase, capitalize, countWord, joinAnd } from './wording';

export interface AbcStatsInput {
  totalEvents: number;
  behaviorCounts?: Readonly<Record<string, number>> | null;
  antecedentTags?: Readonly<Record<string, number>> | null;
  consequenceTags?: Readonly<Record<string, number>> | null;
}

export interface AbcNarrativeOptions {
  abcEntries?: unknown;
  omitObservationContext?: boolean;
}

type Side = 'antecedent' | 'consequence';

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((t): t is string => typeof t === 'string' && t.trim() !== '') : []);
const countOf = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

/** Counts by name, most first, names in alphabetical order among equals. */
function ordered(counts: Readonly<Record<string, number>> | null | undefined): { name: string; count: number }[] {
  if (!isObject(counts)) return [];
  return Object.entries(counts)
    .map(([name, count]) => ({ name, count: countOf(count) }))
    .filter((c) => c.count > 0)
    .sort((a, b) => b.count - a.count || a.name.localeCompare(b.name, 'en'));
}

/** "both events", "all three events", "two events" */
function eventCount(k: number, n: number): string {
  if (k === n && n === 2) return 'both events';
  if (k === n && n > 2) return `all ${countWord(k)} events`;
  return `${countWord(k)} ${k === 1 ? 'event' : 'events'}`;
}

export interface FoldedEntry {
  behaviors: string[];
  antecedent: { tags: string[]; text: string };
  consequence: { tags: string[]; text: string };
}

/** Entries in the form counting uses: refined specific tags folded back into their broad tag. */
export function foldedAbcEntries(entries: unknown): FoldedEntry[] | null {
  if (!Array.isArray(entries)) return null;
  const side = (v: unknown) => {
    const s = isObject(v) ? v : {};
    const out: Record<string, unknown> = { ...s, tags: texts(s.tags), text: typeof s.text === 'string' ? s.text : '' };
    if (Array.isArray(s.refinedTags)) out.refinedTags = texts(s.refinedTags);
    return out as RefinableEntry['antecedent'];
  };
  const refinable: RefinableEntry[] = entries.map((e, i) => {
    const entry = isObject(e) ? e : {};
    return { ...entry, id: typeof entry.id === 'string' ? entry.id : String(i), antecedent: side(entry.antecedent), consequence: side(entry.consequence) };
  });
  return foldRefinedTags(refinable).map((e) => ({
    behaviors: texts(e.behaviors),
    antecedent: { tags: e.antecedent.tags, text: String(e.antecedent.text ?? '') },
    consequence: { tags: e.consequence.tags, text: String(e.consequence.text ?? '') },
  }));
}

const TAG_PHRASES: Readonly<Record<Side, Readonly<Record<string, string>>>> = {
  antecedent: {
    'Task/direction given': 'A task or direction preceded',
    'Correction given': 'A correction preceded',
  },
  consequence: {
    'Task ended or reduced': 'The task ended or was reduced after',
    'Adult attention given': 'Adult attention followed',
    'Peer attention/reaction': 'Peer attention followed',
  },
};

const ARTICLE: Readonly<Record<Side, string>> = { antecedent: 'an antecedent', consequence: 'a consequence' };

function tagSentences(side: Side, tags: { name: string; count: number }[], n: number): string[] {
  if (tags.length === 0) return [];
  const phrases = TAG_PHRASES[side];
  const hasPhrase = (name: string) => Object.hasOwn(phrases, name);
  if (tags.length > 1 && !tags.some((t) => hasPhrase(t.name))) {
    return [`The recorded ${side}s were ${joinAnd(tags.map((t) => `\u201c${t.name}\u201d for ${eventCount(t.count, n)}`))}.`];
  }
  const items = tags.map((t) => ({
    phrase: hasPhrase(t.name),
    text: hasPhrase(t.name) ? `${phrases[t.name]} ${eventCount(t.count, n)}` : `\u201c${t.name}\u201d was recorded as ${ARTICLE[side]} for ${eventCount(t.count, n)}`,
  }));
  const sentences: string[] = [];
  for (let i = 0; i < items.length; i += 2) {
    const second = items[i + 1];
    if (!second) sentences.push(`${items[i].text}.`);
    else {
      const rest = second.phrase ? second.text.charAt(0).toLowerCase() + second.text.slice(1) : second.text;
      sentences.push(`${items[i].text}, and ${rest}.`);
    }
  }
  return sentences;
}

/** What the events were: the counts of events and behaviours, then antecedents and consequences. */
export function abcEventsText(stats: AbcStatsInput, abcEntries?: unknown): string {
  const n = countOf(stats?.totalEvents);
  if (n === 0) return 'No behavioral events were recorded.';
  const out: string[] = [];

  const behaviors = ordered(stats.behaviorCounts);
  const items: string[] = [];
  for (let i = 0; i < behaviors.length; ) {
    let j = i;
    while (j < behaviors.length && behaviors[j].count === behaviors[i].count) j++;
    const group = behaviors.slice(i, j);
    const count = group[0].count;
    items.push(`${countWord(count)} ${count === 1 ? 'instance' : 'instances'}${group.length > 1 ? ' each' : ''} of ${joinAnd(group.map((b) => behaviorPhrase(b.name)))}`);
    i = j;
  }
  if (behaviors.length === 1 && behaviors[0].count === n) {
    out.push(`${capitalize(items[0])} ${n === 1 ? 'was' : 'were'} recorded.`);
  } else {
    const list = items.length === 2 && items[0].includes(' each ') ? items.join(', and ') : joinAnd(items);
    out.push(`${capitalize(countWord(n))} ${n === 1 ? 'event was' : 'events were'} recorded${items.length > 0 ? `: ${list}` : ''}.`);
  }

  // The entries describe the same events only when there are as many of them as were counted.
  const folded = foldedAbcEntries(abcEntries);
  const entries = folded && folded.length === n ? folded : null;
  if (entries) {
    const d = entries.filter((e) => e.behaviors.length > 1).length;
    if (d > 0) {
      const subject = n === 1 ? 'The one recorded event' : d === n ? capitalize(eventCount(d, n)) : `${capitalize(countWord(d))} of the ${countWord(n)} events`;
      out.push(`${subject} included more than one behavior.`);
    }
    const f = entries.filter((e) => e.behaviors.length === 0).length;
    if (f > 0) out.push(`A behavior was not specified for ${eventCount(f, n)}.`);
  }

  const antecedents = ordered(stats.antecedentTags);
  const consequences = ordered(stats.consequenceTags);
  if (
    n === 1 &&
    antecedents.length === 1 && antecedents[0].name === 'Task/direction given' && antecedents[0].count === 1 &&
    consequences.length === 1 && consequences[0].name === 'Adult attention given' && consequences[0].count === 1
  ) {
    return `${out.join(' ')} It followed a task or direction and was followed by adult attention.`;
  }

  for (const [side, tags] of [['antecedent', antecedents], ['consequence', consequences]] as const) {
    out.push(...tagSentences(side, tags, n));
    if (!entries) continue;
    const missing = entries.filter((e) => e[side].tags.length === 0 && e[side].text.trim() === '').length;
    if (missing > 0) out.push(`${capitalize(side)} information was not recorded for ${eventCount(missing, n)}.`);
    if (side === 'consequence' && tags.length === 2 && tags.every((t) => t.count < n)) {
      const both = entries.filter((e) => tags.every((t) => e.consequence.tags.includes(t.name))).length;
      if (both > 0) out.push(`${capitalize(countWord(both))} ${both === 1 ? 'event had' : 'events had'} both consequences recorded.`);
    }
  }
  return out.join(' ');
}

export function abcNarrative(context: NarrativeContext, stats: AbcStatsInput, options: AbcNarrativeOptions = {}): string {
  const opening = observationContextSentence(context, 'ABC recording', options.omitObservationContext === true);
  return `${opening}${abcEventsText(stats, options.abcEntries)}`.trim();
}
