// The recording's place on every screen, at the top right: the running time,
// and a panel with the level, Pause or Resume, "Stop & import" (through the
// direction dialog) and what to do when something went wrong.
import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import type { InterviewDirection } from '../record/interviewTypes';
import { emptyDraft, type DirectionDraft } from './directionDraft';
import { useOptionalRecording, type Recording } from './RecordingContext';
import './recording.css';

const DirectionDialog = lazy(() => import('./DirectionDialog').then((m) => ({ default: m.DirectionDialog })));

export const OVERLAY_TEXTS = {
  untitled: 'Recording interview',
  importing: 'Importing… this runs in the background and can take a few minutes.',
  long: "Still recording after 2 hours. Stop when you're done.",
} as const;

const TWO_HOURS_MS = 2 * 60 * 60 * 1000;
const BARS = 10;

export function elapsedText(ms: number): string {
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

function LevelMeter({ level }: { level: number }) {
  return (
    <div className="cv-irec-meter" role="meter" aria-label="Recording level" aria-valuemin={0} aria-valuemax={1} aria-valuenow={level}>
      {Array.from({ length: BARS }, (_, n) => (
        <span key={n} className="cv-irec-bar" data-lit={level * BARS > n || undefined} />
      ))}
    </div>
  );
}

function Actions({ recording, onStop }: { recording: Recording; onStop: () => void }) {
  if (recording.importFailed)
    return (
      <div className="cv-irec-actions">
        <button type="button" className="cv-button cv-primary" onClick={() => void recording.retry()}>
          Retry
        </button>
        <button type="button" className="cv-button" onClick={recording.discard}>
          Discard
        </button>
      </div>
    );
  if (!recording.isActive)
    return (
      <div className="cv-irec-actions">
        <button type="button" className="cv-button" onClick={recording.discard}>
          Dismiss
        </button>
      </div>
    );
  if (recording.status === 'importing') return <p className="cv-muted cv-irec-note">{OVERLAY_TEXTS.importing}</p>;
  return (
    <div className="cv-irec-actions">
      {recording.status === 'paused' ? (
        <button type="button" className="cv-button" onClick={recording.resume}>
          Resume
        </button>
      ) : (
        <button type="button" className="cv-button" onClick={recording.pause}>
          Pause
        </button>
      )}
      <button type="button" className="cv-button cv-primary" onClick={onStop}>
        Stop &amp; import
      </button>
    </div>
  );
}

export function RecordingOverlay() {
  const recording = useOptionalRecording();
  const [open, setOpen] = useState(true);
  const [asking, setAsking] = useState<{ wasPaused: boolean } | null>(null);
  // What was typed in the dialog survives closing it, until the recording is handed over or dropped.
  const [draft, setDraft] = useState<DirectionDraft>(emptyDraft);
  const shown = recording !== null && (recording.isActive || recording.error !== null);
  const wasShown = useRef(shown);
  useEffect(() => {
    if (shown && !wasShown.current) setOpen(true);
    if (!shown && wasShown.current) setDraft(emptyDraft());
    wasShown.current = shown;
  }, [shown]);
  if (!recording || !shown) return null;

  const onlyError = !recording.isActive && recording.error !== null;
  const stop = () => {
    const wasPaused = recording.status === 'paused';
    recording.pause();
    setAsking({ wasPaused });
  };
  const cancel = () => {
    if (asking && !asking.wasPaused) recording.resume();
    setAsking(null);
  };
  const answer = (direction: InterviewDirection | null) => {
    setAsking(null);
    void recording.stopAndImport(direction);
  };

  return (
    <div className="cv-irec" role="region" aria-label="Interview recording">
      <button type="button" className="cv-irec-toggle" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span className="cv-irec-dot" data-state={onlyError ? 'error' : recording.status} aria-hidden="true" />
        {onlyError ? 'Error' : elapsedText(recording.elapsedMs)}
      </button>
      {open && (
        <div className="cv-irec-panel">
          <h2 className="cv-irec-title">{recording.studentName ? `Interview: ${recording.studentName}` : OVERLAY_TEXTS.untitled}</h2>
          <p className="cv-irec-time">{elapsedText(recording.elapsedMs)}</p>
          <LevelMeter level={recording.status === 'paused' ? 0 : recording.level} />
          {recording.error && (
            <p role="alert" className="cv-irec-error">
              {recording.error}
            </p>
          )}
          {recording.isActive && recording.status !== 'importing' && recording.elapsedMs > TWO_HOURS_MS && <p className="cv-irec-note">{OVERLAY_TEXTS.long}</p>}
          <Actions recording={recording} onStop={stop} />
        </div>
      )}
      {asking && (
        <Suspense fallback={null}>
          <DirectionDialog studentName={recording.studentName ?? 'the student'} draft={draft} onDraft={setDraft} onCancel={cancel} mode={{ kind: 'start', onAnswer: answer }} />
        </Suspense>
      )}
    </div>
  );
}
