// The write-up editor's AI actions on a selection, as a screen uses them:
// "Rewrite" or "Tighten" runs as the one AI run of the application, its answer
// waits as a suggestion to review, accepting replaces the selection (and is
// written to the refine audit log first), rejecting selects the passage again.
// What the practitioner sees of a refusal or failure is a short notice; an AI
// that is not ready yet leaves its readiness notice up while the editor is open.
import type { Editor } from '@tiptap/core';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { storage } from '../../data/storage';
import { ClassifiedAiError, type LLMSettings, aiRunManager, AiRunProgress, beginAiAttempt, useAiRun, type AiRun, type AiRunManager } from '../llm';
import type { EditorAi } from './editorAi';
import * as steps from './editorAiActions';
import type { EditorSurface, Notice, PendingSuggestion, RefineAuditEntry } from './editorAiActions';
import { changesNumbers } from './refinementReview';
import { replaceRangeWithBlocks } from './replaceSelection';

export interface EditorSelection {
  from: number;
  to: number;
  text: string;
}

export interface EditorAiSession {
  id: string;
  studentId?: string | null;
  studentName?: string | null;
}

export interface EditorAiActionsOptions {
  editor: Editor | null;
  selection: EditorSelection | null;
  editorAi: EditorAi | null;
  session: EditorAiSession | null;
  settings: Pick<LLMSettings, 'enabled' | 'model'> | null;
  origin: string;
  surface: EditorSurface;
  /** Whether the editor is open; closing it stops its run and drops the suggestion. */
  open: boolean;
  /** Whether Enter accepts a pending suggestion. */
  shortcuts: boolean;
  /** What the host is busy with, if anything; an action then waits its turn. */
  hostBusy: string | null;
  canRun: () => boolean;
  manager?: AiRunManager;
  appendAudit?: (entry: RefineAuditEntry) => Promise<unknown>;
}

export interface EditorAiActions {
  /** The action the editor is busy with, or null. */
  busy: string | null;
  run: AiRun | null;
  pending: PendingSuggestion | null;
  act: (action: string) => Promise<void>;
  accept: () => Promise<void>;
  reject: () => void;
  /** The compact progress of this editor's run while it runs, with "Stop drafting". */
  progress: ReactNode;
  /** The short notice shown now, if any. */
  notice: Notice | null;
  /** Takes the notice away (a failure's stays until then). */
  dismissNotice: () => void;
  /** An action was refused because the AI is not ready: the readiness notice stays up. */
  notReady: boolean;
}

const appendToAuditLog = (entry: RefineAuditEntry) => storage.refineAuditLog.append({ ...entry });

/** Enter belongs to fields, editable text and buttons of their own. */
const ownsEnter = (target: EventTarget | null) =>
  target instanceof HTMLElement &&
  (target.isContentEditable || target.closest('input, textarea, select, button, a[href], [contenteditable="true"]') !== null);

function useNotice() {
  const [notice, setNotice] = useState<Notice | null>(null);
  useEffect(() => {
    if (!notice || notice.durationMs === null) return;
    const timer = window.setTimeout(() => setNotice(null), notice.durationMs);
    return () => window.clearTimeout(timer);
  }, [notice]);
  // A fresh object each time, so the same message shown again restarts its time.
  const show = useCallback((next: Notice) => setNotice({ ...next }), []);
  const dismiss = useCallback(() => setNotice(null), []);
  return { notice, show, dismiss };
}

export function useEditorAiActions(options: EditorAiActionsOptions): EditorAiActions {
  const manager = options.manager ?? aiRunManager;
  const { origin, open, shortcuts } = options;
  const latest = useRef(options);
  latest.current = options;

  const { run, stop } = useAiRun(origin, manager);
  const [busy, setBusy] = useState<string | null>(null);
  const [pending, setPendingState] = useState<PendingSuggestion | null>(null);
  const pendingRef = useRef<PendingSuggestion | null>(null);
  const accepting = useRef<PendingSuggestion | null>(null);
  const [notReady, setNotReady] = useState(false);
  const { notice, show, dismiss: dismissNotice } = useNotice();
  const openRef = useRef(open);
  openRef.current = open;

  const setPending = useCallback((next: PendingSuggestion | null) => {
    pendingRef.current = next;
    setPendingState(next);
  }, []);

  const act = useCallback(
    async (action: string) => {
      const { editor, selection, editorAi, session, settings, surface, hostBusy, canRun } = latest.current;
      if (!settings?.enabled || !editor || !editorAi || !session || !selection || selection.from >= selection.to || selection.text.trim() === '') return;
      if (hostBusy || !canRun() || manager.isRunning()) {
        show(steps.BUSY_NOTICE);
        return;
      }
      const range = { from: selection.from, to: selection.to };
      const doc = editor.state.doc;
      const sourceAnchor = steps.firstCitationAnchor(doc, range);
      const priorContext = steps.priorContextOf(doc, range.from);
      setNotReady(false);
      setBusy(action);
      const attempt = beginAiAttempt({ kind: 'refine', surface, mode: 'first', aiEnabled: settings.enabled });
      try {
        const answer = await manager.start({
          kind: 'editor_action',
          origin,
          sessionId: session.id,
          studentId: session.studentId ?? null,
          studentFirstName: session.studentName?.trim().split(/\s+/)[0] || null,
          model: settings.model || null,
          plan: ['editor_rewrite'],
          run: ({ signal }) => {
            attempt.markStart();
            return editorAi.rewriteSelection({ action, selectionText: selection.text, priorContext, signal });
          },
        });
        const outcome = steps.rewriteOutcome(action, { text: selection.text, range, sourceAnchor }, answer);
        if (outcome.kind === 'empty') {
          attempt.failed(new ClassifiedAiError('empty', outcome.notice.message, null));
          show(outcome.notice);
        } else {
          attempt.succeeded();
          if (outcome.kind === 'unchanged') show(outcome.notice);
          else if (openRef.current) setPending(outcome.suggestion);
        }
      } catch (error) {
        const failure = steps.rewriteFailure(error, '');
        if (failure.kind === 'not-ready') {
          if (openRef.current) setNotReady(true);
        } else {
          if (failure.kind === 'report') {
            attempt.failed(error);
            console.error(steps.failureLogLabel(action, surface), error);
          }
          show(failure.notice);
        }
      } finally {
        setBusy(null);
      }
    },
    [manager, origin, setPending, show],
  );

  const accept = useCallback(async () => {
    const suggestion = pendingRef.current;
    const { editor, session, settings } = latest.current;
    if (!suggestion || !editor || !session || accepting.current === suggestion) return;
    accepting.current = suggestion;
    try {
      if (!steps.rangeFits(suggestion.range, editor.state.doc.content.size)) {
        show(steps.SELECTION_CHANGED_NOTICE);
        setPending(null);
        return;
      }
      try {
        await (latest.current.appendAudit ?? appendToAuditLog)(steps.refineAuditEntry(suggestion, session, settings ?? {}));
      } catch (error) {
        console.error('useEditorAiActions: audit log append failed:', error);
        show(steps.AUDIT_FAILED_NOTICE);
        return;
      }
      const fits = steps.rangeFits(suggestion.range, editor.state.doc.content.size);
      const blocks = steps.acceptedBlocks(suggestion.after, steps.citationsInRange(editor.state.doc, suggestion.range));
      if (!fits || !replaceRangeWithBlocks(editor, suggestion.range, blocks)) show(steps.SELECTION_CHANGED_NOTICE);
      else editor.commands.focus();
      setPending(null);
    } finally {
      accepting.current = null;
    }
  }, [setPending, show]);

  const reject = useCallback(() => {
    const suggestion = pendingRef.current;
    if (!suggestion || accepting.current) return;
    latest.current.editor?.chain().focus().setTextSelection(suggestion.range).run();
    setPending(null);
  }, [setPending]);

  // Closing or leaving the editor stops its run and drops what waits for review.
  useEffect(() => {
    if (open) return;
    if (manager.current()?.origin === origin) manager.stop();
    setPending(null);
    setNotReady(false);
  }, [open, manager, origin, setPending]);
  useEffect(
    () => () => {
      if (manager.current()?.origin === origin) manager.stop();
    },
    [manager, origin],
  );

  useEffect(() => {
    if (!open || !shortcuts || !pending) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Enter' || event.defaultPrevented || event.isComposing || ownsEnter(event.target)) return;
      // Changed numbers are taken only with Accept itself.
      if (changesNumbers(pending.diff)) return;
      event.preventDefault();
      void accept();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, shortcuts, pending, accept]);

  const progress = run?.status === 'running' ? <AiRunProgress run={run} onStop={stop} /> : null;
  return { busy, run, pending, act, accept, reject, progress, notice, dismissNotice, notReady };
}
