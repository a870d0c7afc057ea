// The write-up editor's AI actions beside the document: "Rewrite" and
// "Tighten" for the selected passage, the run's progress with "Stop drafting",
// the short notices, the review of a suggestion, and the AI setup where the
// local AI is not on yet or not ready to generate.
import type { Editor } from '@tiptap/core';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { AiPreparationNotice, AiSetupWizard } from '../models';
import { createEditorAi, EDITOR_ACTIONS, type EditorAction } from './editorAi';
import type { EditorSurface } from './editorAiActions';
import { useEditorSelection, useLlmSettings } from './editorAiHost';
import { RefinementReviewDialog } from './RefinementReviewDialog';
import { useEditorAiActions, type EditorAiSession } from './useEditorAiActions';
import './editorAi.css';

export const SET_UP_AI_LABEL = 'Set up AI to rewrite a selection';

export interface WriteUpEditorAiProps {
  editor: Editor | null;
  session: EditorAiSession;
  surface: EditorSurface;
  /** A finalized write-up is not rewritten. */
  readOnly: boolean;
  /** What the host is busy with, if anything. */
  hostBusy?: string | null;
  /** Told whenever a suggestion starts or stops waiting for Accept or Reject. */
  onPendingChange?: (pending: boolean) => void;
}

export const editorOrigin = (surface: EditorSurface, sessionId: string) => `editor:${surface}:${sessionId}`;

export function WriteUpEditorAi({ editor, session, surface, readOnly, hostBusy = null, onPendingChange }: WriteUpEditorAiProps) {
  const settings = useLlmSettings();
  const selection = useEditorSelection(editor);
  const [setupOpen, setSetupOpen] = useState(false);
  const editorAi = useMemo(() => (settings ? createEditorAi(settings, session) : null), [settings, session]);
  const canRun = useCallback(() => !readOnly, [readOnly]);
  const ai = useEditorAiActions({
    editor,
    selection,
    editorAi,
    session,
    settings,
    origin: editorOrigin(surface, session.id),
    surface,
    open: editor !== null,
    shortcuts: !readOnly,
    hostBusy,
    canRun,
  });
  const selected = !!selection && selection.from < selection.to && selection.text.trim() !== '';
  const waiting = ai.pending !== null;
  useEffect(() => onPendingChange?.(waiting), [waiting, onPendingChange]);

  return (
    <div className="cv-editor-ai" role="group" aria-label="AI actions on the selection">
      {settings?.enabled ? (
        <div className="cv-editor-ai-actions">
          {(Object.keys(EDITOR_ACTIONS) as EditorAction[]).map((action) => (
            <button
              key={action}
              type="button"
              className="cv-button"
              disabled={readOnly || !selected || ai.busy !== null}
              aria-busy={ai.busy === action}
              // The editor keeps its selection while the button is pressed.
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => void ai.act(action)}
            >
              {ai.busy === action ? EDITOR_ACTIONS[action].running : EDITOR_ACTIONS[action].label}
            </button>
          ))}
          {!selected && !readOnly && ai.busy === null && <span className="cv-editor-ai-hint">Select text to rewrite or tighten it.</span>}
        </div>
      ) : (
        settings &&
        !readOnly && (
          <button type="button" className="cv-button" onClick={() => setSetupOpen(true)}>
            {SET_UP_AI_LABEL}
          </button>
        )
      )}
      {ai.progress}
      {ai.notice && (
        <div className="cv-editor-ai-notice-box">
          <p className="cv-editor-ai-notice" role="status">
            {ai.notice.message}
          </p>
          {ai.notice.durationMs === null && (
            <button type="button" className="cv-button" onClick={ai.dismissNotice}>
              Dismiss
            </button>
          )}
        </div>
      )}
      {ai.notReady && <AiPreparationNotice offerSetup />}
      <RefinementReviewDialog suggestion={ai.pending} onAccept={() => void ai.accept()} onReject={ai.reject} />
      {setupOpen && <AiSetupWizard open onClose={() => setSetupOpen(false)} />}
    </div>
  );
}
