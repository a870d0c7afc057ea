// One interview: where its job stands, what went wrong and what to do, the
// speakers to confirm, the recording and the drafted write-up.
import { useState } from 'react';
import type { Interview } from '../record/interviewTypes';
import { interviewJobs } from '../jobs/interviewJobs';
import type { JobState, StartAnswer } from '../jobs/interviewJobManager';
import { InterviewAudioPlayer } from './InterviewAudioPlayer';
import { InterviewDocumentView } from './InterviewDocumentView';
import { InterviewTranscript } from './InterviewTranscript';
import { NEXT_STEP_LABEL, nextStep, progressText, STATUS_TEXT } from './interviewStatusText';

interface Props {
  interview: Interview;
  job: JobState;
  who: { studentId: string; studentName: string };
  onChanged: () => void;
}

export function InterviewPanel({ interview, job, who, onChanged }: Props) {
  const [refusal, setRefusal] = useState<string | null>(null);
  const [seekTo, setSeekTo] = useState<{ seconds: number; n: number } | null>(null);
  const jobs = interviewJobs();
  const running = job.interviewId === interview.id && job.phase !== 'idle' && job.phase !== 'waiting';
  const step = running ? null : nextStep(interview);

  const act = async (run: () => Promise<StartAnswer>) => {
    setRefusal(null);
    const answer = await run();
    if (!answer.started)
      setRefusal(answer.reason === 'busy' ? 'Another interview is being worked on. Try again when it has finished.' : (answer.message ?? 'The interview could not be started. Try again.'));
    onChanged();
  };
  const retry = () => {
    if (step === 'resume') return act(() => jobs.resume(interview.id, who));
    if (step === 'retry-failed') return act(() => jobs.retryFailed(interview.id, who));
    if (step === 'reanalyze') return act(() => jobs.reanalyze(interview.id, who));
    return act(() => jobs.redraft(interview.id, who));
  };

  return (
    <section className="cv-interview-panel" aria-labelledby={`cv-interview-${interview.id}`}>
      <h4 id={`cv-interview-${interview.id}`}>Interview of {new Date(interview.createdAt).toLocaleString()}</h4>
      <p className="cv-interview-status" role="status" data-status={interview.status}>
        {STATUS_TEXT[interview.status]}
        {running && progressText(job) ? ` · ${progressText(job)}` : ''}
      </p>
      {interview.error && <p className="cv-interview-error">{interview.error}</p>}
      {refusal && <p className="cv-interview-error">{refusal}</p>}
      <div className="cv-interview-actions">
        {running && (
          <button type="button" className="cv-button" onClick={() => jobs.cancel()} disabled={job.phase === 'cancelling'}>
            Cancel
          </button>
        )}
        {!running && interview.status === 'roles-pending' && interview.speakerRoles && (
          <>
            <span>
              Teacher: speaker {interview.speakerRoles.teacher}; interviewer: speaker {interview.speakerRoles.interviewer}.
            </span>
            <button type="button" className="cv-button cv-primary" onClick={() => void act(() => jobs.confirmRoles(interview.id, who))}>
              Confirm speakers
            </button>
            <button type="button" className="cv-button" onClick={() => void act(() => jobs.swapSpeakers(interview.id, who))}>
              Swap speakers
            </button>
          </>
        )}
        {step && (
          <button type="button" className="cv-button cv-primary" onClick={() => void retry()}>
            {NEXT_STEP_LABEL[step]}
          </button>
        )}
      </div>
      {interview.audioPath && <InterviewAudioPlayer path={interview.audioPath} seekTo={seekTo} />}
      {/* Open by itself when there is no write-up to read instead. */}
      <InterviewTranscript interview={interview} open={!interview.document} />
      {interview.document && <InterviewDocumentView document={interview.document} onCite={(seconds) => setSeekTo((s) => ({ seconds, n: (s?.n ?? 0) + 1 }))} />}
    </section>
  );
}
