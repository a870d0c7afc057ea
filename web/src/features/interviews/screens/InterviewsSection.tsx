// The student's interviews on the hub: record one from the microphone or
// import a recording, and follow each interview to its write-up.
import { useEffect, useState } from 'react';
import { openFileDialog } from '../../backups';
import type { Preflight } from '../jobs/interviewJobManager';
import { interviewJobs } from '../jobs/interviewJobs';
import { useOptionalRecording } from '../recording/RecordingContext';
import { InterviewPanel } from './InterviewPanel';
import { ModelsNeeded, preflightAllowsImport, type SettingsOpener } from './ModelsNeeded';
import { useInterviews } from './useInterviews';
import { STATUS_TEXT } from './interviewStatusText';
import './interviews.css';

export const NO_SPEECH_MODEL_TEXT =
  'No speech-to-text model is installed, so this interview can’t be transcribed yet. You can record it now: the recording is kept, and Retry transcribes it once Whisper Medium.en (~1.5 GB) is in Settings › Transcription.';

const AUDIO_FILTERS = [{ name: 'Audio', extensions: ['wav', 'm4a', 'mp3', 'mp4', 'aac', 'ogg', 'flac', 'webm'] }];

export function InterviewsSection({ studentId, studentName, openSettings }: { studentId: string; studentName: string; openSettings: SettingsOpener }) {
  const { interviews, error, reload, job } = useInterviews(studentId);
  const [openId, setOpenId] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [check, setCheck] = useState<Preflight | null>(null);
  // Set when Record interview found no speech-to-text model: said before recording starts.
  const [recordWithoutModel, setRecordWithoutModel] = useState(false);
  const who = { studentId, studentName };
  const recording = useOptionalRecording();

  useEffect(() => {
    void interviewJobs().autoResumeForStudent(studentId, studentName);
  }, [studentId, studentName]);

  const importFile = async () => {
    setMessage(null);
    // Missing models are named before a file is picked, never left to fail the job later.
    const checked = await interviewJobs().preflight();
    setCheck(checked.ok ? null : checked);
    if (!preflightAllowsImport(checked)) return;
    let picked: string | string[] | null;
    try {
      picked = await openFileDialog({ filters: AUDIO_FILTERS });
    } catch (e) {
      setMessage(`The file could not be chosen: ${e instanceof Error ? e.message : String(e)}. Try again.`);
      return;
    }
    const srcPath = Array.isArray(picked) ? picked[0] : picked;
    if (!srcPath) return;
    const answer = await interviewJobs().start({ ...who, srcPath, direction: null });
    if (answer.started) setOpenId(answer.interviewId);
    else setMessage(answer.reason === 'busy' ? 'Another interview is being worked on. Import this one when it has finished.' : (answer.message ?? 'The interview could not be imported. Try again.'));
    void reload();
  };

  const record = async ({ anyway = false } = {}) => {
    if (!recording) return;
    setMessage(null);
    if (!anyway) {
      // Recording may go ahead without the model; the practitioner is told first.
      const checked = await interviewJobs().preflight();
      const noSpeechModel = !checked.ok && (checked.reason === 'platform' || (checked.missing ?? []).some((m) => m.id === 'whisper-medium-en'));
      setRecordWithoutModel(noSpeechModel);
      if (noSpeechModel) return;
    }
    setRecordWithoutModel(false);
    const answer = await recording.start({ id: studentId, name: studentName });
    // A recorder that could not start says why on the recording overlay.
    if (!answer.started && answer.reason === 'busy') setMessage('An interview is already being recorded. Stop it before recording another.');
  };

  const open = interviews.find((i) => i.id === openId) ?? null;
  return (
    <section className="cv-hub-section cv-interviews" aria-labelledby="cv-interviews">
      <h3 id="cv-interviews">Interviews</h3>
      <div className="cv-interview-actions">
        {recording && (
          <button type="button" className="cv-button cv-primary" onClick={() => void record()} disabled={recording.isActive}>
            Record interview
          </button>
        )}
        <button type="button" className="cv-button" onClick={() => void importFile()} disabled={job.phase !== 'idle' && job.phase !== 'waiting'}>
          Import interview
        </button>
      </div>
      {recordWithoutModel && (
        <div className="cv-interview-models" role="alert">
          <p className="cv-interview-error">{NO_SPEECH_MODEL_TEXT}</p>
          <div className="cv-interview-actions">
            <button type="button" className="cv-button cv-primary" onClick={() => void record({ anyway: true })}>
              Record anyway
            </button>
            <button type="button" className="cv-button" onClick={() => openSettings('transcription')}>
              Open Transcription settings
            </button>
          </div>
        </div>
      )}
      {job.phase === 'converting' && <p className="cv-muted">Converting the recording…</p>}
      {check && !check.ok && <ModelsNeeded check={check} openSettings={openSettings} />}
      {message && <p className="cv-interview-error">{message}</p>}
      {error && <p className="cv-interview-error">{error}</p>}
      {interviews.length > 0 && (
        <ul className="cv-interview-list">
          {interviews.map((interview) => (
            <li key={interview.id}>
              <button type="button" className="cv-interview-row" aria-expanded={interview.id === openId} onClick={() => setOpenId(interview.id === openId ? null : interview.id)}>
                <span>{new Date(interview.createdAt).toLocaleDateString()}</span>
                <span className="cv-muted" data-status={interview.status}>
                  {STATUS_TEXT[interview.status]}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {open && <InterviewPanel interview={open} job={job} who={who} onChanged={() => void reload()} />}
    </section>
  );
}
