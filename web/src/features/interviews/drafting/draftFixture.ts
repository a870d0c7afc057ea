// A small gated evidence body for the drafting tests.
import type { EvidenceChip, EvidenceQuote, InterviewEvidence } from '../record/interviewTypes';

export const teacherQuote = (text: string, segmentIndex = 1, timestampSec: number | null = 4): EvidenceQuote => ({
  text,
  timestampSec,
  matches: [{ spans: [{ segmentIndex, startOffset: 0, endOffset: text.length }], attribution: 'teacher' }],
});
export const readbackQuote = (text: string): EvidenceQuote => ({ text, timestampSec: 0, matches: [{ spans: [{ segmentIndex: 0, startOffset: 0, endOffset: text.length }], attribution: 'interviewer' }] });

export const evidenceChip = (parts: Partial<EvidenceChip> & Pick<EvidenceChip, 'id' | 'category'>): EvidenceChip => ({
  detail: '',
  quotes: [],
  passCount: 1,
  chunkCount: 1,
  key: parts.id,
  readback: 'none',
  factId: `fact-${parts.id}`,
  ...parts,
});

export function sampleEvidence(parts: Partial<InterviewEvidence> = {}): InterviewEvidence {
  return {
    chips: [
      evidenceChip({ id: 'task-too-hard', category: 'antecedents', detail: 'long division', quotes: [teacherQuote('it is too hard for him', 1, 12)] }),
      evidenceChip({ id: 'avoid-task', category: 'consequences', quotes: [teacherQuote('he has missed most of the writing task')] }),
    ],
    functionVote: { winner: 'escape', tally: { escape: 2 } },
    functionEvidence: [teacherQuote('pushes the paper away')],
    totalPasses: 2,
    priorityRoutine: { value: 'reading block', quotes: [teacherQuote('the reading block')], candidates: [], factId: 'fact-routine' },
    strengths: [{ value: 'Draws dragons.', quotes: [teacherQuote('drawing dragons')], factId: 'fact-s0' }],
    priorStrategies: [{ strategy: 'Sticker chart', effect: 'helped', quotes: [teacherQuote('sticker chart')], factId: 'fact-p0' }],
    behaviorIncludes: [],
    behaviorExcludes: [],
    differentialOccurrence: [],
    teacherExplanations: [],
    behaviors: [],
    quoteGateDropped: [],
    detailGateDropped: [],
    schemaVersion: 7,
    ...parts,
  };
}
