// The recording route: the method's recording screen while the run lasts, then
// the completion view. A recording that is not the resumed leftover withdraws
// the recovery offer as it opens.
import { Suspense, useEffect, useState } from 'react';
import { CompletionView } from './CompletionView';
import { recorderFor } from './recorders';
import type { FinishedRecording, RecordingScreenProps, SessionConfig } from '../../domain/recording/recordingScreen';
import { clearRecordingSlot, withdrawRecoveryOffer } from './recovery';

export interface RecorderProps {
  config: SessionConfig;
  /** The crash slot being resumed, or null for a new recording. */
  initialState: Record<string, unknown> | null;
  demo: boolean;
  /** Back to where the observation was started from (the student's page). */
  onLeave: () => void;
  onViewResults: (recording: FinishedRecording) => void;
  onOpenSettings?: RecordingScreenProps['onOpenSettings'];
}

export default function Recorder({ config, initialState, demo, onLeave, onViewResults, onOpenSettings }: RecorderProps) {
  const [finished, setFinished] = useState<FinishedRecording | null>(null);
  const [discarding, setDiscarding] = useState(false);
  const resumed = initialState !== null;
  useEffect(() => {
    if (!resumed) withdrawRecoveryOffer();
  }, [resumed]);

  // The screen goes first, and with it any save it still had scheduled: nothing can write the slot after the clear.
  if (discarding) return <p className="cv-muted" role="status">Discarding…</p>;
  if (finished) return <CompletionView recording={finished} demo={demo} onViewResults={onViewResults} onSaved={onLeave} />;

  const Screen = recorderFor(config.method);
  if (!Screen) return <UnrecognizedMethod method={config.method} onLeave={onLeave} />;
  const discard = () => {
    setDiscarding(true);
    clearRecordingSlot()
      .catch((error: unknown) => console.error('[recovery] failed to clear the session slot:', error))
      .finally(onLeave);
  };
  return (
    <Suspense fallback={<p aria-busy="true">Opening the recording…</p>}>
      <Screen config={config} initialState={initialState} onRunFinished={setFinished} onDiscard={discard} onOpenSettings={onOpenSettings} />
    </Suspense>
  );
}

export const UNRECOGNIZED_METHOD_LOG = 'ScoringCard: unrecognized recording method, rendering alert instead of scoring card';

/** What stands where the scoring controls would be when no screen records the method. */
export function unrecognizedMethodText(method: unknown): string {
  const named = typeof method === 'string' && method.trim() !== '' ? ` "${method}"` : '';
  return `Unrecognized recording method${named}. Scoring controls are unavailable - reopen this session or check its method configuration.`;
}

function UnrecognizedMethod({ method, onLeave }: { method: unknown; onLeave: () => void }) {
  useEffect(() => console.error(UNRECOGNIZED_METHOD_LOG, method), [method]);
  return (
    <section className="cv-screen cv-rec" aria-label="Recording">
      <p role="alert" className="cv-rec-title">
        {unrecognizedMethodText(method)}
      </p>
      <button type="button" className="cv-done-secondary" onClick={onLeave}>
        Back
      </button>
    </section>
  );
}
