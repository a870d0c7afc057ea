// Cuts a role-labelled transcript into overlapping excerpts for the model,
// remembering which part of which segment every excerpt holds.
import type { LabelledSegment, SourceSpan } from '../record/interviewTypes';

export const CHUNK_TARGET = 7000;
export const CHUNK_OVERLAP = 600;

export interface TranscriptChunk {
  index: number;
  text: string;
  sourceSpans: SourceSpan[];
  startSec: number;
  endSec: number;
}

/** A segment's text held by the chunk: its place in the chunk and in the segment. */
interface Range {
  segmentIndex: number;
  start: number;
  length: number;
  offset: number;
}

const two = (n: number) => String(n).padStart(2, '0');
export function timestamp(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `[${two(Math.floor(whole / 3600))}:${two(Math.floor((whole % 3600) / 60))}:${two(whole % 60)}]`;
}

interface Line {
  segmentIndex: number;
  prefix: string;
  text: string;
  offset: number;
}

/**
 * The lines of a segment. A segment whose line would not fit in one chunk is
 * cut into fragments at white space, each a line of its own that keeps its
 * offset into the segment text; otherwise one long monologue would make an
 * excerpt larger than the model's context, and every attempt would fail.
 */
function linesOf(segment: LabelledSegment, segmentIndex: number): Line[] {
  const prefix = `${timestamp(segment.startSec)} ${segment.speaker ? `${segment.speaker}: ` : ''}`;
  const room = CHUNK_TARGET - CHUNK_OVERLAP - prefix.length - 1;
  if (prefix.length + segment.text.length <= CHUNK_TARGET) return [{ segmentIndex, prefix, text: segment.text, offset: 0 }];
  const lines: Line[] = [];
  let offset = 0;
  while (offset < segment.text.length) {
    let end = Math.min(segment.text.length, offset + room);
    if (end < segment.text.length) {
      const cut = segment.text.lastIndexOf(' ', end);
      if (cut > offset + room / 2) end = cut + 1;
    }
    lines.push({ segmentIndex, prefix, text: segment.text.slice(offset, end), offset });
    offset = end;
  }
  return lines;
}

export function chunkTranscript(segments: readonly LabelledSegment[]): TranscriptChunk[] {
  const chunks: TranscriptChunk[] = [];
  let text = '';
  let ranges: Range[] = [];

  const close = () => {
    const held = ranges.filter((r) => r.length > 0);
    const times = held.flatMap((r) => [segments[r.segmentIndex].startSec, segments[r.segmentIndex].endSec]);
    chunks.push({
      index: chunks.length,
      text,
      sourceSpans: held.map((r) => ({ segmentIndex: r.segmentIndex, startOffset: r.offset, endOffset: r.offset + r.length })),
      startSec: held.length ? Math.min(...held.map((r) => segments[r.segmentIndex].startSec)) : 0,
      endSec: times.length ? Math.max(...held.map((r) => segments[r.segmentIndex].endSec)) : 0,
    });
  };

  segments.forEach((segment, segmentIndex) => {
    for (const line of linesOf(segment, segmentIndex)) {
      const full = line.prefix + line.text;
      if (text !== '' && text.length + full.length > CHUNK_TARGET) {
        close();
        const cut = Math.max(0, text.length - CHUNK_OVERLAP);
        text = text.slice(cut);
        ranges = ranges
          .filter((r) => r.start + r.length > cut)
          .map((r) => {
            const skipped = Math.max(0, cut - r.start);
            return { segmentIndex: r.segmentIndex, start: r.start + skipped - cut, length: r.length - skipped, offset: r.offset + skipped };
          });
      }
      if (text !== '') text += '\n';
      ranges.push({ segmentIndex, start: text.length + line.prefix.length, length: line.text.length, offset: line.offset });
      text += full;
    }
  });
  if (text.trim() !== '') close();
  return chunks;
}
