// How an interview's status reads on its screen, and which way it goes on.
import type { Interview, InterviewStatus } from '../record/interviewTypes';
import type { JobState } from '../jobs/interviewJobManager';

export const STATUS_TEXT: Record<InterviewStatus, string> = {
  imported: 'Imported, waiting to be transcribed',
  transcribing: 'Transcribing the recording',
  transcribed: 'Transcribed',
  'roles-pending': 'Transcribed: confirm which speaker is the teacher',
  extracting: 'Finding the evidence in the transcript',
  extracted: 'Evidence found',
  drafting: 'Drafting the write-up',
  checking: 'Checking the write-up against the evidence',
  ready: 'Ready',
  'ready-incomplete': 'Ready, but some parts of the transcript could not be analyzed',
  paused: 'Paused',
  error: 'Stopped',
};

export function progressText(state: JobState): string | null {
  if (state.phase === 'converting') return 'Converting the recording…';
  if (state.phase === 'cancelling') return 'Stopping…';
  if (state.transcriptionProgress) return `Transcribing: part ${state.transcriptionProgress.done} of ${state.transcriptionProgress.total}`;
  return null;
}

export type NextStep = 'resume' | 'retry-failed' | 'reanalyze' | 'redraft' | null;

/** What "Retry" does for an interview where it stands. */
export function nextStep(interview: Interview): NextStep {
  if (interview.error === 'Analysis needs updating. Re-analyze transcript.' || interview.error?.startsWith("This interview's analysis is out of date")) return 'reanalyze';
  if (interview.status === 'ready-incomplete') return 'retry-failed';
  if (interview.status === 'ready' && interview.error) return 'redraft';
  if (interview.status === 'error' || interview.status === 'paused') return 'resume';
  return null;
}

export const NEXT_STEP_LABEL: Record<Exclude<NextStep, null>, string> = {
  resume: 'Retry',
  'retry-failed': 'Retry failed sections',
  reanalyze: 'Re-analyze transcript',
  redraft: 'Re-draft',
};

export const formatClock = (seconds: number | null) => {
  if (seconds === null) return '';
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
};
