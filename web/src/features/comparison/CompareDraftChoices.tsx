// The panel before there is a draft: the computed summary and the AI summary
// to start from, the AI one dimmed with a way to set it up when AI is off.
import type { CompareMode } from './compareDraftStore';

interface Props {
  hasLLM: boolean;
  running: boolean;
  runningMode: CompareMode;
  onDraft: (mode: CompareMode) => void;
  onSetupAI: () => void;
}

export function CompareDraftChoices({ hasLLM, running, runningMode, onDraft, onSetupAI }: Props) {
  const label = (mode: CompareMode) => (running && runningMode === mode ? 'Drafting…' : 'Draft');
  return (
    <div className="cv-compare-writeup-choices">
      <p>Start a draft from these sessions.</p>
      <div className="cv-compare-writeup-choice">
        <div>
          <strong>Computed summary</strong>
          <p className="cv-muted">Assembled from the session record. No AI.</p>
        </div>
        <button type="button" className="cv-button" disabled={running} onClick={() => onDraft('conventional')}>
          {label('conventional')}
        </button>
      </div>
      <div className="cv-compare-writeup-choice" data-dimmed={!hasLLM || undefined}>
        <div>
          <strong>AI descriptive summary</strong> <span className="cv-compare-writeup-ai-mark">AI</span>
          <p className="cv-muted">Your local model writes the trend as a narrative.</p>
          {!hasLLM && <p className="cv-muted">AI is off → Set up</p>}
        </div>
        {hasLLM ? (
          <button type="button" className="cv-button cv-button-primary" disabled={running} onClick={() => onDraft('descriptive')}>
            {label('descriptive')}
          </button>
        ) : (
          <button type="button" className="cv-link" onClick={onSetupAI}>
            Set up AI
          </button>
        )}
      </div>
      <p className="cv-muted">Drafts stay editable here.</p>
    </div>
  );
}
