// What the writer is given: the evidence less what the practitioner removed,
// without the model's own function vote, and the practitioner's direction.
import { functionDecision, normaliseDirection, respondentLabel, respondentLine, type FunctionDecision } from '../record/interviewDirection';
import type { AnalysisCoverage, DraftContext, InterviewDirection, InterviewEvidence, ReviewOverrides } from '../record/interviewTypes';

export interface DraftNames {
  studentName: string;
  grade?: string | null;
  respondentLabel: string;
  respondentLine: string | null;
}

export interface ResolvedDraft {
  context: DraftContext;
  writerEvidence: InterviewEvidence;
  routine: { value: string; source: 'practitioner' | 'teacher-report' | 'unresolved' };
  functionDecision: FunctionDecision;
  direction: InterviewDirection;
  names: DraftNames;
}

export const readOverrides = (raw: unknown): ReviewOverrides => {
  const removed = (raw as ReviewOverrides | null)?.removedFactIds;
  return { version: 1, removedFactIds: Array.isArray(removed) ? removed.filter((id) => typeof id === 'string') : [] };
};

export function suppliedFactIds(evidence: InterviewEvidence): string[] {
  return [
    ...evidence.chips.map((c) => c.factId),
    ...(evidence.priorityRoutine.factId ? [evidence.priorityRoutine.factId] : []),
    ...evidence.strengths.map((f) => f.factId),
    ...evidence.priorStrategies.map((f) => f.factId),
    ...evidence.behaviorIncludes.map((f) => f.factId),
    ...evidence.behaviorExcludes.map((f) => f.factId),
    ...evidence.differentialOccurrence.map((f) => f.factId),
  ];
}

export function resolveDraft(input: {
  evidence: InterviewEvidence;
  direction: unknown;
  reviewOverrides: unknown;
  sourceRevision: string;
  coverage: AnalysisCoverage;
  studentName: string;
  grade?: string | null;
}): ResolvedDraft {
  const direction = normaliseDirection(input.direction);
  const reviewOverrides = readOverrides(input.reviewOverrides);
  const removed = new Set(reviewOverrides.removedFactIds);
  const writerEvidence: InterviewEvidence = {
    ...input.evidence,
    chips: input.evidence.chips.filter((chip) => !removed.has(chip.factId)),
    functionVote: { winner: null, tally: {} },
    functionEvidence: [],
  };
  const given = Boolean(direction.respondentName || direction.respondentRole);
  return {
    context: {
      version: 1,
      sourceRevision: input.sourceRevision,
      direction,
      reviewOverrides,
      evidence: input.evidence,
      suppliedFactIds: suppliedFactIds(writerEvidence),
      coverage: input.coverage,
      promptRecipe: 'interview-directed-v1',
    },
    writerEvidence,
    routine: direction.routine
      ? { value: direction.routine, source: 'practitioner' }
      : input.evidence.priorityRoutine.value
        ? { value: input.evidence.priorityRoutine.value, source: 'teacher-report' }
        : { value: '', source: 'unresolved' },
    functionDecision: functionDecision(direction),
    direction,
    names: {
      studentName: input.studentName,
      grade: input.grade ?? null,
      respondentLabel: given ? respondentLabel(direction) : 'the teacher',
      respondentLine: given ? respondentLine(direction) : null,
    },
  };
}
