// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { plainTextOf } from '../../writeup/writeUpDocument';
import { draftInterviewFallback } from './draftInterview';
import { evidenceChip, readbackQuote, sampleEvidence, teacherQuote } from './draftFixture';

const input = (evidence = sampleEvidence(), direction: unknown = null) => ({
  evidence,
  direction,
  reviewOverrides: null,
  sourceRevision: 'rev',
  coverage: { kind: 'complete' as const, totalChunks: 1, successfulChunks: 1, failedChunkIndices: [], failedRanges: [] },
  interviewId: 'iv-1',
  studentName: 'Sam',
});

describe('the template summary', () => {
  it('escapes markup a speaker said, in the summary text and in its provenance', () => {
    const hostile = '<img src=x onerror="invoke(1)"> & <script>alert(1)</script>';
    const evidence = sampleEvidence({
      chips: [evidenceChip({ id: 'other', category: 'antecedents', detail: '<b>bold</b> request', quotes: [teacherQuote(hostile)] })],
      strengths: [{ value: '<i>kind</i>', quotes: [teacherQuote('kind')], factId: 'f' }],
    });
    const result = draftInterviewFallback(input(evidence));
    const withoutOurDetails = result.templateFallback.replace(/<\/?details>|<\/?summary>/g, '');
    expect(withoutOurDetails).not.toMatch(/<[a-z/]/i);
    expect(result.templateFallback).toContain('&lt;img src=x onerror=&quot;invoke(1)&quot;&gt; &amp; &lt;script&gt;');
    // The stored document holds the words as plain text nodes, not as entities or markup.
    const plain = plainTextOf(result.document.writeUpDraft);
    expect(plain).toContain('<b>bold</b> request');
    expect(plain).not.toContain('&lt;');
    expect(result.document.citedKeys).toBeNull();
    expect(result.lane).toBe('fallback');
  });

  it('writes the analysis sentences in their order and ends with the hypothesis', () => {
    const evidence = sampleEvidence({
      chips: [...sampleEvidence().chips, evidenceChip({ id: 'whole-class', category: 'antecedents', quotes: [readbackQuote('during whole group')] })],
    });
    const result = draftInterviewFallback(input(evidence, { version: 3, routine: 'math block', triggers: [], consequences: ['get-adult-attention'] }));
    const text = result.templateFallback;
    expect(text.startsWith('# FACTS Interview Summary\n')).toBe(true);
    expect(text).toContain('According to the teacher, Sam has several strengths, including Draws dragons.');
    expect(text).toContain('The interviewer identified **math block** as the priority routine for this draft.');
    expect(text).toContain('The teacher reported the behavior is most likely when Sam is a task that was too hard for the student (long division).');
    expect(text).toContain('When the interviewer read the summary back, the teacher confirmed large-group instruction.');
    expect(text).toContain('Supports already attempted include sticker chart (which has helped).');
    expect(text).toContain('  - > [confirmed read-back] "during whole group"');
    const blocks = result.document.writeUpDraft!.content;
    expect(blocks.at(-2)).toMatchObject({ type: 'heading', content: [{ text: 'Hypothesis' }] });
    expect(blocks.at(-1)?.content?.[0].text).toBe("The interviewer's working hypothesis for math block is attention.");
    const bold = blocks.flatMap((b) => b.content ?? []).find((t) => t.text === 'math block');
    expect(bold?.marks).toEqual([{ type: 'bold' }]);
  });
});
