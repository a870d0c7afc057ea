// Finds a model's quote in the transcript, only where the speaker it must
// come from is talking, and maps it back to the segments' own characters.
import type { Attribution, LabelledSegment, QuoteMatch, SourceSpan } from '../record/interviewTypes';
import type { AnalysisMode } from '../record/interviewStatus';

/** A normalised text with, per character, the segment and source range it came from. */
interface Normalised {
  text: string;
  segment: Int32Array;
  from: Int32Array;
  to: Int32Array;
}

const QUOTE_MAP: Record<string, string> = { '‘': "'", '’': "'", '‚': "'", '‛': "'", '“': '"', '”': '"', '„': '"', '‟': '"' };

function normalise(text: string, segmentIndex: number): Normalised {
  const chars: string[] = [];
  const segment: number[] = [];
  const from: number[] = [];
  const to: number[] = [];
  let i = 0;
  while (i < text.length) {
    const cp = text.codePointAt(i)!;
    const ch = String.fromCodePoint(cp);
    const end = i + ch.length;
    if (/\s/.test(ch)) {
      let j = end;
      while (j < text.length && /\s/.test(text[j])) j++;
      chars.push(' ');
      segment.push(segmentIndex);
      from.push(i);
      to.push(j);
      i = j;
      continue;
    }
    const mapped = (QUOTE_MAP[ch] ?? ch).toLowerCase();
    for (const unit of mapped) {
      for (let k = 0; k < unit.length; k++) {
        chars.push(unit[k]);
        segment.push(segmentIndex);
        from.push(i);
        to.push(end);
      }
    }
    i = end;
  }
  let start = 0;
  let stop = chars.length;
  while (start < stop && chars[start] === ' ') start++;
  while (stop > start && chars[stop - 1] === ' ') stop--;
  return {
    text: chars.slice(start, stop).join(''),
    segment: Int32Array.from(segment.slice(start, stop)),
    from: Int32Array.from(from.slice(start, stop)),
    to: Int32Array.from(to.slice(start, stop)),
  };
}

const normaliseQuote = (quote: string) => normalise(quote, -1).text;

function join(parts: Normalised[]): Normalised {
  const fragments = parts.filter((p) => p.text !== '');
  const length = fragments.reduce((n, p) => n + p.text.length, 0) + Math.max(0, fragments.length - 1);
  const out: Normalised = { text: fragments.map((p) => p.text).join(' '), segment: new Int32Array(length), from: new Int32Array(length), to: new Int32Array(length) };
  let at = 0;
  fragments.forEach((p, n) => {
    if (n > 0) {
      out.segment[at] = -1;
      at++;
    }
    out.segment.set(p.segment, at);
    out.from.set(p.from, at);
    out.to.set(p.to, at);
    at += p.text.length;
  });
  return out;
}

interface Run {
  text: Normalised;
  attribution: Attribution;
}

/** The speaking turns a quote may come from, prepared once per transcript. */
export class TranscriptRuns {
  private readonly teacher: Run[] = [];
  private readonly interviewer: Run[] = [];

  constructor(
    segments: readonly LabelledSegment[],
    readonly mode: AnalysisMode,
  ) {
    const normalised = segments.map((s, i) => normalise(s.text, i));
    if (mode === 'unlabeled') {
      this.teacher.push({ text: join(normalised), attribution: 'unresolved' });
      return;
    }
    let i = 0;
    while (i < segments.length) {
      const speaker = segments[i].speaker;
      let j = i;
      while (j < segments.length && segments[j].speaker === speaker) j++;
      if (speaker === 'TEACHER') this.teacher.push({ text: join(normalised.slice(i, j)), attribution: 'teacher' });
      if (speaker === 'PSYCHOLOGIST' && segments[j]?.speaker === 'TEACHER') {
        this.interviewer.push({ text: join(normalised.slice(i, j)), attribution: 'interviewer' });
      }
      i = j;
    }
  }

  runsFor(attribution: 'teacher' | 'interviewer'): Run[] {
    if (attribution === 'interviewer') return this.mode === 'labeled' ? this.interviewer : [];
    return this.teacher;
  }
}

function spansOf(run: Normalised, placements: [number, number][]): SourceSpan[] {
  const spans: SourceSpan[] = [];
  for (const [start, end] of placements) {
    for (let k = start; k < end; k++) {
      const segmentIndex = run.segment[k];
      if (segmentIndex < 0) continue;
      const last = spans[spans.length - 1];
      if (last && last.segmentIndex === segmentIndex && run.from[k] <= last.endOffset) last.endOffset = Math.max(last.endOffset, run.to[k]);
      else spans.push({ segmentIndex, startOffset: run.from[k], endOffset: run.to[k] });
    }
  }
  return spans;
}

const ELLIPSIS = /…|\.{3,}/;

function placementsIn(text: string, parts: string[]): [number, number][][] {
  const found: [number, number][][] = [];
  if (parts.length === 1) {
    const [part] = parts;
    for (let at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + 1)) found.push([[at, at + part.length]]);
    return found;
  }
  for (let first = text.indexOf(parts[0]); first >= 0 && found.length < 2; first = text.indexOf(parts[0], first + 1)) {
    const placement: [number, number][] = [[first, first + parts[0].length]];
    let cursor = first + parts[0].length;
    for (const part of parts.slice(1)) {
      const at = text.indexOf(part, cursor);
      if (at < 0) break;
      placement.push([at, at + part.length]);
      cursor = at + part.length;
    }
    if (placement.length === parts.length) found.push(placement);
  }
  return found;
}

export function matchQuote(quote: string, runs: TranscriptRuns, attribution: 'teacher' | 'interviewer'): QuoteMatch[] {
  const parts = (ELLIPSIS.test(quote) ? quote.split(/…|\.{3,}/) : [quote]).map((p) => normaliseQuote(p)).filter((p) => p !== '');
  if (parts.length === 0) return [];
  const matches: QuoteMatch[] = [];
  for (const run of runs.runsFor(attribution)) {
    for (const placement of placementsIn(run.text.text, parts)) matches.push({ spans: spansOf(run.text, placement), attribution: run.attribution });
  }
  return parts.length > 1 ? matches.slice(0, 2) : matches;
}
