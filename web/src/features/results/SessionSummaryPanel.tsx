// The "Session summary" region of the results: the summary written from the
// recorded data and the AI draft side by side, with drafting, stopping,
// editing, copying and regeneration. The draft is shown as plain text only.
import * as AlertDialog from '@radix-ui/react-alert-dialog';
import { useEffect, useId, useState } from 'react';
import { AiPreparationNotice, AiSetupWizard } from '../models';
import type { WriteUpPreviewBlock } from '../writeup';
import type { PipelineStep } from './summaryDraft/groundedSummary';
import type { SessionSummaryDraft } from './summaryDraft/useSessionSummaryDraft';
import { SESSION_SUMMARY_TITLE, USE_IN_WRITE_UP } from './SessionSummaryCard';
import { SummaryStaleBanner } from './SummaryStaleBanner';

export const AI_CAPTION =
  'Written by your local model. Figures are computed from your coded intervals. Review the draft before using it in a report.';
/** The caption of a session without coded intervals, whose figures come from other records. */
export const AI_CAPTION_UNCODED = 'Written by your local model. Review the draft before using it in a report.';
export const OPEN_EDITOR = 'Open editor';
export const STOPPED_NOTE = 'Drafting stopped. Nothing added.';
const COPIED = 'Copied to clipboard';

const STEP_LABELS: Partial<Record<PipelineStep, string>> = {
  analyzing: 'Processing session data…',
  validating: 'Checking against session data…',
  checking: 'Checking against session data…',
  rewriting: 'Revising the draft…',
};

type View = 'writeup' | 'ai' | 'data';

export interface SessionSummaryPanelProps {
  opener: string;
  /** The summary written from the data, or null when there is none. */
  dataText: string | null;
  draft: SessionSummaryDraft;
  onUseInWriteUp?: (text: string) => void;
  /** Puts the data summary's findings into the write-up. */
  onUseDataInWriteUp?: () => void;
  /** Whether the session's figures come from coded intervals. */
  codedIntervals?: boolean;
  /** The session's write-up, when it has one. */
  writeUp?: readonly WriteUpPreviewBlock[] | null;
  /** Opens the write-up editor (where a text cannot be put into the write-up from here). */
  onOpenWriteUp?: () => void;
}

function useCopied() {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), 2000);
    return () => window.clearTimeout(timer);
  }, [copied]);
  const copy = (text: string) =>
    navigator.clipboard.writeText(text).then(
      () => setCopied(true),
      (error: unknown) => console.error('Copying the summary failed:', error),
    );
  return { copied, copy };
}

export function SessionSummaryPanel({
  opener,
  dataText,
  draft,
  onUseInWriteUp,
  onUseDataInWriteUp,
  codedIntervals = false,
  writeUp = null,
  onOpenWriteUp,
}: SessionSummaryPanelProps) {
  const headingId = useId();
  const [view, setView] = useState<View>('ai');
  const [editing, setEditing] = useState(false);
  const [edited, setEdited] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [setupOpen, setSetupOpen] = useState(false);
  const { copied, copy } = useCopied();

  const hasAi = (draft.aiSummary.trim() !== '' || editing) && !draft.aiSummaryLoading;
  const dataShown = dataText ? [opener, dataText].filter((t) => t.trim() !== '').join(' ') : null;
  const hasWriteUp = writeUp !== null && writeUp.length > 0;
  const views: [View, string][] = [
    ...(hasWriteUp ? [['writeup', 'Write-up'] as [View, string]] : []),
    ...(hasAi ? [['ai', 'AI draft'] as [View, string]] : []),
    ...(dataShown ? [['data', 'Data'] as [View, string]] : []),
  ];
  // "Use in write-up" where a text can go into the write-up; else the editor to open.
  const writeUpButton = (use: (() => void) | undefined) => {
    const [label, run] = use ? [USE_IN_WRITE_UP, use] : [OPEN_EDITOR, onOpenWriteUp];
    return (
      run && (
        <button type="button" className="cv-button" onClick={run}>
          {label}
        </button>
      )
    );
  };
  // Shown first: the AI draft, else the data summary (what goes into a write-up), else the write-up itself.
  const fallback = (['ai', 'data', 'writeup'] as View[]).find((v) => views.some(([shown]) => shown === v)) ?? null;
  const current: View | null = views.some(([v]) => v === view) ? view : fallback;
  const canRun = draft.aiEnabled && draft.canDraftAISummary;

  const start = () => {
    setView('ai');
    setEditing(false);
    const wasEdited = edited;
    setEdited(false);
    void draft.generate().then((text) => {
      if (text === undefined && wasEdited) setEdited(true);
    });
  };
  const regenerate = () => (draft.aiSummary.trim() ? setConfirming(true) : start());

  const failure = draft.aiSummaryError && (
    <div className="cv-summary-failure" role="alert">
      {draft.notReady ? <AiPreparationNotice offerSetup /> : <p>{draft.aiSummaryError}</p>}
      {canRun && !draft.notReady && (
        <button type="button" className="cv-button" onClick={regenerate}>
          Retry
        </button>
      )}
    </div>
  );

  const controls = (
    <div className="cv-summary-controls">
      {draft.aiSummaryLoading ? (
        <DraftProgress step={draft.step} streamed={draft.streamed} onStop={draft.stop} />
      ) : (
        <>
          {!hasAi && failure}
          {draft.canDraftAISummary && draft.aiEnabled && (
            <p className="cv-summary-draft-line">
              <button type="button" className="cv-button cv-button-primary" onClick={start}>
                Draft with AI
              </button>
              {draft.stopped && <span className="cv-summary-note">{STOPPED_NOTE}</span>}
            </p>
          )}
          {draft.canDraftAISummary && !draft.aiEnabled && (
            <button type="button" className="cv-button" onClick={() => setSetupOpen(true)}>
              Set up AI to draft a fuller summary
            </button>
          )}
        </>
      )}
    </div>
  );

  return (
    <section className="cv-results-region cv-results-session-summary" aria-labelledby={headingId}>
      <div className="cv-results-region-head">
        <h2 id={headingId}>{SESSION_SUMMARY_TITLE}</h2>
        {views.length > 1 && current && (
          <div role="group" aria-label="Session summary view" className="cv-results-switch">
            {views.map(([value, label]) => (
              <button key={value} type="button" aria-pressed={current === value} onClick={() => setView(value)}>
                {label}
              </button>
            ))}
          </div>
        )}
      </div>

      {current === 'ai' && hasAi && (
        <div className="cv-summary-ai">
          {failure}
          {draft.aiStale && <SummaryStaleBanner aiEnabled={draft.aiEnabled} onRegenerate={canRun ? regenerate : undefined} />}
          {editing ? (
            <textarea
              className="cv-summary-editor"
              aria-label="AI draft"
              value={draft.aiSummary}
              onChange={(event) => {
                draft.edit(event.target.value);
                setEdited(true);
              }}
            />
          ) : (
            <p className="cv-results-session-summary-text cv-summary-ai-text">{draft.aiSummary}</p>
          )}
          <aside className="cv-summary-caption">
            <p>
              <strong>AI draft</strong> {codedIntervals ? AI_CAPTION : AI_CAPTION_UNCODED}
              {edited && <span className="cv-summary-edited"> Edited</span>}
            </p>
            <div className="cv-summary-actions">
              <button type="button" className="cv-button" onClick={() => void copy(draft.aiSummary)}>
                Copy
              </button>
              {(!hasWriteUp || editing) && (
                <button type="button" className="cv-button" onClick={() => setEditing((on) => !on)}>
                  {editing ? 'Done editing' : 'Edit'}
                </button>
              )}
              {canRun && (
                <button type="button" className="cv-button" onClick={regenerate}>
                  Regenerate
                </button>
              )}
              {!draft.aiEnabled && (
                <button type="button" className="cv-button" onClick={() => setSetupOpen(true)}>
                  Set up AI to regenerate
                </button>
              )}
              {writeUpButton(onUseInWriteUp && (() => onUseInWriteUp(draft.aiSummary)))}
            </div>
          </aside>
        </div>
      )}

      {current === 'writeup' && writeUp && (
        <div className="cv-summary-writeup">
          {writeUp.map((block, i) =>
            block.kind === 'heading' ? (
              <p key={i} className="cv-summary-writeup-heading">
                <strong>{block.text}</strong>
              </p>
            ) : (
              <p key={i} className={block.kind === 'table' ? 'cv-summary-writeup-table' : undefined}>
                {block.text}
              </p>
            ),
          )}
          {onOpenWriteUp && (
            <div className="cv-summary-actions">
              <button type="button" className="cv-button" onClick={onOpenWriteUp}>
                Open write-up
              </button>
            </div>
          )}
        </div>
      )}

      {current === 'data' && dataShown && (
        <div className="cv-summary-data">
          <p className="cv-results-session-summary-text">{dataShown}</p>
          <div className="cv-summary-actions">
            <button type="button" className="cv-button" onClick={() => void copy(dataShown)}>
              Copy
            </button>
            {writeUpButton(onUseDataInWriteUp)}
          </div>
        </div>
      )}
      {!(current === 'ai' && hasAi) && controls}
      {copied && (
        <p className="cv-summary-note" role="status">
          {COPIED}
        </p>
      )}

      <RegenerateConfirm
        open={confirming}
        edited={edited}
        onConfirm={() => {
          setConfirming(false);
          start();
        }}
        onCancel={() => setConfirming(false)}
      />
      <AiSetupWizard open={setupOpen} onClose={() => setSetupOpen(false)} />
    </section>
  );
}

function DraftProgress({ step, streamed, onStop }: { step: PipelineStep | null; streamed: string; onStop: () => void }) {
  const label = (step && STEP_LABELS[step]) ?? 'Drafting…';
  return (
    <div className="cv-summary-progress" aria-busy="true">
      <p className="cv-summary-step" role="status">
        {label}
      </p>
      {streamed && <p className="cv-summary-streamed">{streamed}</p>}
      <button type="button" className="cv-button" onClick={onStop}>
        Stop drafting
      </button>
    </div>
  );
}

function RegenerateConfirm({ open, edited, onConfirm, onCancel }: { open: boolean; edited: boolean; onConfirm: () => void; onCancel: () => void }) {
  return (
    <AlertDialog.Root open={open} onOpenChange={(next) => !next && onCancel()}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="cv-dialog-overlay cv-dialog-overlay-top" />
        <AlertDialog.Content className="cv-confirm">
          <AlertDialog.Title className="cv-confirm-title">Regenerate?</AlertDialog.Title>
          <AlertDialog.Description className="cv-confirm-message">
            {edited ? 'You have edits that will be lost. Regenerate anyway?' : 'This will replace the current summary.'}
          </AlertDialog.Description>
          <div className="cv-confirm-actions">
            <AlertDialog.Cancel className="cv-button">Cancel</AlertDialog.Cancel>
            <AlertDialog.Action className="cv-button cv-button-primary" onClick={onConfirm}>
              Regenerate
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
