// Shown where a generation was refused because the fine-tuned files are not
// ready: what the AI is doing about it, a retry when the download stopped,
// and the AI setup when the host screen offers it.
import { useEffect, useRef, useState } from 'react';
import { AiSetupWizard } from './AiSetupWizard';
import { fetchAiGenerationNow } from '../../shared/modelCommands';
import { offersRetry, offersSetup, preparationLine } from './preparationLine';
import { useAiGenerationStatus } from './useAiGenerationStatus';
import './models.css';

export function AiPreparationNotice({ offerSetup = false }: { offerSetup?: boolean }) {
  const { status, checked, refresh } = useAiGenerationStatus(true);
  const [retrying, setRetrying] = useState(false);
  const [retryFailed, setRetryFailed] = useState(false);
  const [setupOpen, setSetupOpen] = useState(false);
  const wasNotReady = useRef(false);
  const [becameReady, setBecameReady] = useState(false);
  useEffect(() => {
    if (!status) return;
    if (status.state !== 'ready') wasNotReady.current = true;
    else if (wasNotReady.current) setBecameReady(true);
  }, [status]);

  const retry = async () => {
    setRetrying(true);
    try {
      await fetchAiGenerationNow();
      setRetryFailed(false);
      await refresh();
    } catch (error) {
      console.error('[ai-preparation] could not restart the AI download:', error);
      setRetryFailed(true);
    } finally {
      setRetrying(false);
    }
  };

  const facts = { status, checked, retryFailed, becameReady };
  return (
    <div className="cv-ai-preparation" role="status">
      <span>{preparationLine(facts)}</span>
      {offersRetry(status) && (
        <button type="button" className="cv-button" disabled={retrying} onClick={() => void retry()}>
          {retrying ? 'Retrying download…' : 'Retry download'}
        </button>
      )}
      {offerSetup && offersSetup(facts) && (
        <button type="button" className="cv-button" onClick={() => setSetupOpen(true)}>
          Set up AI
        </button>
      )}
      {setupOpen && <AiSetupWizard open onClose={() => setSetupOpen(false)} />}
    </div>
  );
}
