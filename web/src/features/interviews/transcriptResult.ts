// What a finished transcription becomes in the interview record: its
// segments, the speaker roles guessed from talk time, and the status that
// says whether the practitioner must confirm those roles.
import type { TranscriptionResult } from './transcriptionCommands';

export interface InterviewSegment {
  speaker: string | null;
  startSec: number;
  endSec: number;
  text: string;
}

export interface SpeakerRoles {
  teacher: string;
  interviewer: string | null;
}

export interface InterviewTranscript {
  segments: InterviewSegment[];
  speakerRoles: SpeakerRoles | null;
  status: 'roles-pending' | 'transcribed';
  requiresConfirmation: boolean;
  /** The info line the import logs about the role guess. */
  marginLine: string;
}

function speakerRolesOf(result: TranscriptionResult): SpeakerRoles | null {
  const labelled = result.talk_time
    .filter((entry): entry is typeof entry & { label: string } => entry.label !== null)
    .sort((a, b) => b.total_seconds - a.total_seconds);
  if (labelled.length === 0) return null;
  return { teacher: labelled[0].label, interviewer: labelled[1]?.label ?? null };
}

/** The teacher's part of the labelled speaking time, or null when there is none. */
function teacherShare(segments: InterviewSegment[], teacher: string | null): number | null {
  let all = 0;
  let theirs = 0;
  for (const segment of segments) {
    if (segment.speaker === null) continue;
    const spoken = Math.max(0, segment.endSec - segment.startSec);
    all += spoken;
    if (segment.speaker === teacher) theirs += spoken;
  }
  return all > 0 ? theirs / all : null;
}

export function interviewTranscriptOf(result: TranscriptionResult): InterviewTranscript {
  const segments = result.segments.map((segment) => ({
    speaker: segment.label === '' ? null : segment.label,
    startSec: segment.start_sec,
    endSec: segment.end_sec,
    text: segment.text,
  }));
  const speakerRoles = speakerRolesOf(result);
  const requiresConfirmation = speakerRoles?.interviewer != null;
  const share = teacherShare(segments, speakerRoles?.teacher ?? null);
  const marginLine =
    `[interview] speaker-role margin: teacher=${speakerRoles?.teacher ?? 'none'} ` +
    `share=${share === null ? 'n/a' : share.toFixed(3)} requiresConfirm=${requiresConfirmation}`;
  return {
    segments,
    speakerRoles,
    status: requiresConfirmation ? 'roles-pending' : 'transcribed',
    requiresConfirmation,
    marginLine,
  };
}
