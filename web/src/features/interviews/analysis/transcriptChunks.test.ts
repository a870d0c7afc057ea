// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { LabelledSegment } from '../record/interviewTypes';
import { hourTranscript } from './hourTranscript.fixture';
import { CHUNK_OVERLAP, CHUNK_TARGET, chunkTranscript, type TranscriptChunk } from './transcriptChunks';

/** Every span names text of its segment that the chunk really holds. */
function expectSpansInChunk(chunk: TranscriptChunk, segments: readonly LabelledSegment[]) {
  for (const span of chunk.sourceSpans) {
    const fragment = segments[span.segmentIndex].text.slice(span.startOffset, span.endOffset);
    expect(fragment.length).toBeGreaterThan(0);
    expect(chunk.text).toContain(fragment);
  }
}

describe('chunking a transcript', () => {
  it('gives one chunk of three lines for three short segments', () => {
    const segments: LabelledSegment[] = [
      { speaker: 'PSYCHOLOGIST', startSec: 0, endSec: 3, text: 'How is math?' },
      { speaker: 'TEACHER', startSec: 3, endSec: 3725, text: 'Hard for him.' },
      { speaker: null, startSec: 3725, endSec: 3730, text: 'Bell rings.' },
    ];
    const chunks = chunkTranscript(segments);
    expect(chunks).toHaveLength(1);
    expect(chunks[0].text).toBe('[00:00:00] PSYCHOLOGIST: How is math?\n[00:00:03] TEACHER: Hard for him.\n[01:02:05] Bell rings.');
    expect(chunks[0]).toMatchObject({ startSec: 0, endSec: 3730 });
    expect(chunks[0].sourceSpans).toEqual([
      { segmentIndex: 0, startOffset: 0, endOffset: 12 },
      { segmentIndex: 1, startOffset: 0, endOffset: 13 },
      { segmentIndex: 2, startOffset: 0, endOffset: 11 },
    ]);
  });

  it('cuts a 60-minute transcript into chunks that each begin with the last 600 characters of the one before', () => {
    const segments = hourTranscript();
    const total = segments.reduce((n, s) => n + s.text.length, 0);
    expect(total).toBeGreaterThan(58_000);
    const chunks = chunkTranscript(segments);
    expect(chunks.length).toBeGreaterThan(8);
    chunks.forEach((chunk, i) => {
      expect(chunk.index).toBe(i);
      expect(chunk.text.length).toBeLessThanOrEqual(CHUNK_TARGET);
      if (i > 0) expect(chunk.text.startsWith(chunks[i - 1].text.slice(-CHUNK_OVERLAP))).toBe(true);
      expectSpansInChunk(chunk, segments);
    });
    // The carried tail cuts a segment: its span starts inside the segment.
    expect(chunks.slice(1).some((c) => c.sourceSpans[0].startOffset > 0)).toBe(true);
    expect(chunks[chunks.length - 1].endSec).toBe(segments[segments.length - 1].endSec);
  });

  it('splits a monologue longer than a chunk into fragments whose spans cover the whole segment', () => {
    const monologue = Array.from({ length: 2500 }, (_, i) => `word${i}`).join(' ');
    const segments: LabelledSegment[] = [
      { speaker: 'PSYCHOLOGIST', startSec: 0, endSec: 5, text: 'Tell me about his day.' },
      { speaker: 'TEACHER', startSec: 5, endSec: 1800, text: monologue },
    ];
    const chunks = chunkTranscript(segments);
    expect(chunks.length).toBeGreaterThan(2);
    for (const chunk of chunks) {
      expect(chunk.text.length).toBeLessThanOrEqual(CHUNK_TARGET);
      expectSpansInChunk(chunk, segments);
    }
    const covered = new Array(monologue.length).fill(false);
    for (const span of chunks.flatMap((c) => c.sourceSpans).filter((s) => s.segmentIndex === 1)) covered.fill(true, span.startOffset, span.endOffset);
    expect(covered.every(Boolean)).toBe(true);
  });
});
