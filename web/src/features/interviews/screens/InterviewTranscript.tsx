// A stored interview's transcript as the engine gave it, stretch by stretch
// with its time: readable whatever became of the analysis, so an interview
// whose write-up failed can still be read and written up by hand. The
// speakers are named only where two were told apart and their roles set.
import { labelSegments } from '../record/interviewStatus';
import type { Interview, RoleLabel } from '../record/interviewTypes';

const ROLE_NAME: Record<RoleLabel, string> = { TEACHER: 'Teacher', PSYCHOLOGIST: 'Interviewer', OTHER: 'Other speaker' };

/** "1:05" from 65 seconds; hours when the recording runs that long. */
export function transcriptTime(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

export function InterviewTranscript({ interview, open }: { interview: Interview; open: boolean }) {
  const segments = interview.segments ?? [];
  if (segments.length === 0) return null;
  const named = interview.speakerRoles?.interviewer != null;
  const labelled = labelSegments(segments, interview.speakerRoles);
  return (
    <details className="cv-interview-transcript" open={open}>
      <summary>Transcript</summary>
      <ol>
        {labelled.map((segment, i) => (
          <li key={i}>
            <span className="cv-interview-transcript-time">{transcriptTime(segment.startSec)}</span>
            {named && segment.speaker && <span className="cv-interview-transcript-speaker">{ROLE_NAME[segment.speaker]}</span>}
            <span>{segment.text}</span>
          </li>
        ))}
      </ol>
    </details>
  );
}
