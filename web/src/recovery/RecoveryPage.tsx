// The whole content of the recovery window: why Corvane could not open the
// records, and the way out. The page is built as a small state machine so
// that the steps of a restore from a backup can join "failure" later
// without changing how the failure itself is shown.
import { useEffect, useState } from 'react';
import {
  FALLBACK_STARTUP_FAILURE,
  getStartupFailure,
  recoveryFailureText,
  startupQuit,
  type StartupFailureRecord,
} from './recoveryCommands';

export type RecoveryPageState =
  | { step: 'loading' }
  | { step: 'failure'; failure: StartupFailureRecord; note: string | null };

export async function loadRecoveryState(): Promise<RecoveryPageState> {
  try {
    const failure = await getStartupFailure();
    return { step: 'failure', failure: failure ?? FALLBACK_STARTUP_FAILURE, note: null };
  } catch (error) {
    return { step: 'failure', failure: FALLBACK_STARTUP_FAILURE, note: recoveryFailureText(error) };
  }
}

export function RecoveryPage() {
  const [state, setState] = useState<RecoveryPageState>({ step: 'loading' });

  useEffect(() => {
    let live = true;
    void loadRecoveryState().then((next) => {
      if (live) setState(next);
    });
    return () => {
      live = false;
    };
  }, []);

  if (state.step === 'loading') return <main className="cv-recovery" aria-busy="true" />;

  const quit = () => {
    startupQuit().catch((error: unknown) => {
      setState((current) => (current.step === 'failure' ? { ...current, note: recoveryFailureText(error) } : current));
    });
  };

  return (
    <main className="cv-recovery" aria-labelledby="cv-recovery-title">
      <div className="cv-recovery-body">
        <h1 id="cv-recovery-title" className="cv-recovery-title">
          {state.failure.title}
        </h1>
        <p className="cv-recovery-message">{state.failure.message}</p>
        {state.note !== null && (
          <div role="alert" className="cv-recovery-notice cv-recovery-notice-warning">
            {state.note}
          </div>
        )}
      </div>
      <div className="cv-recovery-actions">
        {/* The only way out of this window, so it takes the focus: Enter quits. */}
        <button type="button" className="cv-recovery-button cv-recovery-button-secondary" autoFocus onClick={quit}>
          Quit
        </button>
      </div>
    </main>
  );
}
