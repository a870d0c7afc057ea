// What the write-up offers on a drafted hypothesis statement: while the
// cursor is in one, it can be drafted again in place ("Regenerate"), or, with
// the local AI on, rewritten by the model, which changes the write-up only
// when every statement of it comes from the model.
import type { Editor } from '@tiptap/core';
import { useEditorSelection } from '../editorAiHost';
import { statementInsertionAt } from './hypothesisInsert';

export const REGENERATE_STATEMENT = 'Regenerate statement';
export const REWRITE_STATEMENT = 'Rewrite with AI';

/** The hypothesis insertion whose statement holds the editor's cursor, read again as the cursor moves. */
export function useStatementAtCursor(editor: Editor | null): string | null {
  const selection = useEditorSelection(editor);
  return editor && selection && !editor.isDestroyed ? statementInsertionAt(editor.state.doc, selection.to) : null;
}

export interface StatementActionsProps {
  aiEnabled: boolean;
  disabled: boolean;
  onRegenerate: () => void;
  onRewrite: () => void;
}

export function StatementActions({ aiEnabled, disabled, onRegenerate, onRewrite }: StatementActionsProps) {
  return (
    <div role="toolbar" aria-label="Hypothesis statement" className="cv-fba-statement-actions">
      <span className="cv-muted">Hypothesis statement:</span>
      {/* The editor keeps its cursor while a button is pressed. */}
      <button type="button" className="cv-button" disabled={disabled} onMouseDown={(e) => e.preventDefault()} onClick={onRegenerate}>
        {REGENERATE_STATEMENT}
      </button>
      {aiEnabled && (
        <button type="button" className="cv-button" disabled={disabled} onMouseDown={(e) => e.preventDefault()} onClick={onRewrite}>
          {REWRITE_STATEMENT}
        </button>
      )}
    </div>
  );
}
