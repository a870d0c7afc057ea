// How recorded numbers, times, counts and behaviour names are worded in every
// sentence the app writes about a session. One set of pure functions, so the
// same data always reads the same way wherever it shows up (findings, exports,
// chart labels, write-up aids) and generated text can be checked against it.
import { behaviorName, REPORTED_PAUSE_SEC } from '../statistics';

export type MeasureKind = 'percent' | 'rate' | 'seconds';

export const measureDecimals: Readonly<Record<MeasureKind, number>> = { percent: 0, rate: 2, seconds: 1 };

function checkedNumber(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) {
    throw new RangeError(`numberFormat: expected a non-negative finite number, got ${String(value)}`);
  }
  return value;
}

/** Scaled value rounded half up; taken to 12 significant digits first so 0.125 × 100 rounds like 12.5. */
const roundScaled = (value: number, decimals: number) => Math.floor(Number((value * 10 ** decimals).toPrecision(12)) + 0.5);

interface Rendered {
  text: string;
  /** The rounded value in units of the last decimal place; null for the "<" and ">" edge forms. */
  units: number | null;
}

function render(kind: MeasureKind, value: unknown): Rendered {
  const v = checkedNumber(value);
  const d = measureDecimals[kind];
  const units = roundScaled(v, d);
  // A value that is there but rounds away must not read as none at all.
  if (v > 0 && units === 0) return { text: `<${d === 0 ? '1' : `0.${'0'.repeat(d - 1)}1`}`, units: null };
  // Nor may "almost always" read as "always".
  if (kind === 'percent' && v < 100 && units === 100) return { text: '>99', units: null };
  return { text: (units / 10 ** d).toFixed(d), units };
}

export const formatMeasure = (kind: MeasureKind, value: unknown): string => render(kind, value).text;
export const percentText = (value: unknown): string => `${formatMeasure('percent', value)}%`;
export const rateText = (value: unknown): string => formatMeasure('rate', value);
export const secondsText = (value: unknown): string => formatMeasure('seconds', value);

/** The difference of two values as written, or null when either is only a bound (<1, >99). */
export function measureDifference(kind: MeasureKind, a: unknown, b: unknown): string | null {
  const ra = render(kind, a);
  const rb = render(kind, b);
  if (ra.units === null || rb.units === null) return null;
  const d = measureDecimals[kind];
  return (Math.abs(ra.units - rb.units) / 10 ** d).toFixed(d);
}

export const sameRendering = (kind: MeasureKind, a: unknown, b: unknown): boolean => formatMeasure(kind, a) === formatMeasure(kind, b);

// Lengths of time

type TimeSplit = { kind: 'tiny' } | { kind: 'seconds'; text: string } | { kind: 'minutes'; minutes: number; rest: number };

function splitTime(seconds: unknown): TimeSplit {
  const v = checkedNumber(seconds);
  const tenths = Math.round(Number((v * 10).toPrecision(12)));
  if (v > 0 && tenths === 0) return { kind: 'tiny' };
  if (tenths < 600) return { kind: 'seconds', text: tenths % 10 === 0 ? String(tenths / 10) : (tenths / 10).toFixed(1) };
  const whole = Math.round(Number(v.toPrecision(12)));
  const minutes = Math.floor(whole / 60);
  return { kind: 'minutes', minutes, rest: whole - 60 * minutes };
}

const unit = (n: number | string, singular: string) => `${n} ${String(n) === '1' ? singular : `${singular}s`}`;

export function durationWords(seconds: unknown): string {
  const split = splitTime(seconds);
  if (split.kind === 'tiny') return '<0.1 seconds';
  if (split.kind === 'seconds') return unit(split.text, 'second');
  const minutes = unit(split.minutes, 'minute');
  return split.rest === 0 ? minutes : `${minutes} ${unit(split.rest, 'second')}`;
}

export function durationShort(seconds: unknown): string {
  const split = splitTime(seconds);
  if (split.kind === 'tiny') return '<0.1 s';
  if (split.kind === 'seconds') return `${split.text} s`;
  return split.rest === 0 ? `${split.minutes} min` : `${split.minutes} min ${split.rest} s`;
}

// Pauses are mentioned by the same threshold that decides which observer pauses are counted at all.
export function pauseClause(pausedSec: unknown): string {
  return typeof pausedSec === 'number' && pausedSec >= REPORTED_PAUSE_SEC ? `recording was paused for ${durationWords(pausedSec)}` : '';
}

const isMissing = (v: unknown) => v === null || v === undefined;

export function observedForClause(observedSec: unknown, pausedSec?: unknown): string {
  if (isMissing(observedSec)) return '';
  const pause = pauseClause(pausedSec);
  return ` for ${durationWords(observedSec)}${pause ? ` (${pause})` : ''}`;
}

export function observationPhrase(observedSec: unknown, noun: string, article = 'the', pausedSec?: unknown): string {
  if (isMissing(observedSec)) return `${article} ${noun}`;
  const words = durationWords(observedSec);
  const pause = pauseClause(pausedSec);
  const wholeMinutes = /^(\d+) minutes?$/.exec(words);
  if (wholeMinutes) return `${article} ${wholeMinutes[1]}-minute ${noun}${pause ? ` (${pause})` : ''}`;
  return `${article} ${noun} (${words}${pause ? `; ${pause}` : ''})`;
}

// Counts, lists, ordinals

const COUNT_WORDS = ['zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine', 'ten'];
const ORDINAL_WORDS = ['first', 'second', 'third', 'fourth', 'fifth', 'sixth', 'seventh', 'eighth', 'ninth', 'tenth'];

export const countWord = (n: number): string => (Number.isInteger(n) && n >= 0 && n <= 10 ? COUNT_WORDS[n] : String(n));

export function ordinalWord(n: number): string {
  if (Number.isInteger(n) && n >= 1 && n <= 10) return ORDINAL_WORDS[n - 1];
  const lastTwo = Math.abs(n) % 100;
  const last = Math.abs(n) % 10;
  const suffix = lastTwo >= 11 && lastTwo <= 13 ? 'th' : last === 1 ? 'st' : last === 2 ? 'nd' : last === 3 ? 'rd' : 'th';
  return `${n}${suffix}`;
}

export const peerCadenceSentence = (everyN: number): string => `A comparison peer was observed every ${ordinalWord(everyN)} interval.`;

export const capitalize = (text: string): string => (text ? text.charAt(0).toUpperCase() + text.slice(1) : text);

export function joinAnd(items: readonly string[]): string {
  if (items.length <= 2) return items.join(' and ');
  return `${items.slice(0, -1).join(', ')}, and ${items[items.length - 1]}`;
}

/** Like joinAnd, but items that hold commas themselves are kept apart with semicolons. */
export function joinBehaviorList(items: readonly string[]): string {
  if (items.length <= 2) return items.join(' and ');
  const sep = items.some((item) => item.includes(',')) ? ';' : ',';
  return `${items.slice(0, -1).join(`${sep} `)}${sep} and ${items[items.length - 1]}`;
}

export const timesText = (n: number): string => `${n} ${n === 1 ? 'time' : 'times'}`;
export const timesPerMinute = (rate: unknown): string => `${rateText(rate)} times per minute`;
export function secondsWords(value: unknown): string {
  const text = secondsText(value).replace(/\.0$/, '');
  return `${text} ${text === '1' ? 'second' : 'seconds'}`;
}

// Behaviour names

const collapse = (text: string) => text.trim().replace(/\s+/g, ' ');
const phraseKey = (name: string) => collapse(name).toLowerCase().replace(/-/g, ' ');

/** Known behaviour names with the phrase a sentence uses for them; a name is matched on its normalised form. */
export const knownBehaviorPhrases: ReadonlyMap<string, string> = new Map(
  [
    'off-task behavior', 'on-task behavior', 'out-of-seat behavior', 'vocal disruption', 'calling out', 'inappropriate language',
    'physical aggression', 'property destruction', 'non-compliance', 'noncompliance', 'work refusal', 'verbal protest',
    'compliance', 'elopement', 'self-injurious behavior', 'stereotypy', 'emotional outburst', 'positive peer interaction',
    'verbal aggression', 'verbal disruption', 'hand-raising', 'functional communication', 'social withdrawal',
  ].map((phrase): [string, string] => [phrase.replace(/^(off-task|on-task|out-of-seat) behavior$/, '$1'), phrase]),
);

const phraseByKey: ReadonlyMap<string, string> = new Map([...knownBehaviorPhrases].map(([key, phrase]) => [phraseKey(key), phrase]));
const knownPhrase = (name: string) => phraseByKey.get(phraseKey(name));

const PLACE_WORDS = new Set(['of', 'on', 'in', 'at', 'out', 'off', 'from', 'to']);

/** Lower-cases a plain capitalised name (Calling out) but leaves deliberate capitals (Calling Out, ELA) alone. */
function lowerFirst(name: string): string {
  const first = name.charAt(0);
  const rest = name.slice(1);
  return first !== first.toLowerCase() && rest === rest.toLowerCase() ? first.toLowerCase() + rest : name;
}

export function behaviorPhrase(name: unknown, capitalised = false): string {
  const text = collapse(typeof name === 'string' ? name : name == null ? '' : String(name));
  const known = knownPhrase(text);
  let phrase: string;
  if (known !== undefined) phrase = known;
  else if (!text.includes(' ') && text.includes('-') && text.split('-').some((part) => PLACE_WORDS.has(part.toLowerCase()))) {
    // Hyphenated place words (Out-of-class) read as adjectives and need a noun.
    phrase = `${lowerFirst(text)} behavior`;
  } else phrase = lowerFirst(text);
  return capitalised ? capitalize(phrase) : phrase;
}

export function behaviorKey(name: unknown): string {
  return collapse(behaviorPhrase(name).normalize('NFKC'))
    .toLowerCase()
    .replace(/ behaviou?r$/, '');
}

export interface RenderedBehavior {
  sourceName: string;
  rendered: string;
  factValue: string;
  route: 'builtin' | 'quoted' | 'bare';
}

const SENTENCE_STARTS = new Set(['student', 'he', 'she', 'they']);
const CLAUSE_WORDS = /(?:^|[^\p{L}\p{N}'])(?:when|if|after|before|because|while|seems|does not|doesn't|do not|don't|will not|won't|cannot|can't)(?=$|[^\p{L}\p{N}'])/u;
const NOUN_STEMS = new Set(['behavior', 'tantrum', 'outburst', 'interaction', 'disruption', 'material', 'peer', 'item']);
const stripWord = (word: string) => word.replace(/^[^\p{L}\p{N}']+|[^\p{L}\p{N}']+$/gu, '');

/** Whether a behaviour name is written as a sentence about the student rather than as a label. */
function readsLikeSentence(name: string, firstName: string): boolean {
  const plain = name.replace(/[\u2018\u2019]/g, "'").toLowerCase();
  const words = plain.split(' ').map(stripWord);
  if (words[0] === 'the' && words[1] === 'student') return true;
  if (SENTENCE_STARTS.has(words[0]) || (firstName !== '' && words[0] === firstName.toLowerCase())) return true;
  if (CLAUSE_WORDS.test(plain)) return true;
  const first = words[0];
  if (words.length >= 2 && !first.includes("'") && first.endsWith('s')) {
    // A verb in the third person (hits, leaves) rather than a plural noun (tantrums).
    const withoutS = first.slice(0, -1);
    const withoutEs = first.endsWith('es') ? first.slice(0, -2) : withoutS;
    return !NOUN_STEMS.has(withoutS) && !NOUN_STEMS.has(withoutEs);
  }
  return false;
}

// Trailing marks are dropped together with any blanks before them ("Off task ."),
// so no stray blank is left at the end of the name.
const TRAILING_MARKS = /[.,;:\s]+$/;

export function renderBehaviorForList(entry: unknown, studentFirst: string): RenderedBehavior | null {
  const name = collapse(behaviorName(entry)).replace(TRAILING_MARKS, '');
  if (name === '') return null;
  const known = knownPhrase(name);
  if (known !== undefined) return { sourceName: name, rendered: known, factValue: known, route: 'builtin' };
  if (readsLikeSentence(name, studentFirst)) return { sourceName: name, rendered: `\u201c${name}\u201d`, factValue: name, route: 'quoted' };
  const keep = !/^[A-Z]/.test(name) || /\p{Lu}/u.test(name.slice(1)) || name.split(' ')[0].includes("'");
  const rendered = keep ? name : name.charAt(0).toLowerCase() + name.slice(1);
  return { sourceName: name, rendered, factValue: rendered, route: 'bare' };
}

// Students, quotes, activities

export function studentFirstName(name: unknown): string {
  const first = (typeof name === 'string' ? name.trim() : '').split(/\s+/)[0];
  return first || 'The student';
}

/** The first name for use inside a sentence. */
export const studentInSentence = (name: unknown): string => {
  const first = studentFirstName(name);
  return first === 'The student' ? 'the student' : first;
};

export function quotedResponse(text: string, mark = ''): string {
  const clean = collapse(text).replace(TRAILING_MARKS, '');
  return /[?!]$/.test(clean) ? `\u201c${clean}\u201d` : `\u201c${clean}${mark}\u201d`;
}

export function activityPhrase(label: string): string {
  return /^[A-Z][a-z]+(?:[ -][a-z]+)+$/.test(label) ? label.charAt(0).toLowerCase() + label.slice(1) : label;
}
