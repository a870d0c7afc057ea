// The whole content of the recovery window: why Corvane could not open the
// records, and the way out: quit, or restore a backup (preview it, unlock it
// with its passphrase when this computer's key cannot open it, confirm).
// The native side replaces this window with the main one once a restore has
// been installed and the data opens.
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { openFileDialog } from '../features/backups/fileDialogs';
import {
  cancelRestore,
  FALLBACK_STARTUP_FAILURE,
  getStartupFailure,
  recoveryFailureText,
  startupConfirmRestore,
  startupPreviewRestore,
  startupQuit,
  startupUnlockRestore,
  type PreviewResult,
  type RestoreFailure,
  type RestorePreview,
  type StartupFailureRecord,
} from './recoveryCommands';

export type RecoveryPageState =
  | { step: 'loading' }
  | { step: 'failure'; failure: StartupFailureRecord; note: string | null }
  | { step: 'passphrase'; failure: StartupFailureRecord; token: string; error: string | null; busy: boolean }
  | { step: 'preview'; failure: StartupFailureRecord; preview: RestorePreview }
  | { step: 'working'; failure: StartupFailureRecord; preview: RestorePreview }
  | { step: 'failed'; failure: StartupFailureRecord; restoreFailure: RestoreFailure };

type LoadedState = Exclude<RecoveryPageState, { step: 'loading' }>;

export const PASSPHRASE_PROMPT =
  "Corvane couldn't open this file with this computer's key. If you saved it with a passphrase, enter that passphrase. Otherwise choose a different backup.";

export async function loadRecoveryState(): Promise<RecoveryPageState> {
  try {
    const failure = await getStartupFailure();
    return { step: 'failure', failure: failure ?? FALLBACK_STARTUP_FAILURE, note: null };
  } catch (error) {
    return { step: 'failure', failure: FALLBACK_STARTUP_FAILURE, note: recoveryFailureText(error) };
  }
}

/**
 * Where a preview or unlock reply leads. `unlocking` is the token whose
 * passphrase was being tried, or null for a freshly chosen file.
 */
export function afterPreview(
  failure: StartupFailureRecord,
  result: PreviewResult,
  unlocking: string | null,
): { state: LoadedState; keepPassphrase: boolean } {
  if (result.ok) return { state: { step: 'preview', failure, preview: result.preview }, keepPassphrase: false };
  const { refusal } = result;
  if (refusal.kind === 'passphraseRequired') {
    return { state: { step: 'passphrase', failure, token: refusal.token, error: null, busy: false }, keepPassphrase: false };
  }
  if (refusal.kind === 'cannotOpen' && unlocking !== null) {
    return { state: { step: 'passphrase', failure, token: unlocking, error: refusal.message, busy: false }, keepPassphrase: true };
  }
  return { state: { step: 'failure', failure, note: refusal.message }, keepPassphrase: false };
}

/** The failure a failed restore leaves: its own start-up record, or the one shown before. */
export function failureAfterRestore(current: StartupFailureRecord, restoreFailure: RestoreFailure): StartupFailureRecord {
  return { ...(restoreFailure.startup ?? current), restoreMayHelp: restoreFailure.restoreMayHelp };
}

const PASSPHRASE_FORM = 'cv-recovery-passphrase-form';
const PASSPHRASE_ERROR = 'cv-recovery-passphrase-error';

export function RecoveryPage() {
  const [state, setState] = useState<RecoveryPageState>({ step: 'loading' });
  const [passphrase, setPassphrase] = useState('');
  const live = useRef(true);
  // The file dialog and the staging of a large backup take a while; a second
  // click meanwhile must not start another preview.
  const choosing = useRef(false);
  const passphraseField = useRef<HTMLInputElement>(null);
  const previewBox = useRef<HTMLElement>(null);

  const show = useCallback((next: RecoveryPageState) => {
    if (live.current) setState(next);
  }, []);

  useEffect(() => {
    live.current = true;
    void loadRecoveryState().then(show);
    return () => {
      live.current = false;
    };
  }, [show]);

  const step = state.step;
  const passphraseBusy = state.step === 'passphrase' && state.busy;
  const passphraseError = state.step === 'passphrase' ? state.error : null;
  // The field gets the keyboard on arrival and back after every refused try.
  useEffect(() => {
    if (step === 'passphrase' && !passphraseBusy) passphraseField.current?.focus();
    if (step === 'preview') previewBox.current?.focus();
  }, [step, passphraseBusy, passphraseError]);

  if (state.step === 'loading') return <main className="cv-recovery" aria-busy="true" />;
  const { failure } = state;

  const applyPreview = (result: PreviewResult, unlocking: string | null) => {
    const { state: next, keepPassphrase } = afterPreview(failure, result, unlocking);
    // A passphrase is kept only for another try at the same file.
    if (!keepPassphrase) setPassphrase('');
    show(next);
  };

  const toFailure = (note: string | null) => show({ step: 'failure', failure, note });

  const quit = () => {
    startupQuit().catch((error: unknown) => toFailure(recoveryFailureText(error)));
  };

  const chooseBackup = async () => {
    if (choosing.current) return;
    choosing.current = true;
    try {
      const chosen = await openFileDialog({
        multiple: false,
        directory: false,
        // No starting folder when the native side could not name one.
        ...(failure.snapshotsDir ? { defaultPath: failure.snapshotsDir } : {}),
        filters: [{ name: 'Corvane backup', extensions: ['db'] }],
      });
      if (typeof chosen !== 'string') return;
      applyPreview(await startupPreviewRestore(chosen), null);
    } catch (error) {
      toFailure(recoveryFailureText(error));
    } finally {
      choosing.current = false;
    }
  };

  const unlock = async (event: FormEvent) => {
    event.preventDefault();
    if (state.step !== 'passphrase' || state.busy) return;
    const { token } = state;
    show({ ...state, busy: true, error: null });
    try {
      applyPreview(await startupUnlockRestore(token, passphrase), token);
    } catch (error) {
      setPassphrase('');
      toFailure(recoveryFailureText(error));
    }
  };

  const chooseDifferentFile = () => {
    if (state.step !== 'passphrase' && state.step !== 'preview') return;
    const token = state.step === 'passphrase' ? state.token : state.preview.token;
    cancelRestore(token).catch(() => {});
    setPassphrase('');
    toFailure(null);
  };

  const replaceAndOpen = async () => {
    if (state.step !== 'preview') return;
    const { preview } = state;
    show({ step: 'working', failure, preview });
    try {
      const result = await startupConfirmRestore(preview.token);
      // On success the native side closes this window; the page stays as it is.
      if (!result.ok) {
        show({ step: 'failed', failure: failureAfterRestore(failure, result.failure), restoreFailure: result.failure });
      }
    } catch (error) {
      toFailure(recoveryFailureText(error));
    }
  };

  const working = state.step === 'working';

  return (
    <main className="cv-recovery" aria-labelledby="cv-recovery-title" aria-busy={working || passphraseBusy || undefined}>
      <div className="cv-recovery-body">
        <h1 id="cv-recovery-title" className="cv-recovery-title">
          {failure.title}
        </h1>
        {state.step === 'failed' && (
          <div role="alert" className="cv-recovery-notice cv-recovery-notice-danger">
            <p className="cv-recovery-notice-title">The restore did not finish</p>
            <p className="cv-recovery-notice-text">{state.restoreFailure.message}</p>
          </div>
        )}
        {(state.step === 'failure' || state.step === 'failed') && <p className="cv-recovery-message">{failure.message}</p>}
        {state.step === 'failure' && state.note !== null && (
          <div role="alert" className="cv-recovery-notice cv-recovery-notice-warning">
            {state.note}
          </div>
        )}
        {state.step === 'passphrase' && (
          <form id={PASSPHRASE_FORM} className="cv-recovery-form" onSubmit={unlock} noValidate>
            <p className="cv-recovery-form-text">{PASSPHRASE_PROMPT}</p>
            <label htmlFor="cv-recovery-passphrase" className="cv-recovery-label">
              Passphrase
            </label>
            <input
              ref={passphraseField}
              id="cv-recovery-passphrase"
              className="cv-recovery-input"
              type="password"
              autoComplete="current-password"
              autoFocus
              spellCheck={false}
              value={passphrase}
              disabled={state.busy}
              aria-invalid={state.error !== null || undefined}
              aria-describedby={state.error !== null ? PASSPHRASE_ERROR : undefined}
              onChange={(event) => setPassphrase(event.target.value)}
            />
            {state.error !== null && (
              <p id={PASSPHRASE_ERROR} role="alert" className="cv-recovery-field-error">
                {state.error}
              </p>
            )}
          </form>
        )}
        {(state.step === 'preview' || state.step === 'working') && (
          <section ref={previewBox} className="cv-recovery-preview" aria-labelledby="cv-recovery-preview-title" tabIndex={-1}>
            <p id="cv-recovery-preview-title" className="cv-recovery-preview-title">
              This backup contains
            </p>
            <dl className="cv-recovery-counts">
              <div>
                <dt>Students</dt>
                <dd>{state.preview.studentCount}</dd>
              </div>
              <div>
                <dt>Observations</dt>
                <dd>{state.preview.sessionCount}</dd>
              </div>
              <div>
                <dt>Data version</dt>
                <dd>{state.preview.schemaVersion}</dd>
              </div>
            </dl>
            <p className="cv-recovery-preview-note">Your current file will be set aside for support before it is replaced.</p>
          </section>
        )}
      </div>
      <div className="cv-recovery-actions">
        {state.step === 'passphrase' ? (
          <>
            <button key="different" type="button" className="cv-recovery-button cv-recovery-button-secondary" disabled={state.busy} onClick={chooseDifferentFile}>
              Choose a different file
            </button>
            <button key="unlock" type="submit" form={PASSPHRASE_FORM} className="cv-recovery-button cv-recovery-button-primary" disabled={state.busy}>
              {state.busy && <span className="cv-recovery-spinner" aria-hidden="true" />}
              {state.busy ? 'Unlocking' : 'Unlock'}
            </button>
          </>
        ) : state.step === 'preview' || state.step === 'working' ? (
          <>
            <button key="different" type="button" className="cv-recovery-button cv-recovery-button-secondary" disabled={working} onClick={chooseDifferentFile}>
              Choose a different file
            </button>
            <button key="replace" type="button" className="cv-recovery-button cv-recovery-button-primary" disabled={working} onClick={() => void replaceAndOpen()}>
              {working && <span className="cv-recovery-spinner" aria-hidden="true" />}
              {working ? 'Restoring' : 'Replace and open'}
            </button>
          </>
        ) : (
          <>
            {/* Quitting changes nothing, so it takes the focus: Enter quits. */}
            <button key="quit" type="button" className="cv-recovery-button cv-recovery-button-secondary" autoFocus onClick={quit}>
              Quit
            </button>
            {failure.restoreMayHelp && (
              <button key="restore" type="button" className="cv-recovery-button cv-recovery-button-primary" onClick={() => void chooseBackup()}>
                Restore from a backup
              </button>
            )}
          </>
        )}
      </div>
    </main>
  );
}
