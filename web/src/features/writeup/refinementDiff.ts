// What changed between a selected passage and the model's rewrite of it: the
// word-level runs the review card shows, and the changes a practitioner must
// look at before accepting (numbers, observed actions turned into labels,
// pronouns the source never used). Pure functions over plain text.

export type SegmentKind = 'same' | 'removed' | 'added';

export interface DiffSegment {
  kind: SegmentKind;
  text: string;
}

export interface TerminologyEscalation {
  from: string;
  to: string;
}

export interface RefinementDiff {
  segments: DiffSegment[];
  numeralDropped: string[];
  numeralAdded: string[];
  terminologyEscalations: TerminologyEscalation[];
  pronounsAdded: string[];
}

/** Whitespace runs, word runs (ASCII letters, digits, "%" and "."), and any other single character. */
export function tokenize(text: string): string[] {
  return text.match(/\s+|[A-Za-z0-9%.]+|[^\sA-Za-z0-9%.]/g) ?? [];
}

// Beyond this many table cells (about 32 MB) the passage is shown as wholly
// replaced rather than risking the page's memory on a giant selection.
const MAX_TABLE_CELLS = 16_000_000;

function internTokens(before: string[], after: string[]): [Int32Array, Int32Array] {
  const ids = new Map<string, number>();
  const idsOf = (tokens: string[]) => {
    const out = new Int32Array(tokens.length);
    for (let i = 0; i < tokens.length; i++) {
      let id = ids.get(tokens[i]);
      if (id === undefined) {
        id = ids.size;
        ids.set(tokens[i], id);
      }
      out[i] = id;
    }
    return out;
  };
  return [idsOf(before), idsOf(after)];
}

function pushRun(segments: DiffSegment[], kind: SegmentKind, text: string): void {
  const last = segments[segments.length - 1];
  if (last && last.kind === kind) last.text += text;
  else segments.push({ kind, text });
}

/**
 * The runs of the longest common subsequence of the two token lists. Where
 * the tokens differ, the original's token goes first when dropping it keeps at
 * least as long a common remainder; leftovers of either list close the runs.
 */
export function diffSegments(before: string, after: string): DiffSegment[] {
  const a = tokenize(before);
  const b = tokenize(after);
  const segments: DiffSegment[] = [];
  // A shared opening is matched token for token by the walk below anyway.
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  if (start > 0) pushRun(segments, 'same', a.slice(0, start).join(''));
  const n = a.length - start;
  const m = b.length - start;
  if ((n + 1) * (m + 1) > MAX_TABLE_CELLS) {
    if (n > 0) pushRun(segments, 'removed', a.slice(start).join(''));
    if (m > 0) pushRun(segments, 'added', b.slice(start).join(''));
    return segments;
  }
  const [ai, bi] = internTokens(a.slice(start), b.slice(start));
  // rest[i * width + j]: length of the common subsequence of a[i..] and b[j..].
  const width = m + 1;
  const rest = Math.min(n, m) < 0xffff ? new Uint16Array((n + 1) * width) : new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    const row = i * width;
    const below = row + width;
    const token = ai[i];
    for (let j = m - 1; j >= 0; j--) {
      if (token === bi[j]) rest[row + j] = rest[below + j + 1] + 1;
      else {
        const down = rest[below + j];
        const right = rest[row + j + 1];
        rest[row + j] = down >= right ? down : right;
      }
    }
  }
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (ai[i] === bi[j]) {
      pushRun(segments, 'same', a[start + i]);
      i++;
      j++;
    } else if (rest[(i + 1) * width + j] >= rest[i * width + j + 1]) {
      pushRun(segments, 'removed', a[start + i]);
      i++;
    } else {
      pushRun(segments, 'added', b[start + j]);
      j++;
    }
  }
  for (; i < n; i++) pushRun(segments, 'removed', a[start + i]);
  for (; j < m; j++) pushRun(segments, 'added', b[start + j]);
  return segments;
}

function countNumbers(text: string): Map<string, number> {
  const counts = new Map<string, number>();
  for (const [number] of text.matchAll(/\d+(?:\.\d+)?%?/g)) counts.set(number, (counts.get(number) ?? 0) + 1);
  return counts;
}

/** One item per occurrence that `from` holds more often than `against`: plain whole numbers ascending, then the rest as first met. */
function missingNumbers(from: Map<string, number>, against: Map<string, number>): string[] {
  const whole: string[] = [];
  const other: string[] = [];
  for (const [number, count] of from) {
    const missing = count - (against.get(number) ?? 0);
    if (missing <= 0) continue;
    const list = /^(?:0|[1-9]\d*)$/.test(number) ? whole : other;
    for (let k = 0; k < missing; k++) list.push(number);
  }
  whole.sort((x, y) => Number(x) - Number(y));
  return [...whole, ...other];
}

export const OBSERVED_ACTIONS = [
  'hit', 'hits', 'struck', 'kicked', 'pushed', 'shoved', 'ripped', 'tore',
  'yelled', 'shouted', 'grabbed', 'threw', 'bit', 'scratched', 'slapped', 'spit',
] as const;

export const BROADER_LABELS = [
  'physical aggression', 'aggressive behavior', 'off-task behavior', 'non-compliance',
  'non-compliant behavior', 'task refusal', 'disruptive behavior',
] as const;

const PRONOUNS = ['he', 'him', 'his', 'himself', 'she', 'her', 'hers', 'herself'] as const;

// Whole words: not preceded or followed by a letter, digit or underscore.
const wholeWord = (word: string, flags = '') => new RegExp(`(?<![A-Za-z0-9_])${word}(?![A-Za-z0-9_])`, flags);

function terminologyEscalations(before: string, after: string): TerminologyEscalation[] {
  const original = before.toLowerCase();
  const refined = after.toLowerCase();
  const label = BROADER_LABELS.find((candidate) => refined.includes(candidate));
  if (label === undefined) return [];
  return OBSERVED_ACTIONS.filter((word) => wholeWord(word).test(original) && !wholeWord(word).test(refined)).map((word) => ({ from: word, to: label }));
}

function pronounsAdded(before: string, after: string): string[] {
  const count = (text: string, pronoun: string) => text.match(wholeWord(pronoun, 'gi'))?.length ?? 0;
  const firstUse = (pronoun: string) => after.search(wholeWord(pronoun, 'i'));
  return PRONOUNS.filter((pronoun) => count(after, pronoun) > count(before, pronoun)).sort((x, y) => firstUse(x) - firstUse(y));
}

export function diffRefinement(before: string, after: string): RefinementDiff {
  const numbersBefore = countNumbers(before);
  const numbersAfter = countNumbers(after);
  return {
    segments: diffSegments(before, after),
    numeralDropped: missingNumbers(numbersBefore, numbersAfter),
    numeralAdded: missingNumbers(numbersAfter, numbersBefore),
    terminologyEscalations: terminologyEscalations(before, after),
    pronounsAdded: pronounsAdded(before, after),
  };
}
