// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { ChunkExtraction, ExtractedChip, LabelledSegment } from '../record/interviewTypes';
import { gateAndIdentify, mergeExtractions } from './evidenceMerge';
import { normaliseExtraction } from './extractionSchema';
import { blankExtraction } from './extraction.fixture';
import { hourQuotes, hourTranscript } from './hourTranscript.fixture';
import { matchQuote, TranscriptRuns } from './quoteMatch';

const turns: LabelledSegment[] = [
  { speaker: 'PSYCHOLOGIST', startSec: 0, endSec: 4, text: 'So he finishes early and then wanders?' },
  { speaker: 'TEACHER', startSec: 4, endSec: 10, text: 'Yes, he  finishes early,   and then he “wanders” the room.' },
  { speaker: 'TEACHER', startSec: 10, endSec: 14, text: 'Every single day.' },
  { speaker: 'PSYCHOLOGIST', startSec: 14, endSec: 16, text: 'Only in math?' },
  { speaker: 'TEACHER', startSec: 16, endSec: 20, text: 'Mostly math. Then he wanders off.' },
];

describe('matching quotes against the transcript', () => {
  const runs = new TranscriptRuns(turns, 'labeled');
  const cases: { quote: string; attribution: 'teacher' | 'interviewer'; found: number; segment?: number }[] = [
    { quote: 'he finishes early, and then he "wanders"', attribution: 'teacher', found: 1, segment: 1 },
    { quote: 'HE FINISHES EARLY', attribution: 'teacher', found: 1, segment: 1 },
    { quote: 'finishes early … then he', attribution: 'teacher', found: 1, segment: 1 },
    { quote: 'the room. every single', attribution: 'teacher', found: 1, segment: 1 },
    { quote: 'Every single day... Mostly math', attribution: 'teacher', found: 0 },
    { quote: 'he wanders', attribution: 'teacher', found: 1, segment: 4 },
    { quote: 'So he finishes early', attribution: 'teacher', found: 0 },
    { quote: 'So he finishes early', attribution: 'interviewer', found: 1, segment: 0 },
    { quote: 'Only in math', attribution: 'interviewer', found: 1, segment: 3 },
    { quote: '', attribution: 'teacher', found: 0 },
  ];
  it.each(cases)('$quote as $attribution: $found match(es)', ({ quote, attribution, found, segment }) => {
    const matches = matchQuote(quote, runs, attribution);
    expect(matches).toHaveLength(found);
    if (segment !== undefined) {
      expect(matches[0].spans[0].segmentIndex).toBe(segment);
      expect(matches[0].attribution).toBe(attribution);
    }
  });

  it('maps a match back to the segment’s own characters, spaces and curly quotes included', () => {
    const [match] = matchQuote('early, and then he "wanders"', runs, 'teacher');
    const span = match.spans[0];
    expect(turns[1].text.slice(span.startOffset, span.endOffset)).toBe('early,   and then he “wanders”');
  });

  it('finds nothing for an interviewer quote in an unlabelled transcript and reads it all as one unresolved run', () => {
    const unlabelled = turns.map((t) => ({ ...t, speaker: null }));
    const runsU = new TranscriptRuns(unlabelled, 'unlabeled');
    expect(matchQuote('Only in math', runsU, 'interviewer')).toEqual([]);
    expect(matchQuote('Only in math', runsU, 'teacher')[0].attribution).toBe('unresolved');
  });

  it('finds every one of 200 quotes exactly once in a 60-minute transcript, in the segment it came from', () => {
    const segments = hourTranscript();
    const hourRuns = new TranscriptRuns(segments, 'labeled');
    for (const quote of hourQuotes(segments)) {
      const matches = matchQuote(quote, hourRuns, 'teacher');
      expect(matches).toHaveLength(1);
      const span = matches[0].spans[0];
      expect(segments[span.segmentIndex].text.slice(span.startOffset, span.endOffset).toLowerCase()).toBe(quote.toLowerCase());
    }
  });
});

const chip = (id: string, quote: string, readback: ExtractedChip['readback'] = 'none', detail = 'd'): ExtractedChip => ({ id, detail, quote, readback });
const extraction = (parts: Partial<ChunkExtraction>): ChunkExtraction => normaliseExtraction(blankExtraction(parts));

describe('the quote gate', () => {
  it('keeps only what the transcript bears out and notes every chip it drops', async () => {
    const merged = mergeExtractions(
      [
        extraction({
          antecedents: [chip('task-too-hard', 'he finishes early'), chip('transition', 'invented words'), chip('whole-class', 'Only in math', 'confirmed')],
          consequences: [chip('avoid-task', 'then he wanders off', 'amended')],
          strengths: [{ value: 'Punctual', quote: 'Every single day' }, { value: 'Made up', quote: 'not said' }],
          function_primary: 'escape',
          function_evidence: 'not in the transcript',
        }),
      ],
      1,
    );
    const gated = await gateAndIdentify(merged, turns, new TranscriptRuns(turns, 'labeled'));
    expect(gated.chips.map((c) => `${c.category}:${c.id}`)).toEqual(['antecedents:task-too-hard', 'antecedents:whole-class']);
    expect(gated.chips[1].quotes[0].matches[0].attribution).toBe('interviewer');
    expect(gated.chips[0].quotes[0].timestampSec).toBe(4);
    expect(gated.strengths.map((s) => s.value)).toEqual(['Punctual']);
    expect(gated.functionVote.winner).toBeNull();
    expect(gated.quoteGateDropped).toEqual(['antecedents:transition', 'consequences:avoid-task:readback-amended', 'function:escape']);
    expect(gated.chips.every((c) => /^interview-fact-v1-[0-9a-f]{64}$/.test(c.factId))).toBe(true);
  });

  it('drops a confirmed read-back when the transcript has no speakers', async () => {
    const unlabelled = turns.map((t) => ({ ...t, speaker: null }));
    const merged = mergeExtractions([extraction({ antecedents: [chip('whole-class', 'Only in math', 'confirmed')] })], 1);
    const gated = await gateAndIdentify(merged, unlabelled, new TranscriptRuns(unlabelled, 'unlabeled'));
    expect(gated.chips).toEqual([]);
    expect(gated.quoteGateDropped).toEqual(['antecedents:whole-class:readback-unverified']);
  });

  it('orders same-id chips by code point, so keys do not depend on the locale', () => {
    const merged = mergeExtractions([extraction({ antecedents: [chip('other', 'q1', 'none', 'zebra crossing'), chip('other', 'q2', 'none', 'Écoute'), chip('other', 'q3', 'none', 'apple')] })], 1);
    const keys = Object.fromEntries(merged.chips.map((c) => [c.detail, c.key]));
    // A locale collation would put Écoute between apple and zebra crossing.
    expect(keys).toEqual({ apple: 'other', 'zebra crossing': 'other-1', Écoute: 'other-2' });
  });

  it('gives the same fact id to the same chip told with other spacing and case', async () => {
    const one = await gateAndIdentify(mergeExtractions([extraction({ antecedents: [chip('task-too-hard', 'he finishes early', 'none', 'Long  Division')] })], 1), turns, new TranscriptRuns(turns, 'labeled'));
    const two = await gateAndIdentify(mergeExtractions([extraction({ antecedents: [chip('task-too-hard', 'he finishes early', 'none', ' long division ')] })], 1), turns, new TranscriptRuns(turns, 'labeled'));
    expect(one.chips[0].factId).toBe(two.chips[0].factId);
  });
});
