// The one line of the AI preparation notice, from the fine-tuned files'
// status and what happened while the notice was shown.
import { type AiGenerationStatus } from '../../shared/modelCommands';
import { isProxyFailureText } from './modelRows';

export interface PreparationFacts {
  status: AiGenerationStatus | null;
  checked: boolean;
  retryFailed: boolean;
  /** The status turned "ready" after being something else while shown. */
  becameReady: boolean;
}

export function preparationLine({ status, checked, retryFailed, becameReady }: PreparationFacts): string {
  if (!checked) return 'Checking AI status…';
  if (retryFailed) return 'AI preparation could not restart. Open Settings › AI Assistant, then try again.';
  if (status?.state === 'downloading') return 'AI is getting ready. Try generating again when the download finishes.';
  if (status?.state === 'failed' && isProxyFailureText(status.message)) return `AI preparation did not finish. ${status.message}`;
  if (status?.state === 'failed' || status?.state === 'stopped') return 'AI preparation did not finish. Retry the download, then generate again.';
  if (status?.state === 'ready' && becameReady) return 'AI is ready. Try generating again.';
  return 'AI could not prepare this request. Try generating again, or open Settings › AI Assistant.';
}

export const offersRetry = (status: AiGenerationStatus | null) => status?.state === 'failed' || status?.state === 'stopped';

/** "Set up AI" fits once the status is known, not downloading and not newly ready. */
export const offersSetup = (facts: PreparationFacts) =>
  facts.checked && facts.status?.state !== 'downloading' && !(facts.status?.state === 'ready' && facts.becameReady);
