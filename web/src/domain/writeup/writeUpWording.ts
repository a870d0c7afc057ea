// The plain wording that the drafted write-ups are given as facts: clock
// texts on the session's own clock, durations, word lists, the case of
// behaviour and setting names, the hedge of a clock anchor, and the input
// digest that later tells whether a drafted passage is out of date.

/** A text with white space removed at both ends; anything that is not a text reads as empty. */
export const trimmed = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

/** Whole seconds toward zero; a missing value or one that is not a number reads 0. */
export const wholeSeconds = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? Math.trunc(value) : 0);

export const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** *a*, *a and b*, *a, b and c*. */
export function wordList(words: readonly string[]): string {
  if (words.length <= 1) return words[0] ?? '';
  return `${words.slice(0, -1).join(', ')} and ${words[words.length - 1]}`;
}

const keepsCapitals = (word: string) => word.length >= 2 && word === word.toUpperCase() && word !== word.toLowerCase();

/** Behaviour names: acronyms (two or more capitals) stay, every other word is lower-cased. */
export const behaviorCase = (text: string): string =>
  text.replace(/\S+/g, (word) => (keepsCapitals(word) ? word : word.toLowerCase()));

/** Settings keep acronyms and any word with a point ("Rm.", "St.") as written. */
export const settingCase = (text: string): string =>
  text.replace(/\S+/g, (word) => (keepsCapitals(word) || word.includes('.') ? word : word.toLowerCase()));

const two = (n: number) => String(n).padStart(2, '0');

/**
 * The session's start as an instant whose UTC fields are the local clock it
 * was recorded on. A date with a zone is first written as local time; one
 * that does not parse is kept as it is and then refused.
 */
export function sessionStartMs(date: unknown): number {
  let text = typeof date === 'string' ? date : String(date ?? '');
  const parsed = new Date(text);
  if (text !== '' && !Number.isNaN(parsed.getTime())) {
    text = `${parsed.getFullYear()}-${two(parsed.getMonth() + 1)}-${two(parsed.getDate())}T${two(parsed.getHours())}:${two(parsed.getMinutes())}:${two(parsed.getSeconds())}`;
  }
  const match = /^(\d{4,})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})/.exec(text);
  const ms = match ? Date.UTC(+match[1], +match[2] - 1, +match[3], +match[4], +match[5], +match[6]) : Number.NaN;
  if (Number.isNaN(ms)) throw new Error(`fbaWriteUpV7Inputs: unparseable session date: ${text}`);
  return ms;
}

const MINUTE_MS = 60_000;
const roundedToMinute = (ms: number) => Math.floor((ms + MINUTE_MS / 2) / MINUTE_MS) * MINUTE_MS;
const meridiemOf = (ms: number) => (new Date(roundedToMinute(ms)).getUTCHours() < 12 ? 'a.m.' : 'p.m.');

/** "9:05 a.m.": to the nearest minute on the 12-hour clock. */
export function clockText(ms: number, withMeridiem = true): string {
  const at = new Date(roundedToMinute(ms));
  const hours = at.getUTCHours();
  const clock = `${hours % 12 === 0 ? 12 : hours % 12}:${two(at.getUTCMinutes())}`;
  return withMeridiem ? `${clock} ${hours < 12 ? 'a.m.' : 'p.m.'}` : clock;
}

/** "9:05 to 9:35 a.m." within one half of the day, else both with their meridiem. */
export function clockWindow(startMs: number, endMs: number): string {
  const sameHalf = meridiemOf(startMs) === meridiemOf(endMs);
  return `${clockText(startMs, !sameHalf)} to ${clockText(endMs)}`;
}

/** "3/2/2026". */
export function dateText(startMs: number): string {
  const at = new Date(startMs);
  return `${at.getUTCMonth() + 1}/${at.getUTCDate()}/${at.getUTCFullYear()}`;
}

/** Minutes of a duration in seconds; exactly half a minute goes to the even count. */
export function durationText(seconds: number): string {
  const total = Math.max(0, Math.trunc(seconds));
  const whole = Math.floor(total / 60);
  const rest = total % 60;
  const minutes = rest > 30 || (rest === 30 && whole % 2 === 1) ? whole + 1 : whole;
  return `${minutes} ${minutes === 1 ? 'minute' : 'minutes'}`;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

const utf8 = new TextEncoder();

export function crc32(text: string): number {
  let c = 0xffffffff;
  for (const byte of utf8.encode(text)) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/**
 * "at approximately 9:12 a.m." or "at 9:12 a.m.": which one is fixed by the
 * session and the moment, so a redraft reads the same clock the same way.
 */
export function hedgedClockAnchor(startMs: number, seed: string, offsetSec: number): string {
  const whole = Math.trunc(offsetSec);
  const clock = clockText(startMs + whole * 1000);
  return crc32(`hedge:${seed}:${whole}`) % 2 === 0 ? `at approximately ${clock}` : `at ${clock}`;
}

/**
 * JSON with the members of every object in key order, so equal inputs give
 * equal texts; members JSON leaves out (undefined, functions) are left out
 * here too. A cycle or a value JSON cannot write throws.
 */
function canonicalJson(value: unknown, open: Set<object> = new Set()): string | undefined {
  if (value === null || typeof value !== 'object') return JSON.stringify(value);
  if (typeof (value as { toJSON?: unknown }).toJSON === 'function') return canonicalJson(JSON.parse(JSON.stringify(value)), open);
  if (open.has(value)) throw new TypeError('cyclic input');
  open.add(value);
  let text: string;
  if (Array.isArray(value)) {
    text = `[${value.map((item) => canonicalJson(item, open) ?? 'null').join(',')}]`;
  } else {
    const record = value as Record<string, unknown>;
    const members: string[] = [];
    for (const key of Object.keys(record).sort()) {
      const item = canonicalJson(record[key], open);
      if (item !== undefined) members.push(`${JSON.stringify(key)}:${item}`);
    }
    text = `{${members.join(',')}}`;
  }
  open.delete(value);
  return text;
}

/** "v1:" and the 32-bit FNV-1a of the canonical JSON's UTF-16 code units, in base 36. */
export function hashSessionInput(value: unknown): string {
  let text: string | undefined;
  try {
    text = canonicalJson(value);
  } catch {
    throw new Error('Session write-up input is not serializable');
  }
  if (text === undefined) throw new Error('Session write-up input is not serializable');
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 16777619) >>> 0;
  return `v1:${hash.toString(36)}`;
}
