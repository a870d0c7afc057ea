// The side panel of the comparison in which the cross-session write-up is
// drafted: the computed summary or the AI one, an editable text area kept on
// the student's record, a line when the selection has changed since, copy and
// redraft. The draft is shown and edited as plain text only.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { AiRunProgress, useAiRun } from '../llm';
import { AiPreparationNotice } from '../models';
import { CompareDraftChoices } from './CompareDraftChoices';
import { CompareDraftStore, useStoreView, type CompareDraftStoreView } from './compareDraftStore';
import { CompareRedraftMenu } from './CompareRedraftMenu';
import './compareWriteUp.css';
import { compareOrigin, useCompareWriteUp, type CompareDrafting, type DraftBasis } from './compareWriteUpDraft';

export const COMPUTED_TITLE = 'Cross-Session Summary';
export const AI_TITLE = 'AI Descriptive Summary';
export const COPIED = 'Copied to clipboard';
const COPIED_MS = 2000;

export function staleBasisLine(count: number): string {
  return `Drafted from ${count} session${count === 1 ? '' : 's'}. The sessions or selection have changed since.`;
}

export interface CompareWriteUpPanelProps {
  onGenerateConventional: CompareDrafting['onGenerateConventional'];
  onGenerateAI: CompareDrafting['onGenerateAI'];
  askPronouns?: CompareDrafting['askPronouns'];
  hasLLM: boolean;
  onSetupAI: () => void;
  studentName: string;
  studentId: string;
  subtitle: string;
  model?: string | null;
  /** Where the draft is kept; a panel given none reports every save as failed. */
  draftStore?: CompareDraftStoreView;
  currentBasis: DraftBasis | null;
  /** Closes the panel; called once the draft is saved, or when the user closes without saving. */
  onClose: () => void;
}

function useMissingStore(given: CompareDraftStoreView | undefined): CompareDraftStoreView {
  const missing = useMemo(() => new CompareDraftStore(null, ''), []);
  const view = useStoreView(missing);
  return given ?? view;
}

function useCopy() {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = (text: string) =>
    navigator.clipboard.writeText(text).then(
      () => setCopied(true),
      (error: unknown) => console.error('Copying the write-up failed:', error),
    );
  return { copied, copy };
}

export function CompareWriteUpPanel(props: CompareWriteUpPanelProps) {
  const { hasLLM, studentId, currentBasis } = props;
  const store = useMissingStore(props.draftStore);
  const headingId = useId();
  const writeUp = useCompareWriteUp({
    onGenerateConventional: props.onGenerateConventional,
    onGenerateAI: props.onGenerateAI,
    askPronouns: props.askPronouns,
    hasLLM,
    studentId,
    studentFirstName: props.studentName.trim().split(/\s+/)[0] ?? '',
    model: props.model,
    currentBasis,
    store,
  });
  const { run, stop } = useAiRun(compareOrigin(studentId));
  const { copied, copy } = useCopy();
  const [closeBlocked, setCloseBlocked] = useState(false);
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => heading.current?.focus(), []);
  const { mode, text, basis, running, failure } = writeUp;
  const title = mode === 'descriptive' && (text !== '' || running) ? AI_TITLE : COMPUTED_TITLE;
  const stale = text !== '' && basis !== null && currentBasis !== null && currentBasis.digest !== basis.digest;
  const aiRunShown = run && (run.status === 'running' || (run.status === 'stopped' && writeUp.stopped));

  const done = async () => {
    if (await store.flush()) props.onClose();
    else setCloseBlocked(true);
  };

  return (
    <aside className="cv-compare-writeup" aria-labelledby={headingId}>
      <header className="cv-compare-writeup-head">
        <div>
          <h3 id={headingId} ref={heading} tabIndex={-1}>
            {title}
            {running && text === '' && <span className="cv-compare-writeup-pulse" aria-label="Drafting" />}
          </h3>
          <p className="cv-muted">{props.subtitle}</p>
        </div>
        <button type="button" className="cv-button" onClick={() => void done()}>
          Done
        </button>
      </header>

      {failure && (
        <div className="cv-compare-writeup-failure" role="alert">
          {failure.notReady ? (
            <AiPreparationNotice offerSetup />
          ) : (
            <>
              <p>{failure.message}</p>
              <button type="button" className="cv-button" onClick={() => void writeUp.draft(failure.mode)}>
                Retry
              </button>
            </>
          )}
        </div>
      )}
      {aiRunShown && <AiRunProgress run={run} onStop={stop} />}

      {text === '' ? (
        <CompareDraftChoices hasLLM={hasLLM} running={running} runningMode={mode} onDraft={(m) => void writeUp.draft(m)} onSetupAI={props.onSetupAI} />
      ) : (
        <div className="cv-compare-writeup-draft">
          <div className="cv-compare-writeup-meta">
            {mode === 'descriptive' ? (
              <p className="cv-muted">
                Drafted by your local model · editable <span className="cv-compare-writeup-ai-mark">AI-generated</span>
              </p>
            ) : (
              <p className="cv-muted">Computed from the session record · no AI · editable</p>
            )}
            {store.saveState !== 'Saved' && (
              <p className="cv-compare-writeup-save" role="status">
                {store.saveState}
              </p>
            )}
          </div>
          {stale && basis && <p className="cv-compare-writeup-stale">{staleBasisLine(basis.sessionIds.length)}</p>}
          <textarea
            className="cv-compare-writeup-text"
            aria-label="Write-up draft"
            value={text}
            readOnly={running}
            onChange={(event) => writeUp.edit(event.target.value)}
          />
          <div className="cv-compare-writeup-actions">
            <button type="button" className="cv-button" disabled={text === ''} onClick={() => void copy(text)}>
              Copy
            </button>
            <CompareRedraftMenu mode={mode} hasLLM={hasLLM} disabled={running} onDraft={(m) => void writeUp.draft(m)} />
          </div>
        </div>
      )}
      {copied && (
        <p className="cv-compare-writeup-notice" role="status">
          {COPIED}
        </p>
      )}
      {store.notice && (
        <p className="cv-compare-writeup-notice" role="alert">
          {store.notice}
        </p>
      )}
      {closeBlocked && (
        <footer className="cv-compare-writeup-blocked" role="alert">
          <p>This draft couldn't be saved.</p>
          <button type="button" className="cv-button" onClick={() => setCloseBlocked(false)}>
            Keep editing
          </button>
          <button type="button" className="cv-button" onClick={props.onClose}>
            Close without saving
          </button>
        </footer>
      )}
    </aside>
  );
}
