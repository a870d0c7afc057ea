// Status rules and the role-labelled reading of a transcript.
import type {
  AnalysisChunk,
  AnalysisCoverage,
  Interview,
  InterviewSegment,
  InterviewStatus,
  LabelledSegment,
  SpeakerRoles,
} from './interviewTypes';

/** Where an interview that already has a document returns after any step. */
export function statusOfExistingDocument(interview: Pick<Interview, 'document'>): InterviewStatus {
  const coverage = interview.document?.draftContext?.coverage;
  return coverage?.kind === 'partial' ? 'ready-incomplete' : 'ready';
}

/** The status a step falls back to when it fails or is cancelled. */
export function fallbackStatus(interview: Pick<Interview, 'document'> | null, aborted: boolean): InterviewStatus {
  if (interview?.document) return statusOfExistingDocument(interview);
  return aborted ? 'paused' : 'error';
}

export function labelSegments(segments: readonly InterviewSegment[], roles: SpeakerRoles | null | undefined): LabelledSegment[] {
  return segments.map((segment) => {
    let speaker: LabelledSegment['speaker'] = null;
    if (roles && segment.speaker !== null) {
      if (segment.speaker === roles.teacher) speaker = 'TEACHER';
      else if (roles.interviewer !== null && segment.speaker === roles.interviewer) speaker = 'PSYCHOLOGIST';
      else speaker = 'OTHER';
    }
    return { speaker, startSec: segment.startSec, endSec: segment.endSec, text: segment.text };
  });
}

export type AnalysisMode = 'labeled' | 'unlabeled';
export const analysisModeOf = (segments: readonly LabelledSegment[]): AnalysisMode =>
  segments.some((segment) => segment.speaker !== null) ? 'labeled' : 'unlabeled';

/** How much of the transcript the analysis covered. */
export function coverageOf(chunks: readonly AnalysisChunk[]): AnalysisCoverage {
  const failed = chunks.filter((chunk) => chunk.status !== 'succeeded');
  const ranges = failed.map((chunk) => ({ startSec: chunk.startSec, endSec: chunk.endSec })).sort((a, b) => a.startSec - b.startSec);
  const merged: { startSec: number; endSec: number }[] = [];
  for (const range of ranges) {
    const last = merged[merged.length - 1];
    if (last && range.startSec <= last.endSec) last.endSec = Math.max(last.endSec, range.endSec);
    else merged.push({ ...range });
  }
  const successful = chunks.length - failed.length;
  const kind = successful === 0 ? 'failed' : failed.length > 0 ? 'partial' : 'complete';
  return { kind, totalChunks: chunks.length, successfulChunks: successful, failedChunkIndices: failed.map((c) => c.index), failedRanges: merged };
}
