// The words around a session's exhibits: title-cased behaviour lists, the
// latency timing note, the reported-measures note and the ABC chart title.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { joinAnd } from '../../domain/results/findings/wording';
import { findMethod } from '../../data/records/methods';
import { abcTagProfile } from './abcProfile';

const SMALL_WORDS = new Set([
  'a', 'an', 'the', 'and', 'as', 'but', 'for', 'if', 'nor', 'or', 'so', 'yet', 'at', 'by', 'in', 'of', 'on', 'per', 'to', 'via', 'with',
]);

const upperFirst = (word: string) => (word ? word.charAt(0).toUpperCase() + word.slice(1) : word);

/** Every word with a capital first letter, except the small words inside the title. */
export function titleCase(text: string, options: { opensTitle?: boolean } = {}): string {
  const opens = options.opensTitle !== false;
  let first = true;
  return text.replace(/\S+/g, (word) => {
    const isFirst = first;
    first = false;
    const pieces = word.split('-');
    return pieces
      .map((piece, i) => {
        const small = SMALL_WORDS.has(piece.toLowerCase());
        const keepsCapital = (isFirst && i === 0 && opens) || (i === 0 && pieces.length > 1);
        return small && !keepsCapital ? piece.toLowerCase() : upperFirst(piece);
      })
      .join('-');
  });
}

export function behaviorsTitle(names: readonly string[]): string {
  return names.length === 0 ? 'Target Behavior' : joinAnd(names.map((name) => titleCase(name)));
}

export function behaviorsTitleWith(names: readonly string[], suffix: string): string {
  return `${behaviorsTitle(names)} ${titleCase(suffix, { opensTitle: false })}`;
}

/** A name with its first letter lower-cased when that letter is its only capital. */
function plainName(name: string): string {
  const rest = name.slice(1);
  return /\p{Lu}/u.test(name.charAt(0)) && !/\p{Lu}/u.test(rest) ? name.charAt(0).toLowerCase() + rest : name;
}

export function behaviorsPhrase(names: readonly string[]): string {
  return names.length === 0 ? 'target behavior' : joinAnd(names.map(plainName));
}

const configOf = (results: Row): Row => (isObject(results.config) ? results.config : {});

export function latencyTimingNote(results: Row): string {
  const stimulus = configOf(results).latencyStimulus;
  const text = isText(stimulus) ? stimulus.trim().replace(/\.$/, '') : '';
  return text === '' ? '' : `Timed from: ${text}.`;
}

const BAR_WORDS: Readonly<Record<string, string>> = { percentage: 'Percent', rate: 'Rate per minute', duration: 'Minutes' };

function barMeaning(type: string, method: unknown): string {
  if (type === 'rate') return 'how many times per minute the behavior was recorded';
  if (type === 'duration') return 'how many minutes the behavior was recorded';
  if (type === 'percentage') {
    return findMethod(method)?.scoresPercentOfIntervals
      ? 'the percentage of intervals in which the behavior was recorded'
      : 'the percentage entered for the behavior';
  }
  return 'how many times the behavior was recorded';
}

/** The distinct types of a manual summary's behaviours, in order of first appearance ("count" when missing). */
export function summaryTypes(results: Row): string[] {
  const behaviors = isObject(results.summaryData) && Array.isArray(results.summaryData.behaviors) ? results.summaryData.behaviors : [];
  const types: string[] = [];
  for (const b of behaviors) {
    if (!isObject(b)) continue;
    const type = isText(b.type) && b.type !== '' ? b.type : 'count';
    if (!types.includes(type)) types.push(type);
  }
  return types;
}

export function manualBarsNote(results: Row): string {
  const types = summaryTypes(results);
  if (types.length === 0) return '';
  if (types.length === 1) return `Each bar shows ${barMeaning(types[0], results.method)}.`;
  return types.map((type) => `${BAR_WORDS[type] ?? 'Count'} bars show ${barMeaning(type, results.method)}.`).join(' ');
}

export function abcChartTitle(results: Row): string {
  const profile = abcTagProfile(results);
  return profile.length === 1 ? `Antecedents and Consequences of ${behaviorsTitle([profile[0].behavior])}` : 'Antecedents and Consequences by Behavior';
}
