// The compact progress of a running AI run, with "Stop drafting"; once the run
// was stopped, the card that says nothing was added. Generated text shows as
// text only.
import { progressText, STOPPED_CARD, type AiRun } from './aiRunManager';

export function AiRunProgress({ run, onStop, showText = false }: { run: AiRun | null; onStop: () => void; showText?: boolean }) {
  if (!run) return null;
  if (run.status === 'stopped') {
    return (
      <p className="cv-ai-run-stopped" role="status">
        {STOPPED_CARD}
      </p>
    );
  }
  if (run.status !== 'running') return null;
  return (
    <div className="cv-ai-run-progress" aria-busy="true">
      <p className="cv-ai-run-step" role="status">
        {progressText(run)}
      </p>
      {showText && run.text && <p className="cv-ai-run-text">{run.text}</p>}
      <button type="button" className="cv-button" onClick={onStop}>
        Stop drafting
      </button>
    </div>
  );
}
